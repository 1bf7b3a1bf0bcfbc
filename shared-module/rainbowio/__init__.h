// The colour wheel: a position (wrapped to 0..255) to a 0xRRGGBB colour that runs red,
// green, blue and back to red.
#pragma once

#include <cstdint>

uint32_t shared_module_rainbowio_colorwheel(float pos);
