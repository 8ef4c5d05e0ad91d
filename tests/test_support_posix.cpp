// The tests' helpers that call the system: POSIX.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/exceptions.h"
#include "test_support.h"

FILE* OpenStdio(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

SpecialFile::~SpecialFile() {
  if (!Path.empty()) unlink(Path.c_str());
}

QStringList SpecialFileKinds(bool) { return {"fifo", "device"}; }

SpecialFile MakeSpecialFile(const std::string& dir, const std::string& name, const QString& kind) {
  SpecialFile special;
  const std::string path = Join(dir, name);
  if (kind == "fifo" && mkfifo(path.c_str(), 0644) == 0) special.Reason = "Not a regular file: a named pipe";
  if (kind == "device" && symlink("/dev/zero", path.c_str()) == 0) special.Reason = "Not a regular file: a character device";
  if (!special.Reason.isEmpty()) special.Path = path;
  return special;
}

std::string ReasonFor(Failure failure) {
  switch (failure) {
    case Failure::MissingFile:
    case Failure::MissingDirectory: return SystemReason(ENOENT);
    case Failure::NotADirectory: return SystemReason(ENOTDIR);
  }
  return {};
}

bool MakeSymbolicLink(const std::string& target, const std::string& link) {
  return symlink(target.c_str(), link.c_str()) == 0;
}

std::shared_ptr<void> HoldOpenWithoutDeleteSharing(const std::string&) { return nullptr; }

bool MakeHardLink(const std::string& existing, const std::string& link) { return ::link(existing.c_str(), link.c_str()) == 0; }

bool AllowedInName(int code) { return code >= 1 && code <= 255 && code != '/'; }

std::string CharacterInName(int code) { return std::string(1, char(code)); }

std::shared_ptr<void> HoldLikeAWritingRun(const std::string& path) {
  int ready[2];
  if (pipe(ready) != 0) return nullptr;
  const pid_t child = fork();
  if (child == 0) {
    // The lock a writing run takes: its open file's, exclusive.
    const int fd = open(path.c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const char locked = fd >= 0 && fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 'y' : 'n';
    if (write(ready[1], &locked, 1) != 1) _exit(1);
    for (;;) pause();  // until killed
  }
  close(ready[1]);
  char locked = 'n';
  const bool told = child > 0 && read(ready[0], &locked, 1) == 1;
  close(ready[0]);
  auto release = [child](void*) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  };
  if (told && locked == 'y') return std::shared_ptr<void>(reinterpret_cast<void*>(1), release);
  if (child > 0) release(nullptr);
  return nullptr;
}

std::shared_ptr<void> RunOnOneProcessor() {
  auto before = std::make_shared<cpu_set_t>();
  if (sched_getaffinity(0, sizeof *before, before.get()) != 0) return nullptr;
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, before.get())) {
      CPU_SET(cpu, &one);
      break;
    }
  if (sched_setaffinity(0, sizeof one, &one) != 0) return nullptr;
  return std::shared_ptr<void>(before.get(), [before](void*) { sched_setaffinity(0, sizeof *before, before.get()); });
}
