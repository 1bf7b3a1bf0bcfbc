// Weak placeholders for symbols of other areas that the importer calls before
// those areas land. Real definitions always win at link time.
#include "py/runtime.h"
#include "py/persistentcode.h"

__attribute__((weak)) void sk_raw_code_load_file(qstr filename, sk_compiled_module_t *cm) {
    sk_raise_NotImplementedError(nullptr);
}
