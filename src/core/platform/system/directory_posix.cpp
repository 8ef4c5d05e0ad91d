// Directories through POSIX calls.
#include "platform/system/directory.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/exceptions.h"

// A 32-bit build with 32-bit offsets and inode numbers fails to list a directory whose entries
// have inode numbers past 2^32 (readdir's EOVERFLOW), and to read a picture past 2 GiB: every
// build reads the file system through 64-bit offsets (CMakeLists.txt sets _FILE_OFFSET_BITS).
static_assert(sizeof(off_t) == 8 && sizeof(ino_t) == 8, "the file system must be read with 64-bit offsets");

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

bool IsDirectory(const std::string& directory, const dirent* entry) {
  if (entry->d_type == DT_DIR) return true;
  if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) return false;
  struct stat info {};
  // stat follows links; a link that leads nowhere is taken as a file and fails when read.
  return stat((directory + "/" + entry->d_name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::vector<DirectoryEntry> ListDirectory(const std::string& directory) {
  std::unique_ptr<DIR, DirCloser> dir(opendir(directory.c_str()));
  if (!dir) throw EInOutError(directory + ": " + SystemReason(errno));
  std::vector<DirectoryEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir.get());
    if (!entry) {
      if (errno != 0) throw EInOutError(directory + ": " + SystemReason(errno));
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back({name, IsDirectory(directory, entry)});
  }
  SortByName(entries);
  return entries;
}

bool DirectoryExists(const std::string& path) {
  struct stat info {};
  return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool MakeDirectories(const std::string& path) {
  if (path.empty()) return false;
  std::error_code error;
  std::filesystem::create_directories(path, error);
  return !error && DirectoryExists(path);
}
