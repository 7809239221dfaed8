// The block kernels of the engine's filters and its bit-depth stage, as one record per
// instruction set and summation order. A kernel computes many independent outputs at once, one output per vector lane, and
// never splits one sum across lanes: lane l of a vector sum performs exactly the operations of
// the scalar sum of output l, in the same order, so every result keeps its bits and every
// record gives the same bytes. The instruction set changes only the speed; the summation order
// changes results and is part of the conversion (it follows the processor's SSE3 flag).
//
// A stage picks its record once, in its set-up, and calls through it. The instruction sets are
// the list in instruction_sets.h, shared with the high levels; each set with kernels of this
// level makes its records with kernel_set_entries.h in its own file (kernels_vector128.cpp,
// kernels_avx2.cpp), and kernel_set.cpp's table, made from the list, holds them.
#pragma once

#include "convert/frame_upmix.h"
#include "convert/instruction_sets.h"
#include "convert/sample_codec.h"

#include <cstdint>
#include <vector>

// Plain: every sum one term at a time. Grouped: the folded sums in groups of four (see
// folded_sum.h), the order of a processor with SSE3.
enum class SumOrder { Plain, Grouped };

inline SumOrder sum_order_of(bool sse3) { return sse3 ? SumOrder::Grouped : SumOrder::Plain; }

struct PhaseGroups;

// Per-phase view of a polyphase prototype h[0..N) for up factor L: row j holds
// h[j], h[j + L], h[j + 2L], ... (count[j] taps, padded with zeros to `width`).
struct PhaseTable {
    const float* taps;     // L rows of `width` floats
    const float* pairs;    // the same rows with every tap twice (h, h), for two-channel lanes
    const int32_t* count;  // taps in each row
    int32_t width;         // the longest row, ceil(N / L)
    const PhaseGroups* groups = nullptr;  // optional: the rows laid out for whole lane groups
};

// Consecutive outputs of a stream step M on the up-sampled timeline, so the phase after j is
// (j + M) mod L and the frame advances by (j + M) / L: a group of G consecutive outputs is
// fixed by its first phase j0. For mono and stereo, where one vector holds G whole outputs,
// the plan lays out per j0 the group's taps lane by lane and where each lane's sample sits
// in the window of frames from the group's first output's frame, so a group is one sum of
// vector terms in increasing k: lane l = g * C + c still sums its own output in increasing k.
struct PhaseGroups {
    // Whole groups from frame[0], phase[0] on, through the plan; returns the outputs done.
    using Kernel = int32_t (*)(const float* frames, const PhaseGroups& plan, const int32_t* frame,
                               const int32_t* phase, int32_t outputs, float gain, float* y);
    Kernel run = nullptr;  // the window form the plan chose; null: no plan
    int32_t lanes = 0;     // W, the vector width the plan is for
    int32_t group = 0;     // G = W / channels outputs per group
    int32_t width = 0;     // taps per row, as PhaseTable::width
    std::vector<float> taps;       // per j0: width x W taps, lane l = output l / C of the group
    std::vector<int32_t> index;    // per j0: W window positions (frame offset x C + channel)
    std::vector<int32_t> fewest;   // per j0: taps every lane's row has
    std::vector<int32_t> most;     // per j0: taps of the longest row (fewest + 1 at most)
    std::vector<int32_t> live;     // per j0: W masks, all ones where the row has tap `fewest`
    // A blended plan (every lane's sample at its own lane of one of two windows a frame apart,
    // true whenever consecutive outputs step by one frame give or take one in a group) needs
    // one new window per tap, as the upper window of tap k + 1 is the lower one of tap k.
    std::vector<int32_t> low;      // per j0: offset of the lower window from the group's first frame
    std::vector<int32_t> upper;    // per j0: W masks, all ones where the lane reads the upper window
};

// The folded symmetric FIR over a line of C interleaved channels, for `count` consecutive
// samples (count / C frames when whole). line[0 .. (N-1) C) holds the N - 1 frames before the
// block, line[(N - 1) C + i] the newest value of output sample i, so output i is
//     sum over k < N/2 of h[k] * (line[(N - 1) C + i - k C] + line[i + k C])
// in the record's order, except that a grouped sum whose ring slot is below N - 1 runs plain.
// The slot of output i is (first_slot + i / C) mod ring_length: the position its frame would
// have in a ring of that length, which decides the order exactly as a ring-indexed sum would.
using SymmetricFirBlock = void (*)(const float* line, int32_t count, int32_t channels, const float* h, int32_t N,
                                   int32_t first_slot, int32_t ring_length, float* y);

// Polyphase outputs from interleaved frames of C channels: output o, channel c is
//     gain * (sum over k < count[j] of frames[(frame[o] - k) * C + c] * row_j[k]),  j = phase[o],
// summed from +0.0f in increasing k. Results go to y[o * C + c]. With table.groups planned
// by the same record for C, the outputs must be consecutive outputs of one stream, and frames
// must stay readable for 2W floats from the first output's frame of every group and from
// one frame before the earliest frame a sum reaches.
using PolyphaseBlock = void (*)(const float* frames, int32_t channels, const PhaseTable& table, const int32_t* frame,
                                const int32_t* phase, int32_t outputs, float gain, float* y);

// Plans the lane groups of the record's polyphase kernel, or leaves groups->run null when the
// kernel has no grouped form for this channel count and ratio.
using PlanPhaseGroups = void (*)(int32_t channels, int32_t L, int32_t M, const PhaseTable& table,
                                 PhaseGroups* groups);

// Folded symmetric outputs (the L = 1 prototype) from interleaved frames: output o, channel c
// is the folded sum of h over frames frame[o] - N + 1 .. frame[o], in the record's order (a
// grouped sum with slot[o] below N - 1 runs plain). Results go to y[o * C + c]. frame_step:
// the frames from one output to the next when they are evenly spaced, else 0; at 2, frames
// must stay readable for 2W floats from every output's frame.
using FoldedBlock = void (*)(const float* frames, int32_t channels, const float* h, int32_t N, const int32_t* frame,
                             const int32_t* slot, int32_t outputs, int32_t frame_step, float* y);

// The sample codec of one format over n consecutive samples: the same value for every sample
// as Codec::decode / Codec::encode / Codec::encodeUnclamped (sample_codec.h). The encoders
// return the values beyond the format's clip limits (clip_limits; none for unclamped floats).
struct BlockCodec {
    void (*decode)(const uint8_t* in, int32_t n, float* out);
    int32_t (*encode)(const float* in, int32_t n, uint8_t* out);
    int32_t (*encode_unclamped)(const float* in, int32_t n, uint8_t* out);  // what the post filter writes
};

// Decoder::decode(Encoder::encode(v)) for n samples, without the bytes: how the rate stage
// hands its values to the post filter. Returns the values beyond Encoder's clip limits.
using RequantizeBlock = int32_t (*)(const float* in, int32_t n, float* out);

// The encodings of the bit-depth stage (bit_depth_converter.h): 8-bit unsigned, 16-, 24- and
// 32-bit signed integers, 32-bit float.
enum class PcmEncoding { U8, S16, S24, S32, F32 };
constexpr int kPcmEncodings = 5;

// One bit-depth conversion of `samples` consecutive samples (bit_depth_kernels.h).
using BitDepthKernel = void (*)(const uint8_t* in, int32_t samples, uint8_t* out);

struct KernelSet {
    InstructionSet isa;
    SumOrder order;
    SymmetricFirBlock fir;          // the post filter and the decimation filter
    PolyphaseBlock polyphase;       // constrained mode, L > 1
    PlanPhaseGroups plan_groups;
    FoldedBlock folded;             // constrained mode, L = 1
    BlockCodec codecs[kSampleFormats];  // by SampleFormat
    // [rate stage format][post filter format]; null where the widths differ or no stage pair
    // of the engine meets.
    RequantizeBlock requantize[kSampleFormats][kSampleFormats];
    // [input][output] by PcmEncoding; null for the same encoding.
    BitDepthKernel bit_depth[kPcmEncodings][kPcmEncodings];
    // The up-mix of 4-byte stereo frames to six channels (frame_upmix.h's contract), where
    // the set has one faster than the generic frame kernel; null: the generic one.
    FrameUpmix stereo_to_six_4byte = nullptr;

    // The frame up-mix of a width and a pair of channel counts: the set's own where it has
    // one, else frame_upmix_kernel's.
    FrameUpmix upmix(int32_t width, int32_t in_channels, int32_t out_channels) const;
    const BlockCodec& codec(SampleFormat format) const { return codecs[static_cast<int>(format)]; }
    RequantizeBlock requantizer(SampleFormat rate_stage, SampleFormat post_filter) const {
        return requantize[static_cast<int>(rate_stage)][static_cast<int>(post_filter)];
    }
};

// What an instruction set's file gives this level: its records and its test of the processor
// and the operating system (false where the build has no such kernels, the records then empty).
struct ExactKernels {
    KernelSet by_order[2];  // [Plain, Grouped]
    bool (*supported)();
};

// The records of every set with kernels of this level, each defined in the set's own file.
#define TARVELO_DECLARE_EXACT_KERNELS(set, exact, high) \
    TARVELO_IF_##exact(extern const ExactKernels exact_kernels_##set;, )
TARVELO_INSTRUCTION_SETS(TARVELO_DECLARE_EXACT_KERNELS)
#undef TARVELO_DECLARE_EXACT_KERNELS

// Whether the processor and this build can run this level's kernels of isa (never for a set
// without them).
bool kernel_isa_available(InstructionSet isa);
// The instruction set of the stages set up from now on: the widest available at first; tests
// and benchmarks may pick another available one.
InstructionSet kernel_isa();
void set_kernel_isa(InstructionSet isa);

// The record of the widest available set at or below isa (the 16-byte one at least) and order.
const KernelSet& kernel_set(InstructionSet isa, SumOrder order);
// The record a stage set up now uses: kernel_isa() in the order of the sse3 flag.
const KernelSet& kernel_set(bool sse3);

// A codec's block forms and a codec pair's requantizer, for tests.
template <class Codec>
BlockCodec block_codec(InstructionSet isa) {
    return kernel_set(isa, SumOrder::Plain).codec(Codec::kFormat);
}
template <class Encoder, class Decoder>
RequantizeBlock requantize_block_kernel(InstructionSet isa) {
    return kernel_set(isa, SumOrder::Plain).requantizer(Encoder::kFormat, Decoder::kFormat);
}
