// From photos on disk to the catalog: photolib makes and changes a library, fotelloctl catalogs it.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "catalog/AlbumData.h"
#include "catalog/SHA1DatFile.h"
#include "tests/support/TestSupport.h"
#include "tests/tools/photolib/TestJpeg.h"

using fotello::AlbumData;
using fotello::test::ChildProcess;
using fotello::test::TempDir;
using fotello::test::writeFile;

namespace {

// status stays -1 when the child did not finish within the wait.
struct Result {
  int status = -1;
  std::string output;
};

// Runs the built programs with a private data directory and photolib preferences.
class Programs {
 public:
  // The program path is put first, so args holds only the arguments. Each run gets FOTELLO_HOME
  // and XDG_CONFIG_HOME below one temporary folder, so photolib and fotelloctl share preferences
  // and the scan cache is written below home().
  Result run(const std::string& program, std::vector<std::string> args) const {
    args.insert(args.begin(), fotello::test::programPath(program));
    ChildProcess child(args, {{"FOTELLO_HOME", home()}, {"XDG_CONFIG_HOME", dir_.file("config")}});
    // After 60 seconds without an exit the optional is empty; the failure is recorded and the
    // result carries status -1.
    std::optional<int> status = child.wait(std::chrono::seconds(60));
    EXPECT_TRUE(status) << program << " did not finish";
    return {status.value_or(-1), child.output()};
  }
  // A failed ASSERT here returns from this helper only; the calling test carries on with its next
  // step.
  void ok(const std::string& program, const std::vector<std::string>& args) const {
    Result r = run(program, args);
    ASSERT_EQ(r.status, 0) << program << " " << args[0] << ": " << r.output;
  }
  std::string file(const std::string& name) const { return dir_.file(name); }
  std::string home() const { return dir_.file("home"); }

  // File path to digest, as `fotelloctl hash` prints them.
  std::map<std::string, std::string> hashes(const std::vector<std::string>& files) const {
    std::vector<std::string> args = {"hash"};
    args.insert(args.end(), files.begin(), files.end());
    Result r = run("fotelloctl", args);
    EXPECT_EQ(r.status, 0) << r.output;
    std::map<std::string, std::string> digests;
    std::istringstream lines(r.output);
    // Each output line is a 40-character digest, two separator characters, then the path;
    // substr(42) takes the path as key and substr(0, 40) the digest. The map is keyed by path, so
    // a file listed twice gives one entry.
    for (std::string line; std::getline(lines, line);) digests[line.substr(42)] = line.substr(0, 40);
    return digests;
  }

 private:
  TempDir dir_;
};

// A set makes the album comparisons independent of key order.
std::set<std::string> keysOf(const fotello::Album& album) { return {album.photoKeys().begin(), album.photoKeys().end()}; }

}  // namespace

TEST(ScanCommandTest, CatalogsALibraryThatPhotolibMade) {
  Programs programs;
  // weakly_canonical resolves the path the same way for both tools, so library paths compare equal
  // to those in the output and in the catalog.
  const std::string library = std::filesystem::weakly_canonical(programs.file("Lib")).string();
  const std::string src = programs.file("Card");
  writeFile(src + "/Trip/a.jpg", fotello::test::jpegFile(120, 80, "2019:07:01 12:00:00"));
  writeFile(src + "/Trip/b.jpg", fotello::test::jpegFile(80, 120));
  writeFile(src + "/Home/c.jpg", fotello::test::jpegFile(100, 100));
  programs.ok("photolib", {"create", library});
  programs.ok("photolib", {"import", library, src});
  // The walk takes folders in name order: Home is roll 1 with photo 1, Trip roll 2 with 2 and 3.
  programs.ok("photolib", {"edit", library, "2"});
  // The edit gives photo 2 a modified copy; the album "Best" holds photos 1 and 2 and gets id 2,
  // next to the master album with id 1.
  programs.ok("photolib", {"album", library, "Best", "1", "2"});

  // The whole-document reader runs first; the --sax pass then rescans and relies on the cache
  // written by the first pass for the roll ids it does not read.
  for (bool sax : {false, true}) {
    SCOPED_TRACE(sax ? "--sax" : "whole-document reader");
    std::vector<std::string> args = {"scan", library};
    if (sax) args.push_back("--sax");
    Result r = programs.run("fotelloctl", args);
    ASSERT_EQ(r.status, 0) << r.output;
    // Standard error is a file here: no progress bar, no carriage returns.
    EXPECT_EQ(r.output.find('\r'), std::string::npos) << r.output;

    // The test process reads the cache from FOTELLO_HOME, so it must point at the same home the
    // child used.
    fotello::test::ScopedEnv home("FOTELLO_HOME", programs.home());
    loomkit::Error error;
    std::unique_ptr<AlbumData> catalog = AlbumData::newFromCacheForIPhotoLibraryPath(library, &error);
    ASSERT_TRUE(catalog) << error.text();
    EXPECT_TRUE(catalog->scanDate());
    // The summary differs by reader: 3 photos, 2 albums and 2 rolls for the whole-document reader,
    // but 1 album and 0 rolls for --sax, then the cache path.
    EXPECT_NE(r.output.find(library + ": 3 photos, " + std::to_string(sax ? 1 : 2) + " albums, " +
                            std::to_string(sax ? 0 : 2) + " rolls in " +
                            AlbumData::cachePathForIPhotoLibraryPath(library)),
              std::string::npos)
        << r.output;

    // Every digest is the one `fotelloctl hash` gives for the file.
    std::vector<std::string> files;
    // Originals and any modified copies are hashed in one fotelloctl run, so the catalog's digests
    // can be checked against the tool's.
    for (const fotello::Photo& photo : catalog->allPhotos()) {
      files.emplace_back(*photo.originalPath());
      if (photo.modifiedPath()) files.emplace_back(*photo.modifiedPath());
    }
    std::map<std::string, std::string> digests = programs.hashes(files);
    // Checked after hashing, because the hash map is needed for the per-photo comparisons that
    // follow.
    ASSERT_EQ(catalog->photoCount(), 3u);
    std::map<std::string, const fotello::Photo*> photos;
    for (const fotello::Photo& photo : catalog->allPhotos()) {
      photos[std::string(*photo.iPhotoKey())] = &photo;
      EXPECT_EQ(photo.originalSHA1(), digests[std::string(*photo.originalPath())]);
      // The event reader reads no roll ids; its photos keep those of the previous catalog, which
      // the first pass wrote.
      EXPECT_EQ(photo.rollId(), photo.iPhotoKey() == "1" ? 1u : 2u);
    }
    // Photo 2 is a.jpg from the Trip roll; its edit lives under Modified with the key and an edit
    // number in its name.
    const fotello::Photo& edited = *photos["2"];
    EXPECT_EQ(edited.originalPath(), library + "/Originals/2/a.jpg");
    EXPECT_EQ(edited.modifiedPath(), library + "/Modified/2-1.jpg");
    EXPECT_EQ(edited.modifiedSHA1(), digests[library + "/Modified/2-1.jpg"]);
    EXPECT_FALSE(photos["1"]->modifiedSHA1());

    // The album "Best" is read by both readers; the master album and the rolls are checked only
    // for the whole-document reader, which reads them.
    const AlbumData::AlbumMap& albums = catalog->albumsByIPhotoId();
    ASSERT_TRUE(albums.count(2));
    EXPECT_EQ(albums.at(2).name(), "Best");
    EXPECT_EQ(keysOf(albums.at(2)), (std::set<std::string>{"1", "2"}));
    if (!sax) {
      EXPECT_TRUE(albums.at(1).isMaster());
      EXPECT_EQ(keysOf(albums.at(1)), (std::set<std::string>{"1", "2", "3"}));
      const AlbumData::RollMap& rolls = catalog->rollsByIPhotoId();
      ASSERT_EQ(rolls.size(), 2u);
      EXPECT_EQ(rolls.at(1).name(), "Home");
      EXPECT_EQ(rolls.at(2).name(), "Trip");
      EXPECT_EQ(rolls.at(2).photoCount(), 2);
    }

    // The library digest set holds the three originals and the edit.
    fotello::SHA1DatFile set = fotello::SHA1DatFile::libraryDatFile(library);
    ASSERT_TRUE(set.load(&error)) << error.text();
    // Four digests: the three originals and the one edit. Every file hashed above must have its
    // digest in the set.
    EXPECT_EQ(set.allSHA1s().size(), 4u);
    for (const auto& [path, sha1] : digests) EXPECT_TRUE(set.allSHA1s().count(sha1)) << path;
  }
}

// On a terminal the scan draws its progress bar; the summary still follows it. --json gives the
// same summary as one object.
TEST(ScanCommandTest, ProgressBarOnATerminalOnly) {
  Programs programs;
  const std::string library = std::filesystem::weakly_canonical(programs.file("Lib")).string();
  writeFile(programs.file("Card/a.jpg"), fotello::test::jpegFile(120, 80));
  programs.ok("photolib", {"create", library});
  programs.ok("photolib", {"import", library, programs.file("Card")});

  int master = -1;
  const std::string program = fotello::test::programPath("fotelloctl");
  // The environment is made before the fork: the child only executes.
  std::vector<std::string> environment = {"FOTELLO_HOME=" + programs.home(), "PATH=/usr/bin:/bin"};
  // envp points into the strings of environment, so that vector must outlive the exec call. It
  // ends with the null pointer that execle requires.
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // forkpty gives the child a new terminal as its standard streams; master is the test's end, from
  // which everything the child writes is read.
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::execle(program.c_str(), program.c_str(), "scan", library.c_str(), static_cast<char*>(nullptr), envp.data());
    // If exec fails the child leaves with _exit, so it runs none of the test process's exit
    // handlers.
    _exit(127);
  }
  std::string terminal;
  char buffer[4096];
  // The loop reads until read returns 0 or fails; once the child exits and the terminal closes,
  // the master end returns an error, which ends the loop.
  for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) terminal.append(buffer, static_cast<size_t>(n));
  ::close(master);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 0) << terminal;
  // On a terminal the bar is redrawn after a carriage return; with one photo it ends full at 100%
  // and 1/1.
  EXPECT_NE(terminal.find("\r[########################################] 100% 1/1"), std::string::npos) << terminal;
  EXPECT_NE(terminal.find(library + ": 1 photos"), std::string::npos) << terminal;

  Result json = programs.run("fotelloctl", {"scan", "--json", library});
  EXPECT_EQ(json.status, 0) << json.output;
  // rfind with position 0 only matches at the start, so this checks that the JSON object begins
  // with the library and the photo count.
  EXPECT_EQ(json.output.rfind("{\"library\":\"" + library + "\",\"photos\":1,\"albums\":", 0), 0u) << json.output;
  // Only the century of the scan date is checked, because the date depends on when the test runs.
  EXPECT_NE(json.output.find("\"scanDate\":\"20"), std::string::npos) << json.output;
}

TEST(ScanCommandTest, UsageAndFailures) {
  Programs programs;
  // No library, or two libraries, is a usage error with status 2; a library that cannot be read
  // gives status 1.
  EXPECT_EQ(programs.run("fotelloctl", {"scan"}).status, 2);
  EXPECT_EQ(programs.run("fotelloctl", {"scan", "a", "b"}).status, 2);
  Result r = programs.run("fotelloctl", {"scan", programs.file("missing")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "fotelloctl: no such library: " + programs.file("missing") + "\n");
  fotello::test::writeFile(programs.file("NotALibrary/readme.txt"), "");
  // A folder without AlbumData.xml is refused by the --sax reader, and the message names the index
  // file it looked for.
  r = programs.run("fotelloctl", {"scan", programs.file("NotALibrary"), "--sax"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "fotelloctl: " + programs.file("NotALibrary") + "/AlbumData.xml not found\n");
}
