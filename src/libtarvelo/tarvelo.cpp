// The C face of FormatConverter: the only file of the library that knows the engine's API.
// Every entry checks its arguments first and catches everything: no exception crosses into C.
#include "tarvelo/tarvelo.h"

#include "tarvelo_version.h"

#include "convert/format_converter.h"
#include "convert/format_problem.h"
#include "convert/quality.h"
#include "convert/wave_format.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

struct EncodingShape {
    tarvelo_encoding encoding;
    int32_t bits;
    bool is_float;
};

constexpr EncodingShape kEncodingShapes[] = {
    {TARVELO_U8, 8, false}, {TARVELO_S16, 16, false}, {TARVELO_S24, 24, false},
    {TARVELO_S32, 32, false}, {TARVELO_F32, 32, true},
};
static_assert(TARVELO_F32 == 4 && sizeof(kEncodingShapes) / sizeof(kEncodingShapes[0]) == 5,
              "kEncodingShapes is indexed by tarvelo_encoding");

static_assert(int(TARVELO_EXACT) == int(tarvelo::Quality::exact) && int(TARVELO_HIGH) == int(tarvelo::Quality::high) &&
                  int(TARVELO_VERY_HIGH) == int(tarvelo::Quality::very_high),
              "tarvelo_level counts the engine's levels alike");

constexpr unsigned kKnownFlags = TARVELO_NO_DITHER;

// Input frames one engine call takes at most: the scratch of the exact level's largest
// up-conversion (8 kHz to 192 kHz, 8 channels of 32 bits) is 4096 x 24 x 32 bytes, 3 MB.
constexpr size_t kChunkFrames = TARVELO_CHUNK_FRAMES;
// The scratch a chunk's output may fill. The high levels' larger ratios and counts (1000 to
// 768000 Hz, 32 channels) take shorter chunks to stay within it, which changes no byte: their
// conversion is split-invariant. Every pair of the exact level fills it at 4096 frames or less.
constexpr size_t kScratchBytes = kChunkFrames * 24 * 32;

// A C caller may store any int in an enumeration, and C++ may not read a value outside its
// enumerators' range as the enumeration: its bytes are read as the int they are.
template <class Enumeration>
int as_int(const Enumeration& value) {
    static_assert(sizeof(Enumeration) == sizeof(int), "C enumerations are int-sized here");
    int number;
    std::memcpy(&number, &value, sizeof number);
    return number;
}

// What no level takes, before a record is built from the values (a count of 65538 would
// wrap to 2 in the record's 16 bits): the widest level's bounds. The level's own limits are
// the engine's to check.
tarvelo_error check_format(const tarvelo_format& format) {
    constexpr tarvelo::Quality widest = tarvelo::Quality::high;
    if (as_int(format.encoding) < 0 || as_int(format.encoding) > int(TARVELO_F32)) return TARVELO_ERROR_UNSUPPORTED_ENCODING;
    if (!is_supported_channel_count(format.channels, widest)) return TARVELO_ERROR_UNSUPPORTED_CHANNELS;
    if (!is_supported_rate(format.rate, widest)) return TARVELO_ERROR_UNSUPPORTED_RATE;
    return TARVELO_OK;
}

WAVEFORMATEXTENSIBLE wave_format_of(const tarvelo_format& format) {
    const EncodingShape& shape = kEncodingShapes[format.encoding];
    return make_extensible_format(shape.is_float, format.channels, shape.bits, format.rate,
                                  default_channel_mask(format.channels));
}

tarvelo_error error_of(FormatProblem problem) {
    switch (problem) {
    case FormatProblem::none: return TARVELO_OK;
    case FormatProblem::unsupported_bits:
    case FormatProblem::float_not_32_bits: return TARVELO_ERROR_UNSUPPORTED_ENCODING;
    case FormatProblem::unsupported_rate: return TARVELO_ERROR_UNSUPPORTED_RATE;
    case FormatProblem::unsupported_channels:
    case FormatProblem::channels_cannot_change: return TARVELO_ERROR_UNSUPPORTED_CHANNELS;
    case FormatProblem::unknown_level: return TARVELO_ERROR_UNSUPPORTED_LEVEL;
    case FormatProblem::out_of_memory: return TARVELO_ERROR_OUT_OF_MEMORY;
    case FormatProblem::inconsistent_frame_size:
    case FormatProblem::no_input_format: return TARVELO_ERROR_INTERNAL;
    }
    return TARVELO_ERROR_INTERNAL;
}

}  // namespace

struct tarvelo_converter {
    FormatConverter engine;
    int64_t input_rate = 0;
    int64_t output_rate = 0;
    size_t input_frame_bytes = 0;
    size_t output_frame_bytes = 0;
    bool holds_tail = false;          // high and very high: the filter's delay comes out at flush
    size_t chunk_frames = kChunkFrames;  // input frames of one engine call, 1 to kChunkFrames
    bool broken = false;              // the engine lost its state; every later call fails
    uint64_t frames_received = 0;     // input frames since the stream began
    uint64_t frames_emitted = 0;      // output frames since the stream began
    std::vector<uint8_t> scratch;     // the engine writes here; sized at creation, never grows

    void start_stream() {
        frames_received = 0;
        frames_emitted = 0;
    }
};

extern "C" {

const char* tarvelo_version(void) { return TARVELO_VERSION; }

unsigned tarvelo_version_number(void) {
    return 10000u * TARVELO_VERSION_MAJOR + 100u * TARVELO_VERSION_MINOR + TARVELO_VERSION_PATCH;
}

const char* tarvelo_error_message(tarvelo_error error) {
    if (as_int(error) < int(TARVELO_OK) || as_int(error) > int(TARVELO_ERROR_INTERNAL)) return "unknown error";
    switch (error) {
    case TARVELO_OK: return "no error";
    case TARVELO_ERROR_NULL_ARGUMENT: return "a required pointer is null";
    case TARVELO_ERROR_UNSUPPORTED_ENCODING: return "unsupported sample encoding (supported: u8, s16, s24, s32, f32)";
    case TARVELO_ERROR_UNSUPPORTED_CHANNELS:
        return "unsupported channel count (supported: 1 to 8; at high and very high 1 to 32, a count above 8 "
               "unchanged)";
    case TARVELO_ERROR_UNSUPPORTED_RATE:
        return "unsupported sample rate (supported: 8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000, 88200, "
               "96000, 176400, 192000 Hz; at high and very high any rate from 1000 to 768000 Hz)";
    case TARVELO_ERROR_UNSUPPORTED_LEVEL: return "unsupported conversion level (supported: exact, high, very high)";
    case TARVELO_ERROR_UNKNOWN_FLAGS: return "unknown flags";
    case TARVELO_ERROR_OUTPUT_TOO_SMALL: return "output buffer smaller than tarvelo_max_output_frames";
    case TARVELO_ERROR_TOO_MANY_FRAMES: return "more input frames than one call takes (TARVELO_MAX_CALL_FRAMES)";
    case TARVELO_ERROR_OUT_OF_MEMORY: return "not enough memory for the conversion";
    case TARVELO_ERROR_INTERNAL: return "the conversion engine failed";
    }
    return "unknown error";
}

tarvelo_converter* tarvelo_create(const tarvelo_format* input, const tarvelo_format* output, tarvelo_level level,
                                  unsigned flags, tarvelo_error* error) {
    tarvelo_error ignored;
    tarvelo_error& result = error != nullptr ? *error : ignored;
    result = TARVELO_OK;
    if (input == nullptr || output == nullptr) return result = TARVELO_ERROR_NULL_ARGUMENT, nullptr;
    if ((result = check_format(*input)) != TARVELO_OK || (result = check_format(*output)) != TARVELO_OK) return nullptr;
    const int level_number = as_int(level);
    if (level_number < int(TARVELO_EXACT) || level_number > int(TARVELO_VERY_HIGH))
        return result = TARVELO_ERROR_UNSUPPORTED_LEVEL, nullptr;
    if ((flags & ~kKnownFlags) != 0) return result = TARVELO_ERROR_UNKNOWN_FLAGS, nullptr;
    try {
        auto converter = std::make_unique<tarvelo_converter>();
        FormatConverter& engine = converter->engine;
        const WAVEFORMATEXTENSIBLE in = wave_format_of(*input);
        const WAVEFORMATEXTENSIBLE out = wave_format_of(*output);
        FormatConverter::Settings settings;
        settings.level = static_cast<tarvelo::Quality>(level);
        settings.dither = (flags & TARVELO_NO_DITHER) == 0;
        if ((result = error_of(engine.configure(in, out, settings))) != TARVELO_OK) return nullptr;
        if (!engine.has_state()) return result = TARVELO_ERROR_INTERNAL, nullptr;

        converter->input_rate = input->rate;
        converter->output_rate = output->rate;
        converter->input_frame_bytes = in.Format.nBlockAlign;
        converter->output_frame_bytes = engine.output_format().Format.nBlockAlign;
        converter->holds_tail = level != TARVELO_EXACT;
        // The up-mix writes its rate-converted frames (input channels, output sample width)
        // into the same buffer before it spreads them.
        const size_t scratch_frame_bytes =
            std::max<size_t>(converter->output_frame_bytes, size_t(input->channels) * (kEncodingShapes[output->encoding].bits / 8));
        const size_t fitting = size_t(int64_t(kScratchBytes / scratch_frame_bytes) * input->rate / output->rate);
        converter->chunk_frames = std::max<size_t>(1, std::min(kChunkFrames, fitting));
        const int64_t scratch_frames =
            std::max(engine.max_output_frames(int64_t(converter->chunk_frames)), engine.max_output_frames(0));
        converter->scratch.resize(size_t(scratch_frames) * scratch_frame_bytes);
        return converter.release();
    } catch (const std::bad_alloc&) {
        result = TARVELO_ERROR_OUT_OF_MEMORY;
    } catch (...) {
        result = TARVELO_ERROR_INTERNAL;
    }
    return nullptr;
}

void tarvelo_destroy(tarvelo_converter* converter) { delete converter; }

size_t tarvelo_max_output_frames(const tarvelo_converter* converter, size_t input_frames) {
    if (converter == nullptr || input_frames > TARVELO_MAX_CALL_FRAMES) return 0;
    // The engine bounds one call; the input goes to it in chunks, each bounded alone.
    const FormatConverter& engine = converter->engine;
    const size_t chunk = converter->chunk_frames;
    const size_t whole = input_frames / chunk, rest = input_frames % chunk;
    const int64_t frames = int64_t(whole) * engine.max_output_frames(int64_t(chunk)) + (rest ? engine.max_output_frames(int64_t(rest)) : 0);
    return size_t(std::max(frames, engine.max_output_frames(0)));
}

tarvelo_error tarvelo_process(tarvelo_converter* converter, const void* input, size_t input_frames, void* output,
                              size_t output_capacity, size_t* output_frames) {
    if (converter == nullptr || output_frames == nullptr || output == nullptr || (input == nullptr && input_frames != 0))
        return TARVELO_ERROR_NULL_ARGUMENT;
    *output_frames = 0;
    if (converter->broken) return TARVELO_ERROR_INTERNAL;
    if (input_frames > TARVELO_MAX_CALL_FRAMES) return TARVELO_ERROR_TOO_MANY_FRAMES;
    if (output_capacity < tarvelo_max_output_frames(converter, input_frames)) return TARVELO_ERROR_OUTPUT_TOO_SMALL;
    try {
        const uint8_t* in = static_cast<const uint8_t*>(input);
        uint8_t* out = static_cast<uint8_t*>(output);
        size_t written = 0;
        for (size_t done = 0; done < input_frames;) {
            const size_t frames = std::min(converter->chunk_frames, input_frames - done);
            const int32_t bytes = converter->engine.convert(in + done * converter->input_frame_bytes,
                                                            int32_t(frames * converter->input_frame_bytes),
                                                            converter->scratch.data());
            const size_t produced = size_t(bytes) / converter->output_frame_bytes;
            if (!converter->engine.has_state() || written + produced > output_capacity) {
                converter->broken = true;
                *output_frames = written;
                return TARVELO_ERROR_INTERNAL;
            }
            std::memcpy(out + written * converter->output_frame_bytes, converter->scratch.data(), size_t(bytes));
            written += produced;
            done += frames;
        }
        converter->frames_received += input_frames;
        converter->frames_emitted += written;
        *output_frames = written;
        return TARVELO_OK;
    } catch (...) {
        converter->broken = true;
        return TARVELO_ERROR_INTERNAL;
    }
}

tarvelo_error tarvelo_flush(tarvelo_converter* converter, void* output, size_t output_capacity, size_t* output_frames) {
    if (converter == nullptr || output == nullptr || output_frames == nullptr) return TARVELO_ERROR_NULL_ARGUMENT;
    *output_frames = 0;
    if (converter->broken) return TARVELO_ERROR_INTERNAL;
    if (output_capacity < tarvelo_max_output_frames(converter, 0)) return TARVELO_ERROR_OUTPUT_TOO_SMALL;
    try {
        const int32_t bytes = converter->engine.flush(converter->scratch.data());
        const size_t produced = size_t(bytes) / converter->output_frame_bytes;
        if (produced > output_capacity) {
            converter->broken = true;
            return TARVELO_ERROR_INTERNAL;
        }
        std::memcpy(output, converter->scratch.data(), size_t(bytes));
        // The exact level's flush keeps the history; a new stream starts from silence as at
        // the other levels.
        if (!converter->holds_tail) converter->engine.reset();
        if (!converter->engine.has_state()) {
            converter->broken = true;
            return TARVELO_ERROR_OUT_OF_MEMORY;
        }
        converter->start_stream();
        *output_frames = produced;
        return TARVELO_OK;
    } catch (...) {
        converter->broken = true;
        return TARVELO_ERROR_INTERNAL;
    }
}

tarvelo_error tarvelo_reset(tarvelo_converter* converter) {
    if (converter == nullptr) return TARVELO_ERROR_NULL_ARGUMENT;
    if (converter->broken) return TARVELO_ERROR_INTERNAL;
    try {
        converter->engine.reset();
    } catch (...) {
    }
    converter->start_stream();
    // The exact level builds its state anew, and that allocation can fail.
    if (!converter->engine.has_state()) {
        converter->broken = true;
        return TARVELO_ERROR_OUT_OF_MEMORY;
    }
    return TARVELO_OK;
}

size_t tarvelo_delay(const tarvelo_converter* converter) {
    if (converter == nullptr || !converter->holds_tail || converter->broken) return 0;
    // N input frames give round(N x output rate / input rate) outputs, halves rounded up.
    const uint64_t due = (2 * converter->frames_received * uint64_t(converter->output_rate) + uint64_t(converter->input_rate)) /
                         (2 * uint64_t(converter->input_rate));
    return due > converter->frames_emitted ? size_t(due - converter->frames_emitted) : 0;
}

uint64_t tarvelo_clipped_samples(const tarvelo_converter* converter) {
    if (converter == nullptr) return 0;
    const int64_t clipped = converter->engine.clipped_samples();
    return clipped > 0 ? uint64_t(clipped) : 0;
}

}  // extern "C"
