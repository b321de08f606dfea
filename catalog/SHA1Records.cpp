#include "catalog/SHA1Records.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "loomkit/io/BufferedInputStream.h"
#include "loomkit/io/FileInputStream.h"
#include "loomkit/shared/Format.h"

namespace fotello {

bool SHA1Records::encode(std::string_view sha1, Record& record) {
  if (sha1.size() != 2 * kDigestSize) return false;
  std::memset(record, 0, kRecordSize);
  for (size_t i = 0; i < kDigestSize; ++i) {
    int high = loomkit::hexDigitValue(sha1[2 * i]);
    int low = loomkit::hexDigitValue(sha1[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    record[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

std::string SHA1Records::decode(const uint8_t* record) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(2 * kDigestSize, '0');
  for (size_t i = 0; i < kDigestSize; ++i) {
    text[2 * i] = kDigits[record[i] >> 4];
    text[2 * i + 1] = kDigits[record[i] & 0xf];
  }
  return text;
}

bool SHA1Records::readFile(const std::string& path, const std::function<void(std::string sha1)>& each,
                           loomkit::Error* error) {
  return readDigests(path, [&each](const uint8_t* digest) { each(decode(digest)); }, error);
}

bool SHA1Records::readDigests(const std::string& path, const std::function<void(const uint8_t* digest)>& each,
                              loomkit::Error* error) {
  // One descriptor read to its end: a writer that renames a new set over the path meanwhile
  // leaves this read on the old file, whole.
  loomkit::BufferedInputStream in(std::make_unique<loomkit::FileInputStream>(path));
  Record record;
  loomkit::Error readError;
  while (in.readExactly(kRecordSize, record, &readError)) each(record);
  if (readError.is(loomkit::BufferedInputStream::errorDomain(), loomkit::BufferedInputStream::kEndOfStreamCode)) {
    return true;  // the end of the file, possibly inside a partial last record
  }
  if (readError.is(loomkit::kUnixErrorDomain, ENOENT)) return true;  // no file yet
  return loomkit::passError(error, readError);
}

}  // namespace fotello
