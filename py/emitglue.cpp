// Raw-code records: created with each scope, filled when its bytecode is done.
#include "py/emitglue.h"
#include "py/bc.h"

sk_raw_code_t *sk_emit_glue_new_raw_code(void) {
    // Holds pointers (function data, children): scanned by the collector.
    sk_raw_code_t *rc = (sk_raw_code_t *)m_malloc0(sizeof(sk_raw_code_t));
    rc->kind = SK_CODE_RESERVED;
    return rc;
}

void sk_emit_glue_assign_bytecode(sk_raw_code_t *rc, const uint8_t *code, sk_raw_code_t **children,
                                  uint16_t scope_flags) {
    rc->kind = SK_CODE_BYTECODE;
    rc->is_generator = (scope_flags & SK_SCOPE_FLAG_GENERATOR) != 0;
    rc->is_async = (scope_flags & SK_SCOPE_FLAG_ASYNC) != 0;
    rc->fun_data = code;
    rc->children = children;
}
