/*
 * Builds the Send Log dialog and runs two kinds of background job. Opening the dialog starts a
 * collection thread that writes the journal entries into the log file. Send starts an upload
 * thread that reads the file's tail, gzips and Base64-encodes it, and posts it with the form
 * fields as multipart. Each job reports through its own CancellableMainThreadCalls to
 * collectionEnded or uploadEnded on the main thread, and each of those hands the job to stopJob.
 * Cancelling moves running jobs into stopped_ with their cancel flags set; reapJobs joins the
 * finished ones, and the destructor joins them all.
 */
#include "desktop/SendLogController.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QUuid>
#include <QVBoxLayout>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "catalog/ApplicationSupport.h"
#include "loomkit/crypto/Base64.h"
#include "loomkit/http/URL.h"
#include "loomkit/http/URLConnection.h"
#include "loomkit/io/BufferedOutputStream.h"
#include "loomkit/io/FDOutputStream.h"
#include "loomkit/io/FileSystem.h"
#include "loomkit/io/Gzip.h"
#include "loomkit/io/Utf8.h"
#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"
#include "platform/ASLQuery.h"

#ifndef FOTELLO_SEND_LOG_URL
// Used only when the environment variable of the same name is unset; see sendLogURL().
#define FOTELLO_SEND_LOG_URL ""
#endif

namespace fotello {

using loomkit::Error;
using loomkit::strprintf;

namespace {

// Passed to setInProgress, which keeps the last non-null message as the label text.
const QString kCollectingMessage = QStringLiteral("Collecting log entries...");
const QString kSendingMessage = QStringLiteral("Sending log file...");

// Closes a descriptor on every way out.
class FileDescriptor {
 public:
  // A negative descriptor from a failed open is held but never closed by the destructor.
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now; the system's answer.
  int close() {
    int result = ::close(fd_);
    // Cleared even when ::close fails, so the destructor never closes the same number a second
    // time.
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

std::unique_ptr<ASLResponse> fotelloEntries(Error* error) {
  ASLQuery query;
  // A case-folded prefix match on the sender, so both "fotello" and "fotello-agent" match.
  query.setObject("fotello", ASLQuery::kSenderKey, ASLQuery::Operation::kCaseFoldPrefix);
  return query.execute(error);
}

// Appends the raw bytes of text; used to assemble the multipart body.
void append(loomkit::Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

}  // namespace

SendLogController::SendLogController(QWidget* mainWindow) : SendLogController(mainWindow, Options()) {}

SendLogController::SendLogController(QWidget* mainWindow, Options options)
    : options_(std::move(options)), mainWindow_(mainWindow) {
  logPath_ = options_.logPath.empty() ? ApplicationSupport::path() + "/log.txt" : options_.logPath;
  // Every unset callback gets a default here, so later code calls them without checking for empty
  // functions.
  if (!options_.entries) options_.entries = fotelloEntries;
  if (!options_.openUrl) options_.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  if (!options_.presentAlert) {
    // Reads mainWindow_ only when called; the QPointer is null once the main window is gone, and
    // the sheet then becomes application-modal.
    options_.presentAlert = [this](Sheet::Options sheet, Sheet::Answer answer) {
      Sheet::show(mainWindow_, sheet, std::move(answer));
    };
  }
  buildWindow(mainWindow);
}

SendLogController::~SendLogController() {
  // Stopping first cancels the pending reports, whose lambdas capture this, so none runs during or
  // after destruction; the joins below may block until a collection reaches its next entry or an
  // upload's request ends.
  stopJob(collection_);
  stopJob(upload_);
  for (std::unique_ptr<Job>& job : stopped_) {
    if (job->thread.joinable()) job->thread.join();
  }
  delete window_;
}

std::string SendLogController::sendLogURL() {
  // The environment wins even when it holds an empty string, since getenv then returns non-null.
  if (const char* url = std::getenv("FOTELLO_SEND_LOG_URL")) return url;
  return FOTELLO_SEND_LOG_URL;
}

void SendLogController::buildWindow(QWidget* mainWindow) {
  window_ = new QDialog(mainWindow);
  window_->setWindowTitle(QStringLiteral("Send Log"));
  window_->setWindowModality(mainWindow ? Qt::WindowModal : Qt::ApplicationModal);
  auto* layout = new QVBoxLayout(window_);
  progressLabel_ = new QLabel(window_);
  progressBar_ = new QProgressBar(window_);
  progressBar_->setRange(0, 0);  // busy, without a measure
  layout->addWidget(progressLabel_);
  layout->addWidget(progressBar_);
  auto* form = new QFormLayout();
  emailField_ = new QLineEdit(window_);
  emailField_->setPlaceholderText(QStringLiteral("optional"));
  commentField_ = new QPlainTextEdit(window_);
  form->addRow(QStringLiteral("E-mail address:"), emailField_);
  form->addRow(QStringLiteral("Comment:"), commentField_);
  layout->addLayout(form);
  auto* buttons = new QDialogButtonBox(window_);
  viewButton_ = buttons->addButton(QStringLiteral("View"), QDialogButtonBox::ActionRole);
  cancelButton_ = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  sendButton_ = buttons->addButton(QStringLiteral("Send"), QDialogButtonBox::AcceptRole);
  sendButton_->setDefault(true);
  layout->addWidget(buttons);
  connect(viewButton_, &QPushButton::clicked, this, &SendLogController::viewLog);
  connect(sendButton_, &QPushButton::clicked, this, &SendLogController::sendLog);
  connect(cancelButton_, &QPushButton::clicked, this, &SendLogController::cancel);
  // Escape and the window's close button cancel as the button does.
  connect(window_, &QDialog::rejected, this, &SendLogController::cancel);
  // Starts idle with the bar hidden and the controls enabled; inProgress_ is already false, so no
  // signal is emitted.
  setInProgress(false, QString());
}

void SendLogController::setInProgress(bool inProgress, const QString& message) {
  // Measured before the assignment, so inProgressChanged fires only on a real transition.
  bool changed = inProgress != inProgress_;
  inProgress_ = inProgress;
  // A null message keeps the previous one; the label shows it only while in progress.
  if (!message.isNull()) progressMessage_ = message;
  progressLabel_->setText(inProgress_ ? progressMessage_ : QString());
  progressBar_->setVisible(inProgress_);
  viewButton_->setEnabled(!inProgress_);
  sendButton_->setEnabled(!inProgress_);
  emailField_->setEnabled(!inProgress_);
  commentField_->setEnabled(!inProgress_);
  if (changed) emit inProgressChanged(inProgress_);
}

void SendLogController::showWindow() {
  if (window_->isVisible()) {
    window_->raise();
    window_->activateWindow();
    return;
  }
  // Must run before the new collection opens the file with O_TRUNC: waiting for earlier cancelled
  // collections keeps two writers off the same path.
  reapJobs(true);
  setInProgress(true, kCollectingMessage);
  window_->open();
  collection_ = std::make_unique<Job>(true);
  Job* job = collection_.get();
  // The lambda copies entries and path, so the thread never touches options_ or logPath_; job
  // stays valid because the Job is owned by collection_ or stopped_ until its thread is joined.
  job->thread = std::thread([this, job, entries = options_.entries, path = logPath_] {
    Error error;
    bool collected = collect(entries, path, job->cancelRequested, &error);
    // Runs only while this object is alive: a cancelled job's report never runs.
    job->calls.performAndWait([this, collected, error] { collectionEnded(collected ? nullptr : &error); });
    // Set after the report has run or been cancelled, so reapJobs only joins threads that are
    // about to return.
    job->finished = true;
  });
}

bool SendLogController::collect(const EntrySource& entries, const std::string& path,
                                const std::atomic<bool>& cancel, Error* error) {
  if (!loomkit::FileSystem::ensureParentPathExistsForPath(path, error)) return false;
  // Rewritten from the start, also when no entry comes; a link in its place is not followed.
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (fd.get() < 0) {
    int errnum = errno;
    return loomkit::setUnixError(error, errnum, strprintf("open(%s): %s", path.c_str(), std::strerror(errnum)));
  }
  Error queryError;
  // The query runs after the file has been truncated, so a failed query leaves an empty log file
  // behind.
  std::unique_ptr<ASLResponse> response = entries(&queryError);
  if (!response) {
    LOG_WARN("log query: %s", queryError.description().c_str());
    // The query's own error is only logged; the caller gets the generic "Log query failed".
    return loomkit::setError(error, errorDomain(), kErrorCode, "Log query failed");
  }
  loomkit::BufferedOutputStream out(std::make_unique<loomkit::FDOutputStream>(fd.get()));
  uint64_t count = 0;
  // Checked before each entry. A cancelled collection still flushes and closes what it wrote and
  // returns true, but its report never runs.
  while (!cancel.load(std::memory_order_relaxed)) {
    std::optional<ASLMessage> message = response->nextMessage();
    if (!message) break;
    std::string line = message->description();
    line += '\n';
    // On a write error the return skips the flush; the FileDescriptor destructor still closes the
    // file.
    if (!out.writeExactly(line.data(), line.size(), error)) return false;
    ++count;
  }
  if (!out.flush(error)) return false;
  // Checked because a write error can first surface at close.
  if (fd.close() != 0) {
    int errnum = errno;
    return loomkit::setUnixError(error, errnum, strprintf("close(%s): %s", path.c_str(), std::strerror(errnum)));
  }
  LOG_INFO("wrote %llu log entries to %s", static_cast<unsigned long long>(count), path.c_str());
  return true;
}

void SendLogController::collectionEnded(const Error* error) {
  stopJob(collection_);  // it has only this call left to return from
  if (inProgress_) {
    setInProgress(false, QString());
    // On failure the dialog is hidden and the error shown as an alert; on success the dialog stays
    // up, idle, so the user can view or send.
    if (error) {
      window_->hide();
      presentError(*error);
    }
  }
  emit collectionDidEnd();
}

void SendLogController::viewLog() {
  // A failure to open the viewer is only logged; the user sees nothing.
  if (!options_.openUrl(QUrl::fromLocalFile(QString::fromStdString(logPath_)))) {
    LOG_WARN("could not open %s", logPath_.c_str());
  }
}

void SendLogController::sendLog() {
  // sendLog is public and callable while a job runs, so this guard repeats the disabled Send
  // button.
  if (inProgress_) return;
  sheetDidEnd(1);
}

void SendLogController::cancel() { sheetDidEnd(0); }

void SendLogController::sheetDidEnd(int returnCode) {
  // Cancelling hides the dialog and stops both jobs; their threads run on until the flag is seen
  // or the request ends, but never report.
  if (returnCode == 0) {
    setInProgress(false, QString());
    window_->hide();
    stopJob(collection_);
    stopJob(upload_);
    return;
  }
  // Unlike showWindow, this does not wait for cancelled collections.
  reapJobs();
  setInProgress(true, kSendingMessage);
  Form fields;
  // The e-mail address is trimmed and the comment sent as typed; either is left out of the form
  // when empty.
  std::string email = emailField_->text().trimmed().toStdString();
  std::string comment = commentField_->toPlainText().toStdString();
  if (!email.empty()) fields.emplace_back("emailAddress", email);
  if (!comment.empty()) fields.emplace_back("comment", comment);
  upload_ = std::make_unique<Job>(false);
  Job* job = upload_.get();
  // The URL is chosen on the main thread at start: Options.sendLogURL when set, else sendLogURL().
  job->thread = std::thread([this, job, url = options_.sendLogURL.value_or(sendLogURL()), path = logPath_,
                             max = options_.maxUploadLength, fields = std::move(fields)] {
    Error error;
    bool sent = upload(url, path, max, fields, &error);
    job->calls.performAndWait([this, sent, error] { uploadEnded(sent ? nullptr : &error); });
    job->finished = true;
  });
}

bool SendLogController::upload(const std::string& url, const std::string& path, uint64_t maxUploadLength,
                               const Form& fields, Error* error) {
  std::optional<loomkit::URL> parsed = loomkit::URL::parse(url);
  // Only the plain http scheme passes; any other scheme, https included, fails with the
  // invalid-URL error.
  if (!parsed || parsed->scheme() != "http") {
    return loomkit::setError(error, errorDomain(), kErrorCode, strprintf("invalid SendLogURL %s", url.c_str()));
  }
  std::optional<loomkit::Bytes> log = readLogTail(path, maxUploadLength, error);
  if (!log) return false;
  std::optional<loomkit::Bytes> compressed = loomkit::Gzip::gzipDeflate(*log);
  if (!compressed) {
    return loomkit::setError(error, errorDomain(), kErrorCode, strprintf("could not compress %s", path.c_str()));
  }
  // Copied so the log field comes after the e-mail address and comment.
  Form form = fields;
  form.emplace_back("base64CompressedLogData", loomkit::Base64::encodeWithLineFeeds(*compressed));
  FormRequest request = formRequest(form);
  loomkit::URLConnection connection(url, "POST");
  connection.setRequestHeader(request.contentType, "Content-Type");
  connection.setRequestHeader(std::to_string(request.body.size()), "Content-Length");
  // A response body longer than kMaxResponseLength fails the request.
  connection.setMaxBodyLength(kMaxResponseLength);
  std::unique_ptr<loomkit::InputStream> response = connection.executeRequestWithBody(&request.body, error);
  if (!response) return false;
  // The response code is only logged; any status counts as sent once the body has been read.
  LOG_INFO("log upload to %s answered %d", url.c_str(), connection.responseCode());
  std::optional<loomkit::Bytes> data = response->slurp(error);
  if (!data) return false;
  LOG_DEBUG("response data: %s", loomkit::Utf8::withReplacementCharacters(loomkit::textOf(*data)).c_str());
  return true;
}

void SendLogController::uploadEnded(const Error* error) {
  stopJob(upload_);  // it has only this call left to return from
  // Unlike collectionEnded, this always hides the dialog, whether the upload succeeded or failed.
  setInProgress(false, QString());
  window_->hide();
  if (error) presentError(*error);
  emit uploadDidEnd();
}

void SendLogController::stopJob(std::unique_ptr<Job>& job) {
  // A null job is a no-op, so jobs that were already stopped or that have reported can be stopped
  // again.
  if (!job) return;
  job->cancelRequested = true;
  // The flag makes collect stop at its next entry; cancelAll makes a pending or later
  // performAndWait return without running the report.
  job->calls.cancelAll();
  stopped_.push_back(std::move(job));
}

void SendLogController::reapJobs(bool waitForCollections) {
  std::erase_if(stopped_, [waitForCollections](std::unique_ptr<Job>& job) {
    // Unfinished uploads are kept. With waitForCollections, unfinished collections are joined too,
    // which blocks the main thread until each one reaches its cancel check and returns.
    if (!job->finished && !(waitForCollections && job->collection)) return false;
    job->thread.join();
    return true;
  });
}

void SendLogController::presentError(const Error& error) {
  LOG_ERROR("sending the log failed: %s", error.description().c_str());
  // The alert has no answer callback; closing it does nothing further.
  options_.presentAlert(Sheet::alert(error.description()), nullptr);
}

SendLogController::FormRequest SendLogController::formRequest(const Form& form) {
  // Each request gets a fresh boundary: the prefix followed by an uppercase UUID without braces.
  return formRequest(form, "x-mime-boundary://" +
                               QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString());
}

// Keys and values go in unescaped. With boundary B, {{"comment","hi"}} gives
// "--B\r\nContent-Disposition: form-data; name=\"comment\"\r\n\r\nhi\r\n\r\n--B--\r\n", and an
// empty form gives only "\r\n--B--\r\n".
SendLogController::FormRequest SendLogController::formRequest(const Form& form, const std::string& boundary) {
  FormRequest request;
  request.boundary = boundary;
  request.contentType = "multipart/form-data; boundary=" + boundary;
  for (const auto& [key, value] : form) {
    append(request.body, "--" + boundary + "\r\n");
    append(request.body, "Content-Disposition: form-data; name=\"" + key + "\"\r\n");
    append(request.body, "\r\n");
    append(request.body, value);
    append(request.body, "\r\n");
  }
  append(request.body, "\r\n--" + boundary + "--\r\n");
  return request;
}

std::optional<loomkit::Bytes> SendLogController::readLogTail(const std::string& path, uint64_t maxLength,
                                                             Error* error) {
  // O_NOFOLLOW refuses a link; O_NONBLOCK keeps the open of a FIFO from waiting, and
  // checkRegularFile then refuses it.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) {
    int errnum = errno;
    loomkit::setUnixError(error, errnum, strprintf("open(%s): %s", path.c_str(), std::strerror(errnum)));
    return std::nullopt;
  }
  if (!loomkit::FileSystem::checkRegularFile(fd.get(), path, error)) return std::nullopt;
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) {
    int errnum = errno;
    loomkit::setUnixError(error, errnum, strprintf("fstat(%s): %s", path.c_str(), std::strerror(errnum)));
    return std::nullopt;
  }
  // Beyond the bound, one byte more is read, to see whether the first line begins whole.
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  const bool cut = size > maxLength;
  // With size 100 and maxLength 10, start is 89 and 11 bytes are read; if byte 89 is '\n', only it
  // is dropped, leaving the 10 bytes from 90; a file of 10 bytes or fewer is read whole from 0.
  const uint64_t start = cut ? size - maxLength - 1 : 0;
  loomkit::Bytes bytes(cut ? maxLength + 1 : size);
  uint64_t filled = 0;
  while (filled < bytes.size()) {
    // pread at an explicit offset loops over short reads, and an EINTR retries.
    ssize_t count = ::pread(fd.get(), bytes.data() + filled, bytes.size() - filled, static_cast<off_t>(start + filled));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      int errnum = errno;
      loomkit::setUnixError(error, errnum, strprintf("read(%s): %s", path.c_str(), std::strerror(errnum)));
      return std::nullopt;
    }
    if (count == 0) break;  // the file shrank meanwhile
    filled += static_cast<uint64_t>(count);
  }
  // Shrinks to what was read when the file got shorter.
  bytes.resize(filled);
  if (cut && !bytes.empty()) {
    // Whole lines only; a single line longer than the bound keeps its last bytes.
    auto newline = std::find(bytes.begin(), bytes.end(), static_cast<uint8_t>('\n'));
    bytes.erase(bytes.begin(), newline != bytes.end() ? newline + 1 : bytes.begin() + 1);
  }
  return bytes;
}

}  // namespace fotello
