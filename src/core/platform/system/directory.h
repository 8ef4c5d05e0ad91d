// Directories: one level of a listing, and the checks the directory chooser makes. Names are the
// file system's own: its bytes on POSIX, UTF-8 on Windows.
#pragma once

#include <string>
#include <vector>

struct DirectoryEntry {
  std::string Name;
  bool IsDirectory = false;  // a link counts as what it points to
};

// The entries of `directory` other than "." and "..", sorted by name with ASCII letters compared
// without regard to case and ties broken bytewise, so that the same directory always lists the
// same way. Raises EInOutError with the system's reason when the directory cannot be listed.
std::vector<DirectoryEntry> ListDirectory(const std::string& directory);

// Orders names as ListDirectory does.
bool DirectoryNameLess(const std::string& a, const std::string& b);
// Sorts `entries` by DirectoryNameLess: each name folded once, then plain byte comparisons (what
// a comparison that folds as it goes cost a 20,000-picture folder most of its scan's time).
void SortByName(std::vector<DirectoryEntry>& entries);

// Folds ASCII letters to lower case; other bytes are left as they are.
std::string AsciiLower(std::string text);

// True when `path` names a directory (a link to one counts).
bool DirectoryExists(const std::string& path);

// Creates `path` and whichever of its parents are missing. True when it is a directory afterwards.
bool MakeDirectories(const std::string& path);
