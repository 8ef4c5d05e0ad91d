// varnelle-bench speed [--workers N] [--repeat N] CORPUS_DIR: decode, signature, transcode and run
// figures on one corpus; --workers sets the worker count of the signature reader and of the run
// (default: one per core), --repeat takes each figure as the fastest of that many rounds.
// varnelle-bench scale [N]: the scan, the catalogue copy and the search at N entries.
#pragma once

#include <string>

int Speed(int argc, char** argv, const std::string& corpus, int workers, int repeats);
int Scale(int entries);
