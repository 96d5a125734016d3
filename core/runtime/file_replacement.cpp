// Rewriting a whole file through a part file or a spool.
#include "core/runtime/file_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace {

constexpr int LINK_LIMIT = 40;   // as the system's own path resolution

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The path with the symbolic links of its last component followed (the
// folders above are followed by the system when the path is used). A chain
// that ends nowhere gives the name it ends at, which is then created.
std::string follow_links(const std::string& name) {
    std::string path = name;
    for (int i = 0; i < LINK_LIMIT; ++i) {
        struct stat status;
        if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
        std::vector<char> target(static_cast<size_t>(PATH_MAX) + 1);
        const ssize_t length = readlink(path.c_str(), target.data(), target.size() - 1);
        if (length <= 0) return path;
        std::string next(target.data(), static_cast<size_t>(length));
        path = next[0] == '/' ? next : folder_of(path) + "/" + next;
    }
    return path;
}

mode_t creation_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

int close_keeping_errno(int descriptor, int error) {
    if (descriptor >= 0) close(descriptor);
    return error;
}

// Copies the spool to the target, opened as it is (no new file is made).
int copy_spool(const FileReplacement& r) {
    if (lseek(r.spool, 0, SEEK_SET) != 0) return errno;
    const int target = open(r.real.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (target < 0) return errno;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = read(r.spool, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return close_keeping_errno(target, errno);
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t written = write(target, buffer.data() + done, static_cast<size_t>(n - done));
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return close_keeping_errno(target, written < 0 ? errno : EIO);
            done += written;
        }
    }
    return close(target) != 0 ? errno : 0;
}

}  // namespace

int replacement_begin(const char* name, FileReplacement* r) {
    *r = FileReplacement{};
    r->real = follow_links(name != nullptr ? name : "");
    struct stat status;
    r->existed = stat(r->real.c_str(), &status) == 0;
    if (r->existed && S_ISDIR(status.st_mode)) return 0;   // the open says why not

    if (r->existed && !S_ISREG(status.st_mode)) {
        // A FIFO, a device or a socket: written where it is, through a spool
        // that the system cannot see by name.
        const char* folder = std::getenv("TMPDIR");
        std::string pattern = std::string(folder != nullptr && folder[0] != '\0' ? folder : "/tmp") +
                              "/oriel-spool-XXXXXX";
        const int descriptor = mkostemp(pattern.data(), O_CLOEXEC);
        if (descriptor < 0) return errno;
        unlink(pattern.c_str());
        r->spool = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
        r->stream = r->spool >= 0 ? fdopen(descriptor, "w+") : nullptr;
        if (r->stream == nullptr) {
            const int error = errno;
            close(descriptor);
            if (r->spool >= 0) close(r->spool);
            r->spool = -1;
            return error;
        }
        r->kind = REPLACE_THROUGH_SPOOL;
        return 0;
    }

    // A regular file, or none yet: beside it when its folder takes a new
    // name, else in place.
    // A file that may not be written is refused by the open in place, as it
    // would be without the part file.
    const std::string folder = folder_of(r->real);
    if (access(folder.c_str(), W_OK | X_OK) != 0) return 0;
    if (r->existed && access(r->real.c_str(), W_OK) != 0) return 0;
    // A file of several names is one file: a new file under one of them
    // would leave the others with the old data.
    if (r->existed && status.st_nlink > 1) return 0;
    std::string pattern = r->real + ".partXXXXXX";
    const int descriptor = mkostemp(pattern.data(), O_CLOEXEC);
    if (descriptor < 0) return errno;
    if (r->existed) {
        if (fchown(descriptor, status.st_uid, status.st_gid) != 0) {
            // Another owner's file stays theirs only where the system lets
            // us give it away; the mode is kept either way.
        }
        fchmod(descriptor, status.st_mode & 07777);
    } else {
        fchmod(descriptor, creation_mode());
    }
    r->stream = fdopen(descriptor, "w");
    if (r->stream == nullptr) {
        const int error = errno;
        close(descriptor);
        unlink(pattern.c_str());
        return error;
    }
    r->part = pattern;
    r->kind = REPLACE_THROUGH_PART;
    return 0;
}

int replacement_commit(FileReplacement* r) {
    int error = 0;
    if (r->kind == REPLACE_THROUGH_PART) {
        if (std::rename(r->part.c_str(), r->real.c_str()) != 0) {
            error = errno;
            unlink(r->part.c_str());
        }
        r->part.clear();
    } else if (r->kind == REPLACE_THROUGH_SPOOL) {
        error = copy_spool(*r);
        close(r->spool);
        r->spool = -1;
    }
    r->stream = nullptr;
    return error;
}

void replacement_abandon(FileReplacement* r) {
    if (r->kind == REPLACE_THROUGH_PART && !r->part.empty()) unlink(r->part.c_str());
    r->part.clear();
    if (r->spool >= 0) close(r->spool);
    r->spool = -1;
    r->stream = nullptr;
}
