#include "catalog/SHA1Records.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "loomkit/io/BufferedInputStream.h"
#include "loomkit/io/FileInputStream.h"
#include "loomkit/shared/Format.h"

namespace fotello {

namespace {

// hexDigitValue of every byte, looked up instead of worked out: a digest's digits are random, so
// the comparisons would mispredict at every other one.
constexpr std::array<int8_t, 256> kHexValues = [] {
  std::array<int8_t, 256> values{};
  for (size_t c = 0; c < values.size(); ++c) values[c] = static_cast<int8_t>(loomkit::hexDigitValue(static_cast<char>(c)));
  return values;
}();

}  // namespace

bool SHA1Records::encode(std::string_view sha1, Record& record) {
  if (sha1.size() != 2 * kDigestSize) return false;
  std::memset(record, 0, kRecordSize);
  int invalid = 0;
  for (size_t i = 0; i < kDigestSize; ++i) {
    const int high = kHexValues[static_cast<uint8_t>(sha1[2 * i])];
    const int low = kHexValues[static_cast<uint8_t>(sha1[2 * i + 1])];
    invalid |= high | low;  // negative once any is no digit
    record[i] = static_cast<uint8_t>(static_cast<unsigned>(high) << 4 | static_cast<unsigned>(low));
  }
  return invalid >= 0;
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
