// DEFLATE decoder (RFC 1951) with zlib (RFC 1950) and gzip (RFC 1952) framing.
//
// The whole compressed input is given at once; the output goes into a buffer
// the caller owns and may enlarge (and move) between calls. Back-references
// read the output produced so far, so the caller keeps all of it in one
// buffer. The engine never allocates and never raises: it reports a status.
//
// A call returns when the stream has ended, when the output buffer is full
// (the caller enlarges it and calls again with the same context), or on the
// first error. Running out of input is always an error: every byte of the
// stream is present from the start, so a stream that needs more is truncated.
// Each call consumes input or produces output before it returns, so a caller
// that keeps growing the buffer always reaches an end.
#pragma once

#include <cstddef>
#include <cstdint>

enum class inflate_framing_t : uint8_t {
    raw,   // bare DEFLATE blocks
    zlib,  // two-byte header, Adler-32 trailer
    gzip,  // gzip member header, CRC-32 and length trailer
};

enum : int {
    INFLATE_DONE = 0,         // the stream (and its trailer) ended
    INFLATE_NEED_OUTPUT = 1,  // the output buffer is full; enlarge it and call again
    INFLATE_ERR_HEADER = -1,  // bad zlib or gzip header
    INFLATE_ERR_TRUNCATED = -2,
    INFLATE_ERR_DATA = -3,      // invalid block type, code set, code or distance
    INFLATE_ERR_CHECKSUM = -4,  // trailer disagrees with the data
};

// A canonical Huffman code: number of codes of each length, the symbols in
// code order, and a direct table for codes of up to INFLATE_FAST_BITS bits
// indexed by the next input bits (entry: symbol | length << 9, 0 = longer).
constexpr unsigned INFLATE_FAST_BITS = 9;
struct inflate_huffman_t {
    uint16_t count[16];
    uint16_t symbol[288];
    uint16_t fast[1u << INFLATE_FAST_BITS];
};

struct inflate_ctx_t {
    const uint8_t *src;
    const uint8_t *src_end;
    size_t dest_len;  // bytes produced so far (the caller's buffer holds them)
    uint32_t bit_buf;
    uint32_t bit_count;
    uint32_t check;         // running Adler-32 or CRC-32 of the output
    uint32_t copy_len;      // bytes still to copy: a stored block or a match
    uint32_t copy_dist;     // 0 while copying a stored block
    size_t check_len;       // output bytes already counted in `check`
    inflate_framing_t framing;
    uint8_t stage;
    bool final_block;
    int8_t error;  // the status of a failed stream, returned again by later calls
    inflate_huffman_t lit;
    inflate_huffman_t dist;
};

void inflate_init(inflate_ctx_t *ctx, const uint8_t *src, size_t src_len, inflate_framing_t framing);
// Continues the stream into dest[ctx->dest_len .. dest_cap). Returns one of
// the status values above; after INFLATE_DONE, ctx->dest_len is the size of
// the output and ctx->src points after the last byte of the stream.
int inflate_run(inflate_ctx_t *ctx, uint8_t *dest, size_t dest_cap);

uint32_t inflate_adler32(uint32_t adler, const uint8_t *data, size_t len);
uint32_t inflate_crc32(uint32_t crc, const uint8_t *data, size_t len);
