// The bodies of the fuzzing harnesses, shared with the ordinary test that replays every input the
// fuzzers once crashed on. Each takes a file's bytes and runs them through one reader exactly as
// the program does; every error the readers raise is expected, anything else is a fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A harness's body. Returns normally for every input; a crash, a leak or an escaping exception
// other than the readers' own is what the fuzzers look for.
using FuzzTarget = void (*)(const uint8_t* data, size_t size);

void FuzzBmp(const uint8_t* data, size_t size);        // ReadBmpFile
void FuzzJpegDecode(const uint8_t* data, size_t size); // header, streamed rows, signature, whole decode
void FuzzTranscode(const uint8_t* data, size_t size);  // TranscodeTile

// The harness of a name ("bmp", "jpeg_decode", "transcode"), or nullptr.
FuzzTarget FuzzTargetNamed(const std::string& name);
