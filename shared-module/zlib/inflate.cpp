// DEFLATE decoder: see inflate.h for the calling convention.
//
// Invariants:
// - Input bits are taken least significant first from bit_buf, which holds
//   bit_count valid bits (never more than 32); bytes are loaded into it only
//   while there is room, so after byte alignment it holds whole bytes that
//   still belong to the stream.
// - The only points where a call may stop for lack of output room are the
//   top of the symbol loop and the two copy loops (match, stored block), and
//   at each of them everything decoded so far is already in the context.
// - Every Huffman code was checked when it was built: no over-subscribed
//   length set, and no incomplete set except a single one-bit code for
//   literals/lengths and distances; a code word that has no symbol is an
//   error when it is met.
#include "shared-module/zlib/inflate.h"

#include <array>
#include <cstring>

namespace {

enum : uint8_t {
    STAGE_HEADER,
    STAGE_BLOCK,    // next: a block header, or the trailer after the final block
    STAGE_STORED,   // copy_len bytes of a stored block remain
    STAGE_CODES,    // inside a Huffman-coded block (a match may be pending)
    STAGE_TRAILER,
    STAGE_DONE,
    STAGE_FAILED,
};

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which code-length code lengths are sent.
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr std::array<uint32_t, 256> make_crc_table() {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++) {
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        t[n] = c;
    }
    return t;
}
constexpr std::array<uint32_t, 256> kCrcTable = make_crc_table();

// Loads whole input bytes while the bit buffer has room for them.
inline void fill(inflate_ctx_t *c) {
    while (c->bit_count <= 24 && c->src < c->src_end) {
        c->bit_buf |= (uint32_t)*c->src++ << c->bit_count;
        c->bit_count += 8;
    }
}

// Takes n (at most 16) bits; false when the input has ended.
inline bool get_bits(inflate_ctx_t *c, unsigned n, uint32_t *out) {
    if (c->bit_count < n) {
        fill(c);
        if (c->bit_count < n) {
            return false;
        }
    }
    *out = c->bit_buf & ((1u << n) - 1);
    c->bit_buf >>= n;
    c->bit_count -= n;
    return true;
}

inline void align_to_byte(inflate_ctx_t *c) {
    unsigned drop = c->bit_count & 7;
    c->bit_buf >>= drop;
    c->bit_count -= drop;
}

// Builds a code from its code lengths; false for a set that cannot be decoded
// as the format requires. An empty set is accepted (using it is an error).
bool build_huffman(inflate_huffman_t *h, const uint8_t *lengths, unsigned n, bool code_length_code) {
    memset(h->count, 0, sizeof(h->count));
    for (unsigned i = 0; i < n; i++) {
        h->count[lengths[i]]++;
    }
    h->count[0] = 0;
    memset(h->fast, 0, sizeof(h->fast));
    unsigned max_len = 15;
    while (max_len > 0 && h->count[max_len] == 0) {
        max_len--;
    }
    if (max_len == 0) {
        return true;
    }
    int left = 1;
    for (unsigned len = 1; len <= 15; len++) {
        left = (left << 1) - h->count[len];
        if (left < 0) {
            return false;  // over-subscribed
        }
    }
    if (left > 0 && (code_length_code || max_len != 1)) {
        return false;  // incomplete
    }
    uint16_t offs[16];
    offs[1] = 0;
    for (unsigned len = 1; len < 15; len++) {
        offs[len + 1] = (uint16_t)(offs[len] + h->count[len]);
    }
    for (unsigned sym = 0; sym < n; sym++) {
        if (lengths[sym] != 0) {
            h->symbol[offs[lengths[sym]]++] = (uint16_t)sym;
        }
    }
    // Direct entries for the short codes: a code of length len, bit-reversed
    // (codes are sent most significant bit first), fills every table index
    // whose low len bits equal it.
    unsigned code = 0;
    unsigned index = 0;
    for (unsigned len = 1; len <= INFLATE_FAST_BITS; len++) {
        for (unsigned k = 0; k < h->count[len]; k++, code++) {
            unsigned rev = 0;
            for (unsigned b = 0; b < len; b++) {
                rev |= ((code >> b) & 1) << (len - 1 - b);
            }
            uint16_t entry = (uint16_t)(h->symbol[index++] | (len << 9));
            for (unsigned j = rev; j < (1u << INFLATE_FAST_BITS); j += 1u << len) {
                h->fast[j] = entry;
            }
        }
        code <<= 1;
    }
    return true;
}

// The next symbol, or a negative status.
int decode_symbol(inflate_ctx_t *c, const inflate_huffman_t *h) {
    if (c->bit_count < INFLATE_FAST_BITS) {
        fill(c);
    }
    uint16_t entry = h->fast[c->bit_buf & ((1u << INFLATE_FAST_BITS) - 1)];
    if (entry != 0) {
        unsigned len = entry >> 9;
        if (len > c->bit_count) {
            return INFLATE_ERR_TRUNCATED;  // the index was completed with missing bits
        }
        c->bit_buf >>= len;
        c->bit_count -= len;
        return entry & 0x1FF;
    }
    // Longer codes (and code words without a symbol): one bit at a time,
    // walking the canonical code ranges of each length.
    int code = 0;
    int first = 0;
    int index = 0;
    for (unsigned len = 1; len <= 15; len++) {
        uint32_t bit;
        if (!get_bits(c, 1, &bit)) {
            return INFLATE_ERR_TRUNCATED;
        }
        code |= (int)bit;
        int count = h->count[len];
        if (code - first < count) {
            return h->symbol[index + code - first];
        }
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return INFLATE_ERR_DATA;
}

int read_fixed_codes(inflate_ctx_t *c) {
    uint8_t lengths[288];
    memset(lengths, 8, 144);
    memset(lengths + 144, 9, 112);
    memset(lengths + 256, 7, 24);
    memset(lengths + 280, 8, 8);
    build_huffman(&c->lit, lengths, 288, false);
    memset(lengths, 5, 32);
    build_huffman(&c->dist, lengths, 32, false);
    return 0;
}

int read_dynamic_codes(inflate_ctx_t *c) {
    uint32_t hlit, hdist, hclen;
    if (!get_bits(c, 5, &hlit) || !get_bits(c, 5, &hdist) || !get_bits(c, 4, &hclen)) {
        return INFLATE_ERR_TRUNCATED;
    }
    hlit += 257;
    hdist += 1;
    hclen += 4;
    if (hlit > 286 || hdist > 30) {
        return INFLATE_ERR_DATA;
    }
    uint8_t lengths[286 + 30];
    memset(lengths, 0, 19);
    for (unsigned i = 0; i < hclen; i++) {
        uint32_t v;
        if (!get_bits(c, 3, &v)) {
            return INFLATE_ERR_TRUNCATED;
        }
        lengths[kCodeLengthOrder[i]] = (uint8_t)v;
    }
    // The code-length code lives in the literal table until the real one is built.
    if (!build_huffman(&c->lit, lengths, 19, true)) {
        return INFLATE_ERR_DATA;
    }
    unsigned total = hlit + hdist;
    unsigned i = 0;
    while (i < total) {
        int sym = decode_symbol(c, &c->lit);
        if (sym < 0) {
            return sym;
        }
        if (sym < 16) {
            lengths[i++] = (uint8_t)sym;
            continue;
        }
        uint8_t value = 0;
        uint32_t repeat;
        bool ok;
        if (sym == 16) {
            if (i == 0) {
                return INFLATE_ERR_DATA;  // nothing to repeat
            }
            value = lengths[i - 1];
            ok = get_bits(c, 2, &repeat);
            repeat += 3;
        } else if (sym == 17) {
            ok = get_bits(c, 3, &repeat);
            repeat += 3;
        } else {
            ok = get_bits(c, 7, &repeat);
            repeat += 11;
        }
        if (!ok) {
            return INFLATE_ERR_TRUNCATED;
        }
        if (i + repeat > total) {
            return INFLATE_ERR_DATA;
        }
        memset(lengths + i, value, repeat);
        i += repeat;
    }
    if (lengths[256] == 0) {
        return INFLATE_ERR_DATA;  // a block must be able to end
    }
    if (!build_huffman(&c->lit, lengths, hlit, false) || !build_huffman(&c->dist, lengths + hlit, hdist, false)) {
        return INFLATE_ERR_DATA;
    }
    return 0;
}

// One header byte, counted into the gzip header CRC.
inline bool header_byte(inflate_ctx_t *c, uint32_t *out, uint32_t *hcrc) {
    if (!get_bits(c, 8, out)) {
        return false;
    }
    uint8_t b = (uint8_t)*out;
    *hcrc = inflate_crc32(*hcrc, &b, 1);
    return true;
}

int read_header(inflate_ctx_t *c) {
    uint32_t b0, b1;
    uint32_t hcrc = 0;
    switch (c->framing) {
        case inflate_framing_t::raw:
            return 0;
        case inflate_framing_t::zlib:
            if (!get_bits(c, 8, &b0) || !get_bits(c, 8, &b1)) {
                return INFLATE_ERR_TRUNCATED;
            }
            // method 8 (deflate), window at most 32 KiB, check bits, no preset dictionary
            if ((b0 & 15) != 8 || (b0 >> 4) > 7 || ((b0 << 8) | b1) % 31 != 0 || (b1 & 0x20) != 0) {
                return INFLATE_ERR_HEADER;
            }
            c->check = 1;
            return 0;
        case inflate_framing_t::gzip:
            break;
    }
    uint32_t flags;
    if (!header_byte(c, &b0, &hcrc) || !header_byte(c, &b1, &hcrc)) {
        return INFLATE_ERR_TRUNCATED;
    }
    if (b0 != 0x1F || b1 != 0x8B) {
        return INFLATE_ERR_HEADER;
    }
    if (!header_byte(c, &b0, &hcrc) || !header_byte(c, &flags, &hcrc)) {
        return INFLATE_ERR_TRUNCATED;
    }
    if (b0 != 8 || (flags & 0xE0) != 0) {
        return INFLATE_ERR_HEADER;
    }
    for (int i = 0; i < 6; i++) {  // modification time, extra flags, system
        if (!header_byte(c, &b0, &hcrc)) {
            return INFLATE_ERR_TRUNCATED;
        }
    }
    if (flags & 4) {  // extra field
        if (!header_byte(c, &b0, &hcrc) || !header_byte(c, &b1, &hcrc)) {
            return INFLATE_ERR_TRUNCATED;
        }
        for (uint32_t n = b0 | (b1 << 8); n > 0; n--) {
            if (!header_byte(c, &b0, &hcrc)) {
                return INFLATE_ERR_TRUNCATED;
            }
        }
    }
    for (uint32_t bit = 8; bit <= 16; bit <<= 1) {  // file name, comment: zero-terminated
        if (flags & bit) {
            do {
                if (!header_byte(c, &b0, &hcrc)) {
                    return INFLATE_ERR_TRUNCATED;
                }
            } while (b0 != 0);
        }
    }
    if (flags & 2) {  // header CRC: low half of the CRC-32 of the bytes before it
        uint32_t want = hcrc & 0xFFFF;
        if (!get_bits(c, 16, &b0)) {
            return INFLATE_ERR_TRUNCATED;
        }
        if (b0 != want) {
            return INFLATE_ERR_HEADER;
        }
    }
    c->check = 0;
    return 0;
}

void update_check(inflate_ctx_t *c, const uint8_t *dest) {
    if (c->framing == inflate_framing_t::zlib) {
        c->check = inflate_adler32(c->check, dest + c->check_len, c->dest_len - c->check_len);
    } else if (c->framing == inflate_framing_t::gzip) {
        c->check = inflate_crc32(c->check, dest + c->check_len, c->dest_len - c->check_len);
    }
    c->check_len = c->dest_len;
}

int read_trailer(inflate_ctx_t *c) {
    align_to_byte(c);
    uint32_t v[8];
    unsigned n = c->framing == inflate_framing_t::gzip ? 8 : c->framing == inflate_framing_t::zlib ? 4 : 0;
    for (unsigned i = 0; i < n; i++) {
        if (!get_bits(c, 8, &v[i])) {
            return INFLATE_ERR_TRUNCATED;
        }
    }
    if (c->framing == inflate_framing_t::zlib) {
        if (((v[0] << 24) | (v[1] << 16) | (v[2] << 8) | v[3]) != c->check) {
            return INFLATE_ERR_CHECKSUM;
        }
    } else if (c->framing == inflate_framing_t::gzip) {
        if ((v[0] | (v[1] << 8) | (v[2] << 16) | (v[3] << 24)) != c->check ||
            (v[4] | (v[5] << 8) | (v[6] << 16) | (v[7] << 24)) != (uint32_t)c->dest_len) {
            return INFLATE_ERR_CHECKSUM;
        }
    }
    // Give back the whole bytes that were loaded but are not part of the stream.
    c->src -= c->bit_count / 8;
    c->bit_buf = 0;
    c->bit_count = 0;
    return 0;
}

// Copies a stored block; returns INFLATE_NEED_OUTPUT, 0 when the block is done, or an error.
int copy_stored(inflate_ctx_t *c, uint8_t *dest, size_t dest_cap) {
    while (c->copy_len > 0) {
        if (c->dest_len == dest_cap) {
            return INFLATE_NEED_OUTPUT;
        }
        if (c->bit_count >= 8) {  // bytes already loaded come first
            dest[c->dest_len++] = (uint8_t)c->bit_buf;
            c->bit_buf >>= 8;
            c->bit_count -= 8;
            c->copy_len--;
            continue;
        }
        size_t n = c->copy_len;
        if (n > dest_cap - c->dest_len) {
            n = dest_cap - c->dest_len;
        }
        if (n > (size_t)(c->src_end - c->src)) {
            n = (size_t)(c->src_end - c->src);
        }
        if (n == 0) {
            return INFLATE_ERR_TRUNCATED;
        }
        memcpy(dest + c->dest_len, c->src, n);
        c->src += n;
        c->dest_len += n;
        c->copy_len -= (uint32_t)n;
    }
    return 0;
}

// Finishes a pending match; true when it is complete.
inline bool copy_match(inflate_ctx_t *c, uint8_t *dest, size_t dest_cap) {
    size_t n = c->copy_len;
    if (n > dest_cap - c->dest_len) {
        n = dest_cap - c->dest_len;
    }
    uint8_t *out = dest + c->dest_len;
    const uint8_t *from = out - c->copy_dist;
    if (c->copy_dist >= n) {
        memcpy(out, from, n);
    } else {
        for (size_t i = 0; i < n; i++) {  // overlapping: the copy reads its own output
            out[i] = from[i];
        }
    }
    c->dest_len += n;
    c->copy_len -= (uint32_t)n;
    return c->copy_len == 0;
}

int decode_codes(inflate_ctx_t *c, uint8_t *dest, size_t dest_cap) {
    for (;;) {
        if (c->copy_len > 0 && !copy_match(c, dest, dest_cap)) {
            return INFLATE_NEED_OUTPUT;
        }
        if (c->dest_len == dest_cap) {
            return INFLATE_NEED_OUTPUT;
        }
        int sym = decode_symbol(c, &c->lit);
        if (sym < 0) {
            return sym;
        }
        if (sym < 256) {
            dest[c->dest_len++] = (uint8_t)sym;
            continue;
        }
        if (sym == 256) {
            return 0;
        }
        sym -= 257;
        if (sym >= 29) {
            return INFLATE_ERR_DATA;
        }
        uint32_t extra;
        if (!get_bits(c, kLengthExtra[sym], &extra)) {
            return INFLATE_ERR_TRUNCATED;
        }
        uint32_t len = kLengthBase[sym] + extra;
        int dsym = decode_symbol(c, &c->dist);
        if (dsym < 0) {
            return dsym;
        }
        if (dsym >= 30) {
            return INFLATE_ERR_DATA;
        }
        if (!get_bits(c, kDistExtra[dsym], &extra)) {
            return INFLATE_ERR_TRUNCATED;
        }
        uint32_t dist = kDistBase[dsym] + extra;
        if (dist > c->dest_len) {
            return INFLATE_ERR_DATA;  // reaches before the start of the output
        }
        c->copy_len = len;
        c->copy_dist = dist;
    }
}

int step(inflate_ctx_t *c, uint8_t *dest, size_t dest_cap) {
    for (;;) {
        int st = 0;
        switch (c->stage) {
            case STAGE_HEADER:
                st = read_header(c);
                c->stage = STAGE_BLOCK;
                break;
            case STAGE_BLOCK: {
                if (c->final_block) {
                    c->stage = STAGE_TRAILER;
                    break;
                }
                uint32_t head;
                if (!get_bits(c, 3, &head)) {
                    return INFLATE_ERR_TRUNCATED;
                }
                c->final_block = (head & 1) != 0;
                switch (head >> 1) {
                    case 0: {
                        align_to_byte(c);
                        uint32_t len, nlen;
                        if (!get_bits(c, 16, &len) || !get_bits(c, 16, &nlen)) {
                            return INFLATE_ERR_TRUNCATED;
                        }
                        if (len != (~nlen & 0xFFFF)) {
                            return INFLATE_ERR_DATA;
                        }
                        c->copy_len = len;
                        c->copy_dist = 0;
                        c->stage = STAGE_STORED;
                        break;
                    }
                    case 1:
                        st = read_fixed_codes(c);
                        c->stage = STAGE_CODES;
                        break;
                    case 2:
                        st = read_dynamic_codes(c);
                        c->stage = STAGE_CODES;
                        break;
                    default:
                        return INFLATE_ERR_DATA;
                }
                break;
            }
            case STAGE_STORED:
                st = copy_stored(c, dest, dest_cap);
                if (st == 0) {
                    c->stage = STAGE_BLOCK;
                }
                break;
            case STAGE_CODES:
                st = decode_codes(c, dest, dest_cap);
                if (st == 0) {
                    c->stage = STAGE_BLOCK;
                }
                break;
            case STAGE_TRAILER:
                update_check(c, dest);
                st = read_trailer(c);
                c->stage = STAGE_DONE;
                break;
            case STAGE_DONE:
                return INFLATE_DONE;
            default:
                return c->error;
        }
        if (st != 0) {
            return st;
        }
    }
}

}  // namespace

void inflate_init(inflate_ctx_t *ctx, const uint8_t *src, size_t src_len, inflate_framing_t framing) {
    memset(ctx, 0, sizeof(*ctx));
    ctx->src = src;
    ctx->src_end = src + src_len;
    ctx->framing = framing;
    ctx->stage = STAGE_HEADER;
}

int inflate_run(inflate_ctx_t *ctx, uint8_t *dest, size_t dest_cap) {
    int st = step(ctx, dest, dest_cap);
    if (st < 0) {
        ctx->stage = STAGE_FAILED;
        ctx->error = (int8_t)st;
    } else {
        update_check(ctx, dest);
    }
    return st;
}

uint32_t inflate_adler32(uint32_t adler, const uint8_t *data, size_t len) {
    uint32_t s1 = adler & 0xFFFF;
    uint32_t s2 = adler >> 16;
    while (len > 0) {
        // 5552 bytes is the longest run whose sums cannot overflow 32 bits.
        size_t n = len < 5552 ? len : 5552;
        len -= n;
        while (n-- > 0) {
            s1 += *data++;
            s2 += s1;
        }
        s1 %= 65521;
        s2 %= 65521;
    }
    return (s2 << 16) | s1;
}

uint32_t inflate_crc32(uint32_t crc, const uint8_t *data, size_t len) {
    crc = ~crc;
    while (len-- > 0) {
        crc = kCrcTable[(crc ^ *data++) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}
