// Agent processes on photolib libraries of their own, on the avahi-daemon of tests/netns/with-avahi:
// the fixture of the end-to-end sync tests. Each agent has a home (data directory, library,
// photolib preferences) and may be killed and started again on it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "loomkit/crypto/SHA1Hash.h"
#include "loomkit/plist/DictNode.h"
#include "loomkit/plist/PListDocumentReader.h"
#include "loomkit/plist/StringNode.h"
#include "loomkit/shared/PollMainLoop.h"
#include "tests/support/TestSupport.h"
#include "tests/tools/photolib/TestJpeg.h"

namespace fotello::test {

using namespace std::chrono_literals;

struct SyncingAgent {
  TempDir home;
  std::string library = home.file("Library");
  // The library tool the agent runs.
  std::string photolib = programPath("photolib");
  std::string uuid;
  int port = 0;
  std::unique_ptr<ChildProcess> process;
  // What the agent's earlier runs wrote, when it was started again.
  std::string earlierOutput;

  // Without a session bus the agent's notifications go to its log.
  std::map<std::string, std::string> env() const {
    return {{"FOTELLO_HOME", home.path()},  {"XDG_CONFIG_HOME", home.file("xdg")},
            {"FOTELLO_PHOTOLIB", photolib}, {"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""},        {"DBUS_SESSION_BUS_ADDRESS", ""}};
  }
  std::string retrievalLog() const { return home.file("log/retrieval_log.txt"); }
  std::string incoming() const { return home.file("Data.noindex/incoming"); }
  // Everything the agent wrote, earlier runs included.
  std::string output() const { return earlierOutput + (process ? process->output() : ""); }
};

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) result.push_back(line);
  }
  return result;
}

inline size_t occurrences(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
  return count;
}

// The regular files below folder (none when it does not exist).
inline std::vector<std::string> filesBelow(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file()) files.push_back(it->path().string());
  }
  return files;
}

// The photo digest of each JPEG file under folder, counted (a photo pulled twice counts 2).
inline std::map<std::string, int> photoDigests(const std::string& folder) {
  std::map<std::string, int> digests;
  for (const std::string& file : filesBelow(folder)) {
    std::string extension = std::filesystem::path(file).extension().string();
    if (extension != ".jpg" && extension != ".JPG") continue;
    if (auto sha1 = loomkit::SHA1Hash::hashPhoto(file)) ++digests[*sha1];
  }
  return digests;
}

// A photo as the library's index lists it.
struct LibraryPhoto {
  std::string key;
  std::string file;  // the original
  std::string digest;
};

inline std::vector<LibraryPhoto> libraryPhotos(const std::string& library) {
  std::vector<LibraryPhoto> photos;
  loomkit::Error error;
  auto root = loomkit::PListDocumentReader::dictNodeWithContentsOfFile(library + "/AlbumData.xml", &error);
  EXPECT_TRUE(root) << error.description();
  const loomkit::DictNode* list = root ? root->dictNodeForKey("Master Image List") : nullptr;
  if (!list) return photos;
  for (const std::string& key : list->orderedKeySet()) {
    const loomkit::DictNode* photo = list->dictNodeForKey(key);
    const loomkit::StringNode* path = photo->stringNodeForKey("OriginalPath");
    if (!path) path = photo->stringNodeForKey("ImagePath");
    std::string file = path ? path->stringValue().value_or("") : "";
    photos.push_back({key, file, loomkit::SHA1Hash::hashPhoto(file).value_or("unreadable " + file)});
  }
  return photos;
}

// The photos of the library's index by digest, counted.
inline std::map<std::string, int> libraryDigests(const std::string& library) {
  std::map<std::string, int> digests;
  for (const LibraryPhoto& photo : libraryPhotos(library)) ++digests[photo.digest];
  return digests;
}

// The files under the library's Originals folder that its index does not list: what a half-done
// import leaves behind.
inline std::vector<std::string> strayOriginals(const std::string& library) {
  std::vector<std::string> indexed;
  for (const LibraryPhoto& photo : libraryPhotos(library)) indexed.push_back(photo.file);
  std::vector<std::string> strays;
  for (const std::string& file : filesBelow(library + "/Originals")) {
    if (std::find(indexed.begin(), indexed.end(), file) == indexed.end()) strays.push_back(file);
  }
  return strays;
}

// A gradient JPEG of that size, made about `bytes` long by an application segment of padding
// (which the photo digest leaves out, like all metadata).
inline std::string paddedJpegFile(int width, int height, size_t bytes) {
  std::string jpeg = jpegFile(width, height);
  std::string padding;
  while (jpeg.size() + padding.size() < bytes) {
    const size_t length = std::min<size_t>(65533, bytes - jpeg.size() - padding.size());
    padding += "\xFF\xEF";
    padding += static_cast<char>((length + 2) >> 8);
    padding += static_cast<char>((length + 2) & 0xFF);
    for (size_t i = 0; i < length; ++i) padding += static_cast<char>((i * 7919 + padding.size()) & 0xFF);
  }
  return jpeg.insert(2, padding);  // after the start-of-image marker
}

class SyncingAgentsTest : public ::testing::Test {
 protected:
  SyncingAgentsTest() { loomkit::MainLoop::setMain(&loop_); }
  ~SyncingAgentsTest() override { loomkit::MainLoop::setMain(nullptr); }

  void SetUp() override {
    ASSERT_NE(std::getenv("FOTELLO_NETNS"), nullptr) << "run as: tests/netns/with-avahi build/bin/tests/avahi_tests";
  }

  int run(const std::vector<std::string>& argv, const SyncingAgent& agent, std::string* output = nullptr) {
    ChildProcess child(argv, agent.env());
    std::optional<int> status = child.wait(60s);
    if (output) *output = child.output();
    EXPECT_EQ(status.value_or(-1), 0) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << ": " << child.output();
    return status.value_or(-1);
  }

  static std::string photolib() { return programPath("photolib"); }
  static std::string fotelloctl() { return programPath("fotelloctl"); }

  // count JPEG photos of their own sizes (so their digests differ) in a new folder, each about
  // `bytes` long when given, imported into the agent's library.
  void importPhotos(SyncingAgent& agent, const std::string& name, int count, int firstWidth, size_t bytes = 0) {
    std::string folder = agent.home.file(name);
    std::filesystem::create_directories(folder);
    for (int i = 0; i < count; ++i) {
      writeFile(folder + "/" + name + "-" + std::to_string(i) + ".jpg",
                paddedJpegFile(firstWidth + 8 * i, 48 + 8 * i, bytes));
    }
    run({photolib(), "import", agent.library, folder}, agent);
    std::filesystem::remove_all(folder);
  }

  // A library with the photos and a configuration on it, logging at INFO.
  void makeLibrary(SyncingAgent& agent, const std::string& name, int count, int firstWidth, size_t bytes = 0) {
    run({photolib(), "create", agent.library}, agent);
    importPhotos(agent, name, count, firstWidth, bytes);
    run({photolib(), "open", agent.library}, agent);
    run({fotelloctl(), "config", "init", "--library", agent.library}, agent);
    run({fotelloctl(), "config", "set", "tzLogLevel", "info"}, agent);
  }

  // Starts the agent (again) on its home.
  void launch(SyncingAgent& agent) {
    if (agent.process) agent.earlierOutput += agent.process->output();
    agent.process =
        std::make_unique<ChildProcess>(std::vector<std::string>{programPath("fotello-agent")}, agent.env());
  }

  void startAgent(SyncingAgent& agent, const std::string& name, int count, int firstWidth, size_t bytes = 0) {
    makeLibrary(agent, name, count, firstWidth, bytes);
    launch(agent);
  }

  // Ends the agent at once, as a crash or kill -9 would.
  void killAgent(SyncingAgent& agent) {
    agent.process->kill(SIGKILL);
    ASSERT_TRUE(agent.process->wait(10s));
  }

  // Waits until the agent announces its library (on a first run also until it has cataloged it);
  // reads its port and identifier.
  void waitUntilServing(SyncingAgent& agent, bool cataloged = true) {
    ASSERT_TRUE(waitFor(
        [&] {
          std::string out = agent.process->output();
          return out.find("netServiceDidPublish") != std::string::npos &&
                 (!cataloged || out.find("Finished cataloging photos") != std::string::npos);
        },
        60s, &agent))
        << agent.process->output();
    static const std::regex bound("bound at port ([0-9]+)");
    std::smatch match;
    std::string out = agent.process->output();
    ASSERT_TRUE(std::regex_search(out, match, bound)) << out;
    agent.port = std::stoi(match[1]);
    std::string status;
    ASSERT_EQ(run({fotelloctl(), "status", "--json", "127.0.0.1:" + std::to_string(agent.port)}, agent, &status), 0);
    static const std::regex uuid("\"uuid\": \"([^\"]+)\"");
    ASSERT_TRUE(std::regex_search(status, match, uuid)) << status;
    agent.uuid = match[1];
  }

  // Runs the main loop until the condition holds (true) or the time is up, or the watched agent
  // ended (the condition decides).
  template <typename Condition>
  bool waitFor(Condition condition, std::chrono::seconds timeout, SyncingAgent* watched = nullptr) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (condition()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      if (watched && !watched->process->running()) return condition();
      spin(100ms);
    }
  }

  void pause(std::chrono::milliseconds duration) { spin(duration); }

  // Runs the main loop for the duration. A fixture whose main loop is Qt's (the desktop
  // application's) runs that instead.
  virtual void spin(std::chrono::milliseconds duration) { loop_.runUntil([] { return false; }, duration); }

  static std::vector<std::string> logLines(const SyncingAgent& agent) {
    if (!std::filesystem::exists(agent.retrievalLog())) return {};
    return lines(readFile(agent.retrievalLog()));
  }

  loomkit::PollMainLoop loop_;
};

}  // namespace fotello::test
