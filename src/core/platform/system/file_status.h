// What a path names, asked of its directory entry without opening it: whether a file the program
// writes may take its place, and whether two paths name one file.
#pragma once

#include <string>

// Why nothing may be written over `path`: empty when nothing is there, or a regular file, or a
// link (which is replaced, never followed); else "Not a regular file: a named pipe" (a directory,
// a character device, a block device, a socket; on Windows a device's name such as NUL or CON).
std::string WhyNotReplaceable(const std::string& path);

// Whether `a` and `b` name one existing file, however they reach it (links followed; a second hard
// link counts): on POSIX the same device and inode, on Windows the same volume and file ID.
bool SameFile(const std::string& a, const std::string& b);

#ifndef _WIN32
// "Not a regular file: a named pipe", and so on, for what a POSIX file mode says.
std::string NotRegularReason(unsigned mode);
#endif
