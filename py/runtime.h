// The runtime core: names, attributes, operators, calls, iteration, raising.
#pragma once

#include "py/obj.h"
#include "py/nlr.h"
#include "py/print.h"
#include "py/compressed.h"

// The result of sk_resume. The object itself travels separately through ret_val, so a caller has
// to look at the kind before it knows whether that object is a result, a yielded value or an
// exception.
enum sk_vm_return_kind_t {
    SK_VM_RETURN_NORMAL = 0,
    SK_VM_RETURN_YIELD = 1,
    SK_VM_RETURN_EXCEPTION = 2,
};

// sk_handle_pending only chooses between the last two values. Code that wants callbacks alone has
// to call sk_handle_pending_internal directly.
enum sk_handle_pending_behaviour_t {
    SK_HANDLE_PENDING_CALLBACKS_ONLY = 0,
    SK_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS = 1,
    SK_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS = 2,
};

// NO_EXIST is zero, so a plain truth test answers "is there anything at this path", but it does
// not tell a directory from a file.
enum sk_import_stat_t {
    SK_IMPORT_STAT_NO_EXIST = 0,
    SK_IMPORT_STAT_DIR = 1,
    SK_IMPORT_STAT_FILE = 2,
};

// ---------------------------------------------------------------- argument checking
enum : uint16_t {
    // The kinds are consecutive numbers, not bits, so they must not be combined: BOOL | INT is 1 |
    // 2 = 3, which is OBJ.
    ARG_KIND_BOOL = 1,
    ARG_KIND_INT = 2,
    ARG_KIND_OBJ = 3,
    // The kind fills the low byte and the flags start above it, so one 16-bit field holds both. A
    // required integer is 0x100 | 2 = 0x102; masking with 0xff gives back 2, and testing 0x100
    // still finds the flag. A new flag has to stay clear of the low byte.
    ARG_KIND_MASK = 0xff,
    ARG_FLAG_REQUIRED = 0x100,
    ARG_FLAG_KW_ONLY = 0x200,
};
#define SK_ARG_BOOL ARG_KIND_BOOL
#define SK_ARG_INT ARG_KIND_INT
#define SK_ARG_OBJ ARG_KIND_OBJ
#define SK_ARG_REQUIRED ARG_FLAG_REQUIRED
#define SK_ARG_KW_ONLY ARG_FLAG_KW_ONLY

// The union records no tag. Which member is valid follows from the kind bits of the matching
// sk_arg_t, so reading has to use the same kind the table entry declares.
union sk_arg_val_t {
    bool u_bool;
    sk_int_t u_int;
    sk_obj_t u_obj;
    sk_const_obj_t u_rom_obj;
};

// One row of a table of accepted arguments. The name is kept in 16 bits, so a qstr used here has
// to fit in that width. The parsers get the row count as n_allowed, and out_vals carries no length
// of its own.
struct sk_arg_t {
    uint16_t qst;
    uint16_t flags;
    sk_arg_val_t defval;
};

void sk_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig);
// Packs the limits into one signature word and leaves the check to sk_arg_check_num_sig. A
// function taking exactly two positional arguments passes 2 for both the minimum and the maximum,
// with takes_kw false.
static inline void sk_arg_check_num(size_t n_args, size_t n_kw, size_t n_args_min, size_t n_args_max, bool takes_kw) {
    sk_arg_check_num_sig(n_args, n_kw, SK_OBJ_FUN_MAKE_SIG(n_args_min, n_args_max, takes_kw));
}
void sk_arg_parse_all(size_t n_pos, const sk_obj_t *pos, sk_map_t *kws, size_t n_allowed, const sk_arg_t *allowed,
                      sk_arg_val_t *out_vals);
void sk_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const sk_obj_t *args, size_t n_allowed,
                               const sk_arg_t *allowed, sk_arg_val_t *out_vals);
SK_NORETURN void sk_arg_error_terse_mismatch(void);
SK_NORETURN void sk_arg_error_unimpl_kw(void);
SK_NORETURN void sk_arg_error_invalid(qstr arg_name);

sk_int_t sk_arg_validate_int(sk_int_t i, sk_int_t required_i, qstr arg_name);
sk_int_t sk_arg_validate_int_min(sk_int_t i, sk_int_t min, qstr arg_name);
sk_int_t sk_arg_validate_int_max(sk_int_t i, sk_int_t max, qstr arg_name);
sk_int_t sk_arg_validate_int_range(sk_int_t i, sk_int_t min, sk_int_t max, qstr arg_name);
sk_int_t sk_arg_validate_index_range(sk_int_t i, sk_int_t min, sk_int_t max, qstr arg_name);
size_t sk_arg_validate_length(size_t len, size_t required, qstr arg_name);
size_t sk_arg_validate_length_min(size_t len, size_t min, qstr arg_name);
size_t sk_arg_validate_length_max(size_t len, size_t max, qstr arg_name);
size_t sk_arg_validate_length_range(size_t len, size_t min, size_t max, qstr arg_name);
sk_obj_t sk_arg_validate_type(sk_obj_t obj, const sk_obj_type_t *type, qstr arg_name);
sk_obj_t sk_arg_validate_type_or_none(sk_obj_t obj, const sk_obj_type_t *type, qstr arg_name);
sk_obj_t sk_arg_validate_type_int(sk_obj_t obj, qstr arg_name);
sk_obj_t sk_arg_validate_type_float(sk_obj_t obj, qstr arg_name);
sk_float_t sk_arg_validate_obj_float_non_negative(sk_obj_t float_in, sk_float_t default_for_null, qstr arg_name);

// ---------------------------------------------------------------- lifecycle
void sk_init(void);
void sk_deinit(void);

// ---------------------------------------------------------------- stack guards and pending events
void sk_stack_ctrl_init(void);
void sk_stack_set_top(void *top);
// Takes a size, whereas sk_stack_set_top takes an address.
void sk_stack_set_limit(size_t limit);
size_t sk_stack_usage(void);
void sk_cstack_check(void);
// Zeroes the unused machine stack below the caller (up to 8 KiB, never into the reserve).
// The collector scans the stack conservatively, and words left there by finished work
// (the compiler's frames, say) lie in the holes of frames made later at the same depth:
// a program's outermost activation would keep whatever they point at for as long as it
// runs.
void sk_cstack_clear_below(void);
SK_NORETURN void sk_raise_recursion_depth(void);

void sk_pystack_init(void *start, void *end);
void *sk_pystack_alloc(size_t n_bytes);
void sk_pystack_free(void *ptr);
// Drops every allocation at once by moving the current position back to the start. Nothing is done
// per block, so pointers obtained earlier must not be used afterwards.
static inline void sk_pystack_free_all(void) { SK_STATE_THREAD(pystack_cur) = SK_STATE_THREAD(pystack_start); }
// Distance from the start to the current position; zero right after sk_pystack_free_all.
static inline size_t sk_pystack_usage(void) {
    return (size_t)(SK_STATE_THREAD(pystack_cur) - SK_STATE_THREAD(pystack_start));
}
// This is the whole capacity, not what is left. With a limit of 1024 and a usage of 300, 724
// remain.
static inline size_t sk_pystack_limit(void) {
    return (size_t)(SK_STATE_THREAD(pystack_end) - SK_STATE_THREAD(pystack_start));
}
// Temporary argument arrays: on the Python stack.
static inline void *sk_local_alloc(size_t n_bytes) { return sk_pystack_alloc(n_bytes); }
// A single current position records what is in use, so temporaries should be released in the
// reverse order of their allocation.
static inline void sk_local_free(void *ptr) { sk_pystack_free(ptr); }

void sk_sched_keyboard_interrupt(void);
void sk_handle_pending_internal(sk_handle_pending_behaviour_t behavior);
// Callbacks are asked for in both cases. Passing false does not postpone a pending exception: it
// selects the behaviour that clears it, so the exception is not there for a later call to raise.
static inline void sk_handle_pending(bool raise_exc) {
    sk_handle_pending_internal(raise_exc ? SK_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS
                                         : SK_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
}
bool sk_hal_is_interrupted(void);
// The character that raises KeyboardInterrupt in a running program, or -1.
extern int sk_interrupt_char;
void sk_hal_set_interrupt_char(int c);

// ---------------------------------------------------------------- names
sk_obj_t sk_load_name(qstr qst);
sk_obj_t sk_load_global(qstr qst);
sk_obj_t sk_load_build_class(void);
void sk_store_name(qstr qst, sk_obj_t obj);
void sk_store_global(qstr qst, sk_obj_t obj);
void sk_delete_name(qstr qst);
void sk_delete_global(qstr qst);

static inline sk_obj_dict_t *sk_locals_get(void) { return SK_STATE_THREAD(dict_locals); }
// Replaces the pointer in the thread state and keeps no copy of the old one. Code that switches
// namespaces temporarily has to save the previous dictionary first and put it back on both the
// normal path and a raise.
static inline void sk_locals_set(sk_obj_dict_t *d) { SK_STATE_THREAD(dict_locals) = d; }
static inline sk_obj_dict_t *sk_globals_get(void) { return SK_STATE_THREAD(dict_globals); }
static inline void sk_globals_set(sk_obj_dict_t *d) { SK_STATE_THREAD(dict_globals) = d; }

// Restores the namespaces when a raise crosses it (jump-callback record).
struct nlr_jump_callback_node_globals_locals_t {
    // Being the first member, the node has the same address as the whole record, so a handler
    // given only the node can cast back to reach the saved dictionaries.
    nlr_jump_callback_node_t callback;
    sk_obj_dict_t *globals;
    sk_obj_dict_t *locals;
};
// Calls fun(arg) when a raise crosses it.
struct nlr_jump_callback_node_call_function_1_t {
    // Must stay first: sk_call_function_1_from_nlr_jump_callback casts the node pointer straight
    // to this record.
    nlr_jump_callback_node_t callback;
    void (*func)(void *);
    // Handed to func unchanged, so whatever it points at has to be valid still when the raise
    // happens.
    void *arg;
};
// The handler for the record above: it recovers the record from its node and runs func(arg). Both
// fields have to be set before a raise can reach the node.
void sk_call_function_1_from_nlr_jump_callback(nlr_jump_callback_node_t *node);

// ---------------------------------------------------------------- operators
sk_obj_t sk_unary_op(sk_unary_op_t op, sk_obj_t arg);
sk_obj_t sk_binary_op(sk_binary_op_t op, sk_obj_t lhs, sk_obj_t rhs);
// Entries are one byte wide, so stored values have to fit 0 to 255. The array bounds are not
// declared here, so users of this header cannot take sizeof to check an index.
extern const uint8_t sk_unary_op_method_name[];
extern const uint8_t sk_binary_op_method_name[];

// ---------------------------------------------------------------- calls
sk_obj_t sk_call_function_0(sk_obj_t fun);
sk_obj_t sk_call_function_1(sk_obj_t fun, sk_obj_t arg);
sk_obj_t sk_call_function_2(sk_obj_t fun, sk_obj_t arg1, sk_obj_t arg2);
sk_obj_t sk_call_function_n_kw(sk_obj_t fun, size_t n_args, size_t n_kw, const sk_obj_t *args);
sk_obj_t sk_call_method_n_kw(size_t n_args, size_t n_kw, const sk_obj_t *args);
sk_obj_t sk_call_method_n_kw_var(bool have_self, size_t n_args_n_kw, const sk_obj_t *args);
sk_obj_t sk_call_method_self_n_kw(sk_obj_t meth, sk_obj_t self, size_t n_args, size_t n_kw, const sk_obj_t *args);
// Runs the call under its own nlr buffer. On a normal return the buffer is popped before the
// function's frame goes away, and the result is passed on. After a raise the exception is printed
// and SK_NO_OBJ comes back, so callers must test for that before using the result.
sk_obj_t sk_call_function_1_protected(sk_obj_t fun, sk_obj_t arg);
sk_obj_t sk_call_function_2_protected(sk_obj_t fun, sk_obj_t arg1, sk_obj_t arg2);

// ---------------------------------------------------------------- attributes
sk_obj_t sk_load_attr(sk_obj_t base, qstr attr);
void sk_convert_member_lookup(sk_obj_t obj, const sk_obj_type_t *type, sk_obj_t member, sk_obj_t *dest);
void sk_load_method(sk_obj_t base, qstr attr, sk_obj_t *dest);
void sk_load_method_maybe(sk_obj_t base, qstr attr, sk_obj_t *dest);
void sk_load_method_protected(sk_obj_t obj, qstr attr, sk_obj_t *dest, bool catch_all_exc);
void sk_load_super_method(qstr attr, sk_obj_t *dest);
void sk_store_attr(sk_obj_t base, qstr attr, sk_obj_t val);

// ---------------------------------------------------------------- iteration and unpacking
sk_obj_t sk_getiter(sk_obj_t o, sk_obj_iter_buf_t *iter_buf);
// The end can show up in two ways, so a caller has to handle both the SK_NO_OBJ return and a
// StopIteration raised through it.
sk_obj_t sk_iternext_allow_raise(sk_obj_t o);  // SK_NO_OBJ at the end; may raise StopIteration
sk_obj_t sk_iternext(sk_obj_t o);              // SK_NO_OBJ at the end
sk_vm_return_kind_t sk_resume(sk_obj_t self_in, sk_obj_t send_value, sk_obj_t throw_value, sk_obj_t *ret_val);
// The items array comes without a length; the caller provides room for num objects.
void sk_unpack_sequence(sk_obj_t seq, size_t num, sk_obj_t *items);
void sk_unpack_ex(sk_obj_t seq, size_t num, sk_obj_t *items);
sk_obj_t sk_make_raise_obj(sk_obj_t o);

// ---------------------------------------------------------------- imports
sk_obj_t sk_import_name(qstr name, sk_obj_t fromlist, sk_obj_t level);
sk_obj_t sk_import_from(sk_obj_t module, qstr name);
void sk_import_all(sk_obj_t module);
sk_import_stat_t sk_import_stat(const char *path);

// ---------------------------------------------------------------- raising (none of these return)
SK_NORETURN void sk_raise_msg(const sk_obj_type_t *exc_type, sk_rom_error_text_t msg);
SK_NORETURN void sk_raise_msg_varg(const sk_obj_type_t *exc_type, sk_rom_error_text_t fmt, ...);
// Takes a va_list because a variadic function cannot pass its own "..." on to another one.
SK_NORETURN void sk_raise_msg_vlist(const sk_obj_type_t *exc_type, sk_rom_error_text_t fmt, va_list args);
// Accepts an ordinary C string, for text that is not available as sk_rom_error_text_t.
SK_NORETURN void sk_raise_msg_str(const sk_obj_type_t *exc_type, const char *msg);
SK_NORETURN void sk_raise_ValueError(sk_rom_error_text_t msg);
SK_NORETURN void sk_raise_ValueError_varg(sk_rom_error_text_t fmt, ...);
SK_NORETURN void sk_raise_TypeError(sk_rom_error_text_t msg);
SK_NORETURN void sk_raise_TypeError_varg(sk_rom_error_text_t fmt, ...);
SK_NORETURN void sk_raise_AttributeError(sk_rom_error_text_t msg);
SK_NORETURN void sk_raise_RuntimeError(sk_rom_error_text_t msg);
SK_NORETURN void sk_raise_RuntimeError_varg(sk_rom_error_text_t fmt, ...);
SK_NORETURN void sk_raise_IndexError(sk_rom_error_text_t msg);
SK_NORETURN void sk_raise_IndexError_varg(sk_rom_error_text_t fmt, ...);
SK_NORETURN void sk_raise_NotImplementedError(sk_rom_error_text_t msg);
SK_NORETURN void sk_raise_NotImplementedError_varg(sk_rom_error_text_t fmt, ...);
SK_NORETURN void sk_raise_OverflowError_varg(sk_rom_error_text_t fmt, ...);
SK_NORETURN void sk_raise_OSError_msg(sk_rom_error_text_t msg);
SK_NORETURN void sk_raise_OSError_msg_varg(sk_rom_error_text_t fmt, ...);
SK_NORETURN void sk_raise_ZeroDivisionError(void);
SK_NORETURN void sk_raise_StopIteration(sk_obj_t arg);
// The trailing underscore keeps the parameter from clashing with the standard errno macro.
SK_NORETURN void sk_raise_OSError(int errno_);
SK_NORETURN void sk_raise_OSError_errno_str(int errno_, sk_obj_t str);
SK_NORETURN void sk_raise_type_arg(const sk_obj_type_t *exc_type, sk_obj_t arg);
SK_NORETURN void sk_raise_TypeError_int_conversion(sk_const_obj_t arg);
SK_NORETURN void sk_raise_NameError(qstr name);
SK_NORETURN void sk_raise_obj(sk_obj_t exc);  // exc must be an exception instance

// ---------------------------------------------------------------- code execution
struct sk_lexer_t;
// Chooses what the source may contain. Following Python, "x = 1" is fine as file input but not as
// eval input, which takes an expression.
enum sk_parse_input_kind_t {
    SK_PARSE_SINGLE_INPUT,
    SK_PARSE_FILE_INPUT,
    SK_PARSE_EVAL_INPUT,
};
// Globals come before locals. Both have the same type, so the compiler will not notice if they are
// swapped.
sk_obj_t sk_parse_compile_execute(sk_lexer_t *lex, sk_parse_input_kind_t parse_input_kind, sk_obj_dict_t *globals,
                                  sk_obj_dict_t *locals);

// ---------------------------------------------------------------- platform print
void sk_hal_delay_ms(sk_uint_t ms);
// Measure elapsed time by subtracting in sk_uint_t, not by comparing readings. If the counter
// wraps at a 32-bit width, a start of 0xFFFFFFF0 and an end of 0x10 still give 0x20, or 32 ms.
sk_uint_t sk_hal_ticks_ms(void);
// At the same width this wraps a thousand times sooner than the millisecond count: 32 bits last
// about 71 minutes here against about 49 days there.
sk_uint_t sk_hal_ticks_us(void);
