// AudioRegulator under arbitrary streams: the input picks the output format, then a sequence of
// blocks (length, incoming start, destination sizes) with resets, format changes and failing
// saved-block allocations in between. Besides what the sanitizers catch, every result must be
// whole frames within its destination, owed frames must go down by what was delivered, and the
// delivered time line must stay continuous: each start is the previous stop or one carried unit
// later, each stop its start plus the exact duration of the bytes delivered.
//
// Input layout (little-endian, missing bytes read as 0), so seeds can be written by hand:
//   header, 11 bytes: format (3 bytes, below), initial upstream clock (i64)
//   format: rate (index into the supported rates, else 1 + byte x 1571), channels (1 + byte % 8,
//           or 1 + byte % 40 from 128 up), width (byte % 5: 8, 16, 24, 32 bit, 32-bit float)
//   then records of 16 bytes:
//     [0]      kind % 20: 0 Reset, 1 Init with the format in [1..3], 2 toggle failing
//              allocations, anything else a block
//     [1]      start: 0 upstream's clock, 1 clock + [8..15], 2 [8..15] as an absolute time
//     [2..3]   frames (% 2049)
//     [4]      destination: 255 the block's size, else that size x byte / 255
//     [5]      bytes added to the block's size when in -3..3 (a partial frame)
//     [6..7]   destination size of each RunPending call in bytes
//     [8..15]  time offset (i64)
#include "dsfilter/audio_regulator.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <memory>

namespace {

bool g_fail_allocations = false;

std::unique_ptr<uint8_t[]> fuzz_allocate(std::size_t bytes) {
    if (g_fail_allocations) return nullptr;
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[bytes]);
}

[[noreturn]] void violated(const char* what) {
    std::fprintf(stderr, "regulator_fuzz: %s\n", what);
    std::abort();
}

constexpr int32_t kRates[] = {8000, 11025, 16000, 22050, 24000, 32000,
                              44100, 48000, 88200, 96000, 176400, 192000};
constexpr int32_t kRecordBytes = 16;

class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool empty() const { return m_position >= m_size; }
    uint64_t take(int bytes) {
        uint64_t value = 0;
        for (int i = 0; i < bytes; ++i, ++m_position) {
            if (m_position < m_size) value |= uint64_t{m_data[m_position]} << (8 * i);
        }
        return value;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_position = 0;
};

struct Format {
    int32_t rate, channels, bits;
    bool is_float;
    int64_t bytes_per_second() const { return int64_t{channels} * bits / 8 * rate; }
};

Format decode_format(uint8_t rate, uint8_t channels, uint8_t width) {
    Format f;
    f.rate = rate < 12 ? kRates[rate] : 1 + rate * 1571;
    f.channels = 1 + channels % (channels < 128 ? 8 : 40);
    f.bits = width % 5 == 4 ? 32 : 8 * (1 + width % 5);
    f.is_float = width % 5 == 4;
    return f;
}

// A fresh allocation of exactly the size asked for, so the address sanitizer sees any access
// past it (a reused, larger vector would hide one).
class ExactBuffer {
public:
    explicit ExactBuffer(int64_t bytes) : m_bytes(new uint8_t[static_cast<size_t>(bytes)]()) {}
    uint8_t* data() { return m_bytes.get(); }

private:
    std::unique_ptr<uint8_t[]> m_bytes;
};

int64_t wrapping_add(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t wrapping_sub(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

class TimeLine {
public:
    void restart() { m_anchored = false; }

    void delivered(int32_t bytes, int64_t capacity, const AudioRegulator& regulator, REFERENCE_TIME start,
                   REFERENCE_TIME stop, const REFERENCE_TIME* anchor) {
        if (bytes < 0 || bytes > capacity) violated("result larger than its destination");
        if (bytes % regulator.frame_size() != 0) violated("result not whole frames");
        if (bytes == 0) return;
        if (wrapping_sub(stop, start) != int64_t{bytes} * 10000000 / regulator.bytes_per_second()) {
            violated("stop is not start plus the duration delivered");
        }
        if (!m_anchored) {
            if (anchor && start != *anchor) violated("first block after a reset lost its start");
        } else {
            const int64_t step = wrapping_sub(start, m_stop);
            if (step != 0 && step != 1) violated("time line not continuous");
        }
        m_anchored = true;
        m_stop = stop;
    }

private:
    bool m_anchored = false;
    REFERENCE_TIME m_stop = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    g_fail_allocations = false;
    AudioRegulator regulator(fuzz_allocate);
    const uint8_t rate = static_cast<uint8_t>(in.take(1));
    const uint8_t channels = static_cast<uint8_t>(in.take(1));
    Format format = decode_format(rate, channels, static_cast<uint8_t>(in.take(1)));
    const bool valid = format.bytes_per_second() <= INT32_MAX;
    if ((regulator.Init(format.rate, format.channels, format.bits, format.is_float) == S_OK) != valid) {
        violated("Init refused a valid format or took an invalid one");
    }
    if (!valid) return 0;
    regulator.Reset();

    TimeLine time_line;
    REFERENCE_TIME clock = static_cast<REFERENCE_TIME>(in.take(8));
    for (int record = 0; record < 256 && !in.empty(); ++record) {
        uint8_t r[kRecordBytes];
        for (uint8_t& byte : r) byte = static_cast<uint8_t>(in.take(1));
        switch (r[0] % 20) {
            case 0:
                regulator.Reset();
                time_line.restart();
                continue;
            case 1: {
                const Format next = decode_format(r[1], r[2], r[3]);
                const bool next_valid = next.bytes_per_second() <= INT32_MAX;
                if ((regulator.Init(next.rate, next.channels, next.bits, next.is_float) == S_OK) != next_valid) {
                    violated("Init refused a valid format or took an invalid one");
                }
                if (next_valid) format = next;
                continue;
            }
            case 2:
                g_fail_allocations = !g_fail_allocations;
                continue;
            default:
                break;
        }
        int64_t offset = 0;
        for (int i = 0; i < 8; ++i) offset |= static_cast<int64_t>(uint64_t{r[8 + i]} << (8 * i));
        const int64_t frames = (r[2] | (r[3] << 8)) % 2049;
        int64_t bytes = frames * regulator.frame_size();
        const int8_t partial = static_cast<int8_t>(r[5]);
        if (partial >= -3 && partial <= 3 && bytes + partial >= 0) bytes += partial;
        const int64_t capacity = r[4] == 255 ? bytes : bytes * r[4] / 255;
        const int64_t pending_capacity = r[6] | (r[7] << 8);

        ExactBuffer block(bytes), destination(capacity);
        // Contents only matter to the seams: one byte of the record throughout, the input's own
        // bytes at the start (a per-byte loop here would cost more than the regulator).
        std::memset(block.data(), r[1] ^ r[4], static_cast<size_t>(bytes));
        std::memcpy(block.data(), data, static_cast<size_t>(std::min<int64_t>(bytes, static_cast<int64_t>(size))));

        REFERENCE_TIME start = r[1] == 1 ? wrapping_add(clock, offset) : r[1] == 2 ? offset : clock;
        // Upstream's own clock follows its samples, jumps and all.
        clock = wrapping_add(start, frames * 10000000 / format.rate);
        const REFERENCE_TIME incoming = start;
        REFERENCE_TIME stop = 0;
        int32_t out_size = static_cast<int32_t>(capacity);
        bool more = regulator.Run(block.data(), static_cast<int32_t>(bytes), destination.data(), &out_size,
                                  &start, &stop);
        time_line.delivered(out_size, capacity, regulator, start, stop, &incoming);
        if (more && out_size == 0) violated("audio owed after a removed block");

        // Absurd gaps owe hours of audio: fetch a few buffers, the next block gives up the rest.
        for (int calls = 0; more && calls < 16; ++calls) {
            ExactBuffer pending(pending_capacity);
            out_size = static_cast<int32_t>(pending_capacity);
            const int32_t owed_before = regulator.pending_frames();
            more = regulator.RunPending(pending.data(), &out_size, &start, &stop);
            time_line.delivered(out_size, pending_capacity, regulator, start, stop, nullptr);
            if (int64_t{owed_before} - regulator.pending_frames() != out_size / regulator.frame_size()) {
                violated("owed frames and delivered frames disagree");
            }
        }
    }
    return 0;
}
