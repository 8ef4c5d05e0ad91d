// varnelle-bench mosaic [--workers N] [--repeat N] [--no-recipe] CORPUS_DIR: one run's 999 tiles
// over the corpus, and 999 tiles all different, put together at cells of 64, 256 and 1024 pixels,
// against a plain loop of the same scaled, cropped decodes on as many threads as workers, the
// mosaic's own encoding, and (for the run's tiles, unless --no-recipe) ImageMagick's recipe, with
// each phase's peak memory and what the assembler's threads waited for.
#pragma once

#include <string>

int MosaicSpeed(const std::string& corpus, int workers, int repeats, bool recipes = true);
