/* Preloaded into the tool by the tests (LD_PRELOAD) to make the system fail reads of one file
 * part-way, as a dying disk does: read() and pread() of the file named by
 * TARVELO_FAIL_READS_OF give its bytes up to TARVELO_FAIL_READS_AFTER, then -1 with EIO. Every
 * other descriptor reads as usual. The file is known by device and inode, whatever name or
 * descriptor reaches it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

typedef ssize_t (*read_function)(int, void*, size_t);
typedef ssize_t (*pread_function)(int, void*, size_t, off_t);

static int g_known;        /* 1: the file below is set, -1: nothing to fail */
static dev_t g_device;
static ino_t g_inode;
static off_t g_good_bytes; /* reads end with EIO at this offset */

static int is_failing_file(int descriptor) {
    if (g_known == 0) {
        const char* path = getenv("TARVELO_FAIL_READS_OF");
        const char* after = getenv("TARVELO_FAIL_READS_AFTER");
        struct stat facts;
        g_known = -1;
        if (path != NULL && after != NULL && stat(path, &facts) == 0) {
            g_device = facts.st_dev;
            g_inode = facts.st_ino;
            g_good_bytes = (off_t)strtoll(after, NULL, 10);
            g_known = 1;
        }
    }
    if (g_known < 0) return 0;
    struct stat facts;
    return fstat(descriptor, &facts) == 0 && facts.st_dev == g_device && facts.st_ino == g_inode;
}

/* How much of `count` bytes at `offset` may be read; -1 (errno EIO) when none may. */
static ssize_t allowed(off_t offset, size_t count) {
    if (offset >= g_good_bytes) {
        errno = EIO;
        return -1;
    }
    const off_t left = g_good_bytes - offset;
    return (off_t)count < left ? (ssize_t)count : (ssize_t)left;
}

ssize_t read(int descriptor, void* buffer, size_t count) {
    static read_function next;
    if (next == NULL) next = (read_function)dlsym(RTLD_NEXT, "read");
    if (count > 0 && is_failing_file(descriptor)) {
        const ssize_t bytes = allowed(lseek(descriptor, 0, SEEK_CUR), count);
        if (bytes < 0) return -1;
        count = (size_t)bytes;
    }
    return next(descriptor, buffer, count);
}

static ssize_t failing_pread(const char* name, int descriptor, void* buffer, size_t count, off_t offset) {
    pread_function next = (pread_function)dlsym(RTLD_NEXT, name);
    if (count > 0 && is_failing_file(descriptor)) {
        const ssize_t bytes = allowed(offset, count);
        if (bytes < 0) return -1;
        count = (size_t)bytes;
    }
    return next(descriptor, buffer, count, offset);
}

ssize_t pread(int descriptor, void* buffer, size_t count, off_t offset) {
    return failing_pread("pread", descriptor, buffer, count, offset);
}

ssize_t pread64(int descriptor, void* buffer, size_t count, off_t offset) {
    return failing_pread("pread64", descriptor, buffer, count, offset);
}
