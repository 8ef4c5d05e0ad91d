// varnelle-bench speed CORPUS_DIR: decode, signature, transcode and run figures on one corpus.
#pragma once

#include <string>

int Speed(int argc, char** argv, const std::string& corpus);
