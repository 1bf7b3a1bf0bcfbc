// Byte readers: the one way source text and compiled-module files enter the
// interpreter. A reader hands out one byte at a time and knows how to release
// its source; the lexer and the module loader never see where bytes come from.
#pragma once

#include "py/obj.h"

#define SK_READER_EOF (-1)

struct sk_reader_t {
    void *data;                   // opaque, handed back to both functions
    int (*readbyte)(void *data);  // next byte 0..255, or SK_READER_EOF
    void (*close)(void *data);    // releases the source and the state
};

// Reader over a memory buffer. free_len is the size of the buffer to free on
// close; 0 or SK_READER_MEM_NOT_OWNED means the caller keeps the buffer.
#define SK_READER_MEM_NOT_OWNED ((size_t)-1)
struct sk_reader_mem_t {
    size_t free_len;
    const uint8_t *beg;
    const uint8_t *cur;
    const uint8_t *end;
};
void sk_reader_new_mem(sk_reader_t *reader, const uint8_t *buf, size_t len, size_t free_len);

// Reader over a source file, opened through the virtual file system; raises
// OSError when the file cannot be opened or read.
void sk_reader_new_file(sk_reader_t *reader, qstr filename);

#if TW_HOST_BUILD
// Host stand-in: a small buffered reader over a host file descriptor. With
// close_fd the descriptor is closed together with the reader.
void sk_reader_new_file_from_fd(sk_reader_t *reader, int fd, bool close_fd);
// Opens a host path for reading; raises OSError with the host's errno.
void sk_reader_new_file_from_path(sk_reader_t *reader, const char *path);
#endif
