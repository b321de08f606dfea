/*
 * Builds a roll from an index dictionary or from a stream record, and writes it back as that same
 * record. The dictionary's date, in seconds since the 2001 reference date, is stored as Unix
 * milliseconds, and date() converts it back. writeToStream and initFromStream must keep the same
 * field order.
 */
#include "catalog/Roll.h"

#include <cstdlib>

#include "loomkit/io/DateIO.h"
#include "loomkit/io/IntegerIO.h"
#include "loomkit/io/StringIO.h"
#include "loomkit/plist/DictNode.h"
#include "loomkit/shared/Format.h"
#include "loomkit/shared/ReferenceDate.h"

namespace fotello {

using loomkit::Error;

namespace {

// An integer or a numeric string under key as a 32-bit value; 0 when missing.
int32_t intForKey(const loomkit::DictNode& dict, const char* key) {
  if (const loomkit::IntegerNode* integer = dict.integerNodeForKey(key)) return integer->intValue();
  if (const loomkit::StringNode* text = dict.stringNodeForKey(key); text && text->stringValue()) {
    // strtoll stops at the first character that is not a digit, so text that is not a number reads
    // as 0.
    long long value = std::strtoll(text->stringValue()->c_str(), nullptr, 10);
    // Only the low 32 bits are kept: "4294967295" becomes -1 and "4294967296" becomes 0.
    return static_cast<int32_t>(static_cast<uint32_t>(value));
  }
  return 0;
}

}  // namespace

Roll::Roll(const loomkit::DictNode& dict)
    : iPhotoId_(intForKey(dict, "RollID")),
      keyIPhotoId_(intForKey(dict, "KeyPhotoKey")),
      photoCount_(intForKey(dict, "PhotoCount")) {
  // An empty name stays absent, so description prints it as "(null)".
  if (const loomkit::StringNode* name = dict.stringNodeForKey("RollName");
      name && name->stringValue() && !name->stringValue()->empty()) {
    name_ = *name->stringValue();
  }
  double since2001 = 0.0;
  // A real is taken first, then an integer. With neither, since2001 stays 0 and the date becomes
  // the reference date itself rather than absent.
  if (const loomkit::RealNode* real = dict.realNodeForKey("RollDateAsTimerInterval"))
    since2001 = real->doubleValue();
  else if (const loomkit::IntegerNode* integer = dict.integerNodeForKey("RollDateAsTimerInterval"))
    since2001 = static_cast<double>(integer->longlongValue());
  dateMillisecondsSince1970_ = loomkit::DateIO::millisecondsFor(loomkit::ReferenceDate::toUnixTime(since2001));
}

std::optional<double> Roll::date() const {
  if (!dateMillisecondsSince1970_) return std::nullopt;
  // Converts the stored milliseconds to Unix seconds, then to seconds since the 2001 reference
  // date.
  return loomkit::ReferenceDate::fromUnixTime(static_cast<double>(*dateMillisecondsSince1970_) / 1000.0);
}

bool Roll::writeToStream(loomkit::BufferedOutputStream& to, Error* error) const {
  using loomkit::IntegerIO;
  // The fields go out in the order initFromStream reads them. && stops at the first failed write,
  // and the fields before it stay written.
  return IntegerIO::writeInt32(iPhotoId_, to, error) && loomkit::StringIO::write(name_, to, error) &&
         loomkit::DateIO::writeMilliseconds(dateMillisecondsSince1970_, to, error) &&
         IntegerIO::writeInt32(keyIPhotoId_, to, error) && IntegerIO::writeInt32(photoCount_, to, error);
}

std::optional<Roll> Roll::initFromStream(loomkit::BufferedInputStream& from, Error* error) {
  using loomkit::IntegerIO;
  Roll roll;
  // A partly read roll is discarded and never returned.
  if (!IntegerIO::readInt32(roll.iPhotoId_, from, error) || !loomkit::StringIO::read(roll.name_, from, error) ||
      !loomkit::DateIO::readMilliseconds(roll.dateMillisecondsSince1970_, from, error) ||
      !IntegerIO::readInt32(roll.keyIPhotoId_, from, error) || !IntegerIO::readInt32(roll.photoCount_, from, error)) {
    return std::nullopt;
  }
  return roll;
}

std::string Roll::description() const {
  return loomkit::strprintf("<Roll: id=%d name=%s %d photos>", iPhotoId_, name_ ? name_->c_str() : "(null)",
                            photoCount_);
}

}  // namespace fotello
