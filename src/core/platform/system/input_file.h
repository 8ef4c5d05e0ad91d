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
// when it cannot be opened or is not a regular file (on Windows: not a disk file, such as a device
// name like NUL, CON or COM1, or a pipe).
InputFile OpenInputFile(const std::string& path);

// The size in bytes of a file opened by OpenInputFile, or -1 when the system cannot tell.
int64_t InputFileSize(FILE* file);
