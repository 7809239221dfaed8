// What tarvelo-convert asks of the files behind its paths and standard streams before it
// touches them: which file it is (so an output is never the input), whether it is a regular
// file or a directory, its size, and whether a descriptor appends.
#pragma once

#include <cstdint>
#include <string>

struct FileFacts {
    bool known = false;      // the file exists and could be asked
    bool regular = false;
    bool directory = false;
    uint64_t device = 0;
    uint64_t inode = 0;      // 0 where the system has none (Windows)
    uint64_t size = 0;       // of a regular file
};

FileFacts facts_of_path(const std::string& path);
FileFacts facts_of_descriptor(int descriptor);  // unknown for a negative descriptor

// Both are the same regular file. Devices and pipes are never "the same file": reading
// /dev/zero into /dev/null destroys nothing.
bool same_regular_file(const FileFacts& a, const FileFacts& b);

// Writes through the descriptor go to the end of the file whatever its offset (O_APPEND).
bool descriptor_appends(int descriptor);
