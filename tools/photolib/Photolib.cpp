/*
 * Implements the photolib command line: run splits the arguments into options and words, checks
 * them against a table of command forms and dispatches to one method per command. Commands that
 * change a library go through openForChange, which locks the library and loads its index for the
 * rest of the command. Imports go through importInto, which rolls the importer back when the walk
 * or the save fails. Where files must be deleted or replaced, edit and remove do so only after the
 * index is saved. Usage errors return kUsageError; other failures print a message on standard
 * error and return 1.
 */
#include "tools/photolib/Photolib.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>

#include "catalog/AlbumXMLScanner.h"
#include "loomkit/io/FileSystem.h"
#include "loomkit/plist/DictNode.h"
#include "loomkit/shared/Format.h"
#include "protocol/Defaults.h"
#include "tools/photolib/LibraryIndex.h"
#include "tools/photolib/LibraryLock.h"
#include "tools/photolib/PhotoFile.h"
#include "tools/photolib/PhotoImporter.h"
#include "tools/photolib/ThumbnailMaker.h"

namespace fotello {

namespace {

using loomkit::strprintf;

// Returns 1 so callers can write "return failed(...)".
int failed(const std::string& message) {
  std::fprintf(stderr, "photolib: %s\n", message.c_str());
  return 1;
}

int failed(const loomkit::Error& error) { return failed(error.description()); }

// The absolute path of an existing library; nothing (after saying why) when path is none.
std::optional<std::string> existingLibrary(const std::string& path) {
  // Resolving first turns a relative or linked path into the absolute one. Only the presence of
  // the index file makes a folder count as a library.
  std::optional<std::string> library = loomkit::FileSystem::realPath(path);
  if (!library || !loomkit::FileSystem::exists(AlbumXMLScanner::indexPathForLibrary(*library))) {
    failed(strprintf("%s is not a photo library", path.c_str()));
    return std::nullopt;
  }
  return library;
}

// A library locked and loaded for a change.
struct OpenLibrary {
  // Declared before index, so index is destroyed first and the lock is released last when an
  // OpenLibrary goes out of scope.
  LibraryLock lock;
  std::optional<LibraryIndex> index;
};

// The lock is taken before the load, so the index read is one no other photolib is changing. A
// wait of 0 is what every caller uses except import with --wait.
bool openForChange(const std::string& path, OpenLibrary& open,
                   std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
  std::optional<std::string> library = existingLibrary(path);
  if (!library) return false;
  loomkit::Error error;
  // The comma operator prints the error, then yields false.
  if (!LibraryLock::acquire(*library, &open.lock, &error, wait)) return failed(error), false;
  open.index.emplace(*library);
  if (!open.index->load(&error)) return failed(error), false;
  return true;
}

// The running count of an import on standard error, when that is a terminal: rewritten in place
// at most every kInterval, and wiped at the end.
class Progress {
 public:
  // shown_ is fixed here. Each write starts with a carriage return and ESC [K (erase to the end of
  // the line), so each count overwrites the last one.
  explicit Progress(const char* verb) : verb_(verb), shown_(::isatty(STDERR_FILENO) == 1) {}
  ~Progress() {
    // Wipes the line only if something was written, so the summary that follows starts on a clean
    // line.
    if (written_) std::fputs("\r\033[K", stderr);
  }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Nothing when standard error is no terminal.
  std::function<void(size_t)> callback() {
    // An empty function leaves the importer's progress_ unset, and importFile then skips the call.
    if (!shown_) return nullptr;
    // Captures this, so the callback must be called only while the Progress lives. importInto's
    // importer calls it only inside importFolder, within the Progress's block.
    return [this](size_t count) {
      const auto now = std::chrono::steady_clock::now();
      // The first count is always written; later ones only once kInterval has passed. With a write
      // at 0 ms, counts at 30 ms and 80 ms are dropped and one at 120 ms is shown.
      if (written_ && now - last_ < kInterval) return;
      last_ = now;
      written_ = true;
      std::fprintf(stderr, "\r\033[Kphotolib: %s %zu photo%s...", verb_, count,
                   loomkit::pluralSuffix(static_cast<long long>(count)));
      std::fflush(stderr);
    };
  }

 private:
  static constexpr std::chrono::milliseconds kInterval{100};
  const char* verb_;
  const bool shown_;
  bool written_ = false;
  std::chrono::steady_clock::time_point last_;
};

// "skipped N WHAT" on a line of its own when N is not 0.
void printSkipped(size_t count, const char* one, const char* many) {
  if (count > 0) std::printf("skipped %zu %s\n", count, count == 1 ? one : many);
}

// Brings a folder's photos into the index and saves it; on any failure the files made are
// removed again, the files moved are back in the folder and the index file is left as it was.
// *thumbnailsPending tells whether thumbnails are left to make.
int importInto(LibraryIndex& index, const std::string& folder, PhotoImporter::Mode mode,
               PhotoImporter::Thumbnails thumbnails, PhotoImporter::Duplicates duplicates, const char* verb,
               bool* thumbnailsPending = nullptr) {
  // The walk and the save sit in one condition, so a failed save also rolls the files back. The
  // Progress block ends before the summary, so its destructor wipes the progress line first.
  PhotoImporter importer(index, mode, thumbnails, duplicates);
  loomkit::Error error;
  {
    Progress progress(verb);
    importer.setProgress(progress.callback());
    if (!importer.importFolder(folder, &error) || !index.save(&error)) {
      importer.rollBack();
      return failed(error);
    }
  }
  // Only after the save, so the sources a move copied stay in place until the index names their
  // copies.
  importer.finishMove();
  if (thumbnailsPending) *thumbnailsPending = importer.thumbnailsPending() > 0;
  // Counts every photo file met, taken or not, so a folder of unreadable photos gets the skip
  // lines rather than "no photos found". Files that are not photos are left out of the count.
  const size_t found = importer.photosAdded() + importer.duplicatesSkipped() + importer.filesSkipped();
  if (found == 0) {
    std::printf("no photos found in %s\n", folder.c_str());
  } else {
    std::printf("%s %zu photo%s in %zu roll%s into %s\n", verb, importer.photosAdded(),
                loomkit::pluralSuffix(static_cast<long long>(importer.photosAdded())), importer.rollsAdded(),
                loomkit::pluralSuffix(static_cast<long long>(importer.rollsAdded())), index.libraryPath().c_str());
  }
  printSkipped(importer.duplicatesSkipped(), "photo already in the library", "photos already in the library");
  printSkipped(importer.filesSkipped(), "file that could not be read", "files that could not be read");
  printSkipped(importer.notPhotos(), "file that is not a photo or video", "files that are not photos or videos");
  return 0;
}

}  // namespace

const char* Photolib::version() { return LibraryIndex::kApplicationVersion; }

void Photolib::printHelp(std::FILE* to) {
  std::fprintf(to,
               "Usage: photolib COMMAND [OPTION]... ARGUMENT...\n"
               "Keeps a photo library: a folder of photos and videos with an index other programs read.\n"
               "\n"
               "Commands:\n"
               "  create LIBRARY                make an empty photo library\n"
               "  import LIBRARY FOLDER         copy the photos and videos of FOLDER into the library:\n"
               "                                one roll for FOLDER's own files, one per folder below\n"
               "                                it; a photo the library already holds is skipped\n"
               "  thumbnails LIBRARY            make the thumbnails the library lacks\n"
               "  index FOLDER                  make FOLDER a library in place (nothing is moved;\n"
               "                                FOLDER/Thumbnails and FOLDER/Modified are its own)\n"
               "  album LIBRARY NAME KEY...     make or extend the album NAME with the photos KEY...\n"
               "  edit LIBRARY KEY              make a black and white version of photo KEY\n"
               "  remove LIBRARY KEY...         delete the photos KEY... with their files\n"
               "  open LIBRARY                  make LIBRARY the current library\n"
               "  current                       print the current library\n"
               "\n"
               "Options (before or after the arguments; --NAME=VALUE or --NAME VALUE):\n"
               "  --move                        import: move the files in instead of copying them\n"
               "                                (copied, then removed, from another file system); a\n"
               "                                photo skipped stays in FOLDER\n"
               "  --thumbnails=now|later        import: make the thumbnails before returning (now, the\n"
               "                                default) or afterwards in the background (later)\n"
               "  --wait=SECONDS                import: wait up to SECONDS for a library another\n"
               "                                photolib is changing, instead of failing at once\n"
               "  --allow-duplicates            import, index: take photos the library already holds\n"
               "  -h, --help                    print this help and exit\n"
               "  --version                     print the version and exit\n"
               "  --                            end of options: every word after it is an argument\n"
               "\n"
               "Exit status:\n"
               "  0   success\n"
               "  1   the command failed\n"
               "  2   usage error (unknown command or option, wrong arguments)\n");
}

namespace {

// The commands, with their arguments and the options each takes.
struct CommandForm {
  std::string_view name;
  // Operand counts the command accepts, both inclusive; with kAny as the upper bound there is no
  // upper limit.
  size_t fewestOperands;
  size_t mostOperands;
  std::string_view operands;  // for the usage line
  std::vector<std::string_view> options;
};

// As mostOperands it means no limit, since operands.size() can never exceed SIZE_MAX.
constexpr size_t kAny = SIZE_MAX;

const std::vector<CommandForm>& commandForms() {
  // Built once, on the first call; dispatch in run tests the same names.
  static const std::vector<CommandForm> forms = {
      {"create", 1, 1, "LIBRARY", {}},
      {"import", 2, 2, "LIBRARY FOLDER", {"move", "thumbnails", "wait", "allow-duplicates"}},
      {"thumbnails", 1, 1, "LIBRARY", {}},
      {"index", 1, 1, "FOLDER", {"allow-duplicates"}},
      {"album", 3, kAny, "LIBRARY NAME KEY...", {}},
      {"edit", 2, 2, "LIBRARY KEY", {}},
      {"remove", 2, kAny, "LIBRARY KEY...", {}},
      {"open", 1, 1, "LIBRARY", {}},
      {"current", 0, 0, "", {}},
  };
  return forms;
}

// Options that take a value; every other known option takes none.
bool takesValue(std::string_view name) { return name == "thumbnails" || name == "wait"; }

bool isKnownOption(std::string_view name) {
  // Every command's options together. Whether an option applies is checked only once the command
  // is known, so options may come before the command.
  return name == "move" || name == "thumbnails" || name == "wait" || name == "allow-duplicates";
}

int usageError(const std::string& message) {
  std::fprintf(stderr, "photolib: %s\nrun 'photolib --help' for usage\n", message.c_str());
  return Photolib::kUsageError;
}

struct Option {
  std::string name;  // without the dashes
  std::optional<std::string> value;
};

}  // namespace

int Photolib::run(const std::vector<std::string>& args) {
  // With no arguments at all, help goes to standard error as a usage error.
  if (args.empty()) return printHelp(stderr), kUsageError;
  // Help and version win wherever they stand among the options.
  for (const std::string& arg : args) {
    if (arg == "--") break;
    if (arg == "-h" || arg == "--help") return printHelp(stdout), kSucceeded;
  }
  for (const std::string& arg : args) {
    if (arg == "--") break;
    if (arg == "--version") return std::printf("%s\n", version()), kSucceeded;
  }

  std::vector<std::string> words;
  std::vector<Option> options;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An empty word, or one without a leading dash, is a word, and after "--" every argument is. A
    // lone "-" fails below as an unknown option.
    if (optionsEnded || arg.empty() || arg[0] != '-') {
      words.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (!arg.starts_with("--")) return usageError(strprintf("unknown option %s", arg.c_str()));
    const size_t equals = arg.find('=');
    // The name runs from after the dashes to the first "=": "--wait=5" gives "wait" with the value
    // "5", and "--move" gives "move" with no value.
    Option option{arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2), std::nullopt};
    if (!isKnownOption(option.name)) {
      return usageError(strprintf("unknown option --%s", option.name.c_str()));
    }
    if (equals != std::string::npos) option.value = arg.substr(equals + 1);
    if (takesValue(option.name) && !option.value) {
      // Takes the next argument whatever it looks like: "--wait --move" gives wait the value
      // "--move", which then fails the number check.
      if (i + 1 == args.size()) return usageError(strprintf("option --%s needs a value", option.name.c_str()));
      option.value = args[++i];
    } else if (!takesValue(option.name) && option.value) {
      // "--move=" counts as having a value (an empty one) and is refused.
      return usageError(strprintf("option --%s takes no value", option.name.c_str()));
    }
    options.push_back(std::move(option));
  }

  if (words.empty()) return usageError("no command given");
  // The first word is the command wherever the options stand, so "--move import L F" runs import.
  const std::string command = words.front();
  const std::vector<std::string> operands(words.begin() + 1, words.end());
  auto form = std::find_if(commandForms().begin(), commandForms().end(),
                           [&](const CommandForm& s) { return s.name == command; });
  if (form == commandForms().end()) return usageError(strprintf("unknown command %s", command.c_str()));

  Options parsed;
  // An option given twice is applied twice, and the last value wins.
  for (const Option& option : options) {
    if (std::find(form->options.begin(), form->options.end(), option.name) == form->options.end()) {
      return usageError(strprintf("option --%s does not apply to %s", option.name.c_str(), command.c_str()));
    }
    if (option.name == "move") {
      parsed.move = true;
    } else if (option.name == "allow-duplicates") {
      parsed.allowDuplicates = true;
    } else if (option.name == "thumbnails") {
      if (*option.value != "now" && *option.value != "later") {
        return usageError(strprintf("--thumbnails takes now or later, not '%s'", option.value->c_str()));
      }
      parsed.thumbnailsLater = *option.value == "later";
    } else if (option.name == "wait") {
      const std::string& text = *option.value;
      long seconds = -1;
      // The whole text must be consumed, so "5s" fails; a negative value, an out-of-range value,
      // or one above kMostWaitSeconds is refused too.
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
      if (text.empty() || ec != std::errc() || end != text.data() + text.size() || seconds < 0 ||
          seconds > kMostWaitSeconds) {
        return usageError(strprintf("--wait takes a number of seconds from 0 to %ld, not '%s'", kMostWaitSeconds,
                                    text.c_str()));
      }
      parsed.wait = std::chrono::seconds(seconds);
    }
  }

  // The usage line is built from the form's operands text; for current it is just "usage: photolib
  // current".
  if (operands.size() < form->fewestOperands || operands.size() > form->mostOperands) {
    std::string usage = strprintf("usage: photolib %s", command.c_str());
    if (!form->operands.empty()) usage += " " + std::string(form->operands);
    return usageError(usage);
  }

  if (command == "create") return create(operands[0]);
  if (command == "import") return import(operands[0], operands[1], parsed);
  if (command == "thumbnails") return thumbnails(operands[0]);
  if (command == "index") return index(operands[0], parsed);
  if (command == "album") return album(operands[0], operands[1], {operands.begin() + 2, operands.end()});
  if (command == "edit") return edit(operands[0], operands[1]);
  if (command == "remove") return remove(operands[0], {operands.begin() + 1, operands.end()});
  if (command == "open") return open(operands[0]);
  // Reached only for current, the one name in the table not tested above.
  return current();
}

int Photolib::create(const std::string& path) {
  // Refuses only when the index file exists, so an existing folder without one becomes a library;
  // create_directories is also content with a folder that is already there.
  if (loomkit::FileSystem::exists(AlbumXMLScanner::indexPathForLibrary(path))) {
    return failed(strprintf("%s is already a photo library", path.c_str()));
  }
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  std::optional<std::string> library = loomkit::FileSystem::realPath(path);
  if (ec || !library) return failed(strprintf("cannot make %s: %s", path.c_str(), ec.message().c_str()));
  LibraryLock lock;
  loomkit::Error error;
  // The lock is held while the empty index is saved and released on return.
  if (!LibraryLock::acquire(*library, &lock, &error) || !LibraryIndex(*library).save(&error)) return failed(error);
  std::printf("created photo library %s\n", library->c_str());
  return 0;
}

int Photolib::import(const std::string& library, const std::string& folder, const Options& options) {
  // Copied out because the index and its lock end with the block below.
  std::string path;
  bool thumbnailsPending = false;
  {
    OpenLibrary open;
    if (!openForChange(library, open, options.wait)) return 1;
    path = open.index->libraryPath();
    int status =
        importInto(*open.index, folder, options.move ? PhotoImporter::Mode::kMove : PhotoImporter::Mode::kCopy,
                   options.thumbnailsLater ? PhotoImporter::Thumbnails::kLater : PhotoImporter::Thumbnails::kNow,
                   options.allowDuplicates ? PhotoImporter::Duplicates::kAllow : PhotoImporter::Duplicates::kSkip,
                   "imported", &thumbnailsPending);
    if (status != 0) return status;
  }
  // The library's lock is released: the thumbnails do not keep the library busy.
  if (thumbnailsPending) ThumbnailMaker::startInBackground(path);
  return 0;
}

int Photolib::thumbnails(const std::string& library) {
  std::optional<std::string> path = existingLibrary(library);
  if (!path) return 1;
  // Checks only that the folder is a library; the exit status is ThumbnailMaker::run's.
  return ThumbnailMaker::run(*path);
}

// Unlike the other commands, this accepts a folder without an index file: the index is loaded only
// when its file exists, and otherwise an empty index is filled and then saved by importInto. The
// mode is kInPlace, so no file is copied, and thumbnails are made before returning.
int Photolib::index(const std::string& folder, const Options& options) {
  std::optional<std::string> library = loomkit::FileSystem::realPath(folder);
  if (!library || !loomkit::FileSystem::isDirectory(*library)) return failed(strprintf("%s is not a folder", folder.c_str()));
  LibraryLock lock;
  loomkit::Error error;
  // Locked before the existence check and the load, so no other photolib can write the index
  // between them.
  if (!LibraryLock::acquire(*library, &lock, &error)) return failed(error);
  LibraryIndex index(*library);
  if (loomkit::FileSystem::exists(AlbumXMLScanner::indexPathForLibrary(*library)) && !index.load(&error)) {
    return failed(error);
  }
  return importInto(index, *library, PhotoImporter::Mode::kInPlace, PhotoImporter::Thumbnails::kNow,
                    options.allowDuplicates ? PhotoImporter::Duplicates::kAllow : PhotoImporter::Duplicates::kSkip,
                    "indexed");
}

int Photolib::album(const std::string& library, const std::string& name, const std::vector<std::string>& keys) {
  OpenLibrary open;
  if (!openForChange(library, open)) return 1;
  LibraryIndex& index = *open.index;
  // Every key is checked before anything changes, so one unknown key leaves the album as it was.
  for (const std::string& key : keys) {
    if (!index.photo(key)) return failed(strprintf("no photo with key %s", key.c_str()));
  }
  LibraryIndex::Album* album = index.userAlbum(name);
  if (!album) album = &index.addUserAlbum(name);
  // Appended in order, without duplicates: an album holding A and B, given B and C, becomes A, B,
  // C.
  for (const std::string& key : keys) {
    if (std::find(album->keys.begin(), album->keys.end(), key) == album->keys.end()) album->keys.push_back(key);
  }
  const int64_t id = album->id;
  const size_t count = album->keys.size();
  loomkit::Error error;
  if (!index.save(&error)) return failed(error);
  std::printf("album %s (id %lld): %zu photo%s\n", name.c_str(), static_cast<long long>(id), count,
              loomkit::pluralSuffix(static_cast<long long>(count)));
  return 0;
}

// Steps are ordered so that a failure leaves the library consistent. The edit and the new
// thumbnail are written under fresh names first, then the index is saved pointing at them, and
// only after that is the thumbnail renamed over the old one and the previous edit deleted. Each
// failure before the save removes what this call wrote.
int Photolib::edit(const std::string& library, const std::string& key) {
  OpenLibrary open;
  if (!openForChange(library, open)) return 1;
  LibraryIndex& index = *open.index;
  LibraryIndex::Photo* photo = index.photo(key);
  if (!photo) return failed(strprintf("no photo with key %s", key.c_str()));
  // Judged by the extension of the current image, which is the previous edit if there is one.
  if (PhotoFile::kindForPath(photo->imagePath) != PhotoFile::Kind::kJPEG) {
    return failed(strprintf("photo %s is not a JPEG image; only JPEG photos can be edited", key.c_str()));
  }
  const std::string& root = index.libraryPath();
  loomkit::Error error;
  // Passing a dummy child "x" makes ensureParentPathExistsForPath create the Modified folder
  // itself.
  if (!loomkit::FileSystem::ensureParentPathExistsForPath(root + "/Modified/x", &error)) return failed(error);
  std::string edited;
  // Counts up from 1 to the first free name: when KEY-1.jpg exists the edit becomes KEY-2.jpg.
  for (int n = 1; edited.empty() || loomkit::FileSystem::exists(edited); ++n) {
    edited = strprintf("%s/Modified/%s-%d.jpg", root.c_str(), key.c_str(), n);
  }
  const std::string thumb = root + "/Thumbnails/" + key + ".jpg";
  const std::string newThumb = thumb + ".new";
  // Clears a ".new" file that an earlier attempt left behind.
  std::remove(newThumb.c_str());
  if (!PhotoFile::writeBlackAndWhiteCopy(photo->imagePath, edited, &error)) return failed(error);
  if (!loomkit::FileSystem::ensureParentPathExistsForPath(thumb, &error) ||
      !PhotoFile::writeThumbnail(edited, newThumb, PhotoImporter::kThumbnailSize, &error)) {
    std::remove(edited.c_str());
    return failed(error);
  }
  // An earlier edit is replaced; the original stays the original.
  std::optional<std::string> previousEdit;
  // The first edit moves imagePath into originalPath. A later edit keeps originalPath and
  // remembers the previous edit so it can be deleted after the save.
  if (photo->originalPath) previousEdit = photo->imagePath;
  else photo->originalPath = photo->imagePath;
  photo->imagePath = edited;
  photo->thumbPath = thumb;
  photo->modDate = LibraryIndex::now();
  if (!index.save(&error)) {
    std::remove(edited.c_str());
    std::remove(newThumb.c_str());
    return failed(error);
  }
  // Replaces the old thumbnail, which the index already names under thumb.
  std::rename(newThumb.c_str(), thumb.c_str());
  // Only a previous edit inside Modified is deleted.
  if (previousEdit && previousEdit->rfind(root + "/Modified/", 0) == 0) std::remove(previousEdit->c_str());
  std::printf("%s\n", edited.c_str());
  return 0;
}

int Photolib::remove(const std::string& library, const std::vector<std::string>& keys) {
  OpenLibrary open;
  if (!openForChange(library, open)) return 1;
  LibraryIndex& index = *open.index;
  for (const std::string& key : keys) {
    if (!index.photo(key)) return failed(strprintf("no photo with key %s", key.c_str()));
  }
  // The removed entries come back so their files can still be found once the index no longer lists
  // them.
  const std::vector<LibraryIndex::Photo> removed = index.removePhotos(keys);
  loomkit::Error error;
  if (!index.save(&error)) return failed(error);

  // The index no longer names the files, so they go only now: a failure before this point
  // leaves the library whole. Only files inside the library that no other photo uses are
  // deleted; an index naming anything else does not make this tool delete it.
  const std::unordered_set<std::string> stillUsed = index.knownPaths();
  const std::string& root = index.libraryPath();
  for (const LibraryIndex::Photo& photo : removed) {
    std::vector<std::string> files = {photo.imagePath};
    if (photo.originalPath) files.push_back(*photo.originalPath);
    if (photo.thumbPath) files.push_back(*photo.thumbPath);
    for (const std::string& file : files) {
      // Kept when another photo still names the file, for example an original that two entries
      // share.
      if (stillUsed.count(file)) continue;
      const std::filesystem::path path(file);
      // The parent folder is resolved, not the file, so a link inside the library is itself
      // unlinked rather than its target, while a folder that resolves outside the library is left
      // alone.
      std::optional<std::string> folder = loomkit::FileSystem::realPath(path.parent_path().string());
      if (!folder || (*folder != root && folder->rfind(root + "/", 0) != 0)) {
        // When realPath gives nothing, the file is passed over without a message.
        if (folder) std::fprintf(stderr, "photolib: %s is outside the library; left alone\n", file.c_str());
        continue;
      }
      const std::string inside = *folder + "/" + path.filename().string();
      // A file that is already gone (ENOENT) is not reported.
      if (::unlink(inside.c_str()) != 0 && errno != ENOENT) {
        std::fprintf(stderr, "photolib: cannot delete %s: %s\n", inside.c_str(),
                     loomkit::systemErrorText(errno).c_str());
      }
    }
  }
  std::printf("removed %zu photo%s from %s\n", removed.size(),
              loomkit::pluralSuffix(static_cast<long long>(removed.size())), root.c_str());
  return 0;
}

int Photolib::open(const std::string& path) {
  std::optional<std::string> library = existingLibrary(path);
  if (!library) return 1;
  const std::string preferences = Defaults::photoLibraryPreferencesPath();
  // Other preferences in the file are kept; an unreadable file is replaced.
  std::unique_ptr<loomkit::DictNode> dict;
  if (loomkit::FileSystem::exists(preferences)) dict = loomkit::DictNode::dictNodeWithContentsOfXMLFile(preferences);
  // A missing or unparseable file starts from an empty dictionary.
  if (!dict) dict = std::make_unique<loomkit::DictNode>();
  // The resolved, absolute path is stored, so the current library does not depend on the directory
  // the tool was run from.
  dict->putString(*library, "RootDirectory");
  loomkit::Error error;
  if (!loomkit::FileSystem::ensureParentPathExistsForPath(preferences, &error) ||
      !dict->writeXMLToFile(preferences, &error)) {
    return failed(error);
  }
  std::printf("current library: %s\n", library->c_str());
  return 0;
}

int Photolib::current() {
  // Prints only what Defaults gives; whether that folder is still a library is not checked.
  std::optional<std::string> library = Defaults::iPhotoRootDirectory();
  if (!library) return failed("no current library");
  std::printf("%s\n", library->c_str());
  return 0;
}

}  // namespace fotello
