// varnelle-bench mosaic [--workers N] [--repeat N] CORPUS_DIR: one run's 999 tiles over the
// corpus put together at cells of 64, 256 and 1024 pixels, against a plain loop of the same scaled
// decodes on as many threads as workers, the mosaic's own encoding, and the README's ImageMagick
// recipe, with each phase's peak memory.
#pragma once

#include <string>

int MosaicSpeed(const std::string& corpus, int workers, int repeats);
