// Byte readers over memory and, on the host, over a file descriptor.
#include "py/reader.h"
#include "py/runtime.h"

#if TW_HOST_BUILD
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// The cursor stops at end, so calls after the last byte keep returning SK_READER_EOF. Bytes are
// unsigned: 0xFF comes back as 255 and cannot be confused with -1.
int mem_readbyte(void *data) {
    sk_reader_mem_t *r = (sk_reader_mem_t *)data;
    if (r->cur < r->end) {
        return *r->cur++;
    }
    return SK_READER_EOF;
}

void mem_close(void *data) {
    sk_reader_mem_t *r = (sk_reader_mem_t *)data;
    // free_len carries both ownership and size. The reader's own state is freed below in either
    // case.
    if (r->free_len != 0 && r->free_len != SK_READER_MEM_NOT_OWNED) {
        m_del(char, (void *)r->beg, r->free_len);
    }
    m_del_obj(sk_reader_mem_t, r);
}

}  // namespace

// The bytes are not copied, so buf must stay valid until close.
void sk_reader_new_mem(sk_reader_t *reader, const uint8_t *buf, size_t len, size_t free_len) {
    sk_reader_mem_t *r = m_new_obj(sk_reader_mem_t);
    r->free_len = free_len;
    r->beg = buf;
    r->cur = buf;
    r->end = buf + len;
    reader->data = r;
    reader->readbyte = mem_readbyte;
    reader->close = mem_close;
}

#if TW_HOST_BUILD
namespace {

struct reader_fd_t {
    // The unread bytes are buf[pos] up to buf[len - 1]; pos equal to len asks for a refill.
    int fd;
    bool close_fd;
    bool at_end;  // a read reported the end: do not ask again
    uint16_t len;
    uint16_t pos;
    uint8_t buf[128];
};

int fd_readbyte(void *data) {
    reader_fd_t *r = (reader_fd_t *)data;
    if (r->pos >= r->len) {
        if (r->at_end) {
            return SK_READER_EOF;
        }
        ssize_t n;
        // A signal may interrupt the read before any byte arrives, so it is simply repeated.
        do {
            n = read(r->fd, r->buf, sizeof(r->buf));
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            r->at_end = true;
            return SK_READER_EOF;
        }
        r->len = (uint16_t)n;
        r->pos = 0;
    }
    return r->buf[r->pos++];
}

void fd_close(void *data) {
    reader_fd_t *r = (reader_fd_t *)data;
    if (r->close_fd) {
        close(r->fd);
    }
    m_del_obj(reader_fd_t, r);
}

}  // namespace

void sk_reader_new_file_from_fd(sk_reader_t *reader, int fd, bool close_fd) {
    // Allocation failure is reported here as null, so that an owned descriptor can be closed
    // before m_malloc_fail; otherwise it would stay open.
    reader_fd_t *r = (reader_fd_t *)m_malloc_maybe_without_collect(sizeof(reader_fd_t));
    if (r == nullptr) {
        if (close_fd) {
            close(fd);
        }
        m_malloc_fail(sizeof(reader_fd_t));
    }
    r->fd = fd;
    r->close_fd = close_fd;
    r->at_end = false;
    r->len = 0;
    r->pos = 0;
    reader->data = r;
    reader->readbyte = fd_readbyte;
    reader->close = fd_close;
}

void sk_reader_new_file_from_path(sk_reader_t *reader, const char *path) {
    int fd;
    do {
        fd = open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        sk_raise_OSError(errno);
    }
    // The descriptor opened here has no other owner, so the reader must close it.
    sk_reader_new_file_from_fd(reader, fd, true);
}
#endif
