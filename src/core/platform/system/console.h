// A terminal program's text, written as the system's consoles read it: to a console window on
// Windows through the console's own wide call (WriteConsoleW), which shows every character, where
// bytes written to it are read in a code page; to anything else (a pipe, a file, a POSIX
// terminal) as the UTF-8 bytes themselves, lines ending in "\n".
#pragma once

#include <string>

// Writes the UTF-8 text `text` to standard output or standard error.
void WriteOutput(const std::string& text);
void WriteError(const std::string& text);
