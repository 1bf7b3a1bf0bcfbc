// The implementation half of aesio.AES.
#pragma once

#include "py/obj.h"
#include "shared-module/aesio/aes.h"

enum : uint8_t {
    AES_MODE_ECB = 1,
    AES_MODE_CBC = 2,
    AES_MODE_CTR = 6,
};

struct aesio_aes_obj_t {
    sk_obj_base_t base;
    AES_ctx ctx;
    uint8_t mode;
    sk_obj_t counter;  // kept as given; the counter block lives in ctx.Iv
};

// iv is 16 bytes or null (then the chaining block is zero).
void shared_module_aesio_aes_construct(aesio_aes_obj_t *self, const uint8_t *key, size_t key_len,
                                       const uint8_t *iv, uint8_t mode, sk_obj_t counter);
void shared_module_aesio_aes_rekey(aesio_aes_obj_t *self, const uint8_t *key, size_t key_len, const uint8_t *iv);
// dest already holds a copy of the source; len suits the mode (checked by the caller).
void shared_module_aesio_aes_encrypt_in_place(aesio_aes_obj_t *self, uint8_t *buf, size_t len);
void shared_module_aesio_aes_decrypt_in_place(aesio_aes_obj_t *self, uint8_t *buf, size_t len);
