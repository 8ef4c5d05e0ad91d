#include "catalogue/catalogue_scan.h"

#include "platform/system/directory.h"

bool IsPictureName(const std::string& name) {
  const std::string lower = AsciiLower(name);
  return lower.find(".jpg") != std::string::npos || lower.find(".jpeg") != std::string::npos;
}

void ScanBaseDirectory(const std::string& directory, TilePictures& pictures) {
  const std::string prefix = directory + kPathSeparator;
  pictures.clear();
  for (const DirectoryEntry& entry : ListDirectory(prefix)) {
    if (entry.IsDirectory || !IsPictureName(entry.Name)) continue;
    pictures.push_back(TilePicture{prefix + entry.Name});
  }
}
