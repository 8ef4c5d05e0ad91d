// The bodies of the fuzzing harnesses, shared with the ordinary test that replays every input the
// fuzzers once crashed on. Each takes a file's bytes and runs them through one reader exactly as
// the program does; every error the readers raise is expected, anything else is a fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A harness's body. Returns normally for every input; a crash, a leak or an escaping exception
// other than the readers' own is what the fuzzers look for. Pictures whose header claims more
// than `maxPixels` are not decoded: the fuzzers pass a megapixel, because filling gigabytes that
// the bounds allow would only slow the search, and the slowest decode the bounds allow of that
// many pixels (kMaxJpegPasses passes) then stays far inside the fuzzers' time limit, past which an
// input counts as a finding; the replaying test passes no limit.
using FuzzTarget = void (*)(const uint8_t* data, size_t size, int64_t maxPixels);

void FuzzBmp(const uint8_t* data, size_t size, int64_t maxPixels);         // ReadBmpFile
void FuzzJpegDecode(const uint8_t* data, size_t size, int64_t maxPixels);  // signature = whole decode
void FuzzTranscode(const uint8_t* data, size_t size, int64_t maxPixels);   // TranscodeTile
void FuzzCell(const uint8_t* data, size_t size, int64_t maxPixels);        // TileCell: scaled, cropped, skipped

// What the fuzzers pass as maxPixels.
inline constexpr int64_t kFuzzMaxPixels = int64_t{1} << 20;

// The harness of a name ("bmp", "jpeg_decode", "transcode", "cell"), or nullptr.
FuzzTarget FuzzTargetNamed(const std::string& name);
