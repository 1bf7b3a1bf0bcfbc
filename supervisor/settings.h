// The settings file /settings.toml: the firmware's own keys and os.getenv.
#pragma once

#include "py/obj.h"

enum settings_err_t {
    SETTINGS_OK = 0,
    SETTINGS_ERR_OPEN = 1,
    SETTINGS_ERR_UNICODE = 2,
    SETTINGS_ERR_LENGTH = 3,
    SETTINGS_ERR_NOT_FOUND = 4,
    SETTINGS_ERR_BAD_VALUE = 5,
};

settings_err_t settings_get_int(const char *key, sk_int_t *value);
settings_err_t settings_get_float(const char *key, sk_float_t *value);
settings_err_t settings_get_str(const char *key, char *value, size_t value_len);
