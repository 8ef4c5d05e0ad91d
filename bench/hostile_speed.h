// varnelle-bench hostile [WIDTH HEIGHT]: floods of scans on a frame of that size (6000 x 4000
// unless given): what each costs a plain libjpeg loop (as the program decoded before it counted
// the work) and the program's own decode (which refuses it), as multiples of a plain decode of
// the same frame without the flood.
#pragma once

int HostileSpeed(int width, int height);
