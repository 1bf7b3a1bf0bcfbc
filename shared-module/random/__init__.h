// The pseudo-random generator behind the random module (a small chaotic generator with a
// 32-bit pad; not for cryptography). Seeded from the entropy source on first use.
#pragma once

#include <cstdint>

void shared_module_random_seed(uint32_t seed);
// One 32-bit output.
uint32_t shared_module_random_next(void);
// The low k bits (0..32) of one output.
uint32_t shared_module_random_getrandbits(uint8_t k);
// A value of range(start, stop, step); the range must not be empty and step not 0.
int64_t shared_module_random_randrange(int64_t start, int64_t stop, int32_t step);
// In [0, 1), with 23 random mantissa bits.
float shared_module_random_random(void);
float shared_module_random_uniform(float a, float b);
