// The object model: the one-word representation of every value, type records,
// the core object layouts and the generic helpers every other file calls.
//
// Only this header knows the bit patterns of an object word:
//
//   iiiiiiii iiiiiiii iiiiiiii iiiiiii1   small integer, 31-bit signed (word >> 1)
//   00000000 0qqqqqqq qqqqqqqq qqqq0110   interned string, q = word >> 4 (19 bits)
//   00000000 00000000 00000000 ssss1110   immediate: None 0x0E, False 0x1E, True 0x3E
//   ffffffff ffffffff ffffffff ffffff10   single float (any other word with low bits 10)
//   pppppppp pppppppp pppppppp pppppp00   pointer to a record starting with its type
//
// Float words: a float with IEEE bits b is stored as ((b & ~3) | 2) + 0x80800000
// (mod 2^32). Every NaN is the one word 0x00400002.
#pragma once

#include <cstring>
#include "py/skconfig.h"
#include "py/misc.h"
#include "py/qstr.h"

// An object word, not necessarily an address: small ints, strings, immediates and floats are
// encoded in the pointer's own bits. It may be dereferenced only after the word tests below have
// shown it to be a record.
typedef void *sk_obj_t;
typedef const void *sk_const_obj_t;

// ---------------------------------------------------------------- reserved words
#define SK_NO_OBJ ((sk_obj_t)0)
// Like SK_NO_OBJ it ends in bits 00 and passes sk_word_is_ptr, so code that may meet either value
// has to compare for it before following the word. Subscript functions take it as the request to
// load, and hash tables count a slot with this key as not filled.
#define SK_SENTINEL_OBJ ((sk_obj_t)4)

// ---------------------------------------------------------------- word tests
static inline sk_uint_t sk_word(sk_const_obj_t o) { return (sk_uint_t)o; }
static inline bool sk_word_is_small_int(sk_const_obj_t o) { return (sk_word(o) & 1) != 0; }
// The mask demands that the top nine bits are clear as well as a low nibble of 6. Without the
// upper part, many float words would pass for strings.
static inline bool sk_word_is_qstr(sk_const_obj_t o) { return (sk_word(o) & 0xFF80000F) == 6; }
// Same upper bits as a qstr, told apart by bit 3: low nibble 0xE here, 6 there.
static inline bool sk_word_is_immediate(sk_const_obj_t o) { return (sk_word(o) & 0xFF80000F) == 0xE; }
// Floats take the words ending in 10 that are neither qstr nor immediate. Those two kinds agree in
// their low three bits, 110, so a single comparison excludes both.
static inline bool sk_word_is_float(sk_const_obj_t o) {
    return (sk_word(o) & 3) == 2 && (sk_word(o) & 0xFF800007) != 6;
}
// True for SK_NO_OBJ and SK_SENTINEL_OBJ as well, so it does not prove that there is a record to
// read.
static inline bool sk_word_is_ptr(sk_const_obj_t o) { return (sk_word(o) & 3) == 0; }

// Legacy-style aliases used throughout the code base.
#define sk_obj_is_small_int(o) sk_word_is_small_int(o)
#define sk_obj_is_qstr(o) sk_word_is_qstr(o)
#define sk_obj_is_immediate_obj(o) sk_word_is_immediate(o)
#define sk_obj_is_float(o) sk_word_is_float(o)
#define sk_obj_is_obj(o) sk_word_is_ptr(o)

// Relies on the right shift of a signed value keeping the sign: the word 0xFFFFFFFF reads back as
// -1.
static inline sk_int_t SK_OBJ_SMALL_INT_VALUE(sk_const_obj_t o) { return ((sk_int_t)o) >> 1; }
// The shift is done unsigned because shifting out of a signed value can overflow. 5 becomes 11.
// The range is -2^30 to 2^30-1 and is not checked: 2^30 would give 0x80000001, which reads back as
// -2^30. A value that may be larger needs sk_obj_new_int.
static inline sk_obj_t SK_OBJ_NEW_SMALL_INT(sk_int_t v) { return (sk_obj_t)((((sk_uint_t)v) << 1) | 1); }
static inline qstr SK_OBJ_QSTR_VALUE(sk_const_obj_t o) { return sk_word(o) >> 4; }
// String number 5 becomes 0x56. The number must fit in 19 bits, because a higher bit would land in
// the part of the word that must be clear and the result would be classed as a float.
static inline sk_obj_t SK_OBJ_NEW_QSTR(qstr q) { return (sk_obj_t)((((sk_uint_t)q) << 4) | 6); }
static inline sk_uint_t SK_OBJ_IMMEDIATE_OBJ_VALUE(sk_const_obj_t o) { return sk_word(o) >> 4; }
// The value goes above the low nibble 0xE: 0 is None, 1 is False and 3 is True.
#define SK_OBJ_NEW_IMMEDIATE_OBJ(val) ((sk_obj_t)(((val) << 4) | 0xe))

#define sk_const_none ((sk_obj_t)0x0E)
#define sk_const_false ((sk_obj_t)0x1E)
// True is immediate 3 and not 2 because the type lookup reads bits 3-4 of the word. 0x3E selects
// the bool entry there, while 0x2E would select NoneType.
#define sk_const_true ((sk_obj_t)0x3E)

// Constant-table forms: usable in static initialisers.
#define SK_ROM_INT(i) ((sk_obj_t)(sk_uint_t)((((sk_uint_t)(i)) << 1) | 1))
// Must produce the same bits as SK_OBJ_NEW_QSTR, since constant tables built with it are searched
// with words made at run time.
#define SK_ROM_QSTR(q) ((sk_obj_t)(sk_uint_t)((((sk_uint_t)(q)) << 4) | 6))
#define SK_ROM_PTR(p) ((sk_obj_t)(p))
#define SK_ROM_NONE sk_const_none
#define SK_ROM_FALSE sk_const_false
#define SK_ROM_TRUE sk_const_true
// A record's address is its word, with no tag added. This depends on records being aligned to at
// least 4 bytes, so that the low two bits are 00.
#define SK_OBJ_FROM_PTR(p) ((sk_obj_t)(p))
#define SK_OBJ_TO_PTR(o) ((void *)(o))

// Floats in the word.
static inline sk_float_t sk_obj_float_get(sk_const_obj_t o) {
    // Undoes the bias and clears the tag bits. The word 0xC0000002 gives 0x3F800000, which is 1.0.
    uint32_t u = ((uint32_t)sk_word(o) - 0x80800000u) & ~3u;
    // The two lowest mantissa bits were lost to the tag. They are filled with a copy of the two
    // bits above them instead of zeros: 0.1, with bits 0x3DCCCCCD, is stored without its low bits
    // as 0x3DCCCCCC and reads back as 0x3DCCCCCF.
    u |= (u >> 2) & 3u;
    sk_float_t f;
    // Copying the bytes reinterprets the bits without breaking the aliasing rules that a pointer
    // cast would.
    memcpy(&f, &u, 4);
    return f;
}
static inline sk_obj_t sk_obj_new_float(sk_float_t f) {
    // Only a NaN differs from itself. Its payload has to be dropped: a positive NaN lands on a
    // word with the top nine bits clear, and 0x7FC00004, for instance, would become 0x00400006, a
    // qstr word.
    if (f != f) {
        return (sk_obj_t)0x00400002u;
    }
    uint32_t b;
    memcpy(&b, &f, 4);
    // The bias moves the patterns from 0x7F800000 to 0x7FFFFFFF, positive infinity and the
    // positive NaNs, into the region shared with strings and immediates. Finite values stay clear
    // of it, and infinity becomes 0x00000002, whose low three bits 010 still mark a float.
    return (sk_obj_t)(sk_uint_t)(((b & ~3u) | 2u) + 0x80800000u);
}

static inline sk_obj_t sk_obj_new_bool(sk_int_t x) { return x ? sk_const_true : sk_const_false; }

// ---------------------------------------------------------------- object header and type record
struct sk_obj_type_t;
// Must be the first member of a record: the type of an object is found by reading the first word
// at its address.
struct sk_obj_base_t {
    const sk_obj_type_t *type;
};

struct sk_print_t;
typedef void (*sk_print_strn_t)(void *data, const char *str, size_t len);
// An output sink. data is opaque to the printing code and is handed back as the first argument of
// print_strn; text comes with a length and need not end in a NUL.
struct sk_print_t {
    void *data;
    sk_print_strn_t print_strn;
};

enum sk_print_kind_t {
    PRINT_STR = 0,
    PRINT_REPR = 1,
    PRINT_EXC = 2,
    PRINT_JSON = 3,
    PRINT_RAW = 4,
    // A separate bit that overlaps none of the kinds above, so it can be combined with one of
    // them. A kind that carries it no longer compares equal to the plain value.
    PRINT_EXC_SUBCLASS = 0x80,
};

// Operators: numbering fixed by the bytecode.
enum sk_unary_op_t {
    SK_UNARY_OP_POSITIVE,
    SK_UNARY_OP_NEGATIVE,
    SK_UNARY_OP_INVERT,
    SK_UNARY_OP_NOT,
    // A slot answers with a bool word, or with SK_NO_OBJ to let the length decide.
    SK_UNARY_OP_BOOL,
    SK_UNARY_OP_LEN,
    SK_UNARY_OP_HASH,
    SK_UNARY_OP_ABS,
    // This and the next two ask an object to convert itself. SK_NO_OBJ means it cannot, and the
    // callers in obj.cpp also verify that the result has the requested type.
    SK_UNARY_OP_INT_MAYBE,
    SK_UNARY_OP_FLOAT_MAYBE,
    SK_UNARY_OP_COMPLEX_MAYBE,
    SK_UNARY_OP_SIZEOF,
    // The number of operators above, 12, and not an operator itself.
    SK_UNARY_OP_NUM_RUNTIME,
};

enum sk_binary_op_t {
    SK_BINARY_OP_LESS,
    SK_BINARY_OP_MORE,
    SK_BINARY_OP_EQUAL,
    SK_BINARY_OP_LESS_EQUAL,
    SK_BINARY_OP_MORE_EQUAL,
    SK_BINARY_OP_NOT_EQUAL,
    SK_BINARY_OP_IN,
    SK_BINARY_OP_IS,
    SK_BINARY_OP_EXCEPTION_MATCH,
    // The thirteen arithmetic and bitwise operators appear three times in the same order: in-place
    // from 9, plain from 22, reversed from 37. Addition is thus 14, 27 and 42. An operator
    // inserted into one group would shift those after it.
    SK_BINARY_OP_INPLACE_OR,
    SK_BINARY_OP_INPLACE_XOR,
    SK_BINARY_OP_INPLACE_AND,
    SK_BINARY_OP_INPLACE_LSHIFT,
    SK_BINARY_OP_INPLACE_RSHIFT,
    SK_BINARY_OP_INPLACE_ADD,
    SK_BINARY_OP_INPLACE_SUBTRACT,
    SK_BINARY_OP_INPLACE_MULTIPLY,
    SK_BINARY_OP_INPLACE_MAT_MULTIPLY,
    SK_BINARY_OP_INPLACE_FLOOR_DIVIDE,
    SK_BINARY_OP_INPLACE_TRUE_DIVIDE,
    SK_BINARY_OP_INPLACE_MODULO,
    SK_BINARY_OP_INPLACE_POWER,
    SK_BINARY_OP_OR,
    SK_BINARY_OP_XOR,
    SK_BINARY_OP_AND,
    SK_BINARY_OP_LSHIFT,
    SK_BINARY_OP_RSHIFT,
    SK_BINARY_OP_ADD,
    SK_BINARY_OP_SUBTRACT,
    SK_BINARY_OP_MULTIPLY,
    SK_BINARY_OP_MAT_MULTIPLY,
    SK_BINARY_OP_FLOOR_DIVIDE,
    SK_BINARY_OP_TRUE_DIVIDE,
    SK_BINARY_OP_MODULO,
    SK_BINARY_OP_POWER,
    SK_BINARY_OP_DIVMOD,
    SK_BINARY_OP_CONTAINS,
    SK_BINARY_OP_REVERSE_OR,
    SK_BINARY_OP_REVERSE_XOR,
    SK_BINARY_OP_REVERSE_AND,
    SK_BINARY_OP_REVERSE_LSHIFT,
    SK_BINARY_OP_REVERSE_RSHIFT,
    SK_BINARY_OP_REVERSE_ADD,
    SK_BINARY_OP_REVERSE_SUBTRACT,
    SK_BINARY_OP_REVERSE_MULTIPLY,
    SK_BINARY_OP_REVERSE_MAT_MULTIPLY,
    SK_BINARY_OP_REVERSE_FLOOR_DIVIDE,
    SK_BINARY_OP_REVERSE_TRUE_DIVIDE,
    SK_BINARY_OP_REVERSE_MODULO,
    SK_BINARY_OP_REVERSE_POWER,
    SK_BINARY_OP_NOT_IN,  // compiler only
    SK_BINARY_OP_IS_NOT,  // compiler only
};
// Pins three numbers near the ends of the groups, so that an accidental insertion or removal above
// stops the build instead of changing what existing bytecode means.
static_assert(SK_BINARY_OP_POWER == 34 && SK_BINARY_OP_REVERSE_POWER == 49 && SK_BINARY_OP_IS_NOT == 51);

// Buffer protocol.
struct sk_buffer_info_t {
    void *buf;
    size_t len;
    int typecode;
};
enum : unsigned {
    SK_BUFFER_READ = 1,
    SK_BUFFER_WRITE = 2,
    // Both access bits, and also the mask that sk_get_buffer applies before it calls a type's
    // slot.
    SK_BUFFER_RW = 3,
    // A request to sk_get_buffer itself, which raises TypeError instead of returning false. Buffer
    // slots do not see this bit.
    SK_BUFFER_RAISE_IF_UNSUPPORTED = 4,
};

// Four-word buffer in which a small iterator can be built without allocating.
struct sk_obj_iter_buf_t {
    // Occupies the same place as in other records, so an iterator built in the buffer is a valid
    // object word for as long as the buffer exists.
    sk_obj_base_t base;
    sk_obj_t buf[3];
};

// Slot function types.
typedef sk_obj_t (*sk_make_new_fun_t)(const sk_obj_type_t *type, size_t n_args, size_t n_kw, const sk_obj_t *args);
typedef void (*sk_print_fun_t)(const sk_print_t *print, sk_obj_t o, sk_print_kind_t kind);
typedef sk_obj_t (*sk_call_fun_t)(sk_obj_t fun, size_t n_args, size_t n_kw, const sk_obj_t *args);
typedef sk_obj_t (*sk_unary_op_fun_t)(sk_unary_op_t op, sk_obj_t);
typedef sk_obj_t (*sk_binary_op_fun_t)(sk_binary_op_t op, sk_obj_t, sk_obj_t);
typedef void (*sk_attr_fun_t)(sk_obj_t self_in, qstr attr, sk_obj_t *dest);
// value selects the operation: SK_SENTINEL_OBJ to load, SK_NO_OBJ to delete, otherwise the object
// to store. Returning SK_NO_OBJ makes sk_obj_subscr raise its TypeError.
typedef sk_obj_t (*sk_subscr_fun_t)(sk_obj_t self_in, sk_obj_t index, sk_obj_t value);
// iter_buf is optional storage for the new iterator. An implementation that passes it to
// sk_obj_new_polymorph_iter may be given null, which puts the iterator on the heap.
typedef sk_obj_t (*sk_getiter_fun_t)(sk_obj_t self_in, sk_obj_iter_buf_t *iter_buf);
typedef sk_obj_t (*sk_fun_1_t)(sk_obj_t);
// Returns 0 when bufinfo has been filled in; another value means that the access asked for is not
// available.
typedef int (*sk_buffer_fun_t)(sk_obj_t obj, sk_buffer_info_t *bufinfo, unsigned flags);

// What the iter slot points to under ITER_PAIR, for types that need their own getiter as well as a
// stepping function.
struct sk_getiter_iternext_custom_t {
    sk_getiter_fun_t getiter;
    sk_fun_1_t iternext;
};

struct sk_obj_dict_t;
// One entry of a type's slot array. SK_OBJ_TYPE_GET_SLOT pastes one name into both the index field
// and the union member, so each slot_index_ field needs a member here with the matching name.
union sk_slot_t {
    const void *ptr;
    sk_make_new_fun_t make_new;
    sk_print_fun_t print;
    sk_call_fun_t call;
    sk_unary_op_fun_t unary_op;
    sk_binary_op_fun_t binary_op;
    sk_attr_fun_t attr;
    sk_subscr_fun_t subscr;
    // iter: getiter (no iteration bits), iternext (ITER_NEXT) or a pair (ITER_PAIR)
    const void *iter;
    sk_buffer_fun_t buffer;
    const void *protocol;
    const void *parent;
    const sk_obj_dict_t *locals_dict;
};

// A type stores only the slots it uses. Each slot_index_ byte is the slot's position in slots plus
// one, with 0 for absent: if slot_index_print is 2, the print function is slots[1].
struct sk_obj_type_t {
    sk_obj_base_t base;  // always &sk_type_type
    uint16_t flags;
    // Only 16 bits, although a string word has room for 19, so a type's name must have a number
    // below 65536. It is widened to qstr before being passed to the variadic print functions.
    uint16_t name;  // qstr
    uint8_t slot_index_make_new;
    uint8_t slot_index_print;
    uint8_t slot_index_call;
    uint8_t slot_index_unary_op;
    uint8_t slot_index_binary_op;
    uint8_t slot_index_attr;
    uint8_t slot_index_subscr;
    uint8_t slot_index_iter;
    uint8_t slot_index_buffer;
    uint8_t slot_index_protocol;
    uint8_t slot_index_parent;
    uint8_t slot_index_locals_dict;
    // A flexible array, so sizeof does not count the slots and a type record must not be copied by
    // plain assignment.
    sk_slot_t slots[];
};

// Type flags.
enum : uint16_t {
    SK_TYPE_FLAG_NONE = 0x0000,
    SK_TYPE_FLAG_SUBCLASSED = 0x0001,
    SK_TYPE_FLAG_ACCESSORS = 0x0002,
    // Turns off the shortcut that treats an object as equal to itself.
    SK_TYPE_FLAG_EQ_IRREFLEXIVE = 0x0004,
    // The type's == accepts operands of other types. Without this flag the function is called only
    // with two objects of the same type.
    SK_TYPE_FLAG_EQ_ANY_TYPE = 0x0008,
    // The type's binary_op handles != itself. Otherwise != is derived by negating ==.
    SK_TYPE_FLAG_EQ_HAS_NE = 0x0010,
    // The mark that sk_obj_is_fun looks for.
    SK_TYPE_FLAG_SELF_BINDING = 0x0020,
    SK_TYPE_FLAG_NATIVE_FUN = 0x0040,
    // With this bit alone, the iter slot is the stepping function. The two iteration bits decide
    // how that slot may be cast, so they must agree with what was stored in it.
    SK_TYPE_FLAG_ITER_NEXT = 0x0080,
    SK_TYPE_FLAG_ITER_PAIR = 0x0100,
    // Both iteration bits together, 0x0080 and 0x0100. Code that tests the bits one at a time must
    // check for this combination first.
    SK_TYPE_FLAG_ITER_STREAM_MODE = 0x0180,
    // Set for classes made at run time. Their call slot alone does not show that an instance can
    // be called.
    SK_TYPE_FLAG_INSTANCE = 0x0200,
    SK_TYPE_FLAG_STACK_SLICE = 0x0400,
    SK_TYPE_FLAG_JSON = 0x0800,
};
#define SK_TYPE_FLAG_ITER_IS_GETITER (0)
#define SK_TYPE_FLAG_ITER_IS_ITERNEXT SK_TYPE_FLAG_ITER_NEXT
#define SK_TYPE_FLAG_ITER_IS_CUSTOM SK_TYPE_FLAG_ITER_PAIR
#define SK_TYPE_FLAG_ITER_IS_STREAM SK_TYPE_FLAG_ITER_STREAM_MODE

// Slot access: read the index byte, then the compact array.
#define SK_OBJ_TYPE_HAS_SLOT(t, f) ((t)->slot_index_##f != 0)
// Valid only after SK_OBJ_TYPE_HAS_SLOT. For an absent slot the index is 0 and the expression
// would read slots[-1].
#define SK_OBJ_TYPE_GET_SLOT(t, f) ((t)->slots[(t)->slot_index_##f - 1].f)
// Evaluates t more than once, so the argument should have no side effects.
#define SK_OBJ_TYPE_GET_SLOT_OR_NULL(t, f) (SK_OBJ_TYPE_HAS_SLOT(t, f) ? SK_OBJ_TYPE_GET_SLOT(t, f) : nullptr)
#define SK_OBJ_TYPE_OFFSETOF_SLOT(f) (offsetof(sk_obj_type_t, slot_index_##f))
// Together with the offset macro, this lets a slot be chosen at run time: the offset of its index
// byte is kept in a variable and tested here without naming the field.
#define SK_OBJ_TYPE_HAS_SLOT_BY_OFFSET(t, off) (*(((const uint8_t *)(t)) + (off)) != 0)

// A type record with room for every slot, used for classes made at run time.
struct sk_obj_full_type_t {
    // The fields up to slots repeat those of sk_obj_type_t in the same order, so a pointer to this
    // record can be used as a type pointer. A change to one struct has to be made in both.
    sk_obj_base_t base;
    uint16_t flags;
    uint16_t name;
    uint8_t slot_index_make_new;
    uint8_t slot_index_print;
    uint8_t slot_index_call;
    uint8_t slot_index_unary_op;
    uint8_t slot_index_binary_op;
    uint8_t slot_index_attr;
    uint8_t slot_index_subscr;
    uint8_t slot_index_iter;
    uint8_t slot_index_buffer;
    uint8_t slot_index_protocol;
    uint8_t slot_index_parent;
    uint8_t slot_index_locals_dict;
    // One entry for each of the twelve slot_index_ bytes above.
    sk_slot_t slots[12];
};

extern const sk_obj_type_t sk_type_type;
#include <initializer_list>
#include "py/objtype_def.h"

// ---------------------------------------------------------------- hash maps
struct sk_map_elem_t {
    // SK_NO_OBJ and SK_SENTINEL_OBJ are reserved as marks for unfilled slots, so neither can be a
    // key.
    sk_obj_t key;
    sk_obj_t value;
};
typedef sk_map_elem_t sk_rom_map_elem_t;

// The constant map and dict macros initialise this struct by position. Reordering or adding a
// field means changing them as well.
struct sk_map_t {
    size_t all_keys_are_qstrs : 1;
    size_t is_fixed : 1;
    size_t is_ordered : 1;
    // A large hash table whose keys are all strings may carry a side index from a full
    // hash of the text to the slot (see map.cpp); it changes no slot. no_index is set
    // once a key that is not a string has been seen, until the next rehash.
    size_t no_index : 1;
    size_t is_indexed : 1;
    // Takes the bits of the word that the five flags leave over, 27 on a 32-bit target. Changing
    // the number of flags requires changing the 5.
    size_t used : (8 * sizeof(size_t) - 5);
    size_t alloc;
    sk_map_elem_t *table;
};

// A table of keys without values. The fields are in a different order from sk_map_t, so the two
// cannot be cast into each other.
struct sk_set_t {
    size_t alloc;
    size_t used : (8 * sizeof(size_t) - 2);
    size_t no_index : 1;
    size_t is_indexed : 1;
    sk_obj_t *table;
};

// A pair of bits: 1 adds a missing key, 2 removes a key that is present, and 3 does whichever
// applies.
enum sk_map_lookup_kind_t {
    SK_MAP_LOOKUP = 0,
    SK_MAP_LOOKUP_ADD_IF_NOT_FOUND = 1,
    SK_MAP_LOOKUP_REMOVE_IF_FOUND = 2,
    SK_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND = 3,
};

// A loop over a table must skip positions that fail this test. pos has to be below alloc, which is
// not checked.
static inline bool sk_map_slot_is_filled(const sk_map_t *map, size_t pos) {
    return map->table[pos].key != SK_NO_OBJ && map->table[pos].key != SK_SENTINEL_OBJ;
}
static inline bool sk_set_slot_is_filled(const sk_set_t *set, size_t pos) {
    return set->table[pos] != SK_NO_OBJ && set->table[pos] != SK_SENTINEL_OBJ;
}

// Where interned names were last found in hash maps (see map.cpp): an entry is only a
// guess, an answer when the slot it names holds that very qstr word.
struct sk_map_lookup_cache_entry_t {
    // Compared by address only, so a match does not show that the map still has the table it had
    // when the entry was made.
    const sk_map_t *map;
    sk_obj_t key;
    size_t idx;  // or SIZE_MAX: absent (map.cpp checks those)
    uint32_t epoch;
};
// The index is taken with a mask of this size minus one, which covers the whole array only for a
// power of two.
constexpr size_t SK_MAP_LOOKUP_CACHE_SIZE = 256;  // a power of two
extern sk_map_lookup_cache_entry_t sk_map_lookup_cache[SK_MAP_LOOKUP_CACHE_SIZE];

static inline sk_map_lookup_cache_entry_t *sk_map_lookup_cache_entry(const sk_map_t *map, sk_obj_t qstr_word) {
    // The low pointer bits carry little information because of alignment and are shifted out. The
    // string number, taken from above the tag, is multiplied by a large odd constant so that
    // neighbouring numbers spread out.
    uintptr_t h = ((uintptr_t)map >> 3) ^ ((uintptr_t)qstr_word >> 4) * 0x9E3779B1u;
    // Uses bits 8 to 15 of the mix. Different pairs of map and key can share an entry, which is
    // why the entry stores both.
    return &sk_map_lookup_cache[(h >> 8) & (SK_MAP_LOOKUP_CACHE_SIZE - 1)];
}

// The slot holding the qstr word as the cache remembers it, or null: then sk_map_lookup
// gives the answer. For callers that look names up on every instruction.
static inline sk_map_elem_t *sk_map_lookup_cached(sk_map_t *map, sk_obj_t qstr_word) {
    const sk_map_lookup_cache_entry_t *c = sk_map_lookup_cache_entry(map, qstr_word);
    // An entry may be older than the last change to the table, so the current slot has the final
    // say. The bound against alloc protects the read if the table has become smaller, and it also
    // rejects the SIZE_MAX mark for an absent key. The order matters: idx must pass its bound
    // before it is used.
    if (c->map == map && c->key == qstr_word && c->idx < map->alloc && map->table[c->idx].key == qstr_word) {
        return &map->table[c->idx];
    }
    return nullptr;
}

void sk_map_init(sk_map_t *map, size_t n);
void sk_map_init_fixed_table(sk_map_t *map, size_t n, const sk_obj_t *table);
sk_map_t *sk_map_new(size_t n);
void sk_map_deinit(sk_map_t *map);
void sk_map_free(sk_map_t *map);
sk_map_elem_t *sk_map_lookup(sk_map_t *map, sk_obj_t index, sk_map_lookup_kind_t lookup_kind);
sk_obj_t sk_map_remove_first(sk_map_t *map);  // unused by most; dict popitem
void sk_map_clear(sk_map_t *map);
void sk_map_dump(sk_map_t *map);
size_t get_hash_alloc_greater_or_equal_to(size_t x);

void sk_set_init(sk_set_t *set, size_t n);
sk_obj_t sk_set_lookup(sk_set_t *set, sk_obj_t index, sk_map_lookup_kind_t lookup_kind);
sk_obj_t sk_set_remove_first(sk_set_t *set);
void sk_set_clear(sk_set_t *set);

// ---------------------------------------------------------------- core object layouts
struct sk_obj_tuple_t {
    sk_obj_base_t base;
    size_t len;
    // The items follow the length in the same allocation. On a 32-bit target a tuple of three
    // takes 8 + 12 = 20 bytes, so a tuple cannot grow in place.
    sk_obj_t items[];
};
// A constant tuple with a fixed number of items.
template <size_t N>
struct sk_rom_obj_tuple_t {
    // The fields must match sk_obj_tuple_t, so that such a constant can be read through a tuple
    // pointer.
    sk_obj_base_t base;
    size_t len;
    sk_obj_t items[N];
};

struct sk_obj_list_t {
    sk_obj_base_t base;
    // The capacity of items, while len counts the entries in use. This field sits where a tuple
    // has its length, so lists and tuples cannot share access code.
    size_t alloc;
    size_t len;
    // A separate array, unlike a tuple's inline items, so it can be replaced while the list object
    // keeps its address.
    sk_obj_t *items;
};

struct sk_obj_dict_t {
    sk_obj_base_t base;
    // Embedded by value: the dict and its map have the same lifetime, and a pointer to the map
    // points into the dict.
    sk_map_t map;
};

struct sk_obj_set_t {
    sk_obj_base_t base;
    sk_set_t set;
};

// The record form of a string, and also the layout of bytes. A str may instead be a qstr word,
// which has no record, so code taking a str must test for that before it reads these fields.
struct sk_obj_str_t {
    sk_obj_base_t base;
    size_t hash;
    size_t len;
    // A pointer to the text, which is held outside this record. The length is stored separately,
    // so the text may contain NUL bytes.
    const uint8_t *data;
};

struct sk_obj_module_t {
    sk_obj_base_t base;
    // Not const, because modules made at run time use the same struct. Constant modules cast their
    // read-only dict to fit.
    sk_obj_dict_t *globals;
};

struct sk_obj_cell_t {
    sk_obj_base_t base;
    sk_obj_t obj;
};

struct sk_obj_complex_t {
    sk_obj_base_t base;
    sk_float_t real;
    sk_float_t imag;
};

struct sk_obj_range_t {
    sk_obj_base_t base;
    sk_int_t start;
    sk_int_t stop;
    sk_int_t step;
};

struct sk_obj_slice_t {
    sk_obj_base_t base;
    // The bounds are kept as objects, just as they were given. They become numbers only when
    // applied to a length, which yields an sk_bound_slice_t.
    sk_obj_t start;
    sk_obj_t stop;
    sk_obj_t step;
};
// Slice bounds as machine integers, worked out for one particular sequence length and therefore
// not reusable for another.
struct sk_bound_slice_t {
    sk_int_t start;
    sk_int_t stop;
    sk_int_t step;
};

// Singletons Ellipsis and NotImplemented.
struct sk_obj_singleton_t {
    sk_obj_base_t base;
    qstr_short_t name;
};

struct sk_obj_exception_t {
    sk_obj_base_t base;
    struct sk_obj_tuple_t *args;
    struct sk_obj_traceback_t *traceback;
    struct sk_obj_exception_t *cause;
    struct sk_obj_exception_t *context;
    bool suppress_context;
    bool marked;
};

struct sk_obj_traceback_t {
    sk_obj_base_t base;
    // Both counts are 16 bits wide, which limits a traceback to 65535 words.
    uint16_t alloc;
    uint16_t len;
    size_t *data;
};

struct sk_obj_instance_t {
    sk_obj_base_t base;
    sk_map_t members;
    // A flexible array, so the size of an instance depends on how many entries its creator
    // allocated. It is not sizeof(sk_obj_instance_t) alone.
    sk_obj_t subobj[];
};

// One layout for both decorators; the type word tells a staticmethod from a classmethod.
struct sk_obj_static_class_method_t {
    sk_obj_base_t base;
    sk_obj_t fun;
};

struct sk_obj_property_t {
    sk_obj_base_t base;
    // Entries that are missing hold None, as in the property macros below, not a null word.
    sk_obj_t proxy[3];  // getter, setter, deleter
};

// Native functions.
typedef sk_obj_t (*sk_fun_0_t)(void);
typedef sk_obj_t (*sk_fun_2_t)(sk_obj_t, sk_obj_t);
typedef sk_obj_t (*sk_fun_3_t)(sk_obj_t, sk_obj_t, sk_obj_t);
typedef sk_obj_t (*sk_fun_var_t)(size_t n, const sk_obj_t *);
typedef sk_obj_t (*sk_fun_kw_t)(size_t n, const sk_obj_t *, sk_map_t *);

// A native function with a fixed number of arguments. The count is not stored: the type,
// sk_type_fun_builtin_0 to _3, says which union member is valid, and calling through another one
// would use the wrong signature.
struct sk_obj_fun_builtin_fixed_t {
    sk_obj_base_t base;
    union {
        sk_fun_0_t _0;
        sk_fun_1_t _1;
        sk_fun_2_t _2;
        sk_fun_3_t _3;
    } fun;
};

struct sk_obj_fun_builtin_var_t {
    sk_obj_base_t base;
    // Bit 0 says which union member is valid: kw when set, var when clear. The maximum takes the
    // 16 bits above it and the minimum the rest.
    uint32_t sig;  // min_args << 17 | max_args << 1 | takes_kw
    union {
        sk_fun_var_t var;
        sk_fun_kw_t kw;
    } fun;
};

// The largest value the maximum field can hold, used by the macros below to mean no upper limit.
#define SK_OBJ_FUN_ARGS_MAX (0xffff)
// For 1 to 3 arguments without keywords this gives 1 << 17 | 3 << 1 = 0x20006. Arguments are not
// checked, and a maximum above 0xffff would spill into the minimum.
#define SK_OBJ_FUN_MAKE_SIG(n_args_min, n_args_max, takes_kw) \
    ((uint32_t)((((uint32_t)(n_args_min)) << 17) | (((uint32_t)(n_args_max)) << 1) | ((takes_kw) ? 1 : 0)))

extern const sk_obj_type_t sk_type_fun_builtin_0;
extern const sk_obj_type_t sk_type_fun_builtin_1;
extern const sk_obj_type_t sk_type_fun_builtin_2;
extern const sk_obj_type_t sk_type_fun_builtin_3;
extern const sk_obj_type_t sk_type_fun_builtin_var;

// Declaring native function objects (constant records).
#define SK_DEFINE_CONST_FUN_OBJ_0(obj_name, fun_name) \
    const sk_obj_fun_builtin_fixed_t obj_name = {{&sk_type_fun_builtin_0}, {._0 = fun_name}}
// The type and the union member are set together. This keeps the argument count implied by the
// type in step with the function's signature.
#define SK_DEFINE_CONST_FUN_OBJ_1(obj_name, fun_name) \
    const sk_obj_fun_builtin_fixed_t obj_name = {{&sk_type_fun_builtin_1}, {._1 = fun_name}}
#define SK_DEFINE_CONST_FUN_OBJ_2(obj_name, fun_name) \
    const sk_obj_fun_builtin_fixed_t obj_name = {{&sk_type_fun_builtin_2}, {._2 = fun_name}}
#define SK_DEFINE_CONST_FUN_OBJ_3(obj_name, fun_name) \
    const sk_obj_fun_builtin_fixed_t obj_name = {{&sk_type_fun_builtin_3}, {._3 = fun_name}}
#define SK_DEFINE_CONST_FUN_OBJ_VAR(obj_name, n_args_min, fun_name) \
    const sk_obj_fun_builtin_var_t obj_name = \
        {{&sk_type_fun_builtin_var}, SK_OBJ_FUN_MAKE_SIG(n_args_min, SK_OBJ_FUN_ARGS_MAX, false), {.var = fun_name}}
#define SK_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(obj_name, n_args_min, n_args_max, fun_name) \
    const sk_obj_fun_builtin_var_t obj_name = \
        {{&sk_type_fun_builtin_var}, SK_OBJ_FUN_MAKE_SIG(n_args_min, n_args_max, false), {.var = fun_name}}
// fun_name must take the extra map parameter, because the keyword bit in the signature makes the
// kw member the valid one.
#define SK_DEFINE_CONST_FUN_OBJ_KW(obj_name, n_args_min, fun_name) \
    const sk_obj_fun_builtin_var_t obj_name = \
        {{&sk_type_fun_builtin_var}, SK_OBJ_FUN_MAKE_SIG(n_args_min, SK_OBJ_FUN_ARGS_MAX, true), {.kw = fun_name}}
#define SK_DECLARE_CONST_FUN_OBJ_0(n) extern const sk_obj_fun_builtin_fixed_t n
#define SK_DECLARE_CONST_FUN_OBJ_1(n) extern const sk_obj_fun_builtin_fixed_t n
#define SK_DECLARE_CONST_FUN_OBJ_2(n) extern const sk_obj_fun_builtin_fixed_t n
#define SK_DECLARE_CONST_FUN_OBJ_3(n) extern const sk_obj_fun_builtin_fixed_t n
#define SK_DECLARE_CONST_FUN_OBJ_VAR(n) extern const sk_obj_fun_builtin_var_t n
#define SK_DECLARE_CONST_FUN_OBJ_KW(n) extern const sk_obj_fun_builtin_var_t n

// staticmethod / classmethod / property as constants.
extern const sk_obj_type_t sk_type_staticmethod;
extern const sk_obj_type_t sk_type_classmethod;
extern const sk_obj_type_t sk_type_property;
#define SK_DEFINE_CONST_STATICMETHOD_OBJ(obj_name, fun_name) \
    const sk_obj_static_class_method_t obj_name = {{&sk_type_staticmethod}, fun_name}
#define SK_DEFINE_CONST_CLASSMETHOD_OBJ(obj_name, fun_name) \
    const sk_obj_static_class_method_t obj_name = {{&sk_type_classmethod}, fun_name}
// A read-only property: the setter and deleter are None. getter has to be an object word, not a
// bare C++ function.
#define SK_PROPERTY_GETTER(obj_name, getter) \
    const sk_obj_property_t obj_name = {{&sk_type_property}, {getter, SK_ROM_NONE, SK_ROM_NONE}}
#define SK_PROPERTY_GETSET(obj_name, getter, setter) \
    const sk_obj_property_t obj_name = {{&sk_type_property}, {getter, setter, SK_ROM_NONE}}

// Constant dicts and modules.
extern const sk_obj_type_t sk_type_dict;
extern const sk_obj_type_t sk_type_module;
// The values follow the field order of sk_map_t: qstr keys, fixed, ordered, no_index, not indexed,
// then used and alloc, both equal to the table size. The first flag promises that the table's keys
// are qstrs. The cast drops const, so the fixed flag is what marks the table as one not to be
// written.
#define SK_DEFINE_CONST_MAP(map_name, table_name) \
    const sk_map_t map_name = {1, 1, 1, 1, 0, SK_ARRAY_SIZE(table_name), SK_ARRAY_SIZE(table_name), (sk_map_elem_t *)(table_name)}
#define SK_DEFINE_CONST_DICT(dict_name, table_name) \
    const sk_obj_dict_t dict_name = {{&sk_type_dict}, {1, 1, 1, 1, 0, SK_ARRAY_SIZE(table_name), SK_ARRAY_SIZE(table_name), \
                                                       (sk_map_elem_t *)(table_name)}}
// (The extern declaration gives the constant external linkage, which the
// generated module table needs.)
#define SK_DEFINE_MODULE(mod_name, globals_name) \
    extern const sk_obj_module_t mod_name; \
    const sk_obj_module_t mod_name = {{&sk_type_module}, (sk_obj_dict_t *)&(globals_name)}
// A built-in module enters the module tables with one line in its own source file (the
// build collects these lines; the module object must have external linkage).
#define SK_REGISTER_MODULE(name_qstr, mod_obj) static_assert(sizeof(mod_obj) > 0, "")
// Expands to nothing but a compile-time check that the object's type is complete. The name
// argument is not used by the expansion.
#define SK_REGISTER_EXTENSIBLE_MODULE(name_qstr, mod_obj) static_assert(sizeof(mod_obj) > 0, "")

// ---------------------------------------------------------------- stream protocol
struct sk_stream_p_t {
    // Must stay the first field and 16 bits wide: sk_proto_get reads it through a plain uint16_t
    // pointer before it knows which protocol the record is.
    uint16_t name;  // qstr, 0 for streams
    sk_uint_t (*read)(sk_obj_t obj, void *buf, sk_uint_t size, int *errcode);
    sk_uint_t (*write)(sk_obj_t obj, const void *buf, sk_uint_t size, int *errcode);
    sk_uint_t (*ioctl)(sk_obj_t obj, sk_uint_t request, uintptr_t arg, int *errcode);
    unsigned is_text : 1;
    unsigned pyserial_readinto_compatibility : 1;
    unsigned pyserial_read_compatibility : 1;
    unsigned pyserial_dont_return_none_compatibility : 1;
};
// The largest unsigned value, so it cannot be confused with a real byte count. A caller has to
// compare with it before using the result as a length, and errcode then says what went wrong.
#define SK_STREAM_ERROR ((sk_uint_t)-1)
enum : sk_uint_t {
    SK_STREAM_FLUSH = 1,
    SK_STREAM_SEEK = 2,
    SK_STREAM_CLOSE = 4,
    SK_STREAM_POLL = 3,
    SK_STREAM_GET_FILENO = 10,
};
struct sk_stream_seek_t {
    int32_t offset;  // the spec's signed offset; files here are 32-bit
    int whence;
};
const void *sk_proto_get(uint16_t name, sk_const_obj_t obj);
const void *sk_proto_get_or_throw(uint16_t name, sk_const_obj_t obj);

// ---------------------------------------------------------------- global interpreter state
enum sk_warnings_action_t {
    WARNINGS_DEFAULT,
    WARNINGS_ERROR,
    WARNINGS_IGNORE,
    WARNINGS_ALWAYS,
    WARNINGS_MODULE,
    WARNINGS_ONCE,
};

struct nlr_buf_t;
struct nlr_jump_callback_node_t;
struct sk_vfs_mount_t;

struct sk_state_thread_t {
    char *stack_top;
    size_t stack_limit;
    uint8_t *pystack_start;
    uint8_t *pystack_end;
    // Pushing a protecting point saves this pointer and a jump puts it back, which releases the
    // frames and argument arrays of the abandoned calls in one step.
    uint8_t *pystack_cur;
    uint16_t gc_lock_depth;
    // ---- root pointers start here
    sk_obj_dict_t *dict_locals;
    sk_obj_dict_t *dict_globals;
    // Head of a list of buffers that live in the native frames that pushed them. A function must
    // pop its buffer before it returns normally, or the list would point into a dead frame. A jump
    // unlinks the buffer itself.
    nlr_buf_t *nlr_top;
    // Also a list through native frames. A jump runs the callbacks whose nodes lie below the
    // target buffer and leaves the older ones linked.
    nlr_jump_callback_node_t *nlr_jump_callback_top;
    // volatile forces a fresh read at each access, so a loop that polls this word cannot work with
    // a stale copy.
    volatile sk_obj_t sk_pending_exception;
    sk_obj_t stop_iteration_arg;
    sk_obj_t warnings_action;  // a small int holding sk_warnings_action_t
};

struct sk_state_vm_t {
    const qstr_pool_t *last_pool;
    void *m_tracked_head;
    sk_obj_traceback_t *sk_emergency_traceback_obj;
    sk_obj_exception_t *sk_emergency_exception_obj;
    // This exception and the next are embedded in the state instead of being allocated, so their
    // storage exists without taking anything from the heap.
    sk_obj_exception_t sk_kbd_exception;
    sk_obj_exception_t sk_reload_exception;
    sk_obj_dict_t sk_loaded_modules_dict;
    sk_obj_dict_t dict_main;
    sk_obj_dict_t *sk_module_builtins_override_dict;
    sk_obj_t cwd_path;
    const char *readline_hist[SK_READLINE_HIST_SIZE];
    sk_obj_list_t sk_sys_argv_obj;
    sk_obj_t sys_mutable[1];
    sk_vfs_mount_t *vfs_cur;
    sk_vfs_mount_t *vfs_mount_table;
    // ---- root pointers end here
    char *qstr_last_chunk;
    // This field and those after it lie outside the marked range of root pointers. A field that
    // refers to a heap object belongs before the end marker, or the object would not be found
    // through it.
    size_t qstr_last_alloc;
    size_t qstr_last_used;
    uint8_t sk_optimise_value;
};

#include "py/gc.h"
struct sk_state_mem_block_t {
    // Held by value, so the first heap area needs no allocation of its own.
    sk_state_mem_area_t area;
    bool gc_stack_overflow;
    size_t gc_block_stack[SK_GC_MARK_STACK_SIZE];
    sk_state_mem_area_t *gc_area_stack[SK_GC_MARK_STACK_SIZE];
    uint16_t gc_auto_collect_enabled;
    sk_state_mem_area_t *gc_last_free_area;
};

struct sk_state_ctx_t {
    // The range of root pointers opens inside this member and closes inside vm, so the two must
    // stay next to each other in this order. A member placed between them would become part of the
    // range.
    sk_state_thread_t thread;
    sk_state_vm_t vm;
    sk_state_mem_block_t mem;
};
extern sk_state_ctx_t sk_state_ctx;
// Goes through the single global context, so the expression can be assigned to and its address can
// be taken.
#define SK_STATE_THREAD(x) (sk_state_ctx.thread.x)
#define SK_STATE_VM(x) (sk_state_ctx.vm.x)
#define SK_STATE_MEM(x) (sk_state_ctx.mem.x)

// ---------------------------------------------------------------- built-in types
extern const sk_obj_type_t sk_type_object;
extern const sk_obj_type_t sk_type_NoneType;
extern const sk_obj_type_t sk_type_bool;
extern const sk_obj_type_t sk_type_int;
extern const sk_obj_type_t sk_type_str;
extern const sk_obj_type_t sk_type_bytes;
extern const sk_obj_type_t sk_type_bytearray;
extern const sk_obj_type_t sk_type_memoryview;
extern const sk_obj_type_t sk_type_float;
extern const sk_obj_type_t sk_type_complex;
extern const sk_obj_type_t sk_type_tuple;
extern const sk_obj_type_t sk_type_list;
extern const sk_obj_type_t sk_type_map;  // map() iterator
extern const sk_obj_type_t sk_type_enumerate;
extern const sk_obj_type_t sk_type_filter;
extern const sk_obj_type_t sk_type_deque;
extern const sk_obj_type_t sk_type_dict_view;
extern const sk_obj_type_t sk_type_ordereddict;
extern const sk_obj_type_t sk_type_range;
extern const sk_obj_type_t sk_type_set;
extern const sk_obj_type_t sk_type_frozenset;
extern const sk_obj_type_t sk_type_slice;
extern const sk_obj_type_t sk_type_zip;
extern const sk_obj_type_t sk_type_array;
extern const sk_obj_type_t sk_type_super;
extern const sk_obj_type_t sk_type_gen_wrap;
extern const sk_obj_type_t sk_type_coro_wrap;
extern const sk_obj_type_t sk_type_gen_instance;
extern const sk_obj_type_t sk_type_coro_instance;
extern const sk_obj_type_t sk_type_fun_bc;
extern const sk_obj_type_t sk_type_closure;
extern const sk_obj_type_t sk_type_cell;
extern const sk_obj_type_t sk_type_bound_meth;
extern const sk_obj_type_t sk_type_checked_fun;
extern const sk_obj_type_t sk_type_polymorph_iter;
extern const sk_obj_type_t sk_type_polymorph_iter_with_finaliser;
extern const sk_obj_type_t sk_type_it;  // the __getitem__ iterator
extern const sk_obj_type_t sk_type_singleton;
extern const sk_obj_type_t sk_type_traceback;
extern const sk_obj_type_t sk_type_stringio;
extern const sk_obj_type_t sk_type_bytesio;
extern const sk_obj_type_t sk_type_reversed;

// Exceptions.
extern const sk_obj_type_t sk_type_BaseException;
extern const sk_obj_type_t sk_type_ArithmeticError;
extern const sk_obj_type_t sk_type_AssertionError;
extern const sk_obj_type_t sk_type_AttributeError;
extern const sk_obj_type_t sk_type_BrokenPipeError;
extern const sk_obj_type_t sk_type_ConnectionError;
extern const sk_obj_type_t sk_type_EOFError;
extern const sk_obj_type_t sk_type_Exception;
extern const sk_obj_type_t sk_type_FutureWarning;
extern const sk_obj_type_t sk_type_GeneratorExit;
extern const sk_obj_type_t sk_type_ImportError;
extern const sk_obj_type_t sk_type_IndentationError;
extern const sk_obj_type_t sk_type_IndexError;
extern const sk_obj_type_t sk_type_KeyboardInterrupt;
extern const sk_obj_type_t sk_type_ReloadException;
extern const sk_obj_type_t sk_type_KeyError;
extern const sk_obj_type_t sk_type_LookupError;
extern const sk_obj_type_t sk_type_MemoryError;
extern const sk_obj_type_t sk_type_NameError;
extern const sk_obj_type_t sk_type_NotImplementedError;
extern const sk_obj_type_t sk_type_OSError;
extern const sk_obj_type_t sk_type_OverflowError;
extern const sk_obj_type_t sk_type_RuntimeError;
extern const sk_obj_type_t sk_type_StopAsyncIteration;
extern const sk_obj_type_t sk_type_StopIteration;
extern const sk_obj_type_t sk_type_SyntaxError;
extern const sk_obj_type_t sk_type_SystemExit;
extern const sk_obj_type_t sk_type_TimeoutError;
extern const sk_obj_type_t sk_type_TypeError;
extern const sk_obj_type_t sk_type_UnicodeError;
extern const sk_obj_type_t sk_type_ValueError;
extern const sk_obj_type_t sk_type_Warning;
extern const sk_obj_type_t sk_type_ZeroDivisionError;

// Constant objects.
extern const sk_obj_singleton_t sk_const_ellipsis_obj;
extern const sk_obj_singleton_t sk_const_notimplemented_obj;
extern const sk_obj_tuple_t sk_const_empty_tuple_obj;
extern const sk_obj_str_t sk_const_empty_bytes_obj;
extern const sk_obj_traceback_t sk_const_empty_traceback_obj;
extern const sk_obj_dict_t sk_const_empty_dict_obj;
extern const sk_obj_exception_t sk_const_GeneratorExit_obj;
extern const sk_obj_module_t sk_module_builtins;
extern const sk_obj_module_t sk_module_sys;
extern const sk_obj_module_t sk_module_gc;
#define sk_const_empty_tuple (SK_OBJ_FROM_PTR(&sk_const_empty_tuple_obj))
#define sk_const_empty_bytes (SK_OBJ_FROM_PTR(&sk_const_empty_bytes_obj))
#define SK_CONST_ELLIPSIS (SK_OBJ_FROM_PTR(&sk_const_ellipsis_obj))
#define SK_CONST_NOTIMPLEMENTED (SK_OBJ_FROM_PTR(&sk_const_notimplemented_obj))

// ---------------------------------------------------------------- generic helpers
const sk_obj_type_t *sk_obj_get_type(sk_const_obj_t o_in);
const char *sk_obj_get_type_str(sk_const_obj_t o_in);
bool sk_obj_is_subclass_fast(sk_const_obj_t object, sk_const_obj_t classinfo);  // arguments are types
sk_obj_t sk_obj_id(sk_obj_t o_in);
bool sk_obj_is_callable(sk_obj_t o_in);
sk_obj_t sk_identity(sk_obj_t self);
SK_DECLARE_CONST_FUN_OBJ_1(sk_identity_obj);

// Matches the exact type and not subclasses. Ints and strings that live in the word have no record
// and fail the test, so the macros below are needed to recognise those types in both forms.
static inline bool sk_obj_is_type(sk_const_obj_t o, const sk_obj_type_t *t) {
    return sk_word_is_ptr(o) && o != nullptr && ((const sk_obj_base_t *)o)->type == t;
}
#define sk_obj_is_bool(o) ((o) == sk_const_false || (o) == sk_const_true)
// Does not cover bools, which are immediates; code that accepts them has to test for them
// separately.
#define sk_obj_is_int(o) (sk_word_is_small_int(o) || sk_obj_is_type(o, &sk_type_int))
#define sk_obj_is_str(o) (sk_word_is_qstr(o) || sk_obj_is_type(o, &sk_type_str))
// Recognises str and bytes by the binary_op function they share, not by listing types, so another
// type built on the same function counts as well.
#define sk_obj_is_str_or_bytes(o) \
    (sk_word_is_qstr(o) || (sk_word_is_ptr(o) && o != nullptr && \
                            SK_OBJ_TYPE_GET_SLOT_OR_NULL(((sk_obj_base_t *)(o))->type, binary_op) == sk_obj_str_binary_op))
// Identifies the dict family by its constructor. Unlike sk_obj_is_type it has no null test, so o
// must not be SK_NO_OBJ.
#define sk_obj_is_dict_or_ordereddict(o) (sk_word_is_ptr(o) && ((sk_obj_base_t *)(o))->type->slot_index_make_new && \
                                          SK_OBJ_TYPE_GET_SLOT_OR_NULL(((sk_obj_base_t *)(o))->type, make_new) == sk_obj_dict_make_new)
#define sk_obj_is_fun(o) (sk_word_is_ptr(o) && (((sk_obj_base_t *)(o))->type->flags & SK_TYPE_FLAG_SELF_BINDING))

void sk_obj_print_helper(const sk_print_t *print, sk_obj_t o_in, sk_print_kind_t kind);
void sk_obj_print(sk_obj_t o, sk_print_kind_t kind);
void sk_obj_print_exception(const sk_print_t *print, sk_obj_t exc);
void sk_obj_print_exception_with_limit(const sk_print_t *print, sk_obj_t exc, sk_int_t limit);

bool sk_obj_is_true(sk_obj_t arg);
bool sk_obj_equal(sk_obj_t o1, sk_obj_t o2);
sk_obj_t sk_obj_equal_not_equal(sk_binary_op_t op, sk_obj_t o1, sk_obj_t o2);

sk_int_t sk_obj_get_int(sk_const_obj_t arg);
sk_int_t sk_obj_get_int_truncated(sk_const_obj_t arg);
bool sk_obj_get_int_maybe(sk_const_obj_t arg, sk_int_t *value);
sk_float_t sk_obj_get_float(sk_obj_t self_in);
bool sk_obj_get_float_maybe(sk_obj_t arg, sk_float_t *value);
void sk_obj_get_complex(sk_obj_t self_in, sk_float_t *real, sk_float_t *imag);
bool sk_obj_get_complex_maybe(sk_obj_t self_in, sk_float_t *real, sk_float_t *imag);
void sk_obj_get_array(sk_obj_t o, size_t *len, sk_obj_t **items);
void sk_obj_get_array_fixed_n(sk_obj_t o, size_t len, sk_obj_t **items);
size_t sk_get_index(const sk_obj_type_t *type, size_t len, sk_obj_t index, bool is_slice);
sk_obj_t sk_obj_len(sk_obj_t o_in);
sk_obj_t sk_obj_len_maybe(sk_obj_t o_in);
sk_obj_t sk_obj_subscr(sk_obj_t base, sk_obj_t index, sk_obj_t val);
bool sk_get_buffer(sk_obj_t obj, sk_buffer_info_t *bufinfo, unsigned flags);
void sk_get_buffer_raise(sk_obj_t obj, sk_buffer_info_t *bufinfo, unsigned flags);
sk_obj_t sk_obj_generic_subscript_getiter(sk_obj_t obj, sk_obj_iter_buf_t *iter_buf);
sk_fun_1_t type_get_iternext(const sk_obj_type_t *type);

// Object allocation (collected heap).
void *sk_obj_malloc_helper(size_t num_bytes, const sk_obj_type_t *type);
void *sk_obj_malloc_with_finaliser_helper(size_t num_bytes, const sk_obj_type_t *type);
#define sk_obj_malloc(struct_type, obj_type) ((struct_type *)sk_obj_malloc_helper(sizeof(struct_type), obj_type))
// Sizes a record that ends in a flexible array: the offset of the array plus room for var_num
// elements. Plain sk_obj_malloc would leave no space for them.
#define sk_obj_malloc_var(struct_type, var_field, var_type, var_num, obj_type) \
    ((struct_type *)sk_obj_malloc_helper(offsetof(struct_type, var_field) + sizeof(var_type) * (var_num), obj_type))
#define sk_obj_malloc_with_finaliser(struct_type, obj_type) \
    ((struct_type *)sk_obj_malloc_with_finaliser_helper(sizeof(struct_type), obj_type))

// ---- None / bool
// ---- int (py/objint.cpp, py/mpz.cpp)
sk_obj_t sk_obj_new_int(sk_int_t value);
sk_obj_t sk_obj_new_int_from_uint(sk_uint_t value);
sk_obj_t sk_obj_new_int_from_ll(long long val);
sk_obj_t sk_obj_new_int_from_ull(unsigned long long val);
sk_obj_t sk_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned int base);
sk_obj_t sk_obj_new_int_from_float(sk_float_t val);
sk_int_t sk_obj_int_get_truncated(sk_const_obj_t self_in);
sk_int_t sk_obj_int_get_checked(sk_const_obj_t self_in);
sk_uint_t sk_obj_int_get_uint_checked(sk_const_obj_t self_in);
sk_float_t sk_obj_int_as_float_impl(sk_obj_t self_in);
int sk_obj_int_sign(sk_obj_t self_in);
sk_obj_t sk_obj_int_binary_op(sk_binary_op_t op, sk_obj_t lhs_in, sk_obj_t rhs_in);
sk_obj_t sk_obj_int_binary_op_extra_cases(sk_binary_op_t op, sk_obj_t lhs_in, sk_obj_t rhs_in);
sk_obj_t sk_obj_int_unary_op(sk_unary_op_t op, sk_obj_t o_in);
char *sk_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, sk_const_obj_t self_in, int base,
                           const char *prefix, char base_char, char comma);
void sk_obj_int_to_bytes_impl(sk_obj_t self_in, bool big_endian, size_t len, uint8_t *buf);
sk_obj_t sk_obj_int_from_bytes_impl(bool big_endian, size_t len, const uint8_t *buf);
int sk_obj_int_cmp_small(sk_obj_t self_in, sk_int_t rhs);  // <0, 0, >0 (rhs any machine int)
sk_obj_t sk_obj_int_pow3(sk_obj_t base, sk_obj_t exponent, sk_obj_t modulus);
sk_obj_t sk_obj_int_make_new(const sk_obj_type_t *type_in, size_t n_args, size_t n_kw, const sk_obj_t *args);

// ---- float / complex (py/objfloat.cpp, py/objcomplex.cpp, py/formatfloat.cpp)
sk_obj_t sk_obj_float_binary_op(sk_binary_op_t op, sk_float_t lhs_val, sk_obj_t rhs);
sk_obj_t sk_obj_new_complex(sk_float_t real, sk_float_t imag);
sk_obj_t sk_obj_complex_binary_op(sk_binary_op_t op, sk_float_t lhs_real, sk_float_t lhs_imag, sk_obj_t rhs_in);
void sk_obj_float_divmod(sk_float_t *x, sk_float_t *y);

// ---- str / bytes (py/objstr.cpp)
sk_obj_t sk_obj_new_str(const char *data, size_t len);  // data must be valid UTF-8
sk_obj_t sk_obj_new_str_via_qstr(const char *data, size_t len);
sk_obj_t sk_obj_new_str_from_vstr(vstr_t *vstr);
sk_obj_t sk_obj_new_str_from_utf8_vstr(vstr_t *vstr);
sk_obj_t sk_obj_new_bytes_from_vstr(vstr_t *vstr);
sk_obj_t sk_obj_new_bytes(const uint8_t *data, size_t len);
sk_obj_t sk_obj_new_bytearray(size_t n, const void *items);
sk_obj_t sk_obj_new_bytearray_by_ref(size_t n, void *items);
sk_obj_t sk_obj_new_str_copy(const sk_obj_type_t *type, const uint8_t *data, size_t len);
sk_obj_t sk_obj_new_str_of_type(const sk_obj_type_t *type, const uint8_t *data, size_t len);
bool sk_obj_str_equal(sk_obj_t s1, sk_obj_t s2);
size_t sk_obj_str_get_hash(sk_obj_t self_in);
size_t sk_obj_str_get_len(sk_obj_t self_in);
qstr sk_obj_str_get_qstr(sk_obj_t self_in);
const char *sk_obj_str_get_str(sk_obj_t self_in);  // NUL-terminated
const char *sk_obj_str_get_data(sk_obj_t self_in, size_t *len);
sk_obj_t sk_obj_str_intern(sk_obj_t str);
sk_obj_t sk_obj_str_intern_checked(sk_obj_t obj);
void sk_str_print_quoted(const sk_print_t *print, const uint8_t *str_data, size_t str_len, bool is_bytes);
void sk_str_print_json(const sk_print_t *print, const uint8_t *str_data, size_t str_len);
sk_obj_t sk_obj_str_binary_op(sk_binary_op_t op, sk_obj_t lhs_in, sk_obj_t rhs_in);
sk_obj_t sk_obj_str_make_new(const sk_obj_type_t *type_in, size_t n_args, size_t n_kw, const sk_obj_t *args);
sk_obj_t sk_obj_str_format(size_t n_args, const sk_obj_t *args, sk_map_t *kwargs);
SK_NORETURN void sk_raise_implicit_str_conversion(sk_obj_t self_in);
// Helpers to get string data whatever the word form.
#define GET_STR_DATA_LEN(str_obj_in, str_data, str_len) \
    const uint8_t *str_data; \
    size_t str_len; \
    if (sk_word_is_qstr(str_obj_in)) { \
        str_data = qstr_data(SK_OBJ_QSTR_VALUE(str_obj_in), &str_len); \
    } else { \
        str_len = ((const sk_obj_str_t *)SK_OBJ_TO_PTR(str_obj_in))->len; \
        str_data = ((const sk_obj_str_t *)SK_OBJ_TO_PTR(str_obj_in))->data; \
    }
// Declares str_len in the surrounding scope and then fills it with an if and else, so it cannot
// stand as the single statement of an if. The argument is evaluated more than once and must
// already be known to be a str or bytes, since no type is checked.
#define GET_STR_LEN(str_obj_in, str_len) \
    size_t str_len; \
    if (sk_word_is_qstr(str_obj_in)) { \
        str_len = qstr_len(SK_OBJ_QSTR_VALUE(str_obj_in)); \
    } else { \
        str_len = ((const sk_obj_str_t *)SK_OBJ_TO_PTR(str_obj_in))->len; \
    }

// ---- tuple / list (py/objtuple.cpp, py/objlist.cpp)
sk_obj_t sk_obj_new_tuple(size_t n, const sk_obj_t *items);
void sk_obj_tuple_get(sk_obj_t self_in, size_t *len, sk_obj_t **items);
void sk_obj_tuple_del(sk_obj_t self_in);
sk_int_t sk_obj_tuple_hash(sk_obj_t self_in);
sk_obj_t sk_obj_tuple_getiter(sk_obj_t o_in, sk_obj_iter_buf_t *iter_buf);
sk_obj_t sk_obj_tuple_make_new(const sk_obj_type_t *type_in, size_t n_args, size_t n_kw, const sk_obj_t *args);
sk_obj_t sk_obj_tuple_unary_op(sk_unary_op_t op, sk_obj_t self_in);
sk_obj_t sk_obj_tuple_binary_op(sk_binary_op_t op, sk_obj_t lhs, sk_obj_t rhs);
sk_obj_t sk_obj_tuple_subscr(sk_obj_t base, sk_obj_t index, sk_obj_t value);
void sk_obj_tuple_print(const sk_print_t *print, sk_obj_t o_in, sk_print_kind_t kind);

sk_obj_t sk_obj_new_list(size_t n, const sk_obj_t *items);
sk_obj_t sk_obj_list_append(sk_obj_t self_in, sk_obj_t arg);
sk_obj_t sk_obj_list_remove(sk_obj_t self_in, sk_obj_t value);
void sk_obj_list_get(sk_obj_t self_in, size_t *len, sk_obj_t **items);
void sk_obj_list_set_len(sk_obj_t self_in, size_t len);
void sk_obj_list_store(sk_obj_t self_in, sk_obj_t index, sk_obj_t value);
sk_obj_t sk_obj_list_sort(size_t n_args, const sk_obj_t *args, sk_map_t *kwargs);

// ---- dict (py/objdict.cpp)
sk_obj_t sk_obj_new_dict(size_t n_args);
size_t sk_obj_dict_len(sk_obj_t self_in);
sk_obj_t sk_obj_dict_get(sk_obj_t self_in, sk_obj_t index);
sk_obj_t sk_obj_dict_store(sk_obj_t self_in, sk_obj_t key, sk_obj_t value);
sk_obj_t sk_obj_dict_delete(sk_obj_t self_in, sk_obj_t key);
sk_obj_t sk_obj_dict_copy(sk_obj_t self_in);
sk_obj_t sk_obj_dict_make_new(const sk_obj_type_t *type, size_t n_args, size_t n_kw, const sk_obj_t *args);
// Returns the address of the map inside the dict, so changes made through it change the dict. The
// argument's type is not checked.
static inline sk_map_t *sk_obj_dict_get_map(sk_obj_t dict) { return &((sk_obj_dict_t *)SK_OBJ_TO_PTR(dict))->map; }

// ---- set (py/objset.cpp)
sk_obj_t sk_obj_new_set(size_t n_args, sk_obj_t *items);
void sk_obj_set_store(sk_obj_t self_in, sk_obj_t item);

// ---- slice / range (py/objslice.cpp, py/objrange.cpp)
sk_obj_t sk_obj_new_slice(sk_obj_t start, sk_obj_t stop, sk_obj_t step);
void sk_obj_slice_indices(sk_obj_t self_in, sk_int_t length, sk_bound_slice_t *result);
bool sk_seq_get_fast_slice_indexes(sk_uint_t len, sk_obj_t slice, sk_bound_slice_t *indexes);
extern const sk_obj_type_t sk_type_range_it;

// ---- functions (py/objfun.cpp)
sk_obj_t sk_obj_new_closure(sk_obj_t fun, size_t n_closed, const sk_obj_t *closed);
sk_obj_t sk_obj_new_cell(sk_obj_t obj);
sk_obj_t sk_obj_cell_get(sk_obj_t self_in);
void sk_obj_cell_set(sk_obj_t self_in, sk_obj_t obj);
sk_obj_t sk_obj_new_bound_meth(sk_obj_t meth, sk_obj_t self);
sk_obj_t sk_obj_new_checked_fun(const sk_obj_type_t *type, sk_obj_t fun);
qstr sk_obj_fun_get_name(sk_const_obj_t fun);
sk_obj_t sk_obj_new_getitem_iter(sk_obj_t *args, sk_obj_iter_buf_t *iter_buf);

// ---- module (py/objmodule.cpp)
sk_obj_t sk_obj_new_module(qstr module_name);
// The caller must know that the word is a module. The dict returned is the module's own, and for a
// constant module it lies in read-only data despite the non-const pointer.
static inline sk_obj_dict_t *sk_obj_module_get_globals(sk_obj_t module) {
    return ((sk_obj_module_t *)SK_OBJ_TO_PTR(module))->globals;
}
sk_obj_t sk_module_get_builtin(qstr module_name, bool extensible);
void sk_module_generic_attr(qstr attr, sk_obj_t *dest, const uint16_t *keys, sk_obj_t *values);
extern const sk_map_t sk_builtin_module_map;
extern const sk_map_t sk_builtin_extensible_module_map;

// ---- exceptions (py/objexcept.cpp)
typedef const uint8_t *sk_rom_error_text_t;  // a compressed message (py/compressed.h)
bool sk_obj_is_exception_type(sk_obj_t self_in);
bool sk_obj_is_exception_instance(sk_obj_t self_in);
bool sk_obj_exception_match(sk_obj_t exc, sk_const_obj_t exc_type);
sk_obj_t sk_obj_new_exception(const sk_obj_type_t *exc_type);
sk_obj_t sk_obj_new_exception_arg1(const sk_obj_type_t *exc_type, sk_obj_t arg);
sk_obj_t sk_obj_new_exception_args(const sk_obj_type_t *exc_type, size_t n_args, const sk_obj_t *args);
sk_obj_t sk_obj_new_exception_msg(const sk_obj_type_t *exc_type, sk_rom_error_text_t msg);
sk_obj_t sk_obj_new_exception_msg_varg(const sk_obj_type_t *exc_type, sk_rom_error_text_t fmt, ...);
sk_obj_t sk_obj_new_exception_msg_str(const sk_obj_type_t *exc_type, const char *msg);
sk_obj_t sk_obj_exception_get_value(sk_obj_t self_in);
sk_obj_t sk_obj_exception_make_new(const sk_obj_type_t *type_in, size_t n_args, size_t n_kw, const sk_obj_t *args);
void sk_obj_exception_print(const sk_print_t *print, sk_obj_t o_in, sk_print_kind_t kind);
void sk_obj_exception_attr(sk_obj_t self_in, qstr attr, sk_obj_t *dest);
void sk_obj_exception_clear_traceback(sk_obj_t self_in);
void sk_obj_exception_add_traceback(sk_obj_t self_in, qstr file, size_t line, qstr block);
void sk_obj_exception_get_traceback(sk_obj_t self_in, size_t *n, size_t **values);
sk_obj_exception_t *sk_obj_exception_get_native(sk_obj_t self_in);
void sk_init_emergency_exception_buf(void);

// ---- instances (py/objtype.cpp)
bool sk_obj_is_instance_type(const sk_obj_type_t *type);
sk_obj_t sk_obj_new_type(qstr name, sk_obj_t bases_tuple, sk_obj_t locals_dict);
sk_obj_t sk_obj_instance_make_new(const sk_obj_type_t *self_in, size_t n_args, size_t n_kw, const sk_obj_t *args);
sk_obj_t sk_obj_new_super(sk_obj_t type, sk_obj_t obj);
struct sk_obj_super_t {
    sk_obj_base_t base;
    sk_obj_t type;
    sk_obj_t obj;
};
const sk_obj_t *sk_obj_property_get(sk_obj_t self_in, size_t *n_proxy);
bool sk_obj_is_native_exception_instance(sk_obj_t self_in);
sk_obj_t sk_obj_cast_to_native_base(sk_obj_t self_in, sk_const_obj_t native_type);

// ---- iterators shared by many types
struct sk_obj_polymorph_iter_t {
    sk_obj_base_t base;
    // Has to stay directly after the header here and in the finaliser variant, because one
    // stepping function reads it through this layout for both.
    sk_fun_1_t iternext;
    sk_obj_t seq;
    // The next position, starting at 0. What it counts is up to the iternext function.
    size_t cur;
};
struct sk_obj_polymorph_iter_with_finaliser_t {
    sk_obj_base_t base;
    sk_fun_1_t iternext;
    // Takes the place that seq has in the plain iterator, so only iternext may be accessed through
    // either layout. Null means there is nothing to clean up.
    sk_fun_1_t finaliser;
    sk_obj_t state;
};
// sk_obj_new_polymorph_iter builds this struct inside a caller's buffer. With four words on each
// side it just fits, and one more field would write past the end, which this stops at compile
// time.
static_assert(sizeof(sk_obj_polymorph_iter_t) <= sizeof(sk_obj_iter_buf_t));
// An iterator over seq from position 0 that steps with iternext: built in iter_buf when
// the caller has one, on the heap otherwise.
sk_obj_t sk_obj_new_polymorph_iter(sk_obj_iter_buf_t *iter_buf, sk_fun_1_t iternext, sk_obj_t seq);

// ---- sequence helpers (py/sequence.cpp)
#define sk_seq_copy(dest, src, len, item_t) memcpy(dest, src, len * sizeof(item_t))
// The second copy starts at dest + len1, which counts in units of what dest points to, so dest
// must be a pointer to item_t. As memcpy is used, neither source may overlap the destination,
// which must have room for len1 + len2 items.
#define sk_seq_cat(dest, src1, len1, src2, len2, item_t) \
    (memcpy(dest, src1, (len1) * sizeof(item_t)), memcpy((dest) + (len1), src2, (len2) * sizeof(item_t)))
void sk_seq_multiply(const void *items, size_t item_sz, size_t len, size_t times, void *dest);
bool sk_seq_cmp_bytes(sk_uint_t op, const uint8_t *data1, size_t len1, const uint8_t *data2, size_t len2);
bool sk_seq_cmp_objs(sk_uint_t op, const sk_obj_t *items1, size_t len1, const sk_obj_t *items2, size_t len2);
sk_obj_t sk_seq_index_obj(const sk_obj_t *items, size_t len, size_t n_args, const sk_obj_t *args);
sk_obj_t sk_seq_count_obj(const sk_obj_t *items, size_t len, sk_obj_t value);
sk_obj_t sk_seq_extract_slice(const sk_obj_t *seq, sk_bound_slice_t *indexes);

// ---- memory/gc module helpers
void sk_obj_get_buffer_info_default(void);
