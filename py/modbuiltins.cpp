// The builtins module: the built-in types, constants, exception classes and
// functions found after the globals in every name lookup.
#include <cmath>
#include "py/runtime.h"
#include "py/stream.h"
#include "py/builtin.h"
#include "py/lexer.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objtype.h"
#include "supervisor/shared/supervisor.h"

// The file system's open; a placeholder answers until the file system lands.
SK_DECLARE_CONST_FUN_OBJ_KW(sk_vfs_open_obj);

// ---------------------------------------------------------------- classes and imports
namespace {
// Puts back the namespaces that were current when a class body or exec began.
struct namespaces_restore_t {
    // Must stay the first member: namespaces_restore receives a pointer to this node and casts it
    // back to the whole struct.
    nlr_jump_callback_node_t callback;
    sk_obj_dict_t *globals;
    sk_obj_dict_t *locals;
};
}  // namespace

// Runs as the jump callback of call_with_namespaces, both when an exception unwinds past the call
// and when the call returns normally.
static void namespaces_restore(nlr_jump_callback_node_t *node) {
    namespaces_restore_t *ctx = (namespaces_restore_t *)node;
    sk_globals_set(ctx->globals);
    sk_locals_set(ctx->locals);
}

// Calls fun() with locals as the local namespace; the namespaces come back however
// the call ends.
static sk_obj_t call_with_namespaces(sk_obj_t fun, sk_obj_dict_t *globals, sk_obj_dict_t *locals) {
    namespaces_restore_t ctx;
    // The current namespaces are saved before the callback is registered, so that whenever the
    // callback fires it finds both fields filled in.
    ctx.globals = sk_globals_get();
    ctx.locals = sk_locals_get();
    // Registered before the namespaces change, so no raise can leave the new ones installed. ctx
    // lives in this stack frame, which is why the callback has to be popped before the function
    // returns.
    nlr_push_jump_callback(&ctx.callback, namespaces_restore);
    sk_globals_set(globals);
    sk_locals_set(locals);
    sk_obj_t ret = sk_call_function_0(fun);
    // The argument true also runs the callback on this normal path, so there is no second copy of
    // the restore code here.
    nlr_pop_jump_callback(true);
    return ret;
}

// Carries out a class statement: args[0] is the body as a function, args[1] the class name and the
// rest are the bases. For class A(B, C) n_args is 4 and the bases tuple takes args[2] and args[3].
// The registration below guarantees at least two arguments.
static sk_obj_t sk_builtin___build_class__(size_t n_args, const sk_obj_t *args) {
    sk_obj_t body = args[0];
    sk_obj_t bases = sk_obj_new_tuple(n_args - 2, args + 2);
    // Without bases the metaclass is type; otherwise it is the type of the first base. The types
    // of further bases are not looked at here.
    sk_obj_t meta = n_args == 2 ? SK_OBJ_FROM_PTR(const_cast<sk_obj_type_t *>(&sk_type_type))
                                : SK_OBJ_FROM_PTR(sk_obj_get_type(args[2]));
    sk_obj_dict_t *class_locals = (sk_obj_dict_t *)SK_OBJ_TO_PTR(sk_obj_new_dict(0));
    // the body runs in the globals of its module, which the call installs itself
    uint64_t handed_out = sk_locals_handed_out;
    // The body fills class_locals by running with it as the local namespace. The counter sampled
    // just above is raised by locals() and by vars() without arguments, so comparing it afterwards
    // shows whether a namespace may have escaped during the body. What the body returns is kept,
    // as it may be the __class__ cell.
    sk_obj_t cell = call_with_namespaces(body, sk_globals_get(), class_locals);
    sk_obj_t new_class;
    // The direct path needs three things: the plain metaclass, an interned name and an unchanged
    // counter. The counter does not say which namespace was handed out, so a locals() call inside
    // any function the body ran also leads to the general path, which costs time but gives a class
    // all the same.
    if (meta == SK_OBJ_FROM_PTR(const_cast<sk_obj_type_t *>(&sk_type_type)) && sk_word_is_qstr(args[1]) &&
        sk_locals_handed_out == handed_out) {
        // nobody else holds the namespace: type(name, bases, namespace), told so
        new_class = sk_obj_new_type_private(SK_OBJ_QSTR_VALUE(args[1]), bases, SK_OBJ_FROM_PTR(class_locals));
    } else {
        // The general path calls the metaclass with name, bases and namespace, the arguments of a
        // three-argument type() call, so a metaclass with its own construction code gets to run.
        sk_obj_t meta_args[3] = {args[1], bases, SK_OBJ_FROM_PTR(class_locals)};
        new_class = sk_call_function_n_kw(meta, 3, 0, meta_args);
    }
    // The cell can be filled only after the class exists. A body that returned something other
    // than a cell has nothing to fill.
    if (sk_obj_is_type(cell, &sk_type_cell)) {
        // methods using __class__ or super() see the class through this cell
        sk_obj_cell_set(cell, new_class);
    }
    return new_class;
}
SK_DEFINE_CONST_FUN_OBJ_VAR(sk_builtin___build_class___obj, 2, sk_builtin___build_class__);

// Turns an attribute name, file name or mode given as an object into an interned string id. An
// already interned str is unpacked directly, another str is interned from its bytes and length,
// and a non-str raises TypeError.
static qstr str_to_qstr(sk_obj_t s) {
    if (sk_word_is_qstr(s)) {
        return SK_OBJ_QSTR_VALUE(s);
    }
    if (!sk_obj_is_str(s)) {
        sk_raise_TypeError_varg(SK_ERROR_TEXT("expected str, got %s"), sk_obj_get_type_str(s));
    }
    GET_STR_DATA_LEN(s, data, len);
    return qstr_from_strn((const char *)data, len);
}

// __import__ and the importer: py/builtinimport.cpp.

static sk_obj_t sk_builtin___repl_print__(sk_obj_t o) {
    // None prints nothing and leaves the previous value of _ in place, so a statement without a
    // result does not wipe out the last one.
    if (o != sk_const_none) {
        sk_obj_print_helper(&sk_sys_stdout_print, o, PRINT_REPR);
        sk_print_str(&sk_sys_stdout_print, "\n");
        // Stored on the builtins module, where a lookup of _ arrives after the globals; a global
        // named _ therefore hides it. The store follows the printing, so an object whose repr
        // raises does not replace the previous value.
        sk_store_attr(SK_OBJ_FROM_PTR(const_cast<sk_obj_module_t *>(&sk_module_builtins)), SK_QSTR__, o);
    }
    return sk_const_none;
}
static SK_DEFINE_CONST_FUN_OBJ_1(sk_builtin___repl_print___obj, sk_builtin___repl_print__);

// ---------------------------------------------------------------- printing
static void print_str_arg(const sk_print_t *print, sk_obj_t s, const char *dflt) {
    // None stands for an argument that was not given, and the caller supplies the text to use
    // then. An explicit empty str is not None, so sep="" really does print the items without a
    // gap.
    if (s == sk_const_none) {
        sk_print_str(print, dflt);
        return;
    }
    GET_STR_DATA_LEN(s, data, len);
    // Written by length rather than as a C string, so a zero byte inside the text does not cut it
    // short.
    print->print_strn(print->data, (const char *)data, len);
}

// Calls the prepared write method (method, self, argument slot) with one str.
static void print_call_write(sk_obj_t *write_meth, sk_obj_t text) {
    // The array must have three slots. The first two hold the loaded method and its self and are
    // reused between calls; the third is overwritten each time.
    write_meth[2] = text;
    sk_call_method_n_kw(1, 0, write_meth);
}

// print() to an object that is not a stream but has a write method: the method gets each
// item, separator and end as a str of its own.
static void print_to_write_method(sk_obj_t *write_meth, size_t n_args, const sk_obj_t *pos_args, sk_obj_t sep,
                                  sk_obj_t end) {
    // print("a", "b") leads to four write calls: "a", " ", "b" and "\n". With no items just the
    // end is written.
    for (size_t i = 0; i < n_args; i++) {
        if (i > 0) {
            print_call_write(write_meth, sep == sk_const_none ? SK_OBJ_NEW_QSTR(SK_QSTR__space_) : sep);
        }
        // The item is rendered completely into its own buffer before write is called, so an item
        // whose conversion raises sends none of its own text, though earlier items have already
        // gone out.
        vstr_t vstr;
        sk_print_t item_print;
        vstr_init_print(&vstr, 16, &item_print);
        sk_obj_print_helper(&item_print, pos_args[i], PRINT_STR);
        print_call_write(write_meth, sk_obj_new_str_from_vstr(&vstr));
    }
    print_call_write(write_meth, end == sk_const_none ? SK_OBJ_NEW_QSTR(SK_QSTR__0x0a_) : end);
}

// Output takes one of three routes: the console when no file is given, the native stream protocol
// of the file, or the file's write method called with str objects. The items themselves stay
// outside the argument parser, which sees the keywords only.
static sk_obj_t sk_builtin_print(size_t n_args, const sk_obj_t *pos_args, sk_map_t *kw_args) {
    enum { ARG_sep, ARG_end, ARG_flush, ARG_file };
    static const sk_arg_t allowed_args[] = {
        {SK_QSTR_sep, ARG_KIND_OBJ | ARG_FLAG_KW_ONLY, {.u_rom_obj = SK_ROM_NONE}},
        {SK_QSTR_end, ARG_KIND_OBJ | ARG_FLAG_KW_ONLY, {.u_rom_obj = SK_ROM_NONE}},
        {SK_QSTR_flush, ARG_KIND_BOOL | ARG_FLAG_KW_ONLY, {.u_bool = false}},
        {SK_QSTR_file, ARG_KIND_OBJ | ARG_FLAG_KW_ONLY, {.u_rom_obj = SK_ROM_NONE}},
    };
    sk_arg_val_t vals[SK_ARRAY_SIZE(allowed_args)];
    sk_arg_parse_all(0, nullptr, kw_args, SK_ARRAY_SIZE(allowed_args), allowed_args, vals);

    // argument errors come before any output
    for (sk_obj_t text : {vals[ARG_sep].u_obj, vals[ARG_end].u_obj}) {
        if (text != sk_const_none && !sk_obj_is_str(text)) {
            sk_raise_TypeError_varg(SK_ERROR_TEXT("expected str, got %s"), sk_obj_get_type_str(text));
        }
    }
    // The data pointer stays null until a native stream is chosen below; until then print points
    // at the console printer, so this struct is not used.
    sk_print_t stream_print = {nullptr, sk_stream_write_adaptor};
    const sk_print_t *print = &sk_sys_stdout_print;
    const sk_stream_p_t *proto = nullptr;
    sk_obj_t file = vals[ARG_file].u_obj;
    if (file != sk_const_none) {
        proto = sk_get_stream(file);
        // Three slots because print_call_write puts its argument in the third. SK_NO_OBJ in the
        // first slot means that no method has been loaded, and the code below relies on that.
        sk_obj_t write_meth[3] = {SK_NO_OBJ, SK_NO_OBJ, SK_NO_OBJ};
        if (proto != nullptr && proto->write != nullptr && sk_obj_is_instance_type(sk_obj_get_type(file))) {
            // a Python subclass of a stream type that defines its own write gets the
            // text through that method, not through the native stream underneath
            sk_load_method_maybe(file, SK_QSTR_write, write_meth);
            // A write counts as the subclass's own only if it is a bytecode function or a closure.
            // Anything else, such as an inherited native write, is discarded so that the faster
            // stream route stays in use. Clearing proto in the other branch is what diverts the
            // output to the method.
            if (!sk_obj_is_type(write_meth[0], &sk_type_fun_bc) && !sk_obj_is_type(write_meth[0], &sk_type_closure)) {
                write_meth[0] = SK_NO_OBJ;
            } else {
                proto = nullptr;
            }
        }
        // Reached by objects that are no stream, by streams that cannot be written natively, and
        // by the subclasses whose proto was just cleared.
        if (proto == nullptr || proto->write == nullptr) {
            // For a subclass with its own write the method is already loaded, so the lookup is not
            // repeated.
            if (write_meth[0] == SK_NO_OBJ) {
                sk_load_method_maybe(file, SK_QSTR_write, write_meth);
            }
            if (write_meth[0] == SK_NO_OBJ) {
                sk_raise_OSError_msg(SK_ERROR_TEXT("stream operation not supported"));
            }
            print_to_write_method(write_meth, n_args, pos_args, vals[ARG_sep].u_obj, vals[ARG_end].u_obj);
            if (vals[ARG_flush].u_bool) {
                // flush is optional on this route: an object without such a method is accepted
                // silently, unlike one without write. Two slots are enough as no argument is
                // passed.
                sk_obj_t flush_meth[2];
                sk_load_method_maybe(file, SK_QSTR_flush, flush_meth);
                if (flush_meth[0] != SK_NO_OBJ) {
                    sk_call_method_n_kw(0, 0, flush_meth);
                }
            }
            return sk_const_none;
        }
        // The stream adaptor gets the file object itself as its data, so this works only on the
        // route where proto and its write are present.
        stream_print.data = SK_OBJ_TO_PTR(file);
        print = &stream_print;
    }
    for (size_t i = 0; i < n_args; i++) {
        if (i > 0) {
            print_str_arg(print, vals[ARG_sep].u_obj, " ");
        }
        sk_obj_print_helper(print, pos_args[i], PRINT_STR);
    }
    print_str_arg(print, vals[ARG_end].u_obj, "\n");
    // proto is set only when a file was given, so flush=True with the default console does nothing
    // here. A stream without an ioctl is skipped as well.
    if (vals[ARG_flush].u_bool && proto != nullptr && proto->ioctl != nullptr) {
        sk_stream_flush(file);
    }
    return sk_const_none;
}
SK_DEFINE_CONST_FUN_OBJ_KW(sk_builtin_print_obj, 0, sk_builtin_print);

static sk_obj_t sk_builtin_repr(sk_obj_t o) {
    vstr_t vstr;
    sk_print_t print;
    // The buffer starts with room for 16 bytes and grows as the printer writes into it, so short
    // results need no regrowth.
    vstr_init_print(&vstr, 16, &print);
    sk_obj_print_helper(&print, o, PRINT_REPR);
    return sk_obj_new_str_from_utf8_vstr(&vstr);
}
SK_DEFINE_CONST_FUN_OBJ_1(sk_builtin_repr_obj, sk_builtin_repr);

// ---------------------------------------------------------------- objects and types
static sk_obj_t sk_builtin_abs(sk_obj_t o) { return sk_unary_op(SK_UNARY_OP_ABS, o); }
static SK_DEFINE_CONST_FUN_OBJ_1(sk_builtin_abs_obj, sk_builtin_abs);

static sk_obj_t sk_builtin_callable(sk_obj_t o) { return sk_obj_new_bool(sk_obj_is_callable(o)); }
static SK_DEFINE_CONST_FUN_OBJ_1(sk_builtin_callable_obj, sk_builtin_callable);

static sk_obj_t sk_builtin_hash(sk_obj_t o) { return sk_unary_op(SK_UNARY_OP_HASH, o); }
static SK_DEFINE_CONST_FUN_OBJ_1(sk_builtin_hash_obj, sk_builtin_hash);

static sk_obj_t sk_builtin_id(sk_obj_t o) { return sk_obj_id(o); }
static SK_DEFINE_CONST_FUN_OBJ_1(sk_builtin_id_obj, sk_builtin_id);

static sk_obj_t sk_builtin_len(sk_obj_t o) { return sk_obj_len(o); }
static SK_DEFINE_CONST_FUN_OBJ_1(sk_builtin_len_obj, sk_builtin_len);

// Reduces the question to a subclass test on the object's type. Unlike issubclass(), it needs no
// check of its first operand, because sk_obj_get_type always supplies a type.
static sk_obj_t sk_builtin_isinstance(sk_obj_t o, sk_obj_t classinfo) {
    return sk_obj_new_bool(sk_obj_is_subclass(SK_OBJ_FROM_PTR(sk_obj_get_type(o)), classinfo));
}
static SK_DEFINE_CONST_FUN_OBJ_2(sk_builtin_isinstance_obj, sk_builtin_isinstance);

static sk_obj_t sk_builtin_issubclass(sk_obj_t cls, sk_obj_t classinfo) {
    // cls goes straight to the subclass test as a type, so anything that is not one has to be
    // turned away first.
    if (!sk_obj_is_type(cls, &sk_type_type)) {
        sk_raise_TypeError(SK_ERROR_TEXT("issubclass() arg 1 must be a class"));
    }
    return sk_obj_new_bool(sk_obj_is_subclass(cls, classinfo));
}
static SK_DEFINE_CONST_FUN_OBJ_2(sk_builtin_issubclass_obj, sk_builtin_issubclass);

static sk_obj_t sk_builtin_getattr(size_t n_args, const sk_obj_t *args) {
    qstr attr = str_to_qstr(args[1]);
    // After a load, dest[0] is the value found and dest[1] the self to call it with, or SK_NO_OBJ
    // when the value stands on its own.
    sk_obj_t dest[2];
    if (n_args == 3) {
        // With a default, a missing attribute comes back as SK_NO_OBJ in dest[0] and selects
        // args[2]. The two-argument form uses the plain load, which reports the missing attribute
        // itself.
        sk_load_method_protected(args[0], attr, dest, false);
        if (dest[0] == SK_NO_OBJ) {
            return args[2];
        }
    } else {
        sk_load_method(args[0], attr, dest);
    }
    // A method found with a separate self is packed with it into one bound method object, since
    // the caller receives a single value.
    return dest[1] == SK_NO_OBJ ? dest[0] : sk_obj_new_bound_meth(dest[0], dest[1]);
}
static SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(sk_builtin_getattr_obj, 2, 3, sk_builtin_getattr);

static sk_obj_t sk_builtin_setattr(sk_obj_t o, sk_obj_t name, sk_obj_t value) {
    sk_store_attr(o, str_to_qstr(name), value);
    return sk_const_none;
}
static SK_DEFINE_CONST_FUN_OBJ_3(sk_builtin_setattr_obj, sk_builtin_setattr);

static sk_obj_t sk_builtin_delattr(sk_obj_t o, sk_obj_t name) {
    // Storing SK_NO_OBJ is how an attribute is deleted; there is no separate delete call.
    sk_store_attr(o, str_to_qstr(name), SK_NO_OBJ);
    return sk_const_none;
}
static SK_DEFINE_CONST_FUN_OBJ_2(sk_builtin_delattr_obj, sk_builtin_delattr);

// The attribute is looked up for real and the value thrown away, so the answer matches what
// getattr() with a default would find.
static sk_obj_t sk_builtin_hasattr(sk_obj_t o, sk_obj_t name) {
    sk_obj_t dest[2];
    sk_load_method_protected(o, str_to_qstr(name), dest, false);
    return sk_obj_new_bool(dest[0] != SK_NO_OBJ);
}
static SK_DEFINE_CONST_FUN_OBJ_2(sk_builtin_hasattr_obj, sk_builtin_hasattr);

static sk_obj_t sk_builtin_globals(void) { return SK_OBJ_FROM_PTR(sk_globals_get()); }
static SK_DEFINE_CONST_FUN_OBJ_0(sk_builtin_globals_obj, sk_builtin_globals);

static sk_obj_t sk_builtin_locals(void) {
    // Tells __build_class__ that a namespace dictionary is now in someone else's hands. Without
    // this a class body calling locals() could keep a reference to a dictionary that the class was
    // told is private.
    sk_locals_handed_out++;
    return SK_OBJ_FROM_PTR(sk_locals_get());
}
static SK_DEFINE_CONST_FUN_OBJ_0(sk_builtin_locals_obj, sk_builtin_locals);

// ---------------------------------------------------------------- iteration
namespace {
// iter(callable, sentinel): calls the callable until it returns the sentinel.
struct sk_obj_callable_iter_t {
    sk_obj_base_t base;
    // Doubles as the state: SK_NO_OBJ here marks an iterator that has met its sentinel.
    sk_obj_t fun;
    sk_obj_t sentinel;
};
}  // namespace

// One step of iter(callable, sentinel). Reaching the sentinel drops the callable, so later steps
// end at once without calling it again. If the callable raises, the field is untouched and the
// next step calls it anew.
static sk_obj_t callable_iter_iternext(sk_obj_t self_in) {
    sk_obj_callable_iter_t *self = (sk_obj_callable_iter_t *)SK_OBJ_TO_PTR(self_in);
    if (self->fun == SK_NO_OBJ) {
        return SK_NO_OBJ;  // exhausted for good
    }
    sk_obj_t value = sk_call_function_0(self->fun);
    // Compared by equality, not identity, so a callable that returns a fresh but equal object
    // still ends the iteration. The sentinel itself is not handed out.
    if (sk_obj_equal(value, self->sentinel)) {
        self->fun = SK_NO_OBJ;
        return SK_NO_OBJ;
    }
    return value;
}

// With the ITER_NEXT flag the iter slot holds the step function directly.
static SK_DEFINE_CONST_OBJ_TYPE(sk_type_callable_iter, SK_QSTR_callable_iterator, SK_TYPE_FLAG_ITER_NEXT, iter,
                                (const void *)callable_iter_iternext);

static sk_obj_t sk_builtin_iter(size_t n_args, const sk_obj_t *args) {
    if (n_args == 1) {
        // No stack buffer is offered, because the iterator is returned and outlives this call.
        // Loops such as those in all() and sum() pass a local buffer instead, as their iterator
        // ends with the function.
        return sk_getiter(args[0], nullptr);
    }
    if (!sk_obj_is_callable(args[0])) {
        sk_raise_TypeError(SK_ERROR_TEXT("iter(v, w): v must be callable"));
    }
    sk_obj_callable_iter_t *o = sk_obj_malloc(sk_obj_callable_iter_t, &sk_type_callable_iter);
    o->fun = args[0];
    o->sentinel = args[1];
    return SK_OBJ_FROM_PTR(o);
}
static SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(sk_builtin_iter_obj, 1, 2, sk_builtin_iter);

// The end of the iteration arrives as SK_NO_OBJ and is turned into StopIteration here, carrying
// the value left in the thread state's stop_iteration_arg.
static sk_obj_t sk_builtin_next(sk_obj_t o) {
    sk_obj_t ret = sk_iternext_allow_raise(o);
    if (ret == SK_NO_OBJ) {
        sk_raise_StopIteration(SK_STATE_THREAD(stop_iteration_arg));
    }
    return ret;
}
// Takes exactly one argument. The name next in the table below is bound to
// sk_builtin_next_default_obj, which also accepts a default.
SK_DEFINE_CONST_FUN_OBJ_1(sk_builtin_next_obj, sk_builtin_next);

// next(it[, default]): with a default the end of the iteration returns it.
static sk_obj_t sk_builtin_next_default(size_t n_args, const sk_obj_t *args) {
    if (n_args == 1) {
        return sk_builtin_next(args[0]);
    }
    // Only SK_NO_OBJ selects the default, so an iterator that yields None gives None and not
    // args[1].
    sk_obj_t ret = sk_iternext(args[0]);
    return ret == SK_NO_OBJ ? args[1] : ret;
}
static SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(sk_builtin_next_default_obj, 1, 2, sk_builtin_next_default);

// Stops at the first false item, leaving the rest of the iterator unread. An empty iterable gives
// True.
static sk_obj_t sk_builtin_all(sk_obj_t o) {
    sk_obj_iter_buf_t iter_buf;
    sk_obj_t iter = sk_getiter(o, &iter_buf);
    sk_obj_t item;
    while ((item = sk_iternext(iter)) != SK_NO_OBJ) {
        if (!sk_obj_is_true(item)) {
            return sk_const_false;
        }
    }
    return sk_const_true;
}
static SK_DEFINE_CONST_FUN_OBJ_1(sk_builtin_all_obj, sk_builtin_all);

// The mirror of all(): stops at the first true item, and an empty iterable gives False.
static sk_obj_t sk_builtin_any(sk_obj_t o) {
    sk_obj_iter_buf_t iter_buf;
    sk_obj_t iter = sk_getiter(o, &iter_buf);
    sk_obj_t item;
    while ((item = sk_iternext(iter)) != SK_NO_OBJ) {
        if (sk_obj_is_true(item)) {
            return sk_const_true;
        }
    }
    return sk_const_false;
}
static SK_DEFINE_CONST_FUN_OBJ_1(sk_builtin_any_obj, sk_builtin_any);

// Adds from left to right with the ordinary + operator, beginning with the start value: sum([1,
// 2], 10) computes 10 + 1, then 11 + 2 = 13. An empty iterable returns the start value itself.
static sk_obj_t sk_builtin_sum(size_t n_args, const sk_obj_t *args) {
    sk_obj_t value = n_args > 1 ? args[1] : SK_OBJ_NEW_SMALL_INT(0);
    sk_obj_iter_buf_t iter_buf;
    sk_obj_t iter = sk_getiter(args[0], &iter_buf);
    sk_obj_t item;
    while ((item = sk_iternext(iter)) != SK_NO_OBJ) {
        value = sk_binary_op(SK_BINARY_OP_ADD, value, item);
    }
    return value;
}
static SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(sk_builtin_sum_obj, 1, 2, sk_builtin_sum);

// The first of equal items wins: an item replaces the best only if strictly better.
static sk_obj_t min_max(size_t n_args, const sk_obj_t *args, sk_map_t *kwargs, sk_binary_op_t op) {
    enum { ARG_key, ARG_default };
    static const sk_arg_t allowed_args[] = {
        {SK_QSTR_key, ARG_KIND_OBJ | ARG_FLAG_KW_ONLY, {.u_rom_obj = SK_ROM_NONE}},
        {SK_QSTR_default, ARG_KIND_OBJ | ARG_FLAG_KW_ONLY, {.u_rom_obj = SK_NO_OBJ}},
    };
    sk_arg_val_t vals[SK_ARRAY_SIZE(allowed_args)];
    sk_arg_parse_all(0, nullptr, kwargs, SK_ARRAY_SIZE(allowed_args), allowed_args, vals);
    sk_obj_t key_fn = vals[ARG_key].u_obj;
    // SK_NO_OBJ in best_obj means that no item has been seen yet. It cannot be confused with an
    // item, because the iteration uses the same value for its end.
    sk_obj_t best_key = SK_NO_OBJ, best_obj = SK_NO_OBJ;
    // The key function runs once per item, and the best item's key is kept beside it for later
    // comparisons. For max([-5, 5], key=abs) both keys are 5; 5 > 5 is false, so -5 stays and is
    // returned.
    auto consider = [&](sk_obj_t item) {
        sk_obj_t k = key_fn == sk_const_none ? item : sk_call_function_1(key_fn, item);
        // The first item is taken without a comparison, so a lone item needs no ordering. After
        // that the operator's result must be the True object itself for the item to take over.
        if (best_obj == SK_NO_OBJ || sk_binary_op(op, k, best_key) == sk_const_true) {
            best_key = k;
            best_obj = item;
        }
    };
    // One positional argument is an iterable to search; two or more are themselves the candidates.
    // The second form always has a candidate, so it does not consult default.
    if (n_args == 1) {
        sk_obj_iter_buf_t iter_buf;
        sk_obj_t iter = sk_getiter(args[0], &iter_buf);
        sk_obj_t item;
        while ((item = sk_iternext(iter)) != SK_NO_OBJ) {
            consider(item);
        }
        if (best_obj == SK_NO_OBJ) {
            // An absent default is SK_NO_OBJ rather than None, which lets default=None be given on
            // purpose and returned.
            if (vals[ARG_default].u_obj == SK_NO_OBJ) {
                sk_raise_ValueError(SK_ERROR_TEXT("arg is an empty sequence"));
            }
            return vals[ARG_default].u_obj;
        }
    } else {
        for (size_t i = 0; i < n_args; i++) {
            consider(args[i]);
        }
    }
    return best_obj;
}

static sk_obj_t sk_builtin_max(size_t n_args, const sk_obj_t *args, sk_map_t *kwargs) {
    return min_max(n_args, args, kwargs, SK_BINARY_OP_MORE);
}
static SK_DEFINE_CONST_FUN_OBJ_KW(sk_builtin_max_obj, 1, sk_builtin_max);

static sk_obj_t sk_builtin_min(size_t n_args, const sk_obj_t *args, sk_map_t *kwargs) {
    return min_max(n_args, args, kwargs, SK_BINARY_OP_LESS);
}
static SK_DEFINE_CONST_FUN_OBJ_KW(sk_builtin_min_obj, 1, sk_builtin_min);

static sk_obj_t sk_builtin_sorted(size_t n_args, const sk_obj_t *args, sk_map_t *kwargs) {
    // The function is registered as taking any number of positional arguments from one up, so
    // extra ones are refused here.
    if (n_args > 1) {
        sk_raise_TypeError(SK_ERROR_TEXT("must use keyword argument for key function"));
    }
    // Items are gathered in a new list and sorted there, which leaves the caller's object
    // unchanged and accepts any iterable.
    sk_obj_t list = sk_obj_new_list(0, nullptr);
    sk_obj_iter_buf_t iter_buf;
    sk_obj_t iter = sk_getiter(args[0], &iter_buf);
    sk_obj_t item;
    while ((item = sk_iternext(iter)) != SK_NO_OBJ) {
        sk_obj_list_append(list, item);
    }
    // The keywords are passed on untouched, so which ones are valid is decided by the list sort,
    // and not until the input has been read to its end.
    sk_obj_list_sort(1, &list, kwargs);
    return list;
}
static SK_DEFINE_CONST_FUN_OBJ_KW(sk_builtin_sorted_obj, 1, sk_builtin_sorted);

// ---------------------------------------------------------------- numbers and characters
static sk_obj_t sk_builtin_divmod(sk_obj_t a, sk_obj_t b) { return sk_binary_op(SK_BINARY_OP_DIVMOD, a, b); }
static SK_DEFINE_CONST_FUN_OBJ_2(sk_builtin_divmod_obj, sk_builtin_divmod);

static sk_obj_t sk_builtin_pow(size_t n_args, const sk_obj_t *args) {
    // The registration lets three arguments through so that this message is raised instead of a
    // complaint about the argument count.
    if (n_args == 3) {
        sk_raise_NotImplementedError(SK_ERROR_TEXT("3-arg pow() not supported"));
    }
    return sk_binary_op(SK_BINARY_OP_POWER, args[0], args[1]);
}
static SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(sk_builtin_pow_obj, 2, 3, sk_builtin_pow);

static sk_obj_t sk_builtin_chr(sk_obj_t o) {
    sk_int_t c = sk_obj_get_int(o);
    // 0x10FFFF is the highest code point and the most the four-byte form below has to carry.
    if (c < 0 || c > 0x10FFFF) {
        sk_raise_ValueError(SK_ERROR_TEXT("chr() arg not in range(0x110000)"));
    }
    char buf[4];
    size_t len;
    // Encodes as UTF-8: the lead byte shows the length and takes the top bits, and each following
    // byte carries six bits. 0x20AC takes the three-byte branch: 0xE0 | 2, 0x80 | 0x02 and 0x80 |
    // 0x2C give E2 82 AC.
    if (c < 0x80) {
        buf[0] = (char)c;
        len = 1;
    } else if (c < 0x800) {
        buf[0] = (char)(0xC0 | (c >> 6));
        buf[1] = (char)(0x80 | (c & 0x3F));
        len = 2;
    } else if (c < 0x10000) {
        buf[0] = (char)(0xE0 | (c >> 12));
        buf[1] = (char)(0x80 | ((c >> 6) & 0x3F));
        buf[2] = (char)(0x80 | (c & 0x3F));
        len = 3;
    } else {
        buf[0] = (char)(0xF0 | (c >> 18));
        buf[1] = (char)(0x80 | ((c >> 12) & 0x3F));
        buf[2] = (char)(0x80 | ((c >> 6) & 0x3F));
        buf[3] = (char)(0x80 | (c & 0x3F));
        len = 4;
    }
    // The result is an interned string, so repeated calls for the same character share one entry.
    return SK_OBJ_NEW_QSTR(qstr_from_strn(buf, len));
}
static SK_DEFINE_CONST_FUN_OBJ_1(sk_builtin_chr_obj, sk_builtin_chr);

static sk_obj_t sk_builtin_ord(sk_obj_t o) {
    size_t len;
    if (sk_obj_is_str(o)) {
        GET_STR_DATA_LEN(o, data, n_bytes);
        // A str is measured in characters, not bytes: a character stored as C3 A9 has n_bytes 2
        // but len 1, and yields 0xE9.
        len = utf8_charlen(data, n_bytes);
        if (len == 1) {
            return SK_OBJ_NEW_SMALL_INT(utf8_get_char(data));
        }
    } else {
        sk_buffer_info_t info;
        // Objects other than str are read through the buffer protocol, where the length counts
        // bytes and the one byte is returned as a number. An object without a readable buffer
        // raises in this call.
        sk_get_buffer_raise(o, &info, SK_BUFFER_READ);
        len = info.len;
        if (len == 1) {
            return SK_OBJ_NEW_SMALL_INT(((const uint8_t *)info.buf)[0]);
        }
    }
    // Reached with a length of 0 as well as with more than 1, for strings and buffers alike.
    sk_raise_TypeError_varg(SK_ERROR_TEXT("ord() expected a character, but string of length %d found"), (int)len);
}
static SK_DEFINE_CONST_FUN_OBJ_1(sk_builtin_ord_obj, sk_builtin_ord);

// ---------------------------------------------------------------- number texts and rounding
// An instance of an int subclass formats as its native integer.
static sk_obj_t int_operand(sk_obj_t o) {
    // Pointer words are tested first because sk_obj_get_type is of interest here only for
    // instances of Python classes. If the class has no native int underneath, the cast yields
    // SK_NO_OBJ and the object goes on unchanged.
    if (sk_word_is_ptr(o) && sk_obj_is_instance_type(sk_obj_get_type(o))) {
        sk_obj_t n = sk_obj_cast_to_native_base(o, SK_OBJ_FROM_PTR(&sk_type_int));
        if (n != SK_NO_OBJ) {
            return n;
        }
    }
    return o;
}

static sk_obj_t sk_builtin_bin(sk_obj_t o) {
    // Uses the format method because % formatting has no binary conversion, which hex() and oct()
    // below can rely on for theirs. The first element is the format string, the second its
    // operand; 5 gives 0b101.
    sk_obj_t args[2] = {sk_obj_new_str("{:#b}", 5), int_operand(o)};
    return sk_obj_str_format(2, args, nullptr);
}
static SK_DEFINE_CONST_FUN_OBJ_1(sk_builtin_bin_obj, sk_builtin_bin);

static sk_obj_t sk_builtin_hex(sk_obj_t o) {
    // The # flag adds the prefix, so 255 gives 0xff.
    return sk_binary_op(SK_BINARY_OP_MODULO, sk_obj_new_str("%#x", 3), int_operand(o));
}
static SK_DEFINE_CONST_FUN_OBJ_1(sk_builtin_hex_obj, sk_builtin_hex);

static sk_obj_t sk_builtin_oct(sk_obj_t o) {
    return sk_binary_op(SK_BINARY_OP_MODULO, sk_obj_new_str("%#o", 3), int_operand(o));
}
static SK_DEFINE_CONST_FUN_OBJ_1(sk_builtin_oct_obj, sk_builtin_oct);

// An integer rounded to a multiple of 10**-n (n < 0), halves to the even multiple.
static sk_obj_t round_int(sk_obj_t x, sk_int_t n) {
    // An integer has no digits after the point, so zero or more places leave it as it is.
    if (n >= 0) {
        return x;
    }
    // A multiple of 10**-n with more digits than x has rounds x to 0; such an n
    // is never turned into that power (which for n near -2**31 would not fit).
    long long places = -(long long)n;
    sk_obj_t bits = sk_obj_int_bit_length(x);
    // 30103 / 100000 approximates log10(2) and turns the bit count into decimal digits, with 2
    // added as a margin. For x = 1250 there are 11 bits: 11 * 30103 / 100000 is 3, plus 2 is 5, so
    // n = -6 returns 0 here while n = -5 still goes through the arithmetic and also ends at 0.
    if (places > (long long)sk_obj_get_int(bits) * 30103 / 100000 + 2) {
        return SK_OBJ_NEW_SMALL_INT(0);
    }
    // From here on the work is done with object operations, so integers beyond the small range go
    // through the same steps.
    sk_obj_t p = sk_binary_op(SK_BINARY_OP_POWER, SK_OBJ_NEW_SMALL_INT(10), sk_obj_new_int((sk_int_t)places));
    sk_obj_t r = sk_binary_op(SK_BINARY_OP_MODULO, x, p);  // 0 <= r < p
    // The modulo takes the sign of p, so down is the multiple at or below x for negative numbers
    // too: x = -25 with p = 10 has r = 5 and down = -30.
    sk_obj_t down = sk_binary_op(SK_BINARY_OP_SUBTRACT, x, r);
    sk_obj_t twice = sk_binary_op(SK_BINARY_OP_MULTIPLY, r, SK_OBJ_NEW_SMALL_INT(2));
    // Compares 2 * r with p instead of r with p / 2, which keeps everything in whole numbers.
    bool up = sk_binary_op(SK_BINARY_OP_MORE, twice, p) == sk_const_true;
    if (!up && sk_obj_equal(twice, p)) {
        // a half: up only if the lower multiple is odd
        sk_obj_t q = sk_binary_op(SK_BINARY_OP_FLOOR_DIVIDE, down, p);
        // Decides by the lowest bit of the multiple's index. 1250 to hundreds has down = 1200 and
        // q = 12, even, so it stays 1200; 1350 has q = 13, odd, and becomes 1400. For -25 to tens
        // q is -3, odd, giving -20.
        up = sk_obj_is_true(sk_binary_op(SK_BINARY_OP_AND, q, SK_OBJ_NEW_SMALL_INT(1)));
    }
    return up ? sk_binary_op(SK_BINARY_OP_ADD, down, p) : down;
}

static sk_obj_t sk_builtin_round(size_t n_args, const sk_obj_t *args) {
    sk_obj_t x = args[0];
    // round(x, None) counts as round(x). The difference matters for floats, where a missing n
    // gives an int and n = 0 gives a float.
    bool have_n = n_args > 1 && args[1] != sk_const_none;
    sk_int_t n = have_n ? sk_obj_get_int(args[1]) : 0;
    // Bools join the integers: True and False are first replaced by 1 and 0, so the result is a
    // number and not a bool.
    if (sk_obj_is_int(x) || sk_obj_is_bool(x)) {
        return round_int(sk_obj_is_bool(x) ? SK_OBJ_NEW_SMALL_INT(x == sk_const_true) : x, n);
    }
    if (!sk_word_is_float(x)) {
        sk_raise_TypeError_varg(SK_ERROR_TEXT("can't round '%s'"), sk_obj_get_type_str(x));
    }
    sk_float_t f = sk_obj_float_get(x);
    // This test comes before the finiteness check, so infinities and NaN without an n are left to
    // the integer conversion. With an n they are returned unchanged below.
    if (!have_n) {
        return sk_obj_new_int_from_float(nearbyintf(f));  // the default mode rounds halves to even
    }
    if (!std::isfinite(f) || n > 38) {
        return x;  // nothing to round at that precision
    }
    // The largest single float is about 3.4e38, less than half of 10**39, so every finite value
    // rounds to zero here. The sign is kept: -5.0 gives -0.0.
    if (n < -38) {
        return sk_obj_new_float(std::signbit(f) ? -0.0f : 0.0f);
    }
    // the scale in double, so that 10**n itself is exact enough for single floats
    double scale = pow(10.0, (double)(n < 0 ? -n : n));
    double v = (double)f;
    // For negative n the value is divided by 10**-n instead of multiplied by a fraction, as 100 is
    // exact in binary and 0.01 is not. 1250.0 with n = -2 becomes 12.5, rounds to the even 12 and
    // returns 1200.0; 0.125 with n = 2 also passes through 12.5 and returns 0.12.
    double r = n >= 0 ? nearbyint(v * scale) / scale : nearbyint(v / scale) * scale;
    return sk_obj_new_float((sk_float_t)r);
}
static SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(sk_builtin_round_obj, 1, 2, sk_builtin_round);

// ---------------------------------------------------------------- namespaces and introspection
static sk_obj_t dict_keys_list(sk_obj_dict_t *d) {
    sk_obj_t list = sk_obj_new_list(0, nullptr);
    // Walks the table by alloc rather than by used, since filled slots need not be next to each
    // other; gaps are skipped. The names come out in slot order, unsorted.
    for (size_t i = 0; i < d->map.alloc; i++) {
        if (sk_map_slot_is_filled(&d->map, i)) {
            sk_obj_list_append(list, d->map.table[i].key);
        }
    }
    return list;
}

static sk_obj_t sk_builtin_dir(size_t n_args, const sk_obj_t *args) {
    // Returns a new list of names, not the dictionary itself, so the counter that locals() raises
    // is not touched here.
    if (n_args == 0) {
        return dict_keys_list(sk_locals_get());
    }
    sk_obj_t o = args[0];
    sk_obj_t dest[2];
    // An object's own __dir__ takes precedence, and its result is returned as it comes, without
    // sorting or a type check.
    sk_load_method_protected(o, SK_QSTR___dir__, dest, true);
    if (dest[0] != SK_NO_OBJ) {
        return sk_call_method_n_kw(0, 0, dest);
    }
    // every interned name that the object answers, in interned-string order
    sk_obj_t list = sk_obj_new_list(0, nullptr);
    const qstr_pool_t *pool = SK_STATE_VM(last_pool);
    // The last pool knows how many strings the earlier ones hold, so this sum is the end of all
    // string ids. It is taken before the loop; names interned by the lookups inside it are not
    // visited.
    size_t total = pool->total_prev_len + pool->len;
    for (size_t q = 2; q < total; q++) {
        // There is no list of attributes to read, so each name is tried with a real lookup. The
        // cost thus grows with the number of interned strings in the system, not with the size of
        // the object.
        sk_load_method_protected(o, q, dest, true);
        if (dest[0] != SK_NO_OBJ) {
            sk_obj_list_append(list, SK_OBJ_NEW_QSTR(q));
        }
    }
    return list;
}
static SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(sk_builtin_dir_obj, 0, 1, sk_builtin_dir);

static sk_obj_t sk_builtin_vars(size_t n_args, const sk_obj_t *args) {
    if (n_args == 0) {
        // Hands out the same dictionary as locals(), so __build_class__ has to be told in the same
        // way.
        sk_locals_handed_out++;
        return SK_OBJ_FROM_PTR(sk_locals_get());
    }
    sk_obj_t dest[2];
    // With an argument the answer is whatever the __dict__ attribute yields, and an object without
    // that attribute is refused.
    sk_load_method_protected(args[0], SK_QSTR___dict__, dest, false);
    if (dest[0] == SK_NO_OBJ) {
        sk_raise_TypeError(SK_ERROR_TEXT("vars() argument must have __dict__ attribute"));
    }
    return dest[0];
}
static SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(sk_builtin_vars_obj, 0, 1, sk_builtin_vars);

// ---------------------------------------------------------------- help
static void help_print_entries(const sk_map_t *map) {
    // Prints one indented "name -- value" line per filled slot, in table order; empty slots are
    // passed over.
    for (size_t i = 0; i < map->alloc; i++) {
        if (sk_map_slot_is_filled(map, i)) {
            sk_print_str(&sk_sys_stdout_print, "  ");
            sk_obj_print_helper(&sk_sys_stdout_print, map->table[i].key, PRINT_STR);
            sk_print_str(&sk_sys_stdout_print, " -- ");
            sk_obj_print_helper(&sk_sys_stdout_print, map->table[i].value, PRINT_STR);
            sk_print_str(&sk_sys_stdout_print, "\n");
        }
    }
}

static constexpr size_t HELP_COLUMNS = 4;
static constexpr size_t HELP_COLUMN_WIDTH = 18;

static void help_print_modules(void) {
    const sk_map_t *maps[2] = {&sk_builtin_module_map, &sk_builtin_extensible_module_map};
    // An upper bound for the array, counting both tables. Entries without an interned key are
    // skipped while filling, so the number really collected may be smaller, and n is lowered to it
    // afterwards.
    size_t n = maps[0]->used + maps[1]->used;
    qstr *names = m_new(qstr, n);
    size_t k = 0;
    for (const sk_map_t *map : maps) {
        for (size_t i = 0; i < map->alloc; i++) {
            // The k < n test keeps the writes inside the array whatever the slots contain.
            if (sk_map_slot_is_filled(map, i) && sk_word_is_qstr(map->table[i].key) && k < n) {
                names[k++] = SK_OBJ_QSTR_VALUE(map->table[i].key);
            }
        }
    }
    n = k;
    // insertion sort by text: the tables are short
    for (size_t i = 1; i < n; i++) {
        qstr q = names[i];
        size_t j = i;
        // Moves larger names one place up until the slot for q is free. The strict comparison
        // stops at an equal name, so a name present in both tables simply appears twice, side by
        // side.
        while (j > 0 && strcmp(qstr_str(names[j - 1]), qstr_str(q)) > 0) {
            names[j] = names[j - 1];
            --j;
        }
        names[j] = q;
    }
    // Rounds up so that a partly filled last column still gets its rows: 10 names need (10 + 3) /
    // 4 = 3 rows.
    size_t rows = (n + HELP_COLUMNS - 1) / HELP_COLUMNS;
    for (size_t r = 0; r < rows; r++) {
        for (size_t c = 0; c < HELP_COLUMNS; c++) {
            // Names run down the columns, not across. With 10 names in 3 rows, row 0 shows 0, 3, 6
            // and 9; row 1 shows 1, 4 and 7, and its next index, 10, is past the end and stops the
            // row.
            size_t i = r + c * rows;
            if (i >= n) {
                break;
            }
            size_t len = qstr_len(names[i]);
            sk_print_str(&sk_sys_stdout_print, qstr_str(names[i]));
            // Pads to the next column edge and always by at least one space. A name of 5
            // characters gets 13 spaces, one of exactly 18 gets 18 more, and one of 20 gets 16 and
            // so fills two columns.
            for (size_t pad = HELP_COLUMN_WIDTH - len % HELP_COLUMN_WIDTH; pad > 0; --pad) {
                sk_print_str(&sk_sys_stdout_print, " ");
            }
        }
        sk_print_str(&sk_sys_stdout_print, "\n");
    }
    m_del(qstr, names, n);
    sk_cprintf(&sk_sys_stdout_print, SK_ERROR_TEXT("Plus any modules on the filesystem\n"));
}

static sk_obj_t sk_builtin_help(size_t n_args, const sk_obj_t *args) {
    if (n_args == 0) {
        sk_cprintf(&sk_sys_stdout_print,
                  SK_ERROR_TEXT("Welcome to Tarnwick %s!\n\nVisit the board's documentation for project guides.\n\nTo list built-in modules type `help(\"modules\")`.\n"),
                  TW_VERSION);
        return sk_const_none;
    }
    sk_obj_t o = args[0];
    // "modules" is the one string with a meaning of its own; any other string is described like an
    // ordinary object.
    if (sk_obj_is_str(o) && sk_obj_str_equal(o, SK_OBJ_NEW_QSTR(SK_QSTR_modules))) {
        help_print_modules();
        return sk_const_none;
    }
    sk_cprintf(&sk_sys_stdout_print, SK_ERROR_TEXT("object "));
    sk_obj_print_helper(&sk_sys_stdout_print, o, PRINT_STR);
    sk_cprintf(&sk_sys_stdout_print, SK_ERROR_TEXT(" is of type %q\n"), (qstr)sk_obj_get_type(o)->name);
    const sk_obj_type_t *type;
    // For a module the entries are its globals, and the type's own members are not listed.
    if (sk_obj_is_type(o, &sk_type_module)) {
        help_print_entries(&sk_obj_module_get_globals(o)->map);
        return sk_const_none;
    }
    // A class is asked about itself, any other object about its type, so help(x) and help(type(x))
    // list the same members. Base classes are not followed.
    type = sk_obj_is_type(o, &sk_type_type) ? (const sk_obj_type_t *)SK_OBJ_TO_PTR(o) : sk_obj_get_type(o);
    // Not every type carries a member table, so the slot is tested before it is read.
    if (SK_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
        help_print_entries(&SK_OBJ_TYPE_GET_SLOT(type, locals_dict)->map);
    }
    return sk_const_none;
}
static SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(sk_builtin_help_obj, 0, 1, sk_builtin_help);

// ---------------------------------------------------------------- input
// A line from the console, echoed as it is typed. A line ends at CR or LF; an LF
// right after a CR belongs to the same line end.
static bool input_last_was_cr;

static sk_obj_t sk_builtin_input(size_t n_args, const sk_obj_t *args) {
    if (n_args == 1) {
        // The prompt is printed with str formatting and no line end, so typing continues on the
        // same line.
        sk_obj_print_helper(&sk_sys_stdout_print, args[0], PRINT_STR);
    }
    vstr_t line;
    vstr_init(&line, 16);
    for (;;) {
        int c = sk_hal_stdin_rx_chr();
        // Swallows the second half of a CR LF pair. For "ab\r\n" the CR ends one call and sets the
        // flag; the LF is read by the next call, with an empty line, and would otherwise return an
        // empty string. The flag is static because it has to last between calls.
        if (c == '\n' && input_last_was_cr && line.len == 0) {
            input_last_was_cr = false;
            continue;
        }
        // Any other character cancels the pending CR, so just an LF that follows directly is
        // swallowed.
        input_last_was_cr = false;
        // Ctrl-C gives up the line: what was typed so far is not returned.
        if (c == 0x03) {
            sk_hal_stdout_tx_str("\r\n");
            sk_raise_msg(&sk_type_KeyboardInterrupt, nullptr);
        }
        // Ctrl-D means end of input on an empty line only. After other characters it falls through
        // to the control character test below and is ignored.
        if (c == 0x04 && line.len == 0) {
            sk_hal_stdout_tx_str("\r\n");
            sk_raise_msg(&sk_type_EOFError, nullptr);
        }
        if (c == '\r' || c == '\n') {
            input_last_was_cr = c == '\r';
            sk_hal_stdout_tx_str("\r\n");
            break;
        }
        if (c == 0x08 || c == 0x7F) {
            if (line.len > 0) {
                // drop a whole UTF-8 character
                do {
                    // Removes trailing continuation bytes and then the lead byte. For C3 A9 the
                    // first pass drops A9 and goes on, the second drops C3 and stops.
                    --line.len;
                } while (line.len > 0 && (line.buf[line.len] & 0xC0) == 0x80);
                // Sent once per character, not per byte: step back, overwrite with a space, step
                // back again. On an empty line nothing is sent, which protects the prompt.
                sk_hal_stdout_tx_str("\b \b");
            }
            continue;
        }
        if (c < 0x20 && c != '\t') {
            continue;  // other control characters are not part of a line
        }
        char ch = (char)c;
        // Bytes of 0x80 and above pass the test before this, so a multi-byte character is stored
        // and echoed one byte at a time.
        vstr_add_byte(&line, (uint8_t)c);
        sk_hal_stdout_tx_strn(&ch, 1);
    }
    return sk_obj_new_str_from_utf8_vstr(&line);
}
static SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(sk_builtin_input_obj, 0, 1, sk_builtin_input);

// ---------------------------------------------------------------- compile, eval, exec
namespace {
// A compiled module function that has not been run.
struct sk_obj_code_t {
    sk_obj_base_t base;
    // Run by eval() and exec(), which can do so repeatedly as the code object keeps the function.
    sk_obj_t module_fun;
};
}  // namespace

SK_DEFINE_CONST_OBJ_TYPE(sk_type_code, SK_QSTR_code, SK_TYPE_FLAG_NONE);

// The text of a source argument: a string or anything with a readable buffer.
static const char *source_text(sk_obj_t src, size_t *len) {
    // Returns a pointer into the source object together with the length; nothing is copied here,
    // so the text is usable only as long as that object is alive and unchanged.
    if (sk_obj_is_str(src)) {
        GET_STR_DATA_LEN(src, data, n);
        *len = n;
        return (const char *)data;
    }
    sk_buffer_info_t info;
    sk_get_buffer_raise(src, &info, SK_BUFFER_READ);
    *len = info.len;
    return (const char *)info.buf;
}

// Up to six arguments are accepted, but just the source, file name and mode are read.
static sk_obj_t sk_builtin_compile(size_t n_args, const sk_obj_t *args) {
    size_t len;
    const char *text = source_text(args[0], &len);
    qstr filename = str_to_qstr(args[1]);
    qstr mode = str_to_qstr(args[2]);
    // The mode is settled before a lexer is created, so an unknown mode raises with nothing
    // started.
    sk_parse_input_kind_t kind;
    if (mode == SK_QSTR_exec) {
        kind = SK_PARSE_FILE_INPUT;
    } else if (mode == SK_QSTR_eval) {
        kind = SK_PARSE_EVAL_INPUT;
    } else if (mode == SK_QSTR_single) {
        kind = SK_PARSE_SINGLE_INPUT;
    } else {
        sk_raise_ValueError(SK_ERROR_TEXT("bad compile mode"));
    }
    sk_lexer_t *lex = sk_lexer_new_from_str_len(filename, text, len, 0);
    sk_obj_code_t *code = sk_obj_malloc(sk_obj_code_t, &sk_type_code);
    // Null namespaces are passed because nothing should run yet: the result is the module
    // function, which eval_exec_helper later calls with the namespaces chosen then.
    code->module_fun = sk_parse_compile_execute(lex, kind, nullptr, nullptr);
    return SK_OBJ_FROM_PTR(code);
}
static SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(sk_builtin_compile_obj, 3, 6, sk_builtin_compile);

// Checks before casting, since the result is used directly as a dictionary struct. Other mappings
// are refused, even if they offer item access.
static sk_obj_dict_t *namespace_arg(sk_obj_t o) {
    if (!sk_obj_is_dict_or_ordereddict(o)) {
        sk_raise_TypeError(SK_ERROR_TEXT("namespace must be a dict"));
    }
    return (sk_obj_dict_t *)SK_OBJ_TO_PTR(o);
}

// Shared by eval() and exec(): chooses the namespaces, then either calls a compiled code object or
// compiles and runs source text.
static sk_obj_t eval_exec_helper(size_t n_args, const sk_obj_t *args, sk_parse_input_kind_t kind) {
    sk_obj_dict_t *globals = sk_globals_get();
    sk_obj_dict_t *locals = sk_locals_get();
    // A given globals dictionary also serves as locals unless a third argument overrides it. None
    // counts as not given, so exec(c, None, d) keeps the current globals and uses d for locals.
    if (n_args > 1 && args[1] != sk_const_none) {
        globals = namespace_arg(args[1]);
        locals = globals;
    }
    if (n_args > 2 && args[2] != sk_const_none) {
        locals = namespace_arg(args[2]);
    }
    if (sk_obj_is_type(args[0], &sk_type_code)) {
        sk_obj_t fun = ((sk_obj_code_t *)SK_OBJ_TO_PTR(args[0]))->module_fun;
        // Only a bytecode function has the context struct written to below, so the type is checked
        // before the cast.
        if (sk_obj_is_type(fun, &sk_type_fun_bc)) {
            // the code runs in the chosen globals, whatever was current when compiled
            sk_obj_fun_bc_t *f = (sk_obj_fun_bc_t *)SK_OBJ_TO_PTR(fun);
            const_cast<sk_module_context_t *>(f->context)->module.globals = globals;
        }
        return call_with_namespaces(fun, globals, locals);
    }
    size_t len;
    const char *text = source_text(args[0], &len);
    sk_lexer_t *lex = sk_lexer_new_from_str_len(SK_QSTR__lt_string_gt_, text, len, 0);
    // Unlike the code object route, the namespaces are passed along with the source instead of
    // being installed by call_with_namespaces.
    return sk_parse_compile_execute(lex, kind, globals, locals);
}

static sk_obj_t sk_builtin_eval(size_t n_args, const sk_obj_t *args) {
    return eval_exec_helper(n_args, args, SK_PARSE_EVAL_INPUT);
}
static SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(sk_builtin_eval_obj, 1, 3, sk_builtin_eval);

static sk_obj_t sk_builtin_exec(size_t n_args, const sk_obj_t *args) {
    // The result is dropped: exec() returns None whatever the code evaluated to.
    eval_exec_helper(n_args, args, SK_PARSE_FILE_INPUT);
    return sk_const_none;
}
static SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(sk_builtin_exec_obj, 1, 3, sk_builtin_exec);

// ---------------------------------------------------------------- the table
// The order is the builtins module's fixed order; a name whose object does not
// exist yet is left out and goes in at its place when it lands.
static const sk_rom_map_elem_t sk_module_builtins_globals_table[] = {
    {SK_ROM_QSTR(SK_QSTR___name__), SK_ROM_QSTR(SK_QSTR_builtins)},
    {SK_ROM_QSTR(SK_QSTR___build_class__), SK_ROM_PTR(&sk_builtin___build_class___obj)},
    {SK_ROM_QSTR(SK_QSTR___import__), SK_ROM_PTR(&sk_builtin___import___obj)},
    {SK_ROM_QSTR(SK_QSTR___repl_print__), SK_ROM_PTR(&sk_builtin___repl_print___obj)},

    {SK_ROM_QSTR(SK_QSTR_bool), SK_ROM_PTR(&sk_type_bool)},
    {SK_ROM_QSTR(SK_QSTR_bytes), SK_ROM_PTR(&sk_type_bytes)},
    {SK_ROM_QSTR(SK_QSTR_bytearray), SK_ROM_PTR(&sk_type_bytearray)},
    {SK_ROM_QSTR(SK_QSTR_complex), SK_ROM_PTR(&sk_type_complex)},
    {SK_ROM_QSTR(SK_QSTR_dict), SK_ROM_PTR(&sk_type_dict)},
    {SK_ROM_QSTR(SK_QSTR_enumerate), SK_ROM_PTR(&sk_type_enumerate)},
    {SK_ROM_QSTR(SK_QSTR_filter), SK_ROM_PTR(&sk_type_filter)},
    {SK_ROM_QSTR(SK_QSTR_float), SK_ROM_PTR(&sk_type_float)},
    {SK_ROM_QSTR(SK_QSTR_frozenset), SK_ROM_PTR(&sk_type_frozenset)},
    {SK_ROM_QSTR(SK_QSTR_int), SK_ROM_PTR(&sk_type_int)},
    {SK_ROM_QSTR(SK_QSTR_list), SK_ROM_PTR(&sk_type_list)},
    {SK_ROM_QSTR(SK_QSTR_map), SK_ROM_PTR(&sk_type_map)},
    {SK_ROM_QSTR(SK_QSTR_memoryview), SK_ROM_PTR(&sk_type_memoryview)},
    {SK_ROM_QSTR(SK_QSTR_object), SK_ROM_PTR(&sk_type_object)},
    {SK_ROM_QSTR(SK_QSTR_property), SK_ROM_PTR(&sk_type_property)},
    {SK_ROM_QSTR(SK_QSTR_range), SK_ROM_PTR(&sk_type_range)},
    {SK_ROM_QSTR(SK_QSTR_reversed), SK_ROM_PTR(&sk_type_reversed)},
    {SK_ROM_QSTR(SK_QSTR_set), SK_ROM_PTR(&sk_type_set)},
    {SK_ROM_QSTR(SK_QSTR_slice), SK_ROM_PTR(&sk_type_slice)},
    {SK_ROM_QSTR(SK_QSTR_str), SK_ROM_PTR(&sk_type_str)},
    {SK_ROM_QSTR(SK_QSTR_super), SK_ROM_PTR(&sk_type_super)},
    {SK_ROM_QSTR(SK_QSTR_tuple), SK_ROM_PTR(&sk_type_tuple)},
    {SK_ROM_QSTR(SK_QSTR_type), SK_ROM_PTR(&sk_type_type)},
    {SK_ROM_QSTR(SK_QSTR_zip), SK_ROM_PTR(&sk_type_zip)},
    {SK_ROM_QSTR(SK_QSTR_classmethod), SK_ROM_PTR(&sk_type_classmethod)},
    {SK_ROM_QSTR(SK_QSTR_staticmethod), SK_ROM_PTR(&sk_type_staticmethod)},

    {SK_ROM_QSTR(SK_QSTR_Ellipsis), SK_ROM_PTR(&sk_const_ellipsis_obj)},
    {SK_ROM_QSTR(SK_QSTR_NotImplemented), SK_ROM_PTR(&sk_const_notimplemented_obj)},

    {SK_ROM_QSTR(SK_QSTR_abs), SK_ROM_PTR(&sk_builtin_abs_obj)},
    {SK_ROM_QSTR(SK_QSTR_all), SK_ROM_PTR(&sk_builtin_all_obj)},
    {SK_ROM_QSTR(SK_QSTR_any), SK_ROM_PTR(&sk_builtin_any_obj)},
    {SK_ROM_QSTR(SK_QSTR_bin), SK_ROM_PTR(&sk_builtin_bin_obj)},
    {SK_ROM_QSTR(SK_QSTR_callable), SK_ROM_PTR(&sk_builtin_callable_obj)},
    {SK_ROM_QSTR(SK_QSTR_compile), SK_ROM_PTR(&sk_builtin_compile_obj)},
    {SK_ROM_QSTR(SK_QSTR_chr), SK_ROM_PTR(&sk_builtin_chr_obj)},
    {SK_ROM_QSTR(SK_QSTR_delattr), SK_ROM_PTR(&sk_builtin_delattr_obj)},
    {SK_ROM_QSTR(SK_QSTR_dir), SK_ROM_PTR(&sk_builtin_dir_obj)},
    {SK_ROM_QSTR(SK_QSTR_divmod), SK_ROM_PTR(&sk_builtin_divmod_obj)},
    {SK_ROM_QSTR(SK_QSTR_eval), SK_ROM_PTR(&sk_builtin_eval_obj)},
    {SK_ROM_QSTR(SK_QSTR_exec), SK_ROM_PTR(&sk_builtin_exec_obj)},
    {SK_ROM_QSTR(SK_QSTR_getattr), SK_ROM_PTR(&sk_builtin_getattr_obj)},
    {SK_ROM_QSTR(SK_QSTR_setattr), SK_ROM_PTR(&sk_builtin_setattr_obj)},
    {SK_ROM_QSTR(SK_QSTR_globals), SK_ROM_PTR(&sk_builtin_globals_obj)},
    {SK_ROM_QSTR(SK_QSTR_hasattr), SK_ROM_PTR(&sk_builtin_hasattr_obj)},
    {SK_ROM_QSTR(SK_QSTR_hash), SK_ROM_PTR(&sk_builtin_hash_obj)},
    {SK_ROM_QSTR(SK_QSTR_help), SK_ROM_PTR(&sk_builtin_help_obj)},
    {SK_ROM_QSTR(SK_QSTR_hex), SK_ROM_PTR(&sk_builtin_hex_obj)},
    {SK_ROM_QSTR(SK_QSTR_id), SK_ROM_PTR(&sk_builtin_id_obj)},
    {SK_ROM_QSTR(SK_QSTR_input), SK_ROM_PTR(&sk_builtin_input_obj)},
    {SK_ROM_QSTR(SK_QSTR_isinstance), SK_ROM_PTR(&sk_builtin_isinstance_obj)},
    {SK_ROM_QSTR(SK_QSTR_issubclass), SK_ROM_PTR(&sk_builtin_issubclass_obj)},
    {SK_ROM_QSTR(SK_QSTR_iter), SK_ROM_PTR(&sk_builtin_iter_obj)},
    {SK_ROM_QSTR(SK_QSTR_len), SK_ROM_PTR(&sk_builtin_len_obj)},
    {SK_ROM_QSTR(SK_QSTR_locals), SK_ROM_PTR(&sk_builtin_locals_obj)},
    {SK_ROM_QSTR(SK_QSTR_max), SK_ROM_PTR(&sk_builtin_max_obj)},
    {SK_ROM_QSTR(SK_QSTR_min), SK_ROM_PTR(&sk_builtin_min_obj)},
    {SK_ROM_QSTR(SK_QSTR_next), SK_ROM_PTR(&sk_builtin_next_default_obj)},
    {SK_ROM_QSTR(SK_QSTR_oct), SK_ROM_PTR(&sk_builtin_oct_obj)},
    {SK_ROM_QSTR(SK_QSTR_open), SK_ROM_PTR(&sk_vfs_open_obj)},
    {SK_ROM_QSTR(SK_QSTR_ord), SK_ROM_PTR(&sk_builtin_ord_obj)},
    {SK_ROM_QSTR(SK_QSTR_pow), SK_ROM_PTR(&sk_builtin_pow_obj)},
    {SK_ROM_QSTR(SK_QSTR_print), SK_ROM_PTR(&sk_builtin_print_obj)},
    {SK_ROM_QSTR(SK_QSTR_repr), SK_ROM_PTR(&sk_builtin_repr_obj)},
    {SK_ROM_QSTR(SK_QSTR_round), SK_ROM_PTR(&sk_builtin_round_obj)},
    {SK_ROM_QSTR(SK_QSTR_sorted), SK_ROM_PTR(&sk_builtin_sorted_obj)},
    {SK_ROM_QSTR(SK_QSTR_sum), SK_ROM_PTR(&sk_builtin_sum_obj)},
    {SK_ROM_QSTR(SK_QSTR_vars), SK_ROM_PTR(&sk_builtin_vars_obj)},

    {SK_ROM_QSTR(SK_QSTR_BaseException), SK_ROM_PTR(&sk_type_BaseException)},
    {SK_ROM_QSTR(SK_QSTR_ArithmeticError), SK_ROM_PTR(&sk_type_ArithmeticError)},
    {SK_ROM_QSTR(SK_QSTR_AssertionError), SK_ROM_PTR(&sk_type_AssertionError)},
    {SK_ROM_QSTR(SK_QSTR_AttributeError), SK_ROM_PTR(&sk_type_AttributeError)},
    {SK_ROM_QSTR(SK_QSTR_BrokenPipeError), SK_ROM_PTR(&sk_type_BrokenPipeError)},
    {SK_ROM_QSTR(SK_QSTR_ConnectionError), SK_ROM_PTR(&sk_type_ConnectionError)},
    {SK_ROM_QSTR(SK_QSTR_EOFError), SK_ROM_PTR(&sk_type_EOFError)},
    {SK_ROM_QSTR(SK_QSTR_Exception), SK_ROM_PTR(&sk_type_Exception)},
    {SK_ROM_QSTR(SK_QSTR_FutureWarning), SK_ROM_PTR(&sk_type_FutureWarning)},
    {SK_ROM_QSTR(SK_QSTR_GeneratorExit), SK_ROM_PTR(&sk_type_GeneratorExit)},
    {SK_ROM_QSTR(SK_QSTR_ImportError), SK_ROM_PTR(&sk_type_ImportError)},
    {SK_ROM_QSTR(SK_QSTR_IndentationError), SK_ROM_PTR(&sk_type_IndentationError)},
    {SK_ROM_QSTR(SK_QSTR_IndexError), SK_ROM_PTR(&sk_type_IndexError)},
    {SK_ROM_QSTR(SK_QSTR_KeyboardInterrupt), SK_ROM_PTR(&sk_type_KeyboardInterrupt)},
    {SK_ROM_QSTR(SK_QSTR_ReloadException), SK_ROM_PTR(&sk_type_ReloadException)},
    {SK_ROM_QSTR(SK_QSTR_KeyError), SK_ROM_PTR(&sk_type_KeyError)},
    {SK_ROM_QSTR(SK_QSTR_LookupError), SK_ROM_PTR(&sk_type_LookupError)},
    {SK_ROM_QSTR(SK_QSTR_MemoryError), SK_ROM_PTR(&sk_type_MemoryError)},
    {SK_ROM_QSTR(SK_QSTR_NameError), SK_ROM_PTR(&sk_type_NameError)},
    {SK_ROM_QSTR(SK_QSTR_NotImplementedError), SK_ROM_PTR(&sk_type_NotImplementedError)},
    {SK_ROM_QSTR(SK_QSTR_OSError), SK_ROM_PTR(&sk_type_OSError)},
    {SK_ROM_QSTR(SK_QSTR_OverflowError), SK_ROM_PTR(&sk_type_OverflowError)},
    {SK_ROM_QSTR(SK_QSTR_RuntimeError), SK_ROM_PTR(&sk_type_RuntimeError)},
    {SK_ROM_QSTR(SK_QSTR_StopAsyncIteration), SK_ROM_PTR(&sk_type_StopAsyncIteration)},
    {SK_ROM_QSTR(SK_QSTR_StopIteration), SK_ROM_PTR(&sk_type_StopIteration)},
    {SK_ROM_QSTR(SK_QSTR_SyntaxError), SK_ROM_PTR(&sk_type_SyntaxError)},
    {SK_ROM_QSTR(SK_QSTR_SystemExit), SK_ROM_PTR(&sk_type_SystemExit)},
    {SK_ROM_QSTR(SK_QSTR_TimeoutError), SK_ROM_PTR(&sk_type_TimeoutError)},
    {SK_ROM_QSTR(SK_QSTR_TypeError), SK_ROM_PTR(&sk_type_TypeError)},
    {SK_ROM_QSTR(SK_QSTR_UnicodeError), SK_ROM_PTR(&sk_type_UnicodeError)},
    {SK_ROM_QSTR(SK_QSTR_ValueError), SK_ROM_PTR(&sk_type_ValueError)},
    {SK_ROM_QSTR(SK_QSTR_Warning), SK_ROM_PTR(&sk_type_Warning)},
    {SK_ROM_QSTR(SK_QSTR_ZeroDivisionError), SK_ROM_PTR(&sk_type_ZeroDivisionError)},

    // found only through the first occurrences above; kept for the table's fixed layout
    {SK_ROM_QSTR(SK_QSTR_help), SK_ROM_PTR(&sk_builtin_help_obj)},
    {SK_ROM_QSTR(SK_QSTR_input), SK_ROM_PTR(&sk_builtin_input_obj)},
    {SK_ROM_QSTR(SK_QSTR_open), SK_ROM_PTR(&sk_vfs_open_obj)},
};
// Three names occur twice in the table, so a walk over its slots, as in help(), meets them twice,
// while a lookup stops at the first.
SK_DEFINE_CONST_DICT(sk_module_builtins_globals, sk_module_builtins_globals_table);

// The globals field expects a dictionary that can be written to, hence the cast; the table behind
// it is constant.
const sk_obj_module_t sk_module_builtins = {{&sk_type_module}, (sk_obj_dict_t *)&sk_module_builtins_globals};
