// varnelle-bench speed [--workers N] CORPUS_DIR: decode, signature, transcode and run figures on
// one corpus; N sets the worker count of the signature reader and of the run (default: one per core).
// varnelle-bench scale [N]: the scan, the catalogue copy and the search at N entries.
#pragma once

#include <string>

int Speed(int argc, char** argv, const std::string& corpus, int workers);
int Scale(int entries);
