// The desktop's peer loader on a large catalog, beside the plain catalog parse in the same run.
//
//   SyncComputerLoaderBench [PHOTOS]   PHOTOS (default 100000) photos in 200 albums
//
// A child process builds the catalog, serves it gzip-compressed as the agent does ("/status",
// "/albumdata") on 127.0.0.1, so that the peak RSS measured is the loading side's alone. The
// parent loads it through SyncComputerLoader into RemoteAlbumData while its main loop runs a 1 ms
// timer that records the longest gap between ticks (a stall of the main thread); then it parses
// the same bytes with AlbumData::newFromData and wraps them (RemoteAlbumData::newFromData).
// Prints a table; no timing is asserted.
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "bench/BenchLibrary.h"
#include "catalog/AlbumData.h"
#include "desktop/RemoteAlbumData.h"
#include "desktop/SyncComputer.h"
#include "desktop/SyncComputerLoader.h"
#include "loomkit/httpserver/ConnectionServer.h"
#include "loomkit/httpserver/ServerListenSocket.h"
#include "loomkit/io/BufferedOutputStream.h"
#include "loomkit/io/DataInputStream.h"
#include "loomkit/io/DataOutputStream.h"
#include "loomkit/io/Gzip.h"
#include "loomkit/io/IntegerIO.h"
#include "loomkit/io/StringIO.h"
#include "loomkit/io/Streams.h"
#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"
#include "loomkit/shared/PollMainLoop.h"
#include "protocol/IQVAgentStatus.h"

namespace {

using fotello::bench::currentRSSMiB;
using fotello::bench::peakRSSMiB;

using Clock = std::chrono::steady_clock;
using loomkit::Bytes;

const std::string kUUID = "0B5D2F7A-1C3E-4D5F-9A8B-7C6D5E4F3A2B";

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The catalog's byte form, as the agent saves and serves it.
Bytes catalogBytes(uint64_t photos) {
  std::vector<fotello::Photo> records;
  records.reserve(photos);
  for (uint64_t i = 0; i < photos; ++i) records.push_back(fotello::bench::libraryPhoto(i));
  std::vector<fotello::Album> albums;
  for (int a = 0; a < 200; ++a) {
    fotello::Album album;
    album.setInteger(a + 1, "AlbumId");
    album.setString(loomkit::strprintf("Album %03d", 199 - a), "AlbumName");
    for (uint64_t i = static_cast<uint64_t>(a); i < photos; i += 200) album.addPhotoKey(std::to_string(i + 1));
    albums.push_back(std::move(album));
  }
  fotello::AlbumData catalog(std::nullopt, std::move(records), std::move(albums), {}, 800000000.0);
  auto data = std::make_shared<Bytes>();
  loomkit::BufferedOutputStream out(std::make_unique<loomkit::DataOutputStream>(data));
  if (!catalog.writeToStream(out) || !out.flush()) {
    std::fprintf(stderr, "cannot write the catalog\n");
    std::exit(1);
  }
  return *data;
}

// "/status" and "/albumdata" (gzip), as the agent answers them.
class AgentHandler : public loomkit::ConnectionHandler {
 public:
  explicit AgentHandler(Bytes gzipCatalog) : catalog_(std::move(gzipCatalog)) {
    status_ = fotello::IQVAgentStatus(800000000.0, std::nullopt, std::string(40, 'a'), 1, 1, kUUID, "Bench", "bench")
                  .txtRecordData();
  }
  bool processRequest(loomkit::ServerHTTPConnection& connection, const loomkit::ServerHTTPRequest& request,
                      loomkit::Error* error) override {
    auto response = connection.responseWithCode(200);
    response->setKeepAliveHeader();
    response->setHeader("application/octet-stream", "Content-Type");
    const Bytes& body = request.pathInfo() == "/albumdata" ? catalog_ : status_;
    if (&body == &catalog_) response->setHeader("gzip", "Content-Encoding");
    response->setHeader(std::to_string(body.size()), "Content-Length");
    return response->writeFullyWithBytes(body, error);
  }

 private:
  Bytes catalog_;
  Bytes status_;
};

// A resolved service at 127.0.0.1:port.
class LoopbackNetService final : public loomkit::NetService {
 public:
  LoopbackNetService() : NetService("Bench", "_fotello._tcp.", "local.") {}
  void resolveWithTimeout(std::chrono::milliseconds) override {}
  void startMonitoring() override {}
  void stop() override {}
  void resolveTo(int port) {
    deliverResolved({*loomkit::ServiceAddress::fromNumericHost("127.0.0.1", static_cast<uint16_t>(port))}, {});
  }
};

struct Delegate : fotello::SyncComputerLoaderDelegate {
  std::shared_ptr<const fotello::SyncComputerLoaderResult> result;
  void syncComputerLoaderDidFinish(fotello::SyncComputerLoader&,
                                   const std::shared_ptr<const fotello::SyncComputerLoaderResult>& r) override {
    result = r;
  }
};

// Runs the loop until done() while a 1 ms timer records the longest gap between its ticks.
double longestGapMs(loomkit::PollMainLoop& loop, const std::function<bool()>& done) {
  auto last = Clock::now();
  double longest = 0;
  auto timer = loop.addTimer(std::chrono::milliseconds(1), true, [&] {
    auto now = Clock::now();
    longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
    last = now;
  });
  loop.runUntil(done, std::chrono::minutes(5));
  loop.cancel(timer);
  return longest;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  loomkit::Streams::setThrottleType(loomkit::Streams::kThrottleNone);
  loomkit::Log::setLevel(loomkit::Log::kWarn);
  const uint64_t photos = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  char home[] = "/tmp/loader-bench.XXXXXX";
  if (!::mkdtemp(home)) return 1;
  ::setenv("FOTELLO_HOME", home, 1);

  // The agent in a child process: it builds and compresses the catalog and serves it.
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return 1;
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    Bytes bytes = catalogBytes(photos);
    uint64_t sizes[2] = {bytes.size(), 0};
    AgentHandler handler(*loomkit::Gzip::gzipDeflate(bytes));
    sizes[1] = loomkit::Gzip::gzipDeflate(bytes)->size();
    loomkit::ServerListenSocket listen(INADDR_LOOPBACK);
    int port = 0;
    if (!listen.bindAndListenAtAnyPort(port)) _exit(1);
    loomkit::ConnectionServer server(handler);
    if (::write(pipeFds[1], &port, sizeof port) != sizeof port) _exit(1);
    if (::write(pipeFds[1], sizes, sizeof sizes) != sizeof sizes) _exit(1);
    for (;;) server.acceptAndServe(listen, 10);
  }
  ::close(pipeFds[1]);
  int port = 0;
  uint64_t sizes[2] = {};
  if (::read(pipeFds[0], &port, sizeof port) != sizeof port || ::read(pipeFds[0], sizes, sizeof sizes) != sizeof sizes) {
    return 1;
  }

  loomkit::PollMainLoop loop;
  loomkit::MainLoop::setMain(&loop);
  const double rssBefore = currentRSSMiB();
  auto service = std::make_shared<LoopbackNetService>();
  service->resolveTo(port);
  loop.runUntil([&] { return !service->addresses().empty(); }, std::chrono::seconds(5));
  auto peer = fotello::SyncComputer::newWithNetService(
      service, fotello::IQVAgentStatus(std::nullopt, std::nullopt, std::nullopt, 0, 0, kUUID, "Bench", "bench"));

  Delegate delegate;
  double loadSeconds = 0;
  double loadGap = 0;
  double dropMs = 0;
  double rssHeld = 0;
  size_t remotePhotos = 0;
  {
    fotello::SyncComputerLoader loader(&delegate);
    auto start = Clock::now();
    loader.loadSyncComputer(peer);
    loadGap = longestGapMs(loop, [&] { return delegate.result != nullptr; });
    loadSeconds = since(start);
    if (!delegate.result->remoteAlbumData()) {
      std::fprintf(stderr, "load failed: %s\n",
                   delegate.result->error() ? delegate.result->error()->text().c_str() : "no catalog");
      return 1;
    }
    remotePhotos = delegate.result->remoteAlbumData()->remoteOriginalPhotoCount();
    rssHeld = currentRSSMiB();
    // The source list lets go of a shown catalog on the main thread when another peer is selected.
    start = Clock::now();
    delegate.result.reset();
    dropMs = since(start) * 1000;
  }
  const double loadPeak = peakRSSMiB();
  ::kill(child, SIGTERM);
  ::waitpid(child, nullptr, 0);

  // The same bytes, parsed in memory.
  auto bytes = std::make_shared<const Bytes>(catalogBytes(photos));
  auto start = Clock::now();
  std::unique_ptr<fotello::AlbumData> parsed = fotello::AlbumData::newFromData(bytes);
  const double parseSeconds = since(start);
  if (!parsed) return 1;
  start = Clock::now();
  parsed.reset();
  const double freeParsedMs = since(start) * 1000;
  start = Clock::now();
  auto wrapped = fotello::RemoteAlbumData::newFromData(bytes, kUUID, {{}, home});
  const double wrapSeconds = since(start);
  if (!wrapped) return 1;
  start = Clock::now();
  wrapped.reset();
  const double freeWrappedMs = since(start) * 1000;
  std::string cleanup = std::string("rm -rf ") + home;
  if (std::system(cleanup.c_str()) != 0) return 1;

  std::printf("catalog: %llu photos, 200 albums; %.1f MiB, %.1f MiB gzip-compressed on the wire\n",
              static_cast<unsigned long long>(photos), sizes[0] / 1048576.0, sizes[1] / 1048576.0);
  std::printf("%-62s %10s\n", "", "time");
  std::printf("%-62s %8.3f s\n", "SyncComputerLoader: /status + /albumdata -> RemoteAlbumData", loadSeconds);
  std::printf("%-62s %8.3f s\n", "AlbumData::newFromData (same bytes, in memory)", parseSeconds);
  std::printf("%-62s %8.3f s\n", "RemoteAlbumData::newFromData (parse + wrap, in memory)", wrapSeconds);
  std::printf("%-62s %8.1f ms  (target < 50 ms)\n", "longest main-thread stall during the load", loadGap);
  std::printf("%-62s %8.1f ms\n", "main thread: dropping the delivered result", dropMs);
  std::printf("%-62s %8.1f ms\n", "  for comparison: freeing the parsed AlbumData alone", freeParsedMs);
  std::printf("%-62s %8.1f ms\n", "  for comparison: freeing RemoteAlbumData::newFromData's", freeWrappedMs);
  std::printf("%-62s %8.1f MiB\n", "RSS before the load", rssBefore);
  std::printf("%-62s %8.1f MiB\n", "RSS holding the result", rssHeld);
  std::printf("%-62s %8.1f MiB\n", "peak RSS of the loading process (server in a child)", loadPeak);
  std::printf("%-62s %8zu\n", "RemotePhotos", remotePhotos);
  return 0;
}
