/*
 * Wraps the position to one turn of 256, blends two neighbouring primaries within one of three
 * 85-step segments, and packs the clamped channels into one integer.
 */
#include <cmath>
#include "shared-module/rainbowio/__init__.h"

static uint32_t component(float v) {
    // Written as a negated test so that NaN also gives 0.
    if (!(v > 0.0f)) {
        return 0;
    }
    return v >= 255.0f ? 255u : (uint32_t)v;
}

uint32_t shared_module_rainbowio_colorwheel(float pos) {
    // floorf wraps negative positions upwards: -1 becomes -1 + 256 = 255.
    float p = pos - 256.0f * floorf(pos / 256.0f);
    if (!(p >= 0.0f && p < 256.0f)) {
        p = 0.0f;  // NaN or a value too large to wrap exactly
    }
    float r, g, b;
    if (p < 85.0f) {
        r = 255.0f - p * 3.0f;
        g = p * 3.0f;
        b = 0.0f;
    } else if (p < 170.0f) {
        p -= 85.0f;
        r = 0.0f;
        g = 255.0f - p * 3.0f;
        b = p * 3.0f;
    } else {
        p -= 170.0f;
        r = p * 3.0f;
        g = 0.0f;
        b = 255.0f - p * 3.0f;
    }
    return component(r) << 16 | component(g) << 8 | component(b);
}
