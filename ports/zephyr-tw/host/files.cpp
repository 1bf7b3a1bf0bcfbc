// Program files for the simulated board: a directory of the desktop stands in for the drive.
// Board paths are resolved component by component below that directory; ".." stops at its
// top, so no path a program makes can reach a file outside it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "host/files.h"
#include "os/tw_os.h"

namespace {

struct files_t {
    bool mapped = false;
    std::string root;     // desktop directory of the board's "/"
    std::string program;  // the program path as the run command was given it
};

files_t &files() {
    static files_t *f = new files_t;
    return *f;
}

std::string desktop_path(const char *path) {
    std::vector<std::string> parts;
    std::string part;
    for (const char *p = path;; ++p) {
        if (*p == '/' || *p == 0) {
            if (part == "..") {
                if (!parts.empty()) {
                    parts.pop_back();
                }
            } else if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
            part.clear();
            if (*p == 0) {
                break;
            }
        } else {
            part += *p;
        }
    }
    std::string out = files().root;
    for (const std::string &s : parts) {
        out += '/';
        out += s;
    }
    return out.empty() ? "/" : out;
}

int open_desktop(const std::string &path) {
    int fd;
    do {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return -errno;  // ENOENT, EACCES, ... number the same on the board's C library
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -TW_OS_ENOENT;
    }
    return fd;
}

}  // namespace

void tw_host::files_map_program(const char *program_path) {
    files_t &f = files();
    f.program = program_path;
    size_t slash = f.program.rfind('/');
    f.root = slash == std::string::npos ? "." : (slash == 0 ? "/" : f.program.substr(0, slash));
    if (f.root == "/") {
        f.root.clear();  // desktop_path adds the separators
    }
    f.mapped = true;
}

int tw_os_file_stat(const char *path) {
    if (!files().mapped) {
        return TW_OS_FILE_NONE;
    }
    struct stat st;
    if (stat(desktop_path(path).c_str(), &st) != 0) {
        return TW_OS_FILE_NONE;
    }
    if (S_ISDIR(st.st_mode)) {
        return TW_OS_FILE_DIR;
    }
    return S_ISREG(st.st_mode) ? TW_OS_FILE_REGULAR : TW_OS_FILE_NONE;
}

int tw_os_file_open(const char *path) {
    const files_t &f = files();
    if (!f.mapped || f.program == path) {
        return open_desktop(path);
    }
    return open_desktop(desktop_path(path));
}

int tw_os_file_read(int handle, void *buffer, size_t size) {
    ssize_t n;
    do {
        n = read(handle, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -errno : (int)n;
}

void tw_os_file_close(int handle) {
    close(handle);
}
