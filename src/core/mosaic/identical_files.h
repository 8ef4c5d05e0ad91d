// Files that hold the same bytes: a run's tiles of one pick are, and one decode serves them all.
#pragma once

#include <string>
#include <vector>

// For each of `paths`, the index of the first of them whose file holds the same bytes (its own
// where none before it does), found by size, then byte for byte, on `workers` threads. Raises the
// error of a file that cannot be opened or read, naming it.
std::vector<size_t> IdenticalFiles(const std::vector<std::string>& paths, int workers);
