// One libFuzzer harness; VARNELLE_FUZZ_TARGET names its body in fuzz_targets.h.
#include <cstddef>
#include <cstdint>

#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VARNELLE_FUZZ_TARGET(data, size, kFuzzMaxPixels);
  return 0;
}
