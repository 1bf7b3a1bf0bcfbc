// The importer's view of the drive and the source reader, over the operating system's
// program-file service, until the virtual file system answers both.
#include "py/runtime.h"
#include "py/reader.h"
#include "os/tw_os.h"

sk_import_stat_t sk_import_stat(const char *path) {
    switch (tw_os_file_stat(path)) {
        case TW_OS_FILE_DIR:
            return SK_IMPORT_STAT_DIR;
        case TW_OS_FILE_REGULAR:
            return SK_IMPORT_STAT_FILE;
        default:
            return SK_IMPORT_STAT_NO_EXIST;
    }
}

namespace {

struct reader_file_t {
    int handle;
    bool at_end;  // a read reported the end: do not ask again
    uint8_t len;
    uint8_t pos;
    uint8_t buf[128];
};

int file_readbyte(void *data) {
    reader_file_t *r = (reader_file_t *)data;
    if (r->pos >= r->len) {
        if (r->at_end) {
            return SK_READER_EOF;
        }
        int n = tw_os_file_read(r->handle, r->buf, sizeof(r->buf));
        if (n <= 0) {
            r->at_end = true;
            return SK_READER_EOF;
        }
        r->len = (uint8_t)n;
        r->pos = 0;
    }
    return r->buf[r->pos++];
}

void file_close(void *data) {
    reader_file_t *r = (reader_file_t *)data;
    tw_os_file_close(r->handle);
    m_del_obj(reader_file_t, r);
}

}  // namespace

void sk_reader_new_file(sk_reader_t *reader, qstr filename) {
    int handle = tw_os_file_open(qstr_str(filename));
    if (handle < 0) {
        sk_raise_OSError(-handle);
    }
    reader_file_t *r = (reader_file_t *)m_malloc_maybe_without_collect(sizeof(reader_file_t));
    if (r == nullptr) {
        tw_os_file_close(handle);
        m_malloc_fail(sizeof(reader_file_t));
    }
    r->handle = handle;
    r->at_end = false;
    r->pos = 0;
    // The first fill reports a failing file; later failures end the input.
    int n = tw_os_file_read(handle, r->buf, sizeof(r->buf));
    if (n < 0) {
        tw_os_file_close(handle);
        m_del_obj(reader_file_t, r);
        sk_raise_OSError(-n);
    }
    r->len = (uint8_t)n;
    r->at_end = n == 0;
    reader->data = r;
    reader->readbyte = file_readbyte;
    reader->close = file_close;
}
