// The main window: the source list of peers on the left, the selected peer's pane on the right,
// and at the top, when the local agent catalogs or failed to, a banner that slides in and out.
// It holds widgets and menus only; the application controller decides what they show and reacts
// to the menu commands.
#pragma once

#include <QMainWindow>

#include <functional>

class QAbstractItemModel;
class QAction;
class QLabel;
class QMenu;
class QProgressBar;
class QPropertyAnimation;
class QSplitter;
class QStackedWidget;
class QTreeView;

namespace fotello {

// Main thread only (Qt widgets).
class MainWindow final : public QMainWindow {
  Q_OBJECT

 public:
  enum class Banner { none, cataloging, error };

  // The menu commands, for the controller to connect.
  struct Actions {
    QAction* about = nullptr;
    QAction* checkForUpdates = nullptr;
    QAction* preferences = nullptr;
    QAction* openIPhoto = nullptr;
    QAction* openRetrievalLog = nullptr;
    QAction* resetDatabase = nullptr;
    QAction* quit = nullptr;
    QAction* showMainWindow = nullptr;
    QAction* gettingStarted = nullptr;
    QAction* howItWorks = nullptr;
    QAction* credits = nullptr;
    QAction* sendLog = nullptr;
  };

  explicit MainWindow(QAbstractItemModel* sourceListModel, QWidget* parent = nullptr);
  ~MainWindow() override;

  const Actions& actions() const { return actions_; }
  // The application menu; "Check for Updates..." stands at index 1.
  QMenu* appMenu() const { return appMenu_; }
  QTreeView* sourceList() const { return sourceList_; }
  QSplitter* mainSplitView() const { return mainSplitView_; }

  // The right-hand pane: 0 nothing selected (a text), 1 loading (a busy bar), 2 the peer.
  void setPane(int pane);
  int pane() const;
  void setNoSelectionText(const QString& text);
  QString noSelectionText() const;
  // The peer's pane, empty: the photo browser builds its views into it.
  QWidget* browserPane() const { return browserPane_; }
  // The loading pane's busy bar moves only while loading.
  void setLoadingAnimating(bool animating);

  // The banners' contents.
  void setCatalogingText(const QString& text);
  QString catalogingText() const;
  // A fraction from 0 to 1.
  void setProgress(double progress);
  int progressPerMille() const;
  void setErrorText(const QString& text);
  QString errorText() const;
  // Animates the progress bar while the cataloging banner is shown (a busy bar when the count is
  // not known yet).
  void setProgressAnimating(bool animating);

  // The banner in the window: the one being shown counts from the start of its animation, the
  // one being removed until the end of its own.
  Banner shownBanner() const { return shown_; }
  // Slides the banner in (nothing shown) or the shown one out, then calls finished. Only one
  // animation runs at a time; a call while one runs is ignored (false).
  bool showBanner(Banner banner, std::function<void()> finished);
  bool removeBanner(std::function<void()> finished);
  bool isAnimating() const;
  // Animation length; 0 moves at once (finished still comes on a later turn).
  void setAnimationMilliseconds(int milliseconds) { animationMs_ = milliseconds; }

 signals:
  // A banner starts to slide in.
  void bannerShown(fotello::MainWindow::Banner banner);

 private:
  QWidget* bannerWidget(Banner banner) const;
  void animate(QWidget* banner, int from, int to, std::function<void()> finished);

  Actions actions_;
  QMenu* appMenu_ = nullptr;
  QWidget* catalogingView_ = nullptr;
  QLabel* catalogingLabel_ = nullptr;
  QProgressBar* progressIndicator_ = nullptr;
  QWidget* errorView_ = nullptr;
  QLabel* errorLabel_ = nullptr;
  QSplitter* mainSplitView_ = nullptr;
  QTreeView* sourceList_ = nullptr;
  QStackedWidget* detailPane_ = nullptr;
  QLabel* noSelectionLabel_ = nullptr;
  QProgressBar* loadingSpinner_ = nullptr;
  QWidget* browserPane_ = nullptr;
  QPropertyAnimation* animation_ = nullptr;
  Banner shown_ = Banner::none;
  int animationMs_ = 200;
  double progress_ = 0;
  bool progressAnimating_ = false;
};

}  // namespace fotello
