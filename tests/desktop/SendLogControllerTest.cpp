/*
 * Tests SendLogController, which collects log entries from an entry source into a log file on a
 * worker thread, shows a window for an email address and a comment, and posts them as a multipart
 * form with the log gzipped and Base64-encoded. LogEndpoint is a one-request HTTP server on
 * loopback whose thread records what it read, and parseForm and inflateLog take the form apart
 * byte by byte. ScriptedEntries feeds messages and can hold the collector at a chosen call, which
 * the cancel test uses. The fixture runs a QtMainLoop for the workers' reports, counts
 * collectionDidEnd and uploadDidEnd, and records alerts and opened URLs instead of showing them.
 */
#include "desktop/SendLogController.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <regex>

#include "loomkit/io/Gzip.h"
#include "platform/ASLQuery.h"
#include "platform/QtMainLoop.h"
#include "tests/desktop/SheetTesting.h"
#include "tests/support/JournalFiles.h"
#include "tests/support/OffscreenApplication.h"
#include "tests/support/TestSupport.h"

namespace fotello {
namespace {

// --- The endpoint ---------------------------------------------------------------------------

// One HTTP request as the endpoint read it: the head's fields (lower-case names) and the body of
// Content-Length bytes.
struct ReceivedRequest {
  // The first line of the head without its carriage return, such as "POST /logs/upload HTTP/1.1".
  std::string requestLine;
  // Names are lower-cased, so lookups use "content-length" and "content-type"; a repeated name
  // keeps its last value.
  std::map<std::string, std::string> headers;
  std::string body;
};

// A log service on loopback for one request: reads the head and the Content-Length body, then
// answers with the given status, or (stalled) never answers until it is destroyed. Its thread
// guards request_ and stop_ with mutex_.
class LogEndpoint {
 public:
  // Binding to port 0 on loopback lets the system pick a free port, which getsockname reads back;
  // the thread starts only once port_ is set, and any setup failure throws.
  explicit LogEndpoint(int status = 200, bool stall = false) : status_(status), stall_(stall) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // stop_ is set under the mutex and then notified, so a stalled serve() wakes; shutdown wakes an
  // accept that never got a client, and only then can the join finish.
  ~LogEndpoint() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);  // ends a waiting accept
    thread_.join();
    ::close(listener_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/logs/upload"; }
  // Empty until serve() has read a request; copied out under the lock because serve() writes it
  // from its own thread.
  std::optional<ReceivedRequest> request() {
    std::lock_guard lock(mutex_);
    return request_;
  }

 private:
  // Serves a single connection; when accept fails, as after the destructor's shutdown, it returns
  // without recording a request.
  void serve() {
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    std::string data;
    char buffer[65536];
    size_t headEnd;
    // Reads until the blank line that ends the head, and stops at end of stream or once 64 KiB
    // have arrived without one.
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos && data.size() < 65536) {
      ssize_t count = ::read(client, buffer, sizeof buffer);
      if (count <= 0) break;
      data.append(buffer, static_cast<size_t>(count));
    }
    ReceivedRequest request;
    if (headEnd != std::string::npos) {
      std::istringstream head(data.substr(0, headEnd));
      std::getline(head, request.requestLine);
      if (!request.requestLine.empty() && request.requestLine.back() == '\r') request.requestLine.pop_back();
      for (std::string line; std::getline(head, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The value starts at the first non-space after the colon, so "Content-Length: 42" stores
        // "42".
        request.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
      }
      size_t length = std::stoull(request.headers.count("content-length") ? request.headers["content-length"] : "0");
      // Bytes read past the head are already the start of the body.
      request.body = data.substr(headEnd + 4);
      // Each read asks for at most what the body still owes, so it never reads past the body; a
      // length of 64 MiB (64u << 20) or more is not read any further.
      while (request.body.size() < length && length < (64u << 20)) {
        ssize_t count = ::read(client, buffer, std::min(sizeof buffer, length - request.body.size()));
        if (count <= 0) break;
        request.body.append(buffer, static_cast<size_t>(count));
      }
    }
    std::unique_lock lock(mutex_);
    request_ = std::move(request);
    // The request is stored before any answer, so request() sees it even while stalled; wait
    // releases mutex_ until the destructor sets stop_, and no answer is sent.
    if (stall_) {
      changed_.wait(lock, [this] { return stop_; });
    } else {
      // "thanks" is the six bytes that Content-Length announces, and Connection: close ends the
      // exchange after it.
      std::string answer = "HTTP/1.1 " + std::to_string(status_) + " Whatever\r\nContent-Length: 6\r\n"
                           "Connection: close\r\n\r\nthanks";
      (void)!::write(client, answer.data(), answer.size());
    }
    lock.unlock();
    ::close(client);
  }

  const int status_;
  const bool stall_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;                        // guarded by mutex_
  std::optional<ReceivedRequest> request_;  // guarded by mutex_
};

// A loopback URL where nothing listens.
std::string refusingURL() {
  // Takes a free loopback port from the system and closes the socket again, so a connection to it
  // is refused.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/upload";
}

// --- Reading the form back ------------------------------------------------------------------

using Fields = std::vector<std::pair<std::string, std::string>>;

// The fields of a multipart form of our layout, checking every byte around them; fails the test
// when the form is not exactly of that shape.
Fields parseForm(const ReceivedRequest& request) {
  const std::string& type = request.headers.count("content-type") ? request.headers.at("content-type") : "";
  std::smatch match;
  static const std::regex kType(
      "multipart/form-data; boundary=(x-mime-boundary://[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})");
  if (!std::regex_match(type, match, kType)) {
    ADD_FAILURE() << "Content-Type " << type;
    return {};
  }
  const std::string boundary = match[1];
  // Content-Length must equal the number of body bytes actually received.
  EXPECT_EQ(request.headers.count("content-length") ? request.headers.at("content-length") : "",
            std::to_string(request.body.size()));
  std::string body = request.body;
  // The form ends with a line end, "--boundary--" and another line end; cutting that off lets
  // every part be walked by the same rule.
  const std::string end = "\r\n--" + boundary + "--\r\n";
  if (body.size() < end.size() || body.compare(body.size() - end.size(), end.size(), end) != 0) {
    ADD_FAILURE() << "form without its end";
    return {};
  }
  body.resize(body.size() - end.size());
  const std::string separator = "--" + boundary + "\r\n";
  Fields fields;
  size_t at = 0;
  // Each part is the separator, one Content-Disposition line with a name, a blank line, the value
  // and "\r\n". With fields x=a and y=b and boundary B, x's value ends where "\r\n--B\r\n" is
  // found, and y, the last, ends two bytes before the end of the body.
  while (at < body.size()) {
    if (body.compare(at, separator.size(), separator) != 0) {
      ADD_FAILURE() << "no boundary at " << at;
      return {};
    }
    at += separator.size();
    static const std::regex kPart("Content-Disposition: form-data; name=\"([^\"]*)\"\r\n\r\n");
    std::smatch part;
    std::string rest = body.substr(at);
    // match_continuous makes the part head match right at the current position, not anywhere
    // later.
    if (!std::regex_search(rest, part, kPart, std::regex_constants::match_continuous)) {
      ADD_FAILURE() << "part head at " << at;
      return {};
    }
    at += part.length(0);
    // A value ends at the next separator preceded by its line end; the last one ends at the line
    // end left before the stripped ending.
    size_t next = body.find("\r\n" + separator, at);
    size_t valueEnd = next == std::string::npos ? body.size() - 2 : next;
    if (body.compare(valueEnd, 2, "\r\n") != 0) {
      ADD_FAILURE() << "part without its line end";
      return {};
    }
    fields.emplace_back(part[1], body.substr(at, valueEnd - at));
    // Skips the value's "\r\n", so the position lands on the next separator or on the end of the
    // body.
    at = valueEnd + 2;
  }
  return fields;
}

// The log from "base64CompressedLogData": lines of 64 characters, each with a line feed, then
// Base64, then gzip.
std::string inflateLog(const std::string& base64) {
  // Every line but the last must hold exactly 64 characters, and every line, the last one too,
  // must end in a line feed.
  for (size_t at = 0; at < base64.size();) {
    size_t newline = base64.find('\n', at);
    if (newline == std::string::npos) {
      ADD_FAILURE() << "Base64 without its final line feed";
      return "";
    }
    if (newline + 1 < base64.size()) {
      EXPECT_EQ(newline - at, 64u) << "a line but the last one is not full";
    }
    EXPECT_LE(newline - at, 64u);
    at = newline + 1;
  }
  // Decoded data is shorter than its Base64, so a buffer of the text's size is enough; it is then
  // trimmed to what EVP_DecodeUpdate and EVP_DecodeFinal wrote.
  std::vector<uint8_t> decoded(base64.size());
  EVP_ENCODE_CTX* context = EVP_ENCODE_CTX_new();
  EVP_DecodeInit(context);
  int length = 0, finalLength = 0;
  int result = EVP_DecodeUpdate(context, decoded.data(), &length, reinterpret_cast<const uint8_t*>(base64.data()),
                                static_cast<int>(base64.size()));
  // EVP_DecodeUpdate returns -1 on input that is not Base64.
  EXPECT_GE(result, 0);
  EVP_DecodeFinal(context, decoded.data() + length, &finalLength);
  EVP_ENCODE_CTX_free(context);
  decoded.resize(static_cast<size_t>(length + finalLength));
  // The decoded bytes must themselves be a gzip stream, or the test fails.
  std::optional<loomkit::Bytes> log = loomkit::Gzip::gzipInflate(decoded);
  if (!log) {
    ADD_FAILURE() << "not gzip";
    return "";
  }
  return std::string(loomkit::textOf(*log));
}

// --- Entry sources --------------------------------------------------------------------------

ASLMessage message(long seconds, std::string sender, std::string text) {
  // An entry as the collector reads it: time in seconds, host "kitchen", sender, PID 42 and text;
  // the expected lines are built from these same fields.
  return ASLMessage({{ASLQuery::kTimeKey, std::to_string(seconds)},
                     {ASLQuery::kHostKey, "kitchen"},
                     {ASLQuery::kSenderKey, std::move(sender)},
                     {ASLQuery::kPIDKey, "42"},
                     {ASLQuery::kMessageKey, std::move(text)}});
}

// Hands out the given messages; when holdAt is set, the call for that index waits until released.
// Shared with the collection thread: mutex guards every field.
struct ScriptedEntries {
  std::vector<ASLMessage> messages;
  std::optional<size_t> holdAt;
  std::mutex mutex;
  std::condition_variable changed;
  size_t calls = 0;
  bool held = false;
  bool released = false;

  class Response : public ASLResponse {
   public:
    explicit Response(ScriptedEntries& entries) : entries_(entries) {}
    std::optional<ASLMessage> nextMessage() override {
      std::unique_lock lock(entries_.mutex);
      // calls counts every request, including the one past the last message that returns nothing.
      size_t index = entries_.calls++;
      // At holdAt the call sets held and notifies, then blocks with the lock released until
      // released is set, so the test can act while the collector is inside nextMessage.
      if (entries_.holdAt == index) {
        entries_.held = true;
        entries_.changed.notify_all();
        entries_.changed.wait(lock, [this] { return entries_.released; });
      }
      if (index >= entries_.messages.size()) return std::nullopt;
      return entries_.messages[index];
    }

   private:
    ScriptedEntries& entries_;
  };

  SendLogController::EntrySource source() {
    // Each call of the source makes a new Response over the same shared state, so calls and the
    // hold carry across responses.
    return [this](loomkit::Error*) -> std::unique_ptr<ASLResponse> { return std::make_unique<Response>(*this); };
  }
};

// --- Fixture --------------------------------------------------------------------------------

class SendLogControllerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::OffscreenApplication::start(); }
  static void TearDownTestSuite() { test::OffscreenApplication::stop(); }

  // Entry times are formatted in local time, so UTC fixes the text of the expected lines.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }

  // The log goes into the test's temporary directory, and opened URLs and alert messages are
  // recorded instead of shown.
  SendLogController::Options options(SendLogController::EntrySource entries, std::string url) {
    SendLogController::Options options;
    options.logPath = dir_.file("log.txt");
    options.entries = std::move(entries);
    options.sendLogURL = std::move(url);
    options.openUrl = [this](const QUrl& url) {
      opened_.push_back(url);
      return true;
    };
    options.presentAlert = [this](Sheet::Options sheet, Sheet::Answer) { alerts_.push_back(sheet.message); };
    return options;
  }
  // The signal counters are connected before showWindow, which the tests expect to start the
  // collection.
  void start(SendLogController::Options options) {
    controller_ = std::make_unique<SendLogController>(nullptr, std::move(options));
    QObject::connect(controller_.get(), &SendLogController::collectionDidEnd, [this] { ++collections_; });
    QObject::connect(controller_.get(), &SendLogController::uploadDidEnd, [this] { ++uploads_; });
    controller_->showWindow();
  }
  bool collected() {
    // Twenty seconds bounds each wait, so a hung worker fails the test instead of blocking it.
    return test::waitUntil([this] { return collections_ > 0; }, std::chrono::seconds(20));
  }
  bool uploaded() {
    return test::waitUntil([this] { return uploads_ > 0; }, std::chrono::seconds(20));
  }
  // Types into the window and presses Send, as the user would.
  void send(const std::string& email, const std::string& comment) {
    controller_->emailField()->setText(QString::fromStdString(email));
    controller_->commentField()->setPlainText(QString::fromStdString(comment));
    // The button is found by its label, so the click runs the same code as a user's click.
    for (QPushButton* button : controller_->window()->findChildren<QPushButton*>()) {
      if (button->text() == "Send") button->click();
    }
  }

  QtMainLoop loop_;  // the workers' reports come through it
  test::TempDir dir_;
  std::unique_ptr<SendLogController> controller_;
  std::vector<std::string> alerts_;
  std::vector<QUrl> opened_;
  int collections_ = 0;
  int uploads_ = 0;
};

// --- The form -------------------------------------------------------------------------------

TEST_F(SendLogControllerTest, FormRequestHasTheExactLayout) {
  // With boundary B, each field is "--B", its disposition line, a blank line, the value and a line
  // end; the form then closes with one more line end and "--B--".
  SendLogController::FormRequest request = SendLogController::formRequest({{"x", "a"}, {"y", "b"}}, "B");
  EXPECT_EQ(loomkit::textOf(request.body),
            "--B\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\na\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"y\"\r\n\r\nb\r\n"
            "\r\n--B--\r\n");
  EXPECT_EQ(request.contentType, "multipart/form-data; boundary=B");
  // Each request has a boundary of its own.
  EXPECT_NE(SendLogController::formRequest({}).boundary, SendLogController::formRequest({}).boundary);
}

// --- Collecting and sending -----------------------------------------------------------------

struct SendCase {
  const char* name;
  std::vector<ASLMessage> messages;
  std::string email;
  std::string comment;
  uint64_t maxUploadLength;
  std::string expectedFile;
  Fields expectedFields;  // without the log
  std::string expectedLog;
};

void PrintTo(const SendCase& c, std::ostream* os) { *os << c.name; }

class SendLogControllerSend : public SendLogControllerTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(SendLogControllerSend, WritesTheLogAndSendsTheForm) {
  const SendCase& c = GetParam();
  // An old log is left in place to show that collection replaces the file instead of appending to
  // it.
  test::writeFile(dir_.file("log.txt"), "left from last time\n");
  ScriptedEntries entries;
  entries.messages = c.messages;
  LogEndpoint endpoint;
  SendLogController::Options opts = options(entries.source(), endpoint.url());
  opts.maxUploadLength = c.maxUploadLength;
  start(std::move(opts));
  // Collection is under way as soon as the window is shown, so progress is reported right after
  // start.
  EXPECT_TRUE(controller_->inProgress());
  EXPECT_EQ(controller_->progressMessage(), "Collecting log entries...");
  ASSERT_TRUE(collected());
  EXPECT_FALSE(controller_->inProgress());
  EXPECT_TRUE(controller_->window()->isVisible());
  EXPECT_EQ(test::readFile(dir_.file("log.txt")), c.expectedFile);

  send(c.email, c.comment);
  EXPECT_EQ(controller_->progressMessage(), "Sending log file...");
  ASSERT_TRUE(uploaded());
  EXPECT_TRUE(alerts_.empty()) << alerts_.front();
  // A successful send hides the window and shows no alert.
  EXPECT_FALSE(controller_->window()->isVisible());
  EXPECT_FALSE(controller_->inProgress());

  std::optional<ReceivedRequest> request = endpoint.request();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->requestLine, "POST /logs/upload HTTP/1.1");
  Fields fields = parseForm(*request);
  ASSERT_FALSE(fields.empty());
  // The compressed log is the last field, after the other fields in order.
  EXPECT_EQ(fields.back().first, "base64CompressedLogData");
  EXPECT_EQ(inflateLog(fields.back().second), c.expectedLog);
  fields.pop_back();
  EXPECT_EQ(fields, c.expectedFields);
}

// Lines read "time host sender[pid]: text"; the third message, "caf\xc3", ends in a byte that is
// not valid UTF-8, and the file holds it replaced.
const std::string kLine1 = "Sat Dec 13 18:20:00 2025 kitchen fotello-agent[42]: INFO [thread 1a]  started\n";
const std::string kLine2 = "Sat Dec 13 18:20:01 2025 kitchen fotello[42]: WARN [thread 2b]  peer gone\n";
const std::string kLine3 = "Sat Dec 13 18:20:02 2025 kitchen fotello[42]: caf\xEF\xBF\xBD\n";

// Empty email and comment fields are left out of the form: OnlyComment sends just "comment" and
// NoEntries sends only the log. A bound of kLine2 + kLine3 + 5 bytes cannot hold kLine1 whole, so
// only the two newest lines are sent, as they are when the bound is exactly their size.
INSTANTIATE_TEST_SUITE_P(
    Cases, SendLogControllerSend,
    ::testing::Values(
        // No entries: an empty file (not the old one), which can still be sent.
        SendCase{"NoEntries", {}, "", "", SendLogController::kMaxUploadLength, "", {}, ""},
        SendCase{"EntriesEmailAndComment",
                 {message(1765650000, "fotello-agent", "INFO [thread 1a]  started"),
                  message(1765650001, "fotello", "WARN [thread 2b]  peer gone"),
                  message(1765650002, "fotello", "caf\xc3")},
                 "me@example.org",
                 "it broke\ntwice",
                 SendLogController::kMaxUploadLength,
                 kLine1 + kLine2 + kLine3,
                 {{"emailAddress", "me@example.org"}, {"comment", "it broke\ntwice"}},
                 kLine1 + kLine2 + kLine3},
        SendCase{"OnlyComment",
                 {message(1765650000, "fotello-agent", "INFO [thread 1a]  started")},
                 "",
                 "hello",
                 SendLogController::kMaxUploadLength,
                 kLine1,
                 {{"comment", "hello"}},
                 kLine1},
        // A long log sends its newest whole lines within the bound.
        SendCase{"NewestLinesWithinTheBound",
                 {message(1765650000, "fotello-agent", "INFO [thread 1a]  started"),
                  message(1765650001, "fotello", "WARN [thread 2b]  peer gone"),
                  message(1765650002, "fotello", "caf\xc3")},
                 "",
                 "",
                 kLine2.size() + kLine3.size() + 5,
                 kLine1 + kLine2 + kLine3,
                 {},
                 kLine2 + kLine3},
        SendCase{"BoundEndingAtALineStart",
                 {message(1765650000, "fotello-agent", "INFO [thread 1a]  started"),
                  message(1765650001, "fotello", "WARN [thread 2b]  peer gone"),
                  message(1765650002, "fotello", "caf\xc3")},
                 "",
                 "",
                 kLine2.size() + kLine3.size(),
                 kLine1 + kLine2 + kLine3,
                 {},
                 kLine2 + kLine3}),
    [](const auto& info) { return info.param.name; });

// The real journal behind the same interface: the collector reads journal files made from
// export text and writes the programs' entries, oldest first.
TEST_F(SendLogControllerTest, CollectsTheProgramsEntriesFromJournalFiles) {
  // Journal times are in microseconds, hence seconds * 1000000.
  auto entry = [](uint64_t seconds, std::string sender, std::string text) {
    test::JournalEntry e;
    e.realtimeUsec = seconds * 1000000;
    e.fields = {{"_HOSTNAME", "kitchen"}, {"_PID", "42"}, {"SYSLOG_IDENTIFIER", sender}, {"MESSAGE", text}};
    return e;
  };
  std::filesystem::create_directory(dir_.file("journal"));
  std::string problem;
  // When journal files cannot be made on this machine, the test is skipped with the reason.
  if (!test::makeJournalFile(dir_.file("journal"),
                             {entry(1765650000, "fotello-agent", "INFO [thread 1a]  started"),
                              entry(1765650001, "sshd", "not ours"), entry(1765650002, "fotello", "caf\xc3")},
                             &problem)) {
    GTEST_SKIP() << problem;
  }
  std::string journal = dir_.file("journal");
  start(options(
      [journal](loomkit::Error* error) {
        ASLQuery query = ASLQuery::inDirectory(journal);
        query.setObject("fotello", ASLQuery::kSenderKey, ASLQuery::Operation::kCaseFoldPrefix);
        return query.execute(error);
      },
      ""));
  ASSERT_TRUE(collected());
  EXPECT_TRUE(alerts_.empty());
  EXPECT_EQ(test::readFile(dir_.file("log.txt")), kLine1 + kLine3);
}

TEST_F(SendLogControllerTest, CancelDuringCollectionStopsItWithoutAlert) {
  ScriptedEntries entries;
  for (int i = 0; i < 10; ++i) entries.messages.push_back(message(1765650000 + i, "fotello", "line"));
  // The collector gets messages 0 and 1, then blocks in its third call.
  entries.holdAt = 2;
  start(options(entries.source(), ""));
  {
    std::unique_lock lock(entries.mutex);
    // Waits until the collector is actually blocked, so the cancel comes in the middle of
    // collecting.
    ASSERT_TRUE(entries.changed.wait_for(lock, std::chrono::seconds(10), [&] { return entries.held; }));
  }
  for (QPushButton* button : controller_->window()->findChildren<QPushButton*>()) {
    if (button->text() == "Cancel") button->click();
  }
  // The cancel takes effect in the window at once, while the worker is still blocked.
  EXPECT_FALSE(controller_->inProgress());
  EXPECT_FALSE(controller_->window()->isVisible());
  {
    std::lock_guard lock(entries.mutex);
    // Released only after the cancel, so the worker returns from its held call and sees that it
    // was cancelled.
    entries.released = true;
  }
  entries.changed.notify_all();
  controller_.reset();  // joins the collection
  // Delivers any report the worker queued, so a late collectionDidEnd or alert would be counted.
  QCoreApplication::processEvents();
  EXPECT_EQ(entries.calls, 3u) << "the collection went on after the cancel";
  EXPECT_EQ(collections_, 0);
  EXPECT_TRUE(alerts_.empty());
  EXPECT_TRUE(test::visibleSheets().empty());
}

// --- Failures: one alert each ----------------------------------------------------------------

struct FailureCase {
  const char* name;
  // Sets the case up; the endpoint and the options are the test's.
  std::function<void(SendLogController::Options& options, const std::string& dir)> setUp;
  // Set when the failure comes before Send is ever pressed.
  bool duringCollection;
  // The alert's text, as a regular expression.
  std::string alert;
  // Runs between collection and sending.
  std::function<void(const std::string& dir)> beforeSending;
  // Makes the endpoint read the request and never answer.
  bool stall = false;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class SendLogControllerFailure : public SendLogControllerTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SendLogControllerFailure, ShowsOneAlert) {
  const FailureCase& c = GetParam();
  test::ScopedReadTimeout timeout(1);
  ScriptedEntries entries;
  entries.messages = {message(1765650000, "fotello", "line")};
  LogEndpoint endpoint(200, c.stall);
  SendLogController::Options opts = options(entries.source(), endpoint.url());
  // setUp may replace the entry source, the log path or the URL before the controller starts.
  if (c.setUp) c.setUp(opts, dir_.path());
  start(std::move(opts));
  ASSERT_TRUE(collected());
  // A case that fails while collecting already has its alert; the others must have none yet and
  // fail once Send is pressed.
  if (!c.duringCollection) {
    ASSERT_TRUE(alerts_.empty()) << alerts_.front();
    if (c.beforeSending) c.beforeSending(dir_.path());
    send("", "");
    ASSERT_TRUE(uploaded());
  }
  // Exactly one alert for any failure, matched in full against the case's expression.
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_TRUE(std::regex_match(alerts_.front(), std::regex(c.alert))) << alerts_.front();
  EXPECT_FALSE(controller_->inProgress());
  EXPECT_FALSE(controller_->window()->isVisible());
}

// LogCannotBeWritten points the log path at a directory; empty, https and bare-word URLs fail as
// invalid, while a closed port fails as refused; Stalled accepts any non-empty alert.
INSTANTIATE_TEST_SUITE_P(
    Cases, SendLogControllerFailure,
    ::testing::Values(
        FailureCase{"JournalCannotBeOpened",
                    [](SendLogController::Options& o, const std::string&) {
                      // A source that returns no response stands for a journal that cannot be
                      // opened.
                      o.entries = [](loomkit::Error*) { return std::unique_ptr<ASLResponse>(); };
                    },
                    true, "Log query failed", nullptr},
        FailureCase{"LogCannotBeWritten",
                    [](SendLogController::Options& o, const std::string& dir) { o.logPath = dir; },
                    true, "open\\(.*\\): Is a directory", nullptr},
        FailureCase{"NoURL", [](SendLogController::Options& o, const std::string&) { o.sendLogURL = ""; }, false,
                    "invalid SendLogURL ", nullptr},
        FailureCase{"HttpsURL",
                    [](SendLogController::Options& o, const std::string&) { o.sendLogURL = "https://example.org/log"; },
                    false, "invalid SendLogURL https://example.org/log", nullptr},
        FailureCase{"NotAURL", [](SendLogController::Options& o, const std::string&) { o.sendLogURL = "log"; },
                    false, "invalid SendLogURL log", nullptr},
        FailureCase{"Refused",
                    [](SendLogController::Options& o, const std::string&) { o.sendLogURL = refusingURL(); }, false,
                    ".*[Rr]efused.*", nullptr},
        FailureCase{"LogGoneBeforeSending", nullptr, false, "open\\(.*log.txt\\): No such file or directory",
                    [](const std::string& dir) { std::filesystem::remove(dir + "/log.txt"); }},
        FailureCase{"Stalled", nullptr, false, ".+", nullptr, true}),
    [](const auto& info) { return info.param.name; });

TEST_F(SendLogControllerTest, TheResponseStatusIsOnlyLogged) {
  // Captures info-level log messages, so the status line can be looked for.
  test::LogCapture log(loomkit::Log::kInfo);
  ScriptedEntries entries;
  // The endpoint answers 500, yet the upload ends without an alert.
  LogEndpoint endpoint(500);
  start(options(entries.source(), endpoint.url()));
  ASSERT_TRUE(collected());
  send("", "");
  ASSERT_TRUE(uploaded());
  EXPECT_TRUE(alerts_.empty());
  EXPECT_TRUE(log.contains("answered 500"));
}

TEST_F(SendLogControllerTest, ViewOpensTheLogFile) {
  ScriptedEntries entries;
  // An empty URL is enough, since nothing is sent.
  start(options(entries.source(), ""));
  ASSERT_TRUE(collected());
  for (QPushButton* button : controller_->window()->findChildren<QPushButton*>()) {
    if (button->text() == "View") button->click();
  }
  ASSERT_EQ(opened_.size(), 1u);
  // View hands the written log to openUrl as a local file URL.
  EXPECT_EQ(opened_.front(), QUrl::fromLocalFile(QString::fromStdString(dir_.file("log.txt"))));
}

}  // namespace
}  // namespace fotello
