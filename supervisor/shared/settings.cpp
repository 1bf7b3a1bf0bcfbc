// Settings lookups. Until the drive exists there is no settings file, so every key
// is reported as missing (the file cannot be opened).
#include "supervisor/settings.h"

settings_err_t settings_get_int(const char *key, sk_int_t *value) {
    return SETTINGS_ERR_OPEN;
}

settings_err_t settings_get_float(const char *key, sk_float_t *value) {
    return SETTINGS_ERR_OPEN;
}

settings_err_t settings_get_str(const char *key, char *value, size_t value_len) {
    return SETTINGS_ERR_OPEN;
}
