// Photo digest throughput over JPEG-shaped files, for bench/photo_digest_vs_openssl.sh.
//   PhotoDigestBench generate DIR COUNT BYTES   writes COUNT files photo-NNNN.jpg of BYTES each
//   PhotoDigestBench hash FILE...               prints the photo digest of each file
//   PhotoDigestBench library DIR COUNT BYTES    writes a photo library in DIR: COUNT such files under
//                                               DIR/Originals and an index AlbumData.xml naming
//                                               them, all in one roll
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/JPEGShapedFile.h"
#include "loomkit/crypto/SHA1Hash.h"

namespace {

// File i is built from seed i, so each file's data differs; names are zero-padded to four digits,
// as in photo-0007.jpg. The first failed open or write prints the path's error and returns 1,
// leaving the files already written.
int generate(const char* dir, long count, long size) {
  for (long i = 0; i < count; ++i) {
    std::vector<uint8_t> bytes = fotello::bench::jpegShapedFile(static_cast<size_t>(size), static_cast<uint64_t>(i));
    char path[4096];
    // Paths longer than the buffer are cut short by snprintf.
    std::snprintf(path, sizeof path, "%s/photo-%04ld.jpg", dir, i);
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      std::perror(path);
      return 1;
    }
    ::close(fd);
  }
  return 0;
}

int library(const std::string& dir, long count, long size) {
  const std::string originals = dir + "/Originals";
  // An existing Originals directory is accepted; DIR itself must already exist.
  if (::mkdir(originals.c_str(), 0755) != 0 && errno != EEXIST) {
    std::perror(originals.c_str());
    return 1;
  }
  if (int failed = generate(originals.c_str(), count, size)) return failed;
  const std::string index = dir + "/AlbumData.xml";
  std::FILE* out = std::fopen(index.c_str(), "w");
  if (!out) {
    std::perror(index.c_str());
    return 1;
  }
  // One roll, ID 1 named All, which every photo below names.
  std::fprintf(out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                    "<key>List of Rolls</key><array><dict><key>RollID</key><integer>1</integer>"
                    "<key>RollName</key><string>All</string></dict></array>\n<key>Master Image List</key>\n<dict>\n");
  // Keys start at 1 while file numbers start at 0: key 1 names photo-0000.jpg with the caption
  // "photo 0".
  for (long i = 0; i < count; ++i) {
    std::fprintf(out,
                 "<key>%ld</key><dict><key>ImagePath</key><string>%s/photo-%04ld.jpg</string>"
                 "<key>Roll</key><integer>1</integer><key>Caption</key><string>photo %ld</string></dict>\n",
                 i + 1, originals.c_str(), i, i);
  }
  std::fprintf(out, "</dict>\n</dict>\n</plist>\n");
  // Checked because a write error held in the stream's buffer may surface only when it is closed.
  if (std::fclose(out) != 0) {
    std::perror(index.c_str());
    return 1;
  }
  return 0;
}

// Each output line is the digest, two spaces, then the path; the first file that cannot be hashed
// stops the run with 1.
int hash(int count, char** paths) {
  for (int i = 0; i < count; ++i) {
    loomkit::Error error;
    std::optional<std::string> digest = loomkit::SHA1Hash::hashPhoto(paths[i], &error);
    if (!digest) {
      std::fprintf(stderr, "%s: %s\n", paths[i], error.text().c_str());
      return 1;
    }
    std::printf("%s  %s\n", digest->c_str(), paths[i]);
  }
  return 0;
}

}  // namespace

// Counts and sizes go through atol, so a non-number reads as 0; hash needs at least one file, and
// anything else prints the usage and returns 2.
int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "generate") == 0) return generate(argv[2], std::atol(argv[3]), std::atol(argv[4]));
  if (argc >= 3 && std::strcmp(argv[1], "hash") == 0) return hash(argc - 2, argv + 2);
  if (argc == 5 && std::strcmp(argv[1], "library") == 0) return library(argv[2], std::atol(argv[3]), std::atol(argv[4]));
  std::fprintf(stderr, "usage: %s generate DIR COUNT BYTES | hash FILE... | library DIR COUNT BYTES\n", argv[0]);
  return 2;
}
