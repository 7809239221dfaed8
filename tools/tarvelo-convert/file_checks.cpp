/*
 * Turns stat and fstat results into one FileFacts form, so a path and an open descriptor can be
 * compared by device and inode. A failed query returns default facts with known false, which
 * same_regular_file never matches.
 */
#include "tools/tarvelo-convert/file_checks.h"

#include <sys/stat.h>
#ifndef _WIN32
#include <fcntl.h>
#endif

namespace {

FileFacts facts_of(const struct stat& info) {
    FileFacts facts;
    facts.known = true;
    facts.regular = S_ISREG(info.st_mode);
    facts.directory = S_ISDIR(info.st_mode);
    facts.device = static_cast<uint64_t>(info.st_dev);
    facts.inode = static_cast<uint64_t>(info.st_ino);
    facts.size = facts.regular ? static_cast<uint64_t>(info.st_size) : 0;
    return facts;
}

}  // namespace

FileFacts facts_of_path(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return {};
    return facts_of(info);
}

FileFacts facts_of_descriptor(int descriptor) {
    struct stat info {};
    if (descriptor < 0 || fstat(descriptor, &info) != 0) return {};
    return facts_of(info);
}

bool same_regular_file(const FileFacts& a, const FileFacts& b) {
    // Inode numbers repeat across devices, so both must agree; 0 means no inode and cannot
    // identify a file.
    return a.known && b.known && a.regular && b.regular && a.inode != 0 && a.inode == b.inode &&
           a.device == b.device;
}

bool descriptor_appends(int descriptor) {
#ifdef _WIN32
    static_cast<void>(descriptor);
    return false;  // the C runtime's append mode seeks before each write, as a patch expects
#else
    if (descriptor < 0) return false;
    const int flags = fcntl(descriptor, F_GETFL);
    // A failed fcntl returns -1, which has all bits set and would pass the O_APPEND test on its
    // own.
    return flags != -1 && (flags & O_APPEND) != 0;
#endif
}
