// The implementation half of zlib.decompress.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared-module/zlib/inflate.h"

// Inflates data[0..len) in the given framing into a new buffer on the
// collected heap (not scanned for pointers). Returns INFLATE_DONE with the
// buffer in *out (exactly *out_len bytes, at least one byte allocated), or a
// negative engine status with nothing allocated. Raises MemoryError when the
// output does not fit in the heap.
int shared_module_zlib_decompress(const uint8_t *data, size_t len, inflate_framing_t framing, uint8_t **out,
                                  size_t *out_len);
