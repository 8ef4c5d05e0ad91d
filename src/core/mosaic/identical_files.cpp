#include "mosaic/identical_files.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/exceptions.h"
#include "platform/system/input_file.h"
#include "platform/work_pool.h"

namespace {

[[noreturn]] void ReadFailed(const std::string& path) {
  throw EReadError(path + ": " + platform_text::kReadError, path);
}

}  // namespace

FileFingerprint Fingerprint(const std::string& path) {
  const InputFile file = OpenInputFile(path);
  FileFingerprint fingerprint{InputFileSize(file.get()), 1469598103934665603u};
  std::vector<unsigned char> head(size_t{1} << 16);
  const size_t n = std::fread(head.data(), 1, head.size(), file.get());
  if (std::ferror(file.get())) ReadFailed(path);
  for (size_t i = 0; i < n; ++i) fingerprint.Head = (fingerprint.Head ^ head[i]) * 1099511628211u;  // FNV-1a
  return fingerprint;
}

bool SameBytes(const std::string& a, const std::string& b) {
  const InputFile first = OpenInputFile(a), second = OpenInputFile(b);
  std::vector<char> one(size_t{1} << 18), other(one.size());
  for (;;) {
    const size_t n = std::fread(one.data(), 1, one.size(), first.get());
    const size_t m = std::fread(other.data(), 1, other.size(), second.get());
    if (std::ferror(first.get())) ReadFailed(a);
    if (std::ferror(second.get())) ReadFailed(b);
    if (n != m || std::memcmp(one.data(), other.data(), n) != 0) return false;
    if (n == 0) return true;
  }
}

std::vector<size_t> IdenticalFiles(const std::vector<std::string>& paths, int workers) {
  std::vector<size_t> same(paths.size());
  std::map<int64_t, size_t> firstOfSize;
  std::vector<size_t> candidate(paths.size());  // the first file of the same size
  for (size_t k = 0; k < paths.size(); ++k) {
    same[k] = k;
    const InputFile file = OpenInputFile(paths[k]);
    const int64_t size = InputFileSize(file.get());
    candidate[k] = size < 0 ? k : firstOfSize.emplace(size, k).first->second;
  }
  // Each file against the first of its size, all at once: of a run's tiles, that is its pick's
  // first tile, or a file of another pick that happens to have its size.
  std::vector<uint8_t> unlike(paths.size(), 0);
  InParallel(workers, paths.size(), [&](size_t k) {
    if (candidate[k] == k) return;
    if (SameBytes(paths[candidate[k]], paths[k]))
      same[k] = candidate[k];
    else
      unlike[k] = 1;
  });
  // The few left: against every earlier file of their size that is the first of its bytes.
  for (size_t k = 0; k < paths.size(); ++k) {
    if (!unlike[k]) continue;
    for (size_t earlier = candidate[k] + 1; earlier < k; ++earlier)
      if (candidate[earlier] == candidate[k] && same[earlier] == earlier && SameBytes(paths[earlier], paths[k])) {
        same[k] = earlier;
        break;
      }
  }
  return same;
}
