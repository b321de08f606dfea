// Sending the log entries of both programs for support: the entries the agent ("fotello-agent")
// and the desktop application ("fotello") wrote to the journal are collected into "log.txt" in
// the data directory, which the user can look at, and uploaded gzip-compressed and Base64-encoded
// with an optional e-mail address and comment, as a multipart form POST to the configured URL.
#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/Sheet.h"
#include "loomkit/io/Bytes.h"
#include "loomkit/shared/CancellableMainThreadCalls.h"
#include "loomkit/shared/Error.h"
#include "platform/ASLResponse.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace fotello {

// Main thread: the object, its window and every field but those of the workers. Each collection
// and each upload runs on a thread of its own (a Job); a job reads only what it was given when it
// started and its own atomic cancel flag, and reports through its own CancellableMainThreadCalls,
// which the controller cancels when the user cancels or the controller goes away; the controller
// joins every job's thread before it is destroyed. No lock: nothing is shared but the flags.
class SendLogController final : public QObject {
  Q_OBJECT

 public:
  // "SendLogControllerErrorDomain", code -1: "Log query failed", "invalid SendLogURL %s".
  static std::string_view errorDomain() { return "SendLogControllerErrorDomain"; }
  static constexpr int64_t kErrorCode = -1;
  // The newest part of "log.txt" that is uploaded, so that the upload's memory stays bounded: the
  // file holds every entry, the upload its last lines within this many bytes.
  static constexpr uint64_t kMaxUploadLength = 16ull * 1024 * 1024;
  // The response body is only logged; a longer one fails the upload.
  static constexpr uint64_t kMaxResponseLength = 64 * 1024;

  using EntrySource = std::function<std::unique_ptr<ASLResponse>(loomkit::Error* error)>;
  using Presenter = std::function<void(Sheet::Options options, Sheet::Answer answer)>;
  struct Options {
    // "log.txt" in the data directory when empty.
    std::string logPath;
    // The entries to collect; by default those of the local journal whose sender begins with
    // "fotello", ignoring case. Runs on the collection thread.
    EntrySource entries;
    // Opens a file in the user's viewer; QDesktopServices::openUrl by default.
    std::function<bool(const QUrl& url)> openUrl;
    // Shows an alert; a Sheet over the main window by default.
    Presenter presentAlert;
    // Where the log goes; sendLogURL() by default.
    std::optional<std::string> sendLogURL;
    uint64_t maxUploadLength = kMaxUploadLength;
  };

  // mainWindow (not owned, may be null) is the parent of the window and of the alerts.
  explicit SendLogController(QWidget* mainWindow);
  SendLogController(QWidget* mainWindow, Options options);
  // Stops waiting for the jobs and joins their threads: a collection ends at its next entry, an
  // upload when its request ends (at the latest the socket read time-out).
  ~SendLogController() override;
  SendLogController(const SendLogController&) = delete;
  SendLogController& operator=(const SendLogController&) = delete;

  // The menu item's action: shows the window and starts collecting. While the window is up it is
  // only brought to the front.
  void showWindow();
  // The window's actions, also for tests.
  void viewLog();
  void sendLog();
  void cancel();

  bool inProgress() const { return inProgress_; }
  const QString& progressMessage() const { return progressMessage_; }
  QDialog* window() const { return window_; }
  QLineEdit* emailField() const { return emailField_; }
  QPlainTextEdit* commentField() const { return commentField_; }
  const std::string& logPath() const { return logPath_; }

  // The compiled-in URL (the build setting FOTELLO_SEND_LOG_URL), unless FOTELLO_SEND_LOG_URL is
  // set in the environment.
  static std::string sendLogURL();

  // One multipart form: the boundary "x-mime-boundary://" + a new UUID, the Content-Type
  // "multipart/form-data; boundary=..." and the body, the fields in the order given.
  struct FormRequest {
    std::string boundary;
    std::string contentType;
    loomkit::Bytes body;
  };
  using Form = std::vector<std::pair<std::string, std::string>>;
  static FormRequest formRequest(const Form& form);
  static FormRequest formRequest(const Form& form, const std::string& boundary);

  // The newest part of a log file: all of it when it is at most maxLength bytes, else the whole
  // lines among its last maxLength bytes (the last maxLength bytes when no line ends there).
  // Fails with the open or read error; a link or anything but a regular file is refused.
  static std::optional<loomkit::Bytes> readLogTail(const std::string& path, uint64_t maxLength,
                                                   loomkit::Error* error = nullptr);

 signals:
  void inProgressChanged(bool inProgress);
  // A collection or upload ended, whatever its outcome (tests wait for these).
  void collectionDidEnd();
  void uploadDidEnd();

 private:
  struct Job {
    explicit Job(bool collection) : collection(collection) {}
    const bool collection;  // a collection (else an upload)
    std::thread thread;
    std::atomic<bool> cancelRequested{false};
    std::atomic<bool> finished{false};  // the thread's last act: joining it no longer waits
    loomkit::CancellableMainThreadCalls calls;
  };

  void buildWindow(QWidget* mainWindow);
  void setInProgress(bool inProgress, const QString& message);
  // The sheet ended: 0 cancels, anything else sends.
  void sheetDidEnd(int returnCode);
  // Cancels the job's wait and keeps it for joining later.
  void stopJob(std::unique_ptr<Job>& job);
  // Joins the stopped jobs whose threads have ended, and with waitForCollections also the
  // cancelled collections (each stops at its next entry), so that none writes into a new log.txt.
  void reapJobs(bool waitForCollections = false);
  void collectionEnded(const loomkit::Error* error);
  void uploadEnded(const loomkit::Error* error);
  void presentError(const loomkit::Error& error);

  // Job bodies, on their threads.
  static bool collect(const EntrySource& entries, const std::string& path, const std::atomic<bool>& cancel,
                      loomkit::Error* error);
  static bool upload(const std::string& url, const std::string& path, uint64_t maxUploadLength,
                     const Form& fields, loomkit::Error* error);

  Options options_;
  std::string logPath_;
  QPointer<QWidget> mainWindow_;
  QPointer<QDialog> window_;
  QLabel* progressLabel_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
  QLineEdit* emailField_ = nullptr;
  QPlainTextEdit* commentField_ = nullptr;
  QPushButton* viewButton_ = nullptr;
  QPushButton* sendButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  bool inProgress_ = false;
  QString progressMessage_;
  std::unique_ptr<Job> collection_;
  std::unique_ptr<Job> upload_;
  // Jobs that were stopped or have reported and may still be running; joined once finished, or
  // at destruction.
  std::vector<std::unique_ptr<Job>> stopped_;
};

}  // namespace fotello
