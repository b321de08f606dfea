#include "catalog/SHA1DigestSet.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "catalog/SHA1DatFile.h"
#include "tests/support/TestSupport.h"

using fotello::SHA1DatFile;
using fotello::SHA1DigestSet;
using fotello::test::TempDir;

namespace {

constexpr const char* kA = "0123456789abcdef0123456789abcdef01234567";
constexpr const char* kB = "89abcdef0123456789abcdef0123456789abcdef";
constexpr const char* kC = "aabbccddeeff00112233445566778899aabbccdd";

}  // namespace

// The compact set reads and writes the very files of the text set, and answers as it would.
TEST(SHA1DigestSetTest, ReadsAndWritesTheFilesOfTheTextSet) {
  TempDir dir;
  const std::string path = dir.file("library_sha1s.dat");
  SHA1DatFile text(path);
  text.addSHA1s({kA, kB});
  ASSERT_TRUE(text.save());
  // A partial record at the end is ignored, as by the text set.
  {
    FILE* f = std::fopen(path.c_str(), "ab");
    ASSERT_TRUE(f);
    std::fwrite("\x01\x02\x03", 1, 3, f);
    std::fclose(f);
  }

  SHA1DigestSet set;
  ASSERT_TRUE(set.load(path));
  EXPECT_EQ(set.size(), 2u);
  const std::pair<std::string, bool> lookups[] = {
      {kA, true},
      {kB, true},
      {"0123456789ABCDEF0123456789ABCDEF01234567", true},  // either case
      {kC, false},
      {std::string(kA).substr(0, 39), false},
      {std::string(kA) + "0", false},
      {"0123456789abcdef0123456789abcdef0123456z", false},
      {"\xe9" + std::string(kA).substr(1), false},
      {"g" + std::string(kA).substr(1), false},
      {"", false},
  };
  for (const auto& [sha1, expected] : lookups) EXPECT_EQ(set.contains(sha1), expected) << sha1;

  // Added texts that are no digests are left out; repeats and known ones are kept once.
  set.add({kC, "not a digest", kA, kC, "AABBCCDDEEFF00112233445566778899AABBCCDD"}, path);
  EXPECT_EQ(set.size(), 3u);
  ASSERT_TRUE(set.save(path));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 3 * 32);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  SHA1DatFile back(path);
  ASSERT_TRUE(back.load());
  EXPECT_EQ(back.allSHA1s(), SHA1DatFile::SHA1Set({kA, kB, kC}));
}

TEST(SHA1DigestSetTest, NoFileIsAnEmptySetAndAnEmptySetWritesNothing) {
  TempDir dir;
  const std::string path = dir.file("library_sha1s.dat");
  SHA1DigestSet set;
  EXPECT_TRUE(set.load(path));
  EXPECT_EQ(set.size(), 0u);
  EXPECT_TRUE(set.save(path));
  struct stat st;
  EXPECT_NE(::stat(path.c_str(), &st), 0);
  // Many digests: written in more than one piece, read back whole.
  std::vector<std::string> many;
  for (int i = 0; i < 10000; ++i) {
    char sha1[41];
    std::snprintf(sha1, sizeof sha1, "%040x", i * 7919);
    many.emplace_back(sha1);
  }
  set.add(many, path);
  ASSERT_TRUE(set.save(path));
  SHA1DigestSet back;
  ASSERT_TRUE(back.load(path));
  EXPECT_EQ(back.size(), many.size());
  for (const std::string& sha1 : many) ASSERT_TRUE(back.contains(sha1)) << sha1;
}
