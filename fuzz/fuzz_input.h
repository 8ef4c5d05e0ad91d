// The readers take a path, so each fuzzing input becomes a file: one file for the process,
// rewritten for every input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Puts `data` in the process's input file and returns its path.
const std::string& HoldFuzzInput(const uint8_t* data, size_t size);
