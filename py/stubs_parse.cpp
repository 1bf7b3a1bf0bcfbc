// Weak placeholders for symbols of other areas that the lexer and parser need
// before those areas land. Real definitions always win at link time.
#include "py/reader.h"

// The virtual file system's source reader: until it exists, host paths.
__attribute__((weak)) void sk_reader_new_file(sk_reader_t *reader, qstr filename) {
    sk_reader_new_file_from_path(reader, qstr_str(filename));
}
