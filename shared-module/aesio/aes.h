// The AES block cipher (128-, 192- and 256-bit keys) and its ECB, CBC and CTR
// modes over caller buffers, transformed in place.
#pragma once

#include <cstddef>
#include <cstdint>

struct AES_ctx {
    uint8_t RoundKey[240];  // 4 * (Nr + 1) words: enough for 14 rounds
    uint8_t Iv[16];         // the CBC chaining block or the CTR counter block
    uint8_t KeyLength;      // 16, 24 or 32
    uint8_t Nr;             // rounds: 10, 12, 14
    uint8_t Nk;             // key words: 4, 6, 8
};

// Zeroes the context and expands the key; key_len must be 16, 24 or 32.
void aes_init_ctx(AES_ctx *ctx, const uint8_t *key, size_t key_len);
void aes_ctx_set_iv(AES_ctx *ctx, const uint8_t *iv);

void aes_encrypt_block(const AES_ctx *ctx, uint8_t *block);
void aes_decrypt_block(const AES_ctx *ctx, uint8_t *block);

// len is a multiple of 16; the chain continues in ctx->Iv across calls.
void aes_cbc_encrypt(AES_ctx *ctx, uint8_t *buf, size_t len);
void aes_cbc_decrypt(AES_ctx *ctx, uint8_t *buf, size_t len);
// Any length. Every call starts with a fresh counter block (the keystream
// left over from a previous call is not used).
void aes_ctr_xcrypt(AES_ctx *ctx, uint8_t *buf, size_t len);
