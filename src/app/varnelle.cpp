// Varnelle's entry point. The window is not built yet: the program says so and exits.
#include <cstdio>

int main() {
  std::fputs("Varnelle: the window is not there yet. The core (pictures, signatures, catalogue) is built;\n"
             "try `build/bench/varnelle-bench signatures DIR` to measure a directory of JPEG pictures.\n",
             stderr);
  return 1;
}
