// A file written beside its final name and renamed over it only once complete: a failed write
// leaves no partial file, an earlier file of that name stays intact until the rename, and an
// existing link of that name is replaced rather than followed. Only a regular file or a link is
// ever replaced: a directory, a device, a named pipe or a socket of that name is refused when the
// file is made, before anything is written, and so is a name longer than its folder takes.
//
// A process killed while it writes leaves no partial file either where the system allows: on Linux
// the file has no name until it is whole (O_TMPFILE); on Windows it is made marked for deletion (in
// the same step as its creation) until then, and the system deletes it when the process ends. What
// a kill can still leave is the whole tile under its temporary name, in the moment between its
// naming (Linux) or unmarking (Windows) and its move. Elsewhere (a file system without O_TMPFILE,
// or one on which Windows cannot take back the mark of a file's creation: asked as the file is
// made, which is then made marked just after its creation) a kill can leave the file under its
// temporary name at any point of its writing (Windows: just after its creation, empty).
// RemoveStaleTemporaryFiles, at the next run's start, removes what a killed process left and
// nobody holds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>

class ReplacingFile {
 public:
  // How the file's bytes come: all held by the caller when it commits (a tile), or streamed out and
  // never held whole (the mosaic).
  enum class Bytes { Held, Streamed };

  // Creates the temporary file in the directory of `path`. Raises EFCreateError naming `path`:
  // its folder cannot take the file, its name is too long, or what is there is no regular file.
  // Windows: a streamed file, which could not be written again at Commit, is made where the system
  // can take back its mark (asked at once: a kill in that instant leaves it, empty, for the next
  // run's clean-up), else marked just after its creation.
  explicit ReplacingFile(std::string path, Bytes bytes = Bytes::Held);
  ~ReplacingFile();  // discards the temporary file unless Commit succeeded
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  FILE* Stream() const { return stream_; }
  const std::string& Path() const { return path_; }
  // Whether the file is still under the temporary name it was made with (always, for a file
  // without a name yet): false once its directory was moved or removed meanwhile, when Commit
  // could not move it, and the file, no longer where its name says, could not be discarded.
  bool StillInPlace() const;
  // Flushes and closes the temporary file and renames it to the final name. Raises EFCreateError.
  // `written`, what was written through Stream() (the caller still holds it), lets Windows write
  // the file again should another run's clean-up remove the closed file before its move, or the
  // file system refuse to take back the mark of the file's creation.
  void Commit(std::span<const uint8_t> written = {});

  // Whether files are first made without a name (Linux) or marked for deletion at their creation
  // (Windows) where the file system allows it (the default). Tests turn it off to get what other
  // file systems get: a named file (Linux); a file marked just after its creation (Windows).
  static void UseUnnamedFiles(bool use);

  // Tests only (Windows): the system refuses to take back the mark of a file's creation, as FAT
  // and Debian 12's Wine do: the file is then made marked just after its creation.
  static void RefuseTakingBackTheMarkForTesting(bool refuse);

  // Removes what killed processes writing `path` left beside it under a temporary name, unless a
  // process still holds it: the clean-up of RemoveStaleTemporaryFiles for the one name.
  static void RemoveLeftovers(const std::string& path);

  // Tests only (POSIX): `hook` is called with a named file's temporary name between its creation
  // and its lock, the moment another run's clean-up could take it. Null: nothing is called.
  static void SetBeforeLockForTesting(void (*hook)(const std::string& temporary));

 private:
#ifdef _WIN32
  void WriteAgain(std::span<const uint8_t> written, unsigned long wait, bool atCreation);
#endif
  std::string path_;
  std::string temporary_;  // the temporary name, once the file has one
  bool named_ = false;     // the file is on disk under temporary_
  FILE* stream_ = nullptr;
  int lock_ = -1;  // POSIX: a second descriptor holding the file's lock until it has its final name
  bool committed_ = false;
#ifdef _WIN32
  bool markedAtCreation_;  // the file was made marked for deletion (FILE_FLAG_DELETE_ON_CLOSE)
#endif
};

// The most bytes a name may have in `directory` (POSIX: the file system's NAME_MAX, as pathconf
// says; Windows: 255, in UTF-16 units, of which a name's UTF-8 bytes are never fewer).
size_t NameLimit(const std::string& directory);

// The part of a temporary name that stands for the final name `name`: the name itself, or where a
// temporary name of it would pass `limit` bytes, its first bytes (whole UTF-8 characters), "~"
// and 8 hex digits of a hash of the whole name, so that the temporary name fits wherever the name
// itself does.
std::string TemporaryStem(const std::string& name, size_t limit);

// Writes `bytes` into `file` and commits it. Raises EFCreateError.
void WriteAndCommit(ReplacingFile& file, std::span<const uint8_t> bytes);

// Writes `bytes` as the file `path`, replacing any file of that name only once complete.
// Raises EFCreateError.
void WriteFileReplacing(const std::string& path, std::span<const uint8_t> bytes);

// The name a file is written under before it is renamed to `path`: ".<stem>.<16 hex digits>.tmp"
// beside it, the stem from TemporaryStem within its folder's NameLimit, the digits from `bits`.
std::string TemporaryName(const std::string& path, uint64_t bits);

// Bits for a temporary name where the system's random source failed: a new value each attempt
// (creating the file exclusively keeps any name safe; the randomness only avoids collisions).
uint64_t FallbackBits(int attempt);

// The stem of a temporary file's name (".<stem>.<16 hex digits>.tmp"): the final name, unless that
// is long (TemporaryStem); nothing when `name` is not one.
std::optional<std::string> FinalNameOf(const std::string& temporaryName);

// Removes the file `path` unless a process holds it (a file being written is held: locked on
// POSIX, open without sharing on Windows). POSIX removes only a regular file, never a link;
// Windows removes a link itself, never what it points to. True when it was removed.
bool RemoveUnlessHeld(const std::string& path);

// Removes from `directory` every temporary file whose final name `isFinalName` accepts and that no
// process holds. Nothing else is touched: not a directory, not a name that merely resembles one.
// A directory that cannot be listed is left alone.
void RemoveStaleTemporaryFiles(const std::string& directory, const std::function<bool(const std::string&)>& isFinalName);
