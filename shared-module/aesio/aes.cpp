// AES as the standard describes it: a byte-oriented state of four rows and
// four columns (byte r + 4c is row r of column c), round keys expanded once.
// The substitution tables are computed at compile time from their definition
// (multiplicative inverse in GF(2^8) followed by the affine map).
#include "shared-module/aesio/aes.h"

#include <array>
#include <cstring>

namespace {

// Multiplies by 2 in GF(2^8): a bit shifted out at the top is folded back in as 0x1B, so 0x57
// gives 0xAE, and 0xAE gives 0x5C ^ 0x1B = 0x47.
constexpr uint8_t xtime(uint8_t x) { return (uint8_t)((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

// Shift-and-add multiplication with XOR as the addition: a doubles for each bit of b and is added
// where that bit is set. For example, 3 times 7 is 3 ^ 6 ^ 12 = 9.
constexpr uint8_t gf_mul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    while (b) {
        if (b & 1) {
            r ^= a;
        }
        a = xtime(a);
        b >>= 1;
    }
    return r;
}

constexpr uint8_t rotl8(uint8_t x, int n) { return (uint8_t)((x << n) | (x >> (8 - n))); }

constexpr std::array<uint8_t, 256> make_sbox() {
    std::array<uint8_t, 256> s{};
    for (int i = 0; i < 256; i++) {
        // inverse: a^254 (0 maps to 0)
        uint8_t a = (uint8_t)i, inv = 1;
        for (int k = 0; k < 254; k++) {
            inv = gf_mul(inv, a);
        }
        if (i == 0) {
            inv = 0;
        }
        // For i = 1 the inverse is 1, the five rotations XOR to 0x1F, and 0x1F ^ 0x63 gives 0x7C.
        s[i] = (uint8_t)(inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^ rotl8(inv, 3) ^ rotl8(inv, 4) ^ 0x63);
    }
    return s;
}
constexpr std::array<uint8_t, 256> kSbox = make_sbox();

constexpr std::array<uint8_t, 256> make_inv_sbox() {
    std::array<uint8_t, 256> s{};
    for (int i = 0; i < 256; i++) {
        // kSbox is a permutation, so every slot is filled exactly once.
        s[kSbox[i]] = (uint8_t)i;
    }
    return s;
}
constexpr std::array<uint8_t, 256> kInvSbox = make_inv_sbox();
// Spot checks at build time: a mistake in the field arithmetic that changes these entries stops
// the build.
static_assert(kSbox[0x00] == 0x63 && kSbox[0x53] == 0xED && kInvSbox[0x63] == 0x00);

void add_round_key(uint8_t *state, const uint8_t *round_key) {
    for (int i = 0; i < 16; i++) {
        state[i] ^= round_key[i];
    }
}

void sub_bytes(uint8_t *state, const std::array<uint8_t, 256> &box) {
    for (int i = 0; i < 16; i++) {
        state[i] = box[state[i]];
    }
}

// Row r moves r columns to the left (encrypting) or right (decrypting).
void shift_rows(uint8_t *state, bool inverse) {
    uint8_t t[16];
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            // The added 4 keeps the left operand of % from going negative. For row 1, column 0 the
            // source is column 1 when encrypting and column 3 when decrypting.
            int from = inverse ? (c + 4 - r) % 4 : (c + r) % 4;
            t[r + 4 * c] = state[r + 4 * from];
        }
    }
    // The result is built in t because writing straight into state would overwrite bytes that
    // later columns still need.
    memcpy(state, t, 16);
}

void mix_columns(uint8_t *state) {
    for (int c = 0; c < 4; c++) {
        uint8_t *col = state + 4 * c;
        // The four inputs are saved first, since each output byte depends on all of them and col
        // is overwritten in place. Multiplying by 3 is written as xtime(a) ^ a.
        uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
        col[0] = (uint8_t)(xtime(a0) ^ (xtime(a1) ^ a1) ^ a2 ^ a3);
        col[1] = (uint8_t)(a0 ^ xtime(a1) ^ (xtime(a2) ^ a2) ^ a3);
        col[2] = (uint8_t)(a0 ^ a1 ^ xtime(a2) ^ (xtime(a3) ^ a3));
        col[3] = (uint8_t)((xtime(a0) ^ a0) ^ a1 ^ a2 ^ xtime(a3));
    }
}

// Undoes mix_columns with the inverse matrix; its larger factors need the general gf_mul.
void inv_mix_columns(uint8_t *state) {
    for (int c = 0; c < 4; c++) {
        uint8_t *col = state + 4 * c;
        uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
        col[0] = (uint8_t)(gf_mul(a0, 14) ^ gf_mul(a1, 11) ^ gf_mul(a2, 13) ^ gf_mul(a3, 9));
        col[1] = (uint8_t)(gf_mul(a0, 9) ^ gf_mul(a1, 14) ^ gf_mul(a2, 11) ^ gf_mul(a3, 13));
        col[2] = (uint8_t)(gf_mul(a0, 13) ^ gf_mul(a1, 9) ^ gf_mul(a2, 14) ^ gf_mul(a3, 11));
        col[3] = (uint8_t)(gf_mul(a0, 11) ^ gf_mul(a1, 13) ^ gf_mul(a2, 9) ^ gf_mul(a3, 14));
    }
}

// The counter block as a 128-bit big-endian number.
void increment_counter(uint8_t *iv) {
    for (int i = 15; i >= 0; i--) {
        // A byte that wraps to 0 carries into the one before it: an ending of 00 FF becomes 01 00.
        // A block of all FF wraps to zero.
        if (++iv[i] != 0) {
            break;
        }
    }
}

}  // namespace

// Expands the key into Nr + 1 round keys of 16 bytes. A 16-byte key gives Nk 4, Nr 10 and 44
// words; a 32-byte key gives 8, 14 and 60 words, which fills RoundKey exactly.
void aes_init_ctx(AES_ctx *ctx, const uint8_t *key, size_t key_len) {
    memset(ctx, 0, sizeof(*ctx));
    ctx->KeyLength = (uint8_t)key_len;
    ctx->Nk = (uint8_t)(key_len / 4);
    ctx->Nr = (uint8_t)(ctx->Nk + 6);
    uint8_t *w = ctx->RoundKey;
    memcpy(w, key, key_len);
    uint8_t rcon = 1;
    unsigned words = 4u * (ctx->Nr + 1u);
    for (unsigned i = ctx->Nk; i < words; i++) {
        uint8_t t[4];
        memcpy(t, w + 4 * (i - 1), 4);
        if (i % ctx->Nk == 0) {
            // t[0] is saved because it is overwritten before t[3] needs it.
            uint8_t t0 = t[0];  // rotate left by one byte, substitute, add the round constant
            t[0] = (uint8_t)(kSbox[t[1]] ^ rcon);
            t[1] = kSbox[t[2]];
            t[2] = kSbox[t[3]];
            t[3] = kSbox[t0];
            rcon = xtime(rcon);
        } else if (ctx->Nk > 6 && i % ctx->Nk == 4) {
            for (int k = 0; k < 4; k++) {
                t[k] = kSbox[t[k]];
            }
        }
        for (int k = 0; k < 4; k++) {
            // Each word builds on the word Nk places earlier, so the words must be produced in
            // order.
            w[4 * i + k] = (uint8_t)(w[4 * (i - ctx->Nk) + k] ^ t[k]);
        }
    }
}

void aes_ctx_set_iv(AES_ctx *ctx, const uint8_t *iv) { memcpy(ctx->Iv, iv, 16); }

void aes_encrypt_block(const AES_ctx *ctx, uint8_t *block) {
    add_round_key(block, ctx->RoundKey);
    for (unsigned round = 1;; round++) {
        sub_bytes(block, kSbox);
        shift_rows(block, false);
        // The last round leaves out mix_columns, so the loop exits from the middle.
        if (round == ctx->Nr) {
            add_round_key(block, ctx->RoundKey + 16 * round);
            return;
        }
        mix_columns(block);
        add_round_key(block, ctx->RoundKey + 16 * round);
    }
}

void aes_decrypt_block(const AES_ctx *ctx, uint8_t *block) {
    add_round_key(block, ctx->RoundKey + 16 * ctx->Nr);
    // Applies the inverse steps in reverse order, from the last round key to the first. Because
    // round is unsigned, the exit test at 0 has to come before the decrement.
    for (unsigned round = ctx->Nr - 1u;; round--) {
        shift_rows(block, true);
        sub_bytes(block, kInvSbox);
        add_round_key(block, ctx->RoundKey + 16 * round);
        if (round == 0) {
            return;
        }
        inv_mix_columns(block);
    }
}

void aes_cbc_encrypt(AES_ctx *ctx, uint8_t *buf, size_t len) {
    for (size_t off = 0; off + 16 <= len; off += 16) {
        uint8_t *block = buf + off;
        for (int i = 0; i < 16; i++) {
            block[i] ^= ctx->Iv[i];
        }
        aes_encrypt_block(ctx, block);
        // The ciphertext just produced masks the next block, and after the last block it stays in
        // Iv for the next call.
        memcpy(ctx->Iv, block, 16);
    }
}

void aes_cbc_decrypt(AES_ctx *ctx, uint8_t *buf, size_t len) {
    for (size_t off = 0; off + 16 <= len; off += 16) {
        uint8_t *block = buf + off;
        uint8_t cipher[16];
        // Decryption overwrites the block in place, so the ciphertext is saved here to become the
        // next chaining block.
        memcpy(cipher, block, 16);
        aes_decrypt_block(ctx, block);
        for (int i = 0; i < 16; i++) {
            block[i] ^= ctx->Iv[i];
        }
        memcpy(ctx->Iv, cipher, 16);
    }
}

// XOR with the keystream is its own inverse, so this one routine both encrypts and decrypts. Only
// the forward cipher is needed.
void aes_ctr_xcrypt(AES_ctx *ctx, uint8_t *buf, size_t len) {
    uint8_t keystream[16];
    for (size_t i = 0; i < len; i++) {
        size_t k = i % 16;
        // A new keystream block is made every 16 bytes; 20 bytes use two blocks and move the
        // counter on by 2.
        if (k == 0) {
            memcpy(keystream, ctx->Iv, 16);
            aes_encrypt_block(ctx, keystream);
            increment_counter(ctx->Iv);
        }
        buf[i] ^= keystream[k];
    }
}
