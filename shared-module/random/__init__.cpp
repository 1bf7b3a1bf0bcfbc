// The generator: state (pad, n, d, dat). The pad's initial value marks a generator that was
// never seeded.
#include <cstring>
#include "shared-module/random/__init__.h"
#include "supervisor/shared/tick.h"
#include "os/tw_os.h"

namespace {

constexpr uint32_t kUnseededPad = 0xEDA4BABA;

uint32_t yasmarang_pad = kUnseededPad;
uint32_t yasmarang_n = 69;
uint32_t yasmarang_d = 233;
uint8_t yasmarang_dat = 0;

constexpr uint32_t rotl(uint32_t x, unsigned r) { return (x << r) | (x >> (32 - r)); }

// Runs before every output but seeds only while the pad still has its initial value. If the
// entropy call reports failure, the millisecond tick count is used instead.
void seed_if_needed() {
    if (yasmarang_pad != kUnseededPad) {
        return;
    }
    uint8_t bytes[4];
    uint32_t seed;
    if (tw_os_entropy_get(bytes, sizeof bytes) == 0) {
        memcpy(&seed, bytes, sizeof seed);
    } else {
        seed = supervisor_ticks_ms32();
    }
    shared_module_random_seed(seed);
}

}  // namespace

// Resets all four state variables, so equal seeds give equal sequences.
void shared_module_random_seed(uint32_t seed) {
    yasmarang_pad = seed;
    yasmarang_n = 69;
    yasmarang_d = 233;
    yasmarang_dat = 0;
}

uint32_t shared_module_random_next(void) {
    seed_if_needed();
    // The updates feed each other: n uses the new pad, and dat uses the new d and pad, so
    // reordering them changes the sequence.
    uint32_t t = yasmarang_dat + yasmarang_d * yasmarang_n + yasmarang_pad;
    yasmarang_pad = rotl(t, 3);
    yasmarang_n = yasmarang_pad | 2;
    yasmarang_d ^= rotl(t, 2);
    yasmarang_dat = (uint8_t)(yasmarang_dat ^ (yasmarang_d >> 8) ^ yasmarang_pad ^ 1);
    return yasmarang_pad ^ (yasmarang_pad >> 18) ^ (yasmarang_d << 5) ^ ((uint32_t)yasmarang_dat << 1);
}

uint32_t shared_module_random_getrandbits(uint8_t k) {
    if (k == 0) {
        return 0;
    }
    uint32_t out = shared_module_random_next();
    // Shifting a 32-bit value by 32 is undefined, hence the separate case.
    return k >= 32 ? out : out & ((1u << k) - 1);
}

int64_t shared_module_random_randrange(int64_t start, int64_t stop, int32_t step) {
    int64_t count;
    if (step == -1) {
        count = start - stop;
    } else if (step > 0) {
        // Rounds up: range(0, 10, 3) gives 12 / 3 = 4 values.
        count = (stop - start + step - 1) / step;
    } else {
        count = (stop - start + step + 1) / step;
    }
    // count is at most 2^32 (32-bit bounds), so one output always covers it.
    uint64_t n = (uint64_t)count;
    // Builds the smallest all-ones mask covering n; n = 10 gives 15.
    uint64_t mask = 1;
    while ((n & mask) < n) {
        mask = (mask << 1) | 1;
    }
    uint64_t r;
    // Drawing again when r is too large keeps the values evenly likely, which a remainder would
    // not.
    do {
        r = shared_module_random_next() & mask;
    } while (r >= n);
    return start + (int64_t)step * (int64_t)r;
}

float shared_module_random_random(void) {
    // Random mantissa bits under a fixed exponent give a float from 1 up to 2; subtracting 1
    // shifts the range.
    uint32_t bits = 0x3F800000u | (shared_module_random_next() & 0x007FFFFFu);  // [1, 2)
    float f;
    memcpy(&f, &bits, sizeof f);
    return f - 1.0f;
}

float shared_module_random_uniform(float a, float b) { return a + (b - a) * shared_module_random_random(); }
