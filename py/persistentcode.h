// Compiled-module files (.sko): loading a stored module into a module context,
// and writing one from a compilation.
//
// The loader treats every file as untrusted: a header it does not accept, a
// count or index that points outside its tables, a jump or local number outside
// its function, a truncated file or invalid text all raise ValueError; nothing
// read from the file sizes an allocation before the bytes behind it were read.
#pragma once

#include "py/emitglue.h"
#include "py/print.h"
#include "py/reader.h"

// Header of the files this firmware reads and writes.
#define SK_PERSISTENT_CODE_FORMAT_LETTER 'T'
#define SK_PERSISTENT_CODE_FOREIGN_LETTER 'S'  // files of other builds: regenerate them
#define SK_PERSISTENT_CODE_VERSION 6
#define SK_PERSISTENT_CODE_SUB_VERSION 3
// The identifier sys.implementation._sko reports: version | (feature byte << 8).
#define SK_PERSISTENT_CODE_ID (SK_PERSISTENT_CODE_VERSION | (SK_PERSISTENT_CODE_SUB_VERSION << 8))

// Constant-object type bytes of the file format.
enum : uint8_t {
    SK_PERSISTENT_OBJ_NONE = 1,
    SK_PERSISTENT_OBJ_FALSE = 2,
    SK_PERSISTENT_OBJ_TRUE = 3,
    SK_PERSISTENT_OBJ_ELLIPSIS = 4,
    SK_PERSISTENT_OBJ_STR = 5,
    SK_PERSISTENT_OBJ_BYTES = 6,
    SK_PERSISTENT_OBJ_INT = 7,
    SK_PERSISTENT_OBJ_FLOAT = 8,
    SK_PERSISTENT_OBJ_COMPLEX = 9,
    SK_PERSISTENT_OBJ_TUPLE = 10,
};

// Loads a compiled module from any reader. cm->context must already point at a
// module context whose module object the caller made (its globals are kept);
// the loader fills its constant tables and sets cm->rc. The reader is closed on
// success and on every error.
void sk_raw_code_load(sk_reader_t *reader, sk_compiled_module_t *cm);

// Opens the file through the file system's reader and loads it as above.
void sk_raw_code_load_file(qstr filename, sk_compiled_module_t *cm);

// Loads from a buffer the caller keeps.
void sk_raw_code_load_mem(const uint8_t *buf, size_t len, sk_compiled_module_t *cm);

// Writes the compiled module cm (as the compiler made it) in the file format to
// print. Raises ValueError for a module the format cannot hold.
void sk_raw_code_save(const sk_compiled_module_t *cm, const sk_print_t *print);

#if TW_HOST_BUILD
// Writes cm to a host file; raises OSError with the host's errno.
void sk_raw_code_save_file(const sk_compiled_module_t *cm, const char *path);

// Compiles the host file at path as a module named `source`; raises OSError with the
// host's errno when it cannot be opened, SyntaxError and the like as a compilation does.
void sk_compile_host_file(const char *path, qstr source, sk_compiled_module_t *cm);
#endif
