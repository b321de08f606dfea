/*
 * Sorts photo files into kinds by their extension, reads their pixel size and writes JPEG files
 * made from them: scaled thumbnails, flat grey placeholder thumbnails and black-and-white copies.
 * JPEG work goes through libjpeg with an error manager that longjmps back to the calling
 * function's setjmp, which destroys its codecs and passes on libjpeg's message. A PNG's size comes
 * from parsing its header bytes directly, and a JPEG's date taken from its EXIF data through
 * libexif. Transcoding decodes one scanline at a time, box-averages rows into the smaller output
 * and encodes each output row as soon as it is complete, so neither image is held whole in memory.
 */
#include "tools/photolib/PhotoFile.h"

#include <jerror.h>
#include <jpeglib.h>
#include <libexif/exif-data.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "loomkit/shared/Format.h"
#include "loomkit/shared/ReferenceDate.h"
#include "tools/photolib/JpegDecodeBudget.h"
#include "tools/photolib/LibraryIndex.h"

namespace fotello {

namespace {

using loomkit::strprintf;

struct Extension {
  const char* name;
  PhotoFile::Kind kind;
  const char* imageType;
};

// The lookup compares names case-insensitively. Only jpg, jpeg and jpe give kJPEG and only png
// gives kPNG, so examine reads the size of only those files.
constexpr Extension kExtensions[] = {
    {"jpg", PhotoFile::Kind::kJPEG, "JPEG"},         {"jpeg", PhotoFile::Kind::kJPEG, "JPEG"},
    {"jpe", PhotoFile::Kind::kJPEG, "JPEG"},         {"png", PhotoFile::Kind::kPNG, "PNG"},
    {"gif", PhotoFile::Kind::kOtherImage, "GIF"},    {"tif", PhotoFile::Kind::kOtherImage, "TIFF"},
    {"tiff", PhotoFile::Kind::kOtherImage, "TIFF"},  {"bmp", PhotoFile::Kind::kOtherImage, "BMP"},
    {"heic", PhotoFile::Kind::kOtherImage, "HEIC"},  {"heif", PhotoFile::Kind::kOtherImage, "HEIC"},
    {"webp", PhotoFile::Kind::kOtherImage, "WEBP"},  {"dng", PhotoFile::Kind::kOtherImage, "RAW"},
    {"cr2", PhotoFile::Kind::kOtherImage, "RAW"},    {"nef", PhotoFile::Kind::kOtherImage, "RAW"},
    {"arw", PhotoFile::Kind::kOtherImage, "RAW"},    {"orf", PhotoFile::Kind::kOtherImage, "RAW"},
    {"mov", PhotoFile::Kind::kMovie, "MOVIE"},       {"mp4", PhotoFile::Kind::kMovie, "MOVIE"},
    {"m4v", PhotoFile::Kind::kMovie, "MOVIE"},       {"avi", PhotoFile::Kind::kMovie, "MOVIE"},
    {"3gp", PhotoFile::Kind::kMovie, "MOVIE"},       {"mts", PhotoFile::Kind::kMovie, "MOVIE"},
};

const Extension* extensionOf(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  // Only the part after the last slash is searched, so a dot in a directory name is ignored:
  // "a.d/IMG.JPG" gives "JPG", which matches "jpg". A name with no dot, or whose only dot comes
  // first as in ".jpg", gives null.
  if (dot == std::string_view::npos || dot == 0) return nullptr;
  std::string ext(name.substr(dot + 1));
  for (const Extension& e : kExtensions) {
    if (::strcasecmp(ext.c_str(), e.name) == 0) return &e;
  }
  return nullptr;
}

// The colour of a placeholder thumbnail's every pixel.
constexpr int kPlaceholderGrey = 0xC0;

// Every failure reported through here carries PhotolibErrorDomain and code -1.
bool fail(loomkit::Error* error, std::string description) {
  return loomkit::setError(error, kPhotolibErrorDomain, -1, std::move(description));
}

// libjpeg reports a fatal error by calling error_exit, which must not return: it jumps back to
// the setjmp of the function that runs the codec. Those functions keep only plain data alive
// across the jump.
struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// The message is formatted before the jump, while the codec is still valid, so the setjmp branch
// can copy it before destroying the codec.
void jpegErrorExit(j_common_ptr codec) {
  auto* errors = reinterpret_cast<JpegErrors*>(codec->err);
  (*codec->err->format_message)(codec, errors->message);
  std::longjmp(errors->jump, 1);
}

// Installed as output_message, so libjpeg's warnings print nothing.
void jpegQuiet(j_common_ptr) {}  // corrupt-data warnings: the decoder goes on with what it has

void installErrors(JpegErrors& errors) {
  jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jpegErrorExit;
  errors.manager.output_message = jpegQuiet;
  errors.message[0] = '\0';
}

// The JPEG's size; false with libjpeg's message.
bool jpegSize(std::FILE* file, int* width, int* height, char* message) {
  jpeg_decompress_struct codec = {};
  JpegErrors errors;
  codec.err = &errors.manager;
  installErrors(errors);
  // setjmp returns nonzero only when jpegErrorExit jumps back. On that path width and height are
  // left as the caller set them.
  if (setjmp(errors.jump)) {
    std::strcpy(message, errors.message);
    jpeg_destroy_decompress(&codec);
    return false;
  }
  jpeg_create_decompress(&codec);
  jpeg_stdio_src(&codec, file);
  // Only the header is read, so the size is known without decoding any pixels.
  jpeg_read_header(&codec, TRUE);
  *width = static_cast<int>(codec.image_width);
  *height = static_cast<int>(codec.image_height);
  jpeg_destroy_decompress(&codec);
  return true;
}

// EXIF DateTimeOriginal ("YYYY:MM:DD HH:MM:SS", the camera's local time) in seconds since 2001.
std::optional<double> exifDateTaken(const std::string& path) {
  // Null when the file cannot be read or holds no EXIF data; the result is then no date.
  ExifData* data = exif_data_new_from_file(path.c_str());
  if (!data) return std::nullopt;
  std::optional<double> date;
  if (ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_EXIF], EXIF_TAG_DATE_TIME_ORIGINAL)) {
    char text[64] = {};
    exif_entry_get_value(entry, text, sizeof text);
    struct tm tm = {};
    // For "2019:07:04 15:30:00" this gives tm_year 119 and tm_mon 6 after the adjustments below.
    // mktime reads the fields as the local time of the machine running the tool, and tm_isdst -1
    // lets it decide whether daylight saving applies.
    if (std::sscanf(text, "%4d:%2d:%2d %2d:%2d:%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                    &tm.tm_sec) == 6 &&
        tm.tm_year >= 1900 && tm.tm_mon >= 1 && tm.tm_mon <= 12 && tm.tm_mday >= 1 && tm.tm_mday <= 31) {
      tm.tm_year -= 1900;
      tm.tm_mon -= 1;
      tm.tm_isdst = -1;
      time_t t = std::mktime(&tm);
      // mktime's error value -1 is taken as no date rather than as a time.
      if (t != static_cast<time_t>(-1)) date = loomkit::ReferenceDate::fromUnixTime(static_cast<double>(t));
    }
  }
  exif_data_unref(data);
  return date;
}

// Reads only the first 24 bytes: the signature, then the first chunk, which must be IHDR at offset
// 12, with width at offset 16 and height at offset 20, both big-endian.
bool pngSize(std::FILE* file, int* width, int* height) {
  unsigned char header[24];
  static const unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (std::fread(header, 1, sizeof header, file) != sizeof header) return false;
  if (std::memcmp(header, kSignature, sizeof kSignature) != 0 || std::memcmp(header + 12, "IHDR", 4) != 0) {
    return false;
  }
  auto be32 = [&](int at) {
    return (uint32_t{header[at]} << 24) | (uint32_t{header[at + 1]} << 16) | (uint32_t{header[at + 2]} << 8) |
           header[at + 3];
  };
  uint32_t w = be32(16), h = be32(20);
  // Zero sizes and sizes above INT32_MAX are rejected, so the casts to int below always give
  // positive values.
  if (w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX) return false;
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

// Averages the decoder's rows into the encoder's, one output row at a time: input row y belongs
// to output row y * outHeight / inHeight, input column x to x * outWidth / inWidth. The buffers
// come from the decoder's memory pool, so an error jump leaks nothing.
struct BoxFilter {
  JDIMENSION inWidth, inHeight, outWidth, outHeight;
  int components;         // 3 (RGB) or 1 (gray)
  JSAMPLE* outRow;
  JDIMENSION* columnOf;   // output column of each input column
  uint32_t* columnCount;  // input columns per output column
  uint32_t* sums;         // outWidth * components running sums
  JDIMENSION currentRow;  // output row being summed
  uint32_t rowsSummed;
};

void addRow(BoxFilter& f, const JSAMPLE* row) {
  for (JDIMENSION x = 0; x < f.inWidth; ++x) {
    // Each input pixel goes into the running sums of the output column it maps to, one sum per
    // component.
    uint32_t* sum = f.sums + f.components * f.columnOf[x];
    for (int c = 0; c < f.components; ++c) sum[c] += row[f.components * x + c];
  }
  ++f.rowsSummed;
}

void emitRow(BoxFilter& f, jpeg_compress_struct& encoder) {
  const size_t values = size_t{f.outWidth} * f.components;
  for (size_t i = 0; i < values; ++i) {
    // The divisor is the number of input pixels behind one output pixel. With 2 columns and 3
    // rows, n is 6, and a sum of 1000 gives (1000 + 3) / 6 = 167; adding n / 2 rounds to the
    // nearest value instead of down.
    uint32_t n = f.columnCount[i / f.components] * f.rowsSummed;
    f.outRow[i] = static_cast<JSAMPLE>((f.sums[i] + n / 2) / n);
  }
  JSAMPROW rows[] = {f.outRow};
  jpeg_write_scanlines(&encoder, rows, 1);
  // The sums are cleared for the next output row.
  std::memset(f.sums, 0, sizeof(uint32_t) * values);
  f.rowsSummed = 0;
}

// CMYK as JPEG stores it (inverted when an Adobe marker says so) to RGB, in place.
void cmykToRGB(JSAMPLE* row, JDIMENSION width, bool inverted) {
  for (JDIMENSION x = 0; x < width; ++x) {
    unsigned c = row[4 * x], m = row[4 * x + 1], y = row[4 * x + 2], k = row[4 * x + 3];
    // Without an Adobe marker the values are inverted here, so the products below work the same
    // way in both cases: stored c = 0 and k = 0 become 255 and 255, which gives red 255.
    if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    // The row is rewritten in place from 4 to 3 bytes per pixel. Pixel x is written at 3x to 3x +
    // 2, which is always below 4(x + 1), so no unread pixel is overwritten.
    row[3 * x] = static_cast<JSAMPLE>(c * k / 255);
    row[3 * x + 1] = static_cast<JSAMPLE>(m * k / 255);
    row[3 * x + 2] = static_cast<JSAMPLE>(y * k / 255);
  }
}

void rgbToGray(JSAMPLE* row, JDIMENSION width) {
  for (JDIMENSION x = 0; x < width; ++x) {
    // The result is rounded by adding 500 before the division. Pure red 255 gives (76245 + 500) /
    // 1000 = 76. Writing gray pixel x at x never reaches the RGB bytes of later pixels.
    row[x] = static_cast<JSAMPLE>((299 * row[3 * x] + 587 * row[3 * x + 1] + 114 * row[3 * x + 2] + 500) / 1000);
  }
}

// Picks the smallest scale M/8 whose output still covers maxSide (full size for small images).
void chooseScale(jpeg_decompress_struct& decoder, JDIMENSION maxSide) {
  // For a 4000 x 3000 JPEG and maxSide 512, m = 1 gives 500 x 375, which is still short, so m = 2
  // gives 1000 x 750 and is kept. The box filter then brings 1000 x 750 down to 512 x 384.
  for (unsigned m = 1; m <= 8; ++m) {
    decoder.scale_num = m;
    decoder.scale_denom = 8;
    jpeg_calc_output_dimensions(&decoder);
    if (std::max(decoder.output_width, decoder.output_height) >= maxSide || m == 8) return;
  }
}

enum class Outcome { kDone, kTooLarge, kFailed };

// Decodes the JPEG from in and encodes it to out, within maxSide pixels per side (0: full size),
// in gray when asked. kTooLarge (before anything is written) when the JPEG is beyond
// JpegDecodeBudget, or needed more memory than it allows; kFailed with libjpeg's message.
Outcome transcode(std::FILE* in, std::FILE* out, int maxSide, bool gray, char* message) {
  jpeg_decompress_struct decoder = {};  // zeroed, so destroying one never created is harmless
  jpeg_compress_struct encoder = {};
  JpegErrors errors;  // shared: the two codecs run on this thread, one call at a time
  decoder.err = &errors.manager;
  encoder.err = &errors.manager;
  installErrors(errors);
  if (setjmp(errors.jump)) {
    // libjpeg's memory manager, capped by the budget, has no other store to turn to.
    const bool overBudget = errors.manager.msg_code == JERR_NO_BACKING_STORE;
    if (overBudget) {
      const uint64_t limit = JpegDecodeBudget::kMaxMemory + JpegDecodeBudget::kWorkingMemory;
      // The limit is reported in whole MiB, since the shift drops the remainder.
      std::snprintf(message, JMSG_LENGTH_MAX, "decoding it takes more than the limit of %llu MiB",
                    static_cast<unsigned long long>(limit >> 20));
    } else {
      std::strcpy(message, errors.message);
    }
    jpeg_destroy_compress(&encoder);
    jpeg_destroy_decompress(&decoder);
    return overBudget ? Outcome::kTooLarge : Outcome::kFailed;
  }
  jpeg_create_decompress(&decoder);
  jpeg_create_compress(&encoder);
  jpeg_stdio_src(&decoder, in);
  jpeg_read_header(&decoder, TRUE);
  // libjpeg turns YCbCr into RGB or gray itself, but not CMYK; that conversion is done here.
  bool cmyk = decoder.jpeg_color_space == JCS_CMYK || decoder.jpeg_color_space == JCS_YCCK;
  // For CMYK and YCCK the decoder always gives 4 components, even when gray is asked for. That is
  // why inRow has room for 4 bytes per pixel, and the loop below reduces each row to 3 or 1.
  decoder.out_color_space = cmyk ? JCS_CMYK : gray ? JCS_GRAYSCALE : JCS_RGB;
  // The scale is set before the budget check, so the budget judges the decoder as it will actually
  // run.
  if (maxSide > 0) chooseScale(decoder, static_cast<JDIMENSION>(maxSide));
  if (std::optional<std::string> refusal = JpegDecodeBudget::refusal(decoder)) {
    std::snprintf(message, JMSG_LENGTH_MAX, "%s", refusal->c_str());
    jpeg_destroy_compress(&encoder);
    jpeg_destroy_decompress(&decoder);
    return Outcome::kTooLarge;
  }
  jpeg_start_decompress(&decoder);

  BoxFilter f = {};
  f.components = gray ? 1 : 3;
  f.inWidth = decoder.output_width;
  f.inHeight = decoder.output_height;
  JDIMENSION longSide = std::max(f.inWidth, f.inHeight);
  // With longSide 1000 and maxSide 512, a side of 750 becomes 750 * 512 / 1000 = 384. The floor of
  // 1 keeps a very thin image from getting a zero side, and images already within maxSide keep
  // their size.
  auto scaled = [&](JDIMENSION side) {
    if (maxSide <= 0 || longSide <= static_cast<JDIMENSION>(maxSide)) return side;
    return std::max<JDIMENSION>(1, static_cast<JDIMENSION>(uint64_t{side} * maxSide / longSide));
  };
  f.outWidth = scaled(f.inWidth);
  f.outHeight = scaled(f.inHeight);
  auto alloc = [&](size_t bytes) {
    return (*decoder.mem->alloc_large)(reinterpret_cast<j_common_ptr>(&decoder), JPOOL_IMAGE, bytes);
  };
  auto* inRow = static_cast<JSAMPLE*>(alloc(size_t{f.inWidth} * 4));
  f.outRow = static_cast<JSAMPLE*>(alloc(size_t{f.outWidth} * f.components));
  f.columnOf = static_cast<JDIMENSION*>(alloc(sizeof(JDIMENSION) * f.inWidth));
  f.columnCount = static_cast<uint32_t*>(alloc(sizeof(uint32_t) * f.outWidth));
  f.sums = static_cast<uint32_t*>(alloc(sizeof(uint32_t) * f.components * f.outWidth));
  std::memset(f.columnCount, 0, sizeof(uint32_t) * f.outWidth);
  std::memset(f.sums, 0, sizeof(uint32_t) * f.components * f.outWidth);
  // With inWidth 5 and outWidth 2, the columns map to 0, 0, 0, 1, 1 and the counts are 3 and 2.
  // outWidth is never above inWidth, so every output column gets at least one input column and
  // emitRow never divides by zero.
  for (JDIMENSION x = 0; x < f.inWidth; ++x) {
    f.columnOf[x] = static_cast<JDIMENSION>(uint64_t{x} * f.outWidth / f.inWidth);
    ++f.columnCount[f.columnOf[x]];
  }

  jpeg_stdio_dest(&encoder, out);
  encoder.image_width = f.outWidth;
  encoder.image_height = f.outHeight;
  encoder.input_components = f.components;
  encoder.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
  // jpeg_set_defaults reads in_color_space, so the colour space has to be set before it is called.
  jpeg_set_defaults(&encoder);
  jpeg_set_quality(&encoder, 85, TRUE);
  jpeg_start_compress(&encoder, TRUE);

  while (decoder.output_scanline < decoder.output_height) {
    JDIMENSION y = decoder.output_scanline;
    JSAMPROW rows[] = {inRow};
    jpeg_read_scanlines(&decoder, rows, 1);
    if (cmyk) cmykToRGB(inRow, f.inWidth, decoder.saw_Adobe_marker);
    if (cmyk && gray) rgbToGray(inRow, f.inWidth);
    // Output rows only grow as input rows advance, so each output row is complete when the first
    // input row of the next one arrives. When no scaling is done, every input row is emitted on
    // its own.
    auto row = static_cast<JDIMENSION>(uint64_t{y} * f.outHeight / f.inHeight);
    if (row != f.currentRow && f.rowsSummed > 0) emitRow(f, encoder);
    f.currentRow = row;
    addRow(f, inRow);
  }
  // The last output row never sees a following row, so it is flushed here.
  if (f.rowsSummed > 0) emitRow(f, encoder);
  jpeg_finish_compress(&encoder);
  jpeg_finish_decompress(&decoder);
  jpeg_destroy_compress(&encoder);
  jpeg_destroy_decompress(&decoder);
  return Outcome::kDone;
}

// Transcodes source into the new file dest; on failure dest is removed. A JPEG beyond the budget
// fails with PhotoFile::kTooLargeCode.
bool transcodeFile(const std::string& source, const std::string& dest, int maxSide, bool gray, const char* what,
                   loomkit::Error* error) {
  // "e" opens the file close-on-exec and "x" creates it exclusively, so an existing dest makes the
  // call fail rather than be overwritten.
  std::FILE* in = std::fopen(source.c_str(), "rbe");
  if (!in) {
    return fail(error, strprintf("cannot make %s of %s: %s", what, source.c_str(), loomkit::systemErrorText(errno).c_str()));
  }
  std::FILE* out = std::fopen(dest.c_str(), "wbxe");
  if (!out) {
    int e = errno;
    std::fclose(in);
    return fail(error, strprintf("cannot make %s of %s: %s: %s", what, source.c_str(), dest.c_str(),
                                 loomkit::systemErrorText(e).c_str()));
  }
  char message[JMSG_LENGTH_MAX] = {};
  Outcome outcome = transcode(in, out, maxSide, gray, message);
  std::fclose(in);
  // fclose flushes buffered output, so a write error can first show up here. It changes the
  // outcome only when transcoding itself succeeded.
  if (std::fclose(out) != 0 && outcome == Outcome::kDone) {
    outcome = Outcome::kFailed;
    std::snprintf(message, sizeof message, "%s", loomkit::systemErrorText(errno).c_str());
  }
  if (outcome != Outcome::kDone) {
    // A partly written dest is removed, so a failed call leaves no file behind.
    std::remove(dest.c_str());
    // A JPEG refused by the budget gets kTooLargeCode, so callers can tell it apart from other
    // failures, which get -1.
    const int64_t code = outcome == Outcome::kTooLarge ? PhotoFile::kTooLargeCode : -1;
    return loomkit::setError(error, kPhotolibErrorDomain, code,
                             strprintf("cannot make %s of %s: %s", what, source.c_str(), message));
  }
  return true;
}

// Encodes a flat grey width x height RGB image to out. False with libjpeg's message.
bool encodeFlat(std::FILE* out, JDIMENSION width, JDIMENSION height, char* message) {
  jpeg_compress_struct encoder = {};
  JpegErrors errors;
  encoder.err = &errors.manager;
  installErrors(errors);
  if (setjmp(errors.jump)) {
    std::strcpy(message, errors.message);
    jpeg_destroy_compress(&encoder);
    return false;
  }
  jpeg_create_compress(&encoder);
  jpeg_stdio_dest(&encoder, out);
  encoder.image_width = width;
  encoder.image_height = height;
  encoder.input_components = 3;
  encoder.in_color_space = JCS_RGB;
  jpeg_set_defaults(&encoder);
  jpeg_set_quality(&encoder, 85, TRUE);
  jpeg_start_compress(&encoder, TRUE);
  auto* row = static_cast<JSAMPLE*>(
      (*encoder.mem->alloc_small)(reinterpret_cast<j_common_ptr>(&encoder), JPOOL_IMAGE, size_t{width} * 3));
  std::memset(row, kPlaceholderGrey, size_t{width} * 3);
  while (encoder.next_scanline < encoder.image_height) {
    JSAMPROW rows[] = {row};
    jpeg_write_scanlines(&encoder, rows, 1);
  }
  jpeg_finish_compress(&encoder);
  jpeg_destroy_compress(&encoder);
  return true;
}

}  // namespace

PhotoFile::Kind PhotoFile::kindForPath(std::string_view path) {
  const Extension* e = extensionOf(path);
  return e ? e->kind : Kind::kNone;
}

std::string PhotoFile::imageTypeForPath(std::string_view path) {
  const Extension* e = extensionOf(path);
  return e ? e->imageType : "";
}

// The kind comes from the extension alone. A JPEG or PNG must parse for its size to be read; any
// other kind only has to survive a one-byte read, and an empty file passes because reading nothing
// there is not an error.
std::optional<PhotoFile::Info> PhotoFile::examine(const std::string& path, loomkit::Error* error) {
  Info info;
  info.kind = kindForPath(path);
  std::FILE* file = std::fopen(path.c_str(), "rbe");
  if (!file) {
    fail(error, strprintf("cannot read %s: %s", path.c_str(), loomkit::systemErrorText(errno).c_str()));
    return std::nullopt;
  }
  bool ok = true;
  char message[JMSG_LENGTH_MAX] = {};
  if (info.kind == Kind::kJPEG) {
    ok = jpegSize(file, &info.width, &info.height, message);
    if (!ok) fail(error, strprintf("%s is not a JPEG image: %s", path.c_str(), message));
  } else if (info.kind == Kind::kPNG) {
    ok = pngSize(file, &info.width, &info.height);
    if (!ok) fail(error, strprintf("%s is not a PNG image", path.c_str()));
  } else {
    char byte;
    if (std::fread(&byte, 1, 1, file) != 1 && std::ferror(file)) {
      ok = fail(error, strprintf("cannot read %s: %s", path.c_str(), loomkit::systemErrorText(errno).c_str()));
    }
  }
  std::fclose(file);
  if (!ok) return std::nullopt;
  // The EXIF date is read by libexif, which opens the path itself after the file here is closed. A
  // JPEG without a usable date has no dateTaken.
  if (info.kind == Kind::kJPEG) info.dateTaken = exifDateTaken(path);
  return info;
}

// The source is decoded as a JPEG whatever its extension, and in colour.
bool PhotoFile::writeThumbnail(const std::string& source, const std::string& dest, int maxSide,
                               loomkit::Error* error) {
  return transcodeFile(source, dest, maxSide, false, "a thumbnail", error);
}

bool PhotoFile::writePlaceholderThumbnail(const std::string& source, const std::string& dest, int maxSide,
                                          loomkit::Error* error) {
  // The photo's own shape when its header tells it, else a square.
  int width = 1, height = 1;
  // When the source cannot be opened or is not a readable JPEG, the placeholder is square. A 4000
  // x 3000 source with maxSide 256 gives a 256 x 192 placeholder.
  if (std::FILE* in = std::fopen(source.c_str(), "rbe")) {
    char ignored[JMSG_LENGTH_MAX];
    if (!jpegSize(in, &width, &height, ignored) || width <= 0 || height <= 0) width = height = 1;
    std::fclose(in);
  }
  const int longSide = std::max(width, height);
  auto scaled = [&](int side) {
    return static_cast<JDIMENSION>(std::max<int64_t>(1, int64_t{side} * maxSide / longSide));
  };
  std::FILE* out = std::fopen(dest.c_str(), "wbxe");
  if (!out) {
    return fail(error, strprintf("cannot make a placeholder thumbnail of %s: %s: %s", source.c_str(), dest.c_str(),
                                 loomkit::systemErrorText(errno).c_str()));
  }
  char message[JMSG_LENGTH_MAX] = {};
  // The grey pixels are encoded as an RGB JPEG at the size chosen above.
  bool ok = encodeFlat(out, scaled(width), scaled(height), message);
  if (std::fclose(out) != 0 && ok) {
    ok = false;
    std::snprintf(message, sizeof message, "%s", loomkit::systemErrorText(errno).c_str());
  }
  if (!ok) {
    // A partly written placeholder is removed before the error is reported.
    std::remove(dest.c_str());
    return fail(error, strprintf("cannot make a placeholder thumbnail of %s: %s", source.c_str(), message));
  }
  return true;
}

// A maxSide of 0 keeps the copy at the source's full size.
bool PhotoFile::writeBlackAndWhiteCopy(const std::string& source, const std::string& dest, loomkit::Error* error) {
  return transcodeFile(source, dest, 0, true, "a black and white copy", error);
}

}  // namespace fotello
