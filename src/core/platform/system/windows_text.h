// Windows only, inside the platform layer: the program's paths are UTF-8 in std::string, the
// system's are UTF-16. Names on Windows may hold unpaired surrogates, which UTF-8 cannot carry;
// they travel as WTF-8 (the surrogate encoded as UTF-8 would encode any code point), so that every
// name the system lists can be opened again.
#pragma once

#include <string>

// UTF-8 (or WTF-8) to UTF-16. A byte that starts no valid sequence becomes U+FFFD.
std::wstring WideFromUtf8(const std::string& text);
// UTF-16 to WTF-8: exact, every unit sequence converts back to itself.
std::string Utf8FromWide(const wchar_t* text, size_t length);
std::string Utf8FromWide(const std::wstring& text);

// The absolute path with backslashes only, no "." or ".." and no doubled separators, as
// GetFullPathNameW makes it (a device's name becomes the device's path); empty when it fails.
std::wstring FullPath(const std::wstring& path);

// The path as the system's wide calls take it. A path whose absolute form has MAX_PATH characters
// or more (a short relative path under a deep current directory too) is given as that form with
// the \\?\ prefix, so that a deep directory works whatever the system's long-path setting; a
// shorter one is passed as it is, so that the system interprets it as it would any program's.
// A device's path never gets the prefix.
std::wstring SystemPath(const std::string& path);
std::wstring SystemPath(const std::wstring& path);

// The \\?\ form of `path` with its last part taken as written: the directory made absolute, the
// name appended untouched, so that a name from a listing ("con.jpg", "nul", "x.") is the disk file
// it is, never a device. Empty when the path is in the system's device namespace (\\.\ paths,
// and \\?\ paths other than a drive's or a share's): such a path is no disk file.
std::wstring VerbatimPath(const std::string& path);

// The system's text for a GetLastError code, without the trailing line break.
std::string WindowsReason(unsigned long error);

// `error` as a failed call on a path in `directory` gave it, or ERROR_DIRECTORY when `directory`
// names an existing file: the systems give several codes for that case, some misleading ("Path
// not found", "Invalid name").
unsigned long DirectoryError(std::string directory, unsigned long error);
