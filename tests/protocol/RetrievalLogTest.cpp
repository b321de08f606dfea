/*
 * Tests RetrievalLog, which appends each given text as one line of a text file. Its default file
 * lies in a log folder under FOTELLO_HOME, and the folder is made on the first write. The tests
 * check line order when several log objects share one file, and that a failed write is logged and
 * dropped rather than kept for later. They also check how retrievalLine escapes control characters
 * in a peer's computer name and path, so that each entry stays a single line.
 */
#include "protocol/RetrievalLog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/support/TestSupport.h"

namespace fotello {
namespace {

using test::LogCapture;
using test::readFile;
using test::ScopedEnv;
using test::TempDir;
using test::writeFile;

TEST(RetrievalLogTest, FirstAppendCreatesTheLogFolderAndLaterLinesFollowInOrder) {
  TempDir home;
  // FOTELLO_HOME decides the default path, so it is set before the log is made.
  ScopedEnv env("FOTELLO_HOME", home.path());
  RetrievalLog log;
  EXPECT_EQ(log.path(), home.path() + "/log/retrieval_log.txt");
  EXPECT_FALSE(std::filesystem::exists(home.path() + "/log"));  // nothing touched before a write

  log.append("one");
  log.append("two\nthree");  // written as it stands
  // Each append adds one newline after its text, so two calls give three lines here.
  EXPECT_EQ(readFile(log.path()), "one\ntwo\nthree\n");
}

TEST(RetrievalLogTest, AppendsAfterTheLinesAlreadyThere) {
  TempDir dir;
  writeFile(dir.file("retrieval_log.txt"), "earlier\n");
  RetrievalLog log(dir.file("retrieval_log.txt"));
  log.append("a");
  // The two objects' lines interleave in call order, so each append lands at the file's end as it
  // is at that moment.
  RetrievalLog again(dir.file("retrieval_log.txt"));  // a later run of the agent
  again.append("b");
  log.append("c");
  EXPECT_EQ(readFile(dir.file("retrieval_log.txt")), "earlier\na\nb\nc\n");
}

TEST(RetrievalLogTest, AFailedAppendIsLoggedAndItsTextNeverShowsUpLater) {
  TempDir dir;
  std::string path = dir.file("retrieval_log.txt");
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);  // the log's place is taken by a folder
  RetrievalLog log(path);
  {
    LogCapture capture;
    log.append("lost");
    EXPECT_TRUE(capture.contains("error writing to " + path + ": "));
  }
  ASSERT_EQ(rmdir(path.c_str()), 0);
  // Once the folder is removed, the next append creates the file, and "lost" is not written with
  // it.
  log.append("kept");
  EXPECT_EQ(readFile(path), "kept\n");
}

TEST(RetrievalLogTest, FailsWhenTheLogFolderCannotBeMade) {
  TempDir dir;
  writeFile(dir.file("log"), "a file where the folder belongs");
  RetrievalLog log(dir.file("log/retrieval_log.txt"));
  loomkit::Error error;
  // With an error pointer, append returns false and describes the failure to make the log folder.
  EXPECT_FALSE(log.append("x", &error));
  EXPECT_NE(error.description().find("is not a directory"), std::string::npos) << error.description();
}

TEST(RetrievalLogTest, LineNamesTheComputerAndThePhotoAfterTheLocalDate) {
  // Only the tail is compared exactly, because the date before it follows the local time zone and
  // date style.
  std::string line = RetrievalLog::retrievalLine(1796990400, "Den", "/home/ann/Pictures/IMG_1.JPG");
  const std::string tail = " retrieved Den:/home/ann/Pictures/IMG_1.JPG";
  ASSERT_GT(line.size(), tail.size());
  EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
  EXPECT_NE(line.find("2026"), std::string::npos) << line;  // 2026-12-11 in any medium date style
}

TEST(RetrievalLogTest, APeersControlCharactersCannotForgeLines) {
  struct Case {
    const char* computer;
    const char* path;
    const char* tail;
  };
  // Line feeds, carriage returns, escape and DEL come out as backslash sequences, while letters
  // such as é pass through unchanged.
  const Case cases[] = {
      {"Den", "/a.jpg\n Dec 1, 2026 retrieved FORGED:/etc/shadow", " retrieved Den:/a.jpg\\n Dec 1, 2026 retrieved FORGED:/etc/shadow"},
      {"Den\r\nX", "/b.jpg", " retrieved Den\\r\\nX:/b.jpg"},
      {"Den", "/\x1b[2Jc.jpg\x7f", " retrieved Den:/\\x1b[2Jc.jpg\\x7f"},
      {"D\u00e9n", "/caf\u00e9.jpg", " retrieved D\u00e9n:/caf\u00e9.jpg"},
  };
  TempDir dir;
  RetrievalLog log(dir.file("log/retrieval_log.txt"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    const std::string line = RetrievalLog::retrievalLine(1796990400, c.computer, c.path);
    ASSERT_GT(line.size(), std::string(c.tail).size());
    EXPECT_EQ(line.substr(line.size() - std::string(c.tail).size()), c.tail);
    loomkit::Error error;
    ASSERT_TRUE(log.append(line, &error)) << error.text();
  }
  std::ifstream in(dir.file("log/retrieval_log.txt"));
  size_t lines = 0;
  // Reading the lines back shows that each appended entry stayed one line, one per case.
  for (std::string line; std::getline(in, line);) ++lines;
  EXPECT_EQ(lines, std::size(cases));
}

}  // namespace
}  // namespace fotello
