/*
 * Builds the main window: a column with two collapsed banners (cataloging, with a progress bar,
 * and error, with a warning icon) over a splitter that holds the source list and a three-page
 * detail pane, plus the menus whose actions the controller connects. A banner slides in or out by
 * animating its maximumHeight. Only one QPropertyAnimation runs at a time: while animation_ is
 * set, showBanner and removeBanner refuse. shown_ records which banner is in. Progress is kept as
 * a clamped fraction and shown in per-mille steps, and the bar turns busy while it animates at
 * zero.
 */
#include "desktop/MainWindow.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

namespace fotello {

namespace {

// Range of the cataloging bar and scale of progressPerMille: a fraction of 0.4573 becomes 457.
constexpr int kProgressSteps = 1000;

// Creates a banner whose background is filled with the given color and which holds one wrapped
// label, handed back through label. Callers add their own widgets to its QHBoxLayout. It starts
// hidden and zero-high, so the first showBanner grows it from nothing.
QWidget* makeBanner(QWidget* parent, const QString& color, QLabel** label) {
  auto* banner = new QWidget(parent);
  banner->setAutoFillBackground(true);
  QPalette palette = banner->palette();
  palette.setColor(QPalette::Window, QColor(color));
  banner->setPalette(palette);
  auto* layout = new QHBoxLayout(banner);
  layout->setContentsMargins(12, 8, 12, 8);
  *label = new QLabel(banner);
  // The library's path and the agent's error text, never markup.
  (*label)->setTextFormat(Qt::PlainText);
  (*label)->setWordWrap(true);
  layout->addWidget(*label, 1);
  // With its height capped at 0 and the widget hidden, the banner takes no room in the column
  // until showBanner animates the cap open.
  banner->setMaximumHeight(0);
  banner->hide();
  return banner;
}

}  // namespace

MainWindow::MainWindow(QAbstractItemModel* sourceListModel, QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(QStringLiteral("Fotello"));
  resize(860, 560);

  auto* central = new QWidget(this);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // The column order puts the cataloging banner above the error banner, and both above the
  // splitter.
  catalogingView_ = makeBanner(central, QStringLiteral("#e8f0fb"), &catalogingLabel_);
  progressIndicator_ = new QProgressBar(catalogingView_);
  progressIndicator_->setRange(0, kProgressSteps);
  progressIndicator_->setTextVisible(false);
  progressIndicator_->setFixedWidth(220);
  catalogingView_->layout()->addWidget(progressIndicator_);
  column->addWidget(catalogingView_);

  errorView_ = makeBanner(central, QStringLiteral("#fbe9e7"), &errorLabel_);
  auto* errorIcon = new QLabel(errorView_);
  errorIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(20, 20));
  // The cast holds because makeBanner always builds a QHBoxLayout. Index 0 puts the icon before
  // the label.
  static_cast<QHBoxLayout*>(errorView_->layout())->insertWidget(0, errorIcon);
  column->addWidget(errorView_);

  mainSplitView_ = new QSplitter(Qt::Horizontal, central);
  sourceList_ = new QTreeView(mainSplitView_);
  sourceList_->setHeaderHidden(true);
  sourceList_->setRootIsDecorated(false);
  sourceList_->setIconSize(QSize(16, 16));
  sourceList_->setModel(sourceListModel);
  // The rows are expanded once here, because the model may already hold rows before any signal
  // arrives.
  sourceList_->expandAll();
  // The group stays open: a peer added later shows at once.
  connect(sourceListModel, &QAbstractItemModel::rowsInserted, sourceList_, [this] { sourceList_->expandAll(); });
  // A reset rebuilds every row, so the group is expanded again afterwards.
  connect(sourceListModel, &QAbstractItemModel::modelReset, sourceList_, [this] { sourceList_->expandAll(); });
  detailPane_ = new QStackedWidget(mainSplitView_);
  noSelectionLabel_ = new QLabel(detailPane_);
  noSelectionLabel_->setAlignment(Qt::AlignCenter);
  noSelectionLabel_->setEnabled(false);
  // The page order must match the indexes that setPane takes: 0 no selection, 1 loading, 2 the
  // peer's browser pane.
  detailPane_->addWidget(noSelectionLabel_);
  auto* loading = new QWidget(detailPane_);
  auto* loadingColumn = new QVBoxLayout(loading);
  loadingColumn->addStretch();
  loadingSpinner_ = new QProgressBar(loading);
  loadingSpinner_->setRange(0, 0);  // busy
  loadingSpinner_->setTextVisible(false);
  loadingSpinner_->setFixedWidth(160);
  loadingColumn->addWidget(loadingSpinner_, 0, Qt::AlignHCenter);
  loadingColumn->addStretch();
  detailPane_->addWidget(loading);
  browserPane_ = new QWidget(detailPane_);
  detailPane_->addWidget(browserPane_);
  mainSplitView_->addWidget(sourceList_);
  mainSplitView_->addWidget(detailPane_);
  // Stretch on index 1 gives extra width to the detail pane when the window is resized. The two
  // starting sizes add up to the 860 of the window's width.
  mainSplitView_->setStretchFactor(1, 1);
  mainSplitView_->setSizes({220, 640});
  column->addWidget(mainSplitView_, 1);
  setCentralWidget(central);

  appMenu_ = menuBar()->addMenu(QStringLiteral("&Fotello"));
  actions_.about = appMenu_->addAction(QStringLiteral("About Fotello"));
  actions_.checkForUpdates = appMenu_->addAction(QStringLiteral("Check for Updates..."));
  appMenu_->addSeparator();
  actions_.preferences = appMenu_->addAction(QStringLiteral("Preferences..."));
  actions_.preferences->setShortcut(QKeySequence::Preferences);
  // The preferences role lets Qt move the item to the platform's application menu where it has
  // one.
  actions_.preferences->setMenuRole(QAction::PreferencesRole);
  appMenu_->addSeparator();
  actions_.openIPhoto = appMenu_->addAction(QStringLiteral("Open photolib"));
  actions_.openRetrievalLog = appMenu_->addAction(QStringLiteral("Open Retrieval Log"));
  appMenu_->addSeparator();
  actions_.resetDatabase = appMenu_->addAction(QStringLiteral("Reset Database..."));
  appMenu_->addSeparator();
  actions_.quit = appMenu_->addAction(QStringLiteral("Quit Fotello"));
  actions_.quit->setShortcut(QKeySequence::Quit);

  QMenu* windowMenu = menuBar()->addMenu(QStringLiteral("&Window"));
  actions_.showMainWindow = windowMenu->addAction(QStringLiteral("Fotello"));

  QMenu* helpMenu = menuBar()->addMenu(QStringLiteral("&Help"));
  actions_.gettingStarted = helpMenu->addAction(QStringLiteral("Getting Started"));
  actions_.howItWorks = helpMenu->addAction(QStringLiteral("How Fotello Works"));
  actions_.credits = helpMenu->addAction(QStringLiteral("Credits"));
  helpMenu->addSeparator();
  actions_.sendLog = helpMenu->addAction(QStringLiteral("Send Log..."));
}

MainWindow::~MainWindow() = default;

void MainWindow::setPane(int pane) { detailPane_->setCurrentIndex(pane); }
int MainWindow::pane() const { return detailPane_->currentIndex(); }
void MainWindow::setNoSelectionText(const QString& text) { noSelectionLabel_->setText(text); }
QString MainWindow::noSelectionText() const { return noSelectionLabel_->text(); }
// A 0..0 range is Qt's moving busy bar. A 0..1 range stops the motion and leaves an empty bar.
void MainWindow::setLoadingAnimating(bool animating) { loadingSpinner_->setRange(0, animating ? 0 : 1); }

void MainWindow::setCatalogingText(const QString& text) { catalogingLabel_->setText(text); }
QString MainWindow::catalogingText() const { return catalogingLabel_->text(); }

void MainWindow::setProgress(double progress) {
  // Out-of-range input is pinned: 1.7 becomes 1.0, and the bar shows 1000.
  progress_ = std::clamp(progress, 0.0, 1.0);
  progressIndicator_->setValue(static_cast<int>(progress_ * kProgressSteps));
  // Re-applying the animating state lets the bar leave busy mode once progress moves off 0.
  setProgressAnimating(progressAnimating_);
}

// The fraction is truncated, not rounded: 0.9996 gives 999.
int MainWindow::progressPerMille() const { return static_cast<int>(progress_ * kProgressSteps); }

void MainWindow::setProgressAnimating(bool animating) {
  progressAnimating_ = animating;
  // Before the first count arrives the bar is busy rather than empty.
  const bool busy = animating && progress_ == 0;
  // When the bar switches back from busy, the stored value is set again after the range change.
  progressIndicator_->setRange(0, busy ? 0 : kProgressSteps);
  if (!busy) progressIndicator_->setValue(static_cast<int>(progress_ * kProgressSteps));
}

void MainWindow::setErrorText(const QString& text) { errorLabel_->setText(text); }
QString MainWindow::errorText() const { return errorLabel_->text(); }

// Banner::none maps to nullptr, which both showBanner and removeBanner treat as nothing to do.
QWidget* MainWindow::bannerWidget(Banner banner) const {
  switch (banner) {
    case Banner::cataloging:
      return catalogingView_;
    case Banner::error:
      return errorView_;
    case Banner::none:
      break;
  }
  return nullptr;
}

// The pending animation serves as the lock for every banner change.
bool MainWindow::isAnimating() const { return animation_ != nullptr; }

bool MainWindow::showBanner(Banner banner, std::function<void()> finished) {
  QWidget* widget = bannerWidget(banner);
  // The call is refused if any banner is already in, even the same one. The caller must remove
  // that banner first. On refusal, finished is never called.
  if (!widget || shown_ != Banner::none || isAnimating()) return false;
  shown_ = banner;
  // The cap is reset to 0 because an earlier slide-in left it at QWIDGETSIZE_MAX.
  widget->setMaximumHeight(0);
  widget->show();
  // The target is the size hint at this moment. The finished handler lifts the cap later, so the
  // banner can still grow with its text.
  animate(widget, 0, widget->sizeHint().height(), std::move(finished));
  // Emitted as the slide starts, in step with shown_, which is already set.
  emit bannerShown(banner);
  return true;
}

bool MainWindow::removeBanner(std::function<void()> finished) {
  // With no banner in, shown_ is none and the lookup returns nullptr. The slide starts from the
  // current height, not the size hint.
  QWidget* widget = bannerWidget(shown_);
  if (!widget || isAnimating()) return false;
  // shown_ stays set until the collapse ends, so a showBanner during the slide-out is refused.
  animate(widget, widget->height(), 0, [this, widget, finished = std::move(finished)] {
    widget->hide();
    shown_ = Banner::none;
    if (finished) finished();
  });
  return true;
}

void MainWindow::animate(QWidget* banner, int from, int to, std::function<void()> finished) {
  // The window is the parent. The finished handler deletes each animation with deleteLater.
  animation_ = new QPropertyAnimation(banner, "maximumHeight", this);
  animation_->setStartValue(from);
  animation_->setEndValue(to);
  animation_->setDuration(animationMs_);
  animation_->setEasingCurve(QEasingCurve::InOutQuad);
  // A local copy is captured so that the handler deletes this animation even after animation_ has
  // been cleared.
  QPropertyAnimation* animation = animation_;
  connect(animation, &QPropertyAnimation::finished, this, [this, banner, to, animation, finished = std::move(finished)] {
    // A shown banner may grow with its text later: lift the cap once it is in.
    banner->setMaximumHeight(to == 0 ? 0 : QWIDGETSIZE_MAX);
    animation->deleteLater();
    // Cleared before finished runs, so the callback can start the next slide without isAnimating
    // blocking it.
    animation_ = nullptr;
    if (finished) finished();
  });
  animation->start();
}

}  // namespace fotello
