// The gc module: explicit collection, automatic collection on/off, heap statistics.
#include "py/runtime.h"
#include "py/gc.h"

// gc.collect(): always collects, whether automatic collection is enabled or not.
static sk_obj_t sk_gc_collect(void) {
    gc_collect();
    return sk_const_none;
}
static SK_DEFINE_CONST_FUN_OBJ_0(gc_collect_obj, sk_gc_collect);

// gc.disable() only stops collections triggered by a failing allocation; the heap may
// still grow.
static sk_obj_t sk_gc_disable(void) {
    SK_STATE_MEM(gc_auto_collect_enabled) = 0;
    return sk_const_none;
}
static SK_DEFINE_CONST_FUN_OBJ_0(gc_disable_obj, sk_gc_disable);

static sk_obj_t sk_gc_enable(void) {
    SK_STATE_MEM(gc_auto_collect_enabled) = 1;
    return sk_const_none;
}
static SK_DEFINE_CONST_FUN_OBJ_0(gc_enable_obj, sk_gc_enable);

static sk_obj_t sk_gc_isenabled(void) { return sk_obj_new_bool(SK_STATE_MEM(gc_auto_collect_enabled) != 0); }
static SK_DEFINE_CONST_FUN_OBJ_0(gc_isenabled_obj, sk_gc_isenabled);

// Free heap bytes plus what the heap could still grow by.
static sk_obj_t sk_gc_mem_free(void) {
    gc_info_t info;
    gc_info(&info);
    return sk_obj_new_int_from_uint(info.free + info.max_new_split);
}
static SK_DEFINE_CONST_FUN_OBJ_0(gc_mem_free_obj, sk_gc_mem_free);

static sk_obj_t sk_gc_mem_alloc(void) {
    gc_info_t info;
    gc_info(&info);
    return sk_obj_new_int_from_uint(info.used);
}
static SK_DEFINE_CONST_FUN_OBJ_0(gc_mem_alloc_obj, sk_gc_mem_alloc);

static const sk_rom_map_elem_t gc_module_globals_table[] = {
    {SK_ROM_QSTR(SK_QSTR___name__), SK_ROM_QSTR(SK_QSTR_gc)},
    {SK_ROM_QSTR(SK_QSTR_collect), SK_ROM_PTR(&gc_collect_obj)},
    {SK_ROM_QSTR(SK_QSTR_disable), SK_ROM_PTR(&gc_disable_obj)},
    {SK_ROM_QSTR(SK_QSTR_enable), SK_ROM_PTR(&gc_enable_obj)},
    {SK_ROM_QSTR(SK_QSTR_isenabled), SK_ROM_PTR(&gc_isenabled_obj)},
    {SK_ROM_QSTR(SK_QSTR_mem_free), SK_ROM_PTR(&gc_mem_free_obj)},
    {SK_ROM_QSTR(SK_QSTR_mem_alloc), SK_ROM_PTR(&gc_mem_alloc_obj)},
};
static SK_DEFINE_CONST_DICT(gc_module_globals, gc_module_globals_table);

SK_DEFINE_MODULE(sk_module_gc, gc_module_globals);
