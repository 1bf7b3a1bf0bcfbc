/*
 * Connects an AES object to the cipher: construct stores the mode and expands the key, and the
 * in-place calls then choose a routine by that mode. Both directions share one ctx, so a CBC or
 * CTR call leaves behind the block that the next call starts from.
 */
#include "shared-module/aesio/__init__.h"

void shared_module_aesio_aes_rekey(aesio_aes_obj_t *self, const uint8_t *key, size_t key_len, const uint8_t *iv) {
    // This clears the whole context, Iv included, so the iv has to be set after it.
    aes_init_ctx(&self->ctx, key, key_len);
    if (iv != nullptr) {
        aes_ctx_set_iv(&self->ctx, iv);
    }
}

void shared_module_aesio_aes_construct(aesio_aes_obj_t *self, const uint8_t *key, size_t key_len,
                                       const uint8_t *iv, uint8_t mode, sk_obj_t counter) {
    self->mode = mode;
    self->counter = counter;
    shared_module_aesio_aes_rekey(self, key, key_len, iv);
}

void shared_module_aesio_aes_encrypt_in_place(aesio_aes_obj_t *self, uint8_t *buf, size_t len) {
    switch (self->mode) {
        case AES_MODE_ECB:
            // ECB transforms one 16-byte block and does not use len.
            aes_encrypt_block(&self->ctx, buf);
            break;
        case AES_MODE_CBC:
            aes_cbc_encrypt(&self->ctx, buf, len);
            break;
        case AES_MODE_CTR:
            aes_ctr_xcrypt(&self->ctx, buf, len);
            break;
    }
}

void shared_module_aesio_aes_decrypt_in_place(aesio_aes_obj_t *self, uint8_t *buf, size_t len) {
    switch (self->mode) {
        case AES_MODE_ECB:
            aes_decrypt_block(&self->ctx, buf);
            break;
        case AES_MODE_CBC:
            aes_cbc_decrypt(&self->ctx, buf, len);
            break;
        case AES_MODE_CTR:
            aes_ctr_xcrypt(&self->ctx, buf, len);
            break;
    }
}
