// Paths as the program holds them (std::string: the file system's own bytes on POSIX, UTF-8 on
// Windows) and as the window shows them (QString).
#pragma once

#include <QString>
#include <string>

// The separator put between a directory text and a name: the system's own.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// A path typed or chosen in the window, for the file system.
std::string PathFromText(const QString& text);
// A path for the window to show.
QString TextFromPath(const std::string& path);
