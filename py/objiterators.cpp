// The iterator types of the built-in functions: map, zip, filter, enumerate and
// reversed. Each is its own iterator and has only a constructor and iternext.
#include "py/runtime.h"

// ---------------------------------------------------------------- map
struct sk_obj_map_t {
    sk_obj_base_t base;
    // Length of iters, and also the number of positional arguments fun gets on each step. The
    // constructor fixes it at one less than its argument count: map(f, a, b) gives 2.
    size_t n_iters;
    sk_obj_t fun;
    sk_obj_t iters[];
};

static sk_obj_t map_make_new(const sk_obj_type_t *type, size_t n_args, size_t n_kw, const sk_obj_t *args) {
    sk_arg_check_num(n_args, n_kw, 2, SK_OBJ_FUN_ARGS_MAX, false);
    sk_obj_map_t *o = sk_obj_malloc_var(sk_obj_map_t, iters, sk_obj_t, n_args - 1, &sk_type_map);
    o->n_iters = n_args - 1;
    o->fun = args[0];
    for (size_t i = 0; i < n_args - 1; i++) {
        // No iter_buf is passed: the iterator is kept in the heap object and outlives this call,
        // so a buffer in this stack frame would be left dangling.
        o->iters[i] = sk_getiter(args[i + 1], nullptr);
    }
    return SK_OBJ_FROM_PTR(o);
}

// Takes one item from each iterator in argument order, then calls fun with them. The first
// iterator to run dry ends the step and drops what was already taken: with map(f, [1, 2], [9]) the
// second step takes 2 before the other list ends, so 2 is lost.
static sk_obj_t map_iternext(sk_obj_t self_in) {
    sk_obj_map_t *self = (sk_obj_map_t *)SK_OBJ_TO_PTR(self_in);
    // the argument array lives on the Python stack: a raise releases it
    sk_obj_t *nextses = (sk_obj_t *)sk_pystack_alloc(self->n_iters * sizeof(sk_obj_t));
    for (size_t i = 0; i < self->n_iters; i++) {
        sk_obj_t next = sk_iternext(self->iters[i]);
        if (next == SK_NO_OBJ) {
            // This exit has to release the block too: a normal return does not unwind the Python
            // stack the way a raise does.
            sk_pystack_free(nextses);
            return SK_NO_OBJ;
        }
        nextses[i] = next;
    }
    sk_obj_t res = sk_call_function_n_kw(self->fun, self->n_iters, 0, nextses);
    // Freed only after the call, which reads its arguments from this block.
    sk_pystack_free(nextses);
    return res;
}

// The iter slot holds the iternext function itself, and SK_TYPE_FLAG_ITER_NEXT says so. The list
// type has no such flag and puts a getiter function there, so flag and slot have to change
// together.
SK_DEFINE_CONST_OBJ_TYPE(sk_type_map, SK_QSTR_map, SK_TYPE_FLAG_ITER_NEXT,
                         make_new, map_make_new,
                         iter, (const void *)map_iternext);

// ---------------------------------------------------------------- zip
struct sk_obj_zip_t {
    sk_obj_base_t base;
    size_t n_iters;
    sk_obj_t iters[];
};

static sk_obj_t zip_make_new(const sk_obj_type_t *type, size_t n_args, size_t n_kw, const sk_obj_t *args) {
    sk_arg_check_num(n_args, n_kw, 0, SK_OBJ_FUN_ARGS_MAX, false);
    sk_obj_zip_t *o = sk_obj_malloc_var(sk_obj_zip_t, iters, sk_obj_t, n_args, &sk_type_zip);
    o->n_iters = n_args;
    for (size_t i = 0; i < n_args; i++) {
        o->iters[i] = sk_getiter(args[i], nullptr);
    }
    return SK_OBJ_FROM_PTR(o);
}

static sk_obj_t zip_iternext(sk_obj_t self_in) {
    sk_obj_zip_t *self = (sk_obj_zip_t *)SK_OBJ_TO_PTR(self_in);
    // Without this test zip() would never end: the loop below would run zero times and an empty
    // tuple would come back on each call.
    if (self->n_iters == 0) {
        return SK_NO_OBJ;
    }
    sk_obj_tuple_t *tuple = (sk_obj_tuple_t *)SK_OBJ_TO_PTR(sk_obj_new_tuple(self->n_iters, nullptr));
    for (size_t i = 0; i < self->n_iters; i++) {
        sk_obj_t next = sk_iternext(self->iters[i]);
        if (next == SK_NO_OBJ) {
            // The half-filled tuple was never handed out, so it can be deleted at once. Items
            // taken earlier in this step are lost, as in map_iternext.
            sk_obj_tuple_del(SK_OBJ_FROM_PTR(tuple));
            return SK_NO_OBJ;
        }
        tuple->items[i] = next;
    }
    return SK_OBJ_FROM_PTR(tuple);
}

SK_DEFINE_CONST_OBJ_TYPE(sk_type_zip, SK_QSTR_zip, SK_TYPE_FLAG_ITER_NEXT,
                         make_new, zip_make_new,
                         iter, (const void *)zip_iternext);

// ---------------------------------------------------------------- filter
struct sk_obj_filter_t {
    sk_obj_base_t base;
    sk_obj_t fun;
    sk_obj_t iter;
};

static sk_obj_t filter_make_new(const sk_obj_type_t *type, size_t n_args, size_t n_kw, const sk_obj_t *args) {
    sk_arg_check_num(n_args, n_kw, 2, 2, false);
    sk_obj_filter_t *o = sk_obj_malloc(sk_obj_filter_t, &sk_type_filter);
    o->fun = args[0];
    o->iter = sk_getiter(args[1], nullptr);
    return SK_OBJ_FROM_PTR(o);
}

static sk_obj_t filter_iternext(sk_obj_t self_in) {
    sk_obj_filter_t *self = (sk_obj_filter_t *)SK_OBJ_TO_PTR(self_in);
    sk_obj_t next;
    while ((next = sk_iternext(self->iter)) != SK_NO_OBJ) {
        // With None as the function the item's own truth decides: filter(None, [0, 3, 0, 5]) gives
        // 3 and 5. What the function returns serves only as the test; the item itself is returned.
        sk_obj_t val = self->fun == sk_const_none ? next : sk_call_function_n_kw(self->fun, 1, 0, &next);
        if (sk_obj_is_true(val)) {
            return next;
        }
    }
    return SK_NO_OBJ;
}

SK_DEFINE_CONST_OBJ_TYPE(sk_type_filter, SK_QSTR_filter, SK_TYPE_FLAG_ITER_NEXT,
                         make_new, filter_make_new,
                         iter, (const void *)filter_iternext);

// ---------------------------------------------------------------- enumerate
struct sk_obj_enumerate_t {
    sk_obj_base_t base;
    sk_obj_t iter;
    sk_int_t cur;
};

static sk_obj_t enumerate_make_new(const sk_obj_type_t *type, size_t n_args, size_t n_kw, const sk_obj_t *args) {
    static const sk_arg_t allowed_args[] = {
        {SK_QSTR_iterable, ARG_KIND_OBJ | ARG_FLAG_REQUIRED, {.u_rom_obj = SK_ROM_NONE}},
        {SK_QSTR_start, ARG_KIND_INT, {.u_int = 0}},
    };
    sk_arg_val_t vals[2];
    sk_arg_parse_all_kw_array(n_args, n_kw, args, SK_ARRAY_SIZE(allowed_args), allowed_args, vals);
    sk_obj_enumerate_t *o = sk_obj_malloc(sk_obj_enumerate_t, &sk_type_enumerate);
    o->iter = sk_getiter(vals[0].u_obj, nullptr);
    o->cur = vals[1].u_int;
    return SK_OBJ_FROM_PTR(o);
}

static sk_obj_t enumerate_iternext(sk_obj_t self_in) {
    sk_obj_enumerate_t *self = (sk_obj_enumerate_t *)SK_OBJ_TO_PTR(self_in);
    sk_obj_t next = sk_iternext(self->iter);
    if (next == SK_NO_OBJ) {
        return SK_NO_OBJ;
    }
    // The counter moves only once an item is in hand, so the exhausted case above leaves it alone.
    // With start=5 the pairs are (5, first), (6, second) and so on.
    sk_obj_t items[2] = {sk_obj_new_int(self->cur++), next};
    return sk_obj_new_tuple(2, items);
}

SK_DEFINE_CONST_OBJ_TYPE(sk_type_enumerate, SK_QSTR_enumerate, SK_TYPE_FLAG_ITER_NEXT,
                         make_new, enumerate_make_new,
                         iter, (const void *)enumerate_iternext);

// ---------------------------------------------------------------- reversed
struct sk_obj_reversed_t {
    sk_obj_base_t base;
    sk_obj_t seq;
    sk_uint_t cur_index;  // the items still to give
};

static sk_obj_t reversed_make_new(const sk_obj_type_t *type, size_t n_args, size_t n_kw, const sk_obj_t *args) {
    sk_arg_check_num(n_args, n_kw, 1, 1, false);
    // an object with its own __reversed__ decides for itself
    sk_obj_t dest[2];
    sk_load_method_maybe(args[0], SK_QSTR___reversed__, dest);
    if (dest[0] != SK_NO_OBJ) {
        return sk_call_method_n_kw(0, 0, dest);
    }
    sk_obj_reversed_t *o = sk_obj_malloc(sk_obj_reversed_t, &sk_type_reversed);
    o->seq = args[0];
    // The length is read once, here. The sequence is kept by reference, so later changes to its
    // items show up, while a change of its length does not move the starting point.
    o->cur_index = (sk_uint_t)sk_obj_get_int(sk_obj_len(args[0]));
    return SK_OBJ_FROM_PTR(o);
}

static sk_obj_t reversed_iternext(sk_obj_t self_in) {
    sk_obj_reversed_t *self = (sk_obj_reversed_t *)SK_OBJ_TO_PTR(self_in);
    if (self->cur_index == 0) {
        return SK_NO_OBJ;
    }
    // Counting down before the access turns the number of items left into an index: a length of 3
    // reads items 2, 1, 0. If the access raises, the step has already been taken.
    self->cur_index -= 1;
    return sk_obj_subscr(self->seq, SK_OBJ_NEW_SMALL_INT((sk_int_t)self->cur_index), SK_SENTINEL_OBJ);
}

SK_DEFINE_CONST_OBJ_TYPE(sk_type_reversed, SK_QSTR_reversed, SK_TYPE_FLAG_ITER_NEXT,
                         make_new, reversed_make_new,
                         iter, (const void *)reversed_iternext);
