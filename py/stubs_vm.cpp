// Weak placeholders for symbols of other areas that the container and
// interpreter tests need to link before those areas land. Real definitions
// always win (whole-archive link); this file goes away at integration.
#include "py/runtime.h"
#include "py/objstr.h"
#include "py/parsenum.h"
#include "py/reader.h"
#include "py/formatfloat.h"
#include "py/compile.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/shared/supervisor.h"

// Gives the linker type records and functions that mostly do no work: the operator stubs return
// SK_NO_OBJ, and the parsing, class, complex and compile entry points raise NotImplementedError.
// Only the instance-flag test, the exact-type cast and the interrupt character do real work, the
// last through one shared variable.
#define VM_WEAK __attribute__((weak))

VM_WEAK extern const sk_obj_type_t sk_type_float = {{&sk_type_type}, SK_TYPE_FLAG_EQ_IRREFLEXIVE, SK_QSTR_float, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}};
VM_WEAK extern const sk_obj_type_t sk_type_complex = {{&sk_type_type}, 0, SK_QSTR_complex, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}};
VM_WEAK extern const sk_obj_type_t sk_type_super = {{&sk_type_type}, 0, SK_QSTR_super, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}};
// Starts at -1, a value no character code has, until sk_hal_set_interrupt_char stores another.
VM_WEAK int sk_interrupt_char = -1;
VM_WEAK pyexec_mode_kind_t pyexec_mode_kind;

// Has no result for any operator. The interpreter loop computes common float arithmetic and
// comparisons itself, so those do not depend on this.
VM_WEAK sk_obj_t sk_obj_float_binary_op(sk_binary_op_t op, sk_float_t lhs_val, sk_obj_t rhs) { return SK_NO_OBJ; }
VM_WEAK sk_obj_t sk_obj_complex_binary_op(sk_binary_op_t op, sk_float_t lhs_real, sk_float_t lhs_imag, sk_obj_t rhs_in) {
    return SK_NO_OBJ;
}
VM_WEAK sk_obj_t sk_parse_num_integer(const char *str, size_t len, int base, sk_lexer_t *lex) {
    sk_raise_NotImplementedError(nullptr);
}
VM_WEAK sk_obj_t sk_parse_num_float(const char *str, size_t len, bool allow_imag, bool force_complex, sk_lexer_t *lex) {
    sk_raise_NotImplementedError(nullptr);
}
VM_WEAK sk_obj_t sk_obj_new_type(qstr name, sk_obj_t bases_tuple, sk_obj_t locals_dict) {
    sk_raise_NotImplementedError(nullptr);
}
VM_WEAK sk_obj_t sk_obj_new_instance(const sk_obj_type_t *cls, const sk_obj_type_t **native_base) {
    sk_raise_NotImplementedError(nullptr);
}
VM_WEAK bool sk_obj_is_instance_type(const sk_obj_type_t *type) { return (type->flags & SK_TYPE_FLAG_INSTANCE) != 0; }
// Compares the exact type and walks no bases: an object whose class merely derives from
// native_type gives SK_NO_OBJ, as does an unrelated one.
VM_WEAK sk_obj_t sk_obj_cast_to_native_base(sk_obj_t self_in, sk_const_obj_t native_type) {
    return sk_obj_get_type(self_in) == (const sk_obj_type_t *)native_type ? self_in : SK_NO_OBJ;
}
// Reports zero characters and leaves buf unwritten, without even a terminator, so callers must go
// by the returned length.
VM_WEAK int sk_format_float(sk_float_t f, char *buf, size_t buf_size, char fmt, int prec, char sign) { return 0; }
// Returns 0 without running anything or filling in *result.
VM_WEAK int pyexec_file(const char *filename, pyexec_result_t *result) { return 0; }
VM_WEAK int pyexec_file_host(const char *path, pyexec_result_t *result) { return 0; }
VM_WEAK sk_obj_t sk_obj_new_complex(sk_float_t real, sk_float_t imag) { sk_raise_NotImplementedError(nullptr); }
VM_WEAK void sk_hal_set_interrupt_char(int c) { sk_interrupt_char = c; }
VM_WEAK sk_obj_t sk_compile(sk_parse_tree_t *parse_tree, qstr source_file, bool is_repl) {
    sk_raise_NotImplementedError(nullptr);
}
