// WavReader on arbitrary files: the header walk either fails with a message or yields a format
// whose frames then come out whole, into a destination of exactly the asked-for size, and never
// more bytes than the file holds.
#include "wav/wav_reader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void violated(const char* what) {
    std::fprintf(stderr, "wav_reader_fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream file(std::string(reinterpret_cast<const char*>(data), size));
    WavReader reader(file);
    if (reader.read_header() != WavError::None) {
        if (reader.error_message().empty()) violated("an error without a message");
        if (reader.read_frames(nullptr, 0) != 0) violated("frames after a failed header");
        return 0;
    }
    const uint32_t frame_bytes = reader.format().Format.nBlockAlign;
    if (frame_bytes == 0) violated("a format without frames");
    // Read sizes vary with the file so short, odd and long reads are all exercised.
    const size_t frames_per_read = 1 + size % 61;
    std::vector<uint8_t> frames(frames_per_read * frame_bytes);
    uint64_t delivered = 0;
    for (;;) {
        const size_t got = reader.read_frames(frames.data(), frames_per_read);
        if (got > frames_per_read) violated("more frames than asked for");
        if (got == 0) break;
        delivered += uint64_t{got} * frame_bytes;
        if (delivered > size) violated("more audio than the file holds");
    }
    if (reader.data_size() && delivered > *reader.data_size()) violated("audio past the data chunk");
    return 0;
}
