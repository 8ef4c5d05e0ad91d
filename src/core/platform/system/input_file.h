// Opening a file the program did not create, for reading. A name in a picture directory can stand
// for a named pipe or a device: opening such a thing the usual way may wait for ever (a pipe with
// no writer) or read without end (/dev/zero), so only regular files are read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

struct InputFileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using InputFile = std::unique_ptr<FILE, InputFileCloser>;

// Opens `path` for reading without waiting, following links. Raises EFOpenError naming the path
// when it cannot be opened or is not a regular file. On Windows a device is never opened: a path in
// the device namespace (a pipe \\.\pipe\..., a volume \\.\C:) is refused at once, and a device's
// name (NUL, CON, COM1, con.jpg) is taken as the name of a disk file, which it can be.
InputFile OpenInputFile(const std::string& path);

// The size in bytes of a file opened by OpenInputFile, or -1 when the system cannot tell.
int64_t InputFileSize(FILE* file);

// The size in bytes of the regular file `path`, asked of its directory entry without opening it
// (so never a device's); -1 for anything else, or when the system cannot tell.
int64_t PathFileSize(const std::string& path);
