// Sample-rate conversion of interleaved PCM, keeping channel count and sample format.
//
// Two modes, chosen by init() from the reduced ratio L / M of output to input rate:
//  - constrained (max(L, M) <= 321): a zero-skipping polyphase FIR over the input up-sampled
//    by L, taking every M-th step;
//  - unconstrained: four-point Lagrange interpolation between input frames, with a short
//    anti-alias FIR ahead of it when converting down.
// Equal rates copy the bytes. Every up-conversion is cleaned by a LowPassFilter afterwards.
// All history that joins one buffer to the next lives in the object, so any split of a
// stream into calls gives the same bytes as one call.
#pragma once

#include "convert/sample_codec.h"
#include "convert/wave_types.h"

#include <cstdint>
#include <memory>
#include <vector>

class LowPassFilter;
struct PhaseTable;
struct PhaseGroups;
enum class KernelIsa;
struct BlockCodec;

using FirBlockKernel = void (*)(const float* line, int32_t count, int32_t channels, const float* h, int32_t N,
                                int32_t first_slot, int32_t ring_length, bool sse3, float* y);

class Resample {
public:
    static constexpr int32_t kRingLength = 10000;       // slots per channel in every ring
    static constexpr int32_t kMaxChannels = 8;
    static constexpr int32_t kPrototypeCapacity = 10000;  // floats; the largest design has 2328
    static constexpr int32_t kLargestConstrainedFactor = 321;  // max(L, M) of constrained mode
    static constexpr int32_t kInitialPlaneFrames = 40000;      // cubic planes, grow only
    static constexpr int32_t kMaxBlockOutputs = 4096;          // output frames per block
    static constexpr int32_t kCubicBlockFrames = 256;          // input frames decoded at a time

    Resample();
    ~Resample();
    Resample(const Resample&) = delete;
    Resample& operator=(const Resample&) = delete;

    // Configuration. Out-of-range values store a fallback (2 channels, 2-byte samples) and
    // return E_FAIL. Input values only count frames; processing uses the output values.
    HRESULT setInChannels(int32_t count);
    HRESULT setOutChannels(int32_t count);
    void setInRate(int32_t hz);
    void setOutRate(int32_t hz);
    HRESULT setInFormat(int32_t widthBytes, bool isFloat);
    HRESULT setOutFormat(int32_t widthBytes, bool isFloat);
    // Summation order of the folded FIR sums: the four-wide grouping when the processor
    // reports SSE3. Set by the owner before init().
    void setSse3(bool enabled);

    // Prepares the configured conversion from silence; discards all history.
    void init();
    // Converts every complete frame of in[0..bytes) and writes the output frames from the
    // start of out; returns the bytes written. For F input frames at most
    // ceil(F * output rate / input rate) frames are written.
    int32_t process(const uint8_t* in, int32_t bytes, uint8_t* out);

    // Designs the polyphase prototype for K = max(L, M) - 1 into a kPrototypeCapacity array:
    // 0 and the tap count when K <= 320, otherwise -1 and length 0.
    static int32_t designPrototype(int32_t K, float* prototype, int32_t* length);

    // Diagnostics.
    int32_t inChannels() const { return m_in_channels; }
    int32_t outChannels() const { return m_out_channels; }
    int32_t inWidth() const { return m_in_width; }
    int32_t outWidth() const { return m_out_width; }
    bool isFloat() const { return m_float; }
    int32_t upFactor() const { return m_up; }
    int32_t downFactor() const { return m_down; }
    int32_t prototypeLength() const { return m_prototype_length; }
    bool isConstrained() const { return m_mode == kConstrained; }
    bool isEqualRate() const { return m_up == m_down; }
    bool hasPostFilter() const { return m_post_filter != nullptr; }
    uint32_t stepCounter() const { return m_step_counter; }

private:
    static constexpr int32_t kConstrained = 0;
    static constexpr int32_t kUnconstrained = -1;

    // The loop of one mode for one sample format over F frames; returns the output frames.
    using ModeKernel = int32_t (*)(Resample& self, const uint8_t* in, int64_t frames,
                                        uint8_t* out);
    template <class Codec>
    static int32_t runPolyphase(Resample& self, const uint8_t* in, int64_t frames, uint8_t* out);
    static ModeKernel polyphaseKernel(SampleFormat format);

    void preparePeriod();  // the period tables of the output positions
    // Phase and frame of `count` consecutive outputs from the one with this phase at this
    // frame: the period's table, moved on by M frames every L outputs.
    void periodPositions(int32_t phase, int64_t frame, int32_t count, int32_t* phases, int32_t* frames) const;
    void prepareConstrained();
    void prepareCubic();
    template <class Codec>
    static int32_t runCubic(Resample& self, const uint8_t* in, int64_t frames, uint8_t* out);
    static ModeKernel cubicKernel(SampleFormat format);

    bool configurationRunnable() const;
    // A block of output frames computed by a mode's loop, encoded to out: through the post
    // filter where there is one (the bytes of encoding them and filtering those), else as
    // they are, by codec (Codec's block forms, which the loop chose once).
    template <class Codec>
    void emit(const BlockCodec& codec, const float* values, int32_t frames, uint8_t* out);

    int32_t m_in_rate = 1;                  // Hz
    int32_t m_out_rate = 1;                 // Hz
    int32_t m_in_channels = 2;
    int32_t m_out_channels = 2;             // C, used for all processing
    int32_t m_in_width = 2;                 // bytes
    int32_t m_out_width = 2;                // bytes, used for decoding and encoding
    int32_t m_up = 1;                       // L = output rate / gcd
    int32_t m_down = 1;                     // M = input rate / gcd
    int32_t m_mode = kConstrained;

    int32_t m_cubic_phase = 0;              // 0 <= phase < L, in 1/L input frames
    float m_carried[3][kMaxChannels] = {};  // last three interpolation frames, oldest first
    int32_t m_cubic_base = 0;               // next output's base frame, relative to this call

    std::unique_ptr<float[]> m_prototype;   // kPrototypeCapacity taps, h[0..N)
    int32_t m_prototype_length = 0;         // N; 0 in unconstrained mode

    std::vector<float> m_decimation_taps;   // unconstrained down-conversion prefilter
    int32_t m_decimation_length = 0;

    // Constrained mode: position on the up-sampled timeline, kept modulo M * kRingLength.
    // Unconstrained mode: slot of the decimation history.
    uint32_t m_step_counter = 0;
    // Constrained mode keeps its input as interleaved decoded frames: the m_history_frames
    // frames before the block (all a sum can reach; zeros at first), then the block. These
    // are exactly the values a ring of kRingLength slots per channel would hold at the
    // positions the sums read, without modulo indexing. The ring slot survives in the step
    // counter, which decides the summation order.
    std::vector<float> m_input_frames;
    int32_t m_history_frames = 0;
    int32_t m_block_frames = 0;              // frames decoded and converted at a time
    std::vector<float> m_phase_taps;         // L > 1: L rows of m_phase_width taps h[j + kL]
    std::vector<float> m_phase_pairs;        // the same rows with every tap twice
    std::vector<int32_t> m_phase_counts;     // taps in each row
    int32_t m_phase_width = 0;
    std::vector<int32_t> m_period_phase;     // phase of output p of a period of L outputs
    std::vector<int32_t> m_period_frame;     // its frame after the period's first output's frame
    std::vector<int32_t> m_period_position;  // p of the output with phase j
    std::unique_ptr<PhaseGroups> m_phase_groups;  // the rows laid out for the kernel's lane groups
    // One block's outputs: newest frame index in m_input_frames, phase j, ring slot, values.
    std::unique_ptr<int32_t[]> m_block_frame;
    std::unique_ptr<int32_t[]> m_block_phase;
    std::unique_ptr<int32_t[]> m_block_slot;
    std::unique_ptr<float[]> m_block_values;  // kMaxBlockOutputs x kMaxChannels
    // The constrained sums for the processor, chosen once by init().
    void (*m_polyphase_block)(const float*, int32_t, const PhaseTable&, const int32_t*, const int32_t*,
                              int32_t, float, float*) = nullptr;
    void (*m_folded_block)(const float*, int32_t, const float*, int32_t, const int32_t*, const int32_t*, int32_t,
                           int32_t, bool, float*) = nullptr;
    // Unconstrained down-conversion: per channel a line of the decimation filter's length - 1
    // decoded samples before the block, then the block (the values a ring of kRingLength
    // slots would hold where the filter reads; the slot is the step counter).
    std::vector<float> m_decimation_lines;
    int32_t m_decimation_stride = 0;
    FirBlockKernel m_fir_block = nullptr;  // the folded FIR for the processor
    // Per channel: the three carried frames, then this call's interpolation frames.
    std::vector<float> m_frame_planes[kMaxChannels];

    KernelIsa m_isa{};                      // the block kernels' instruction set, chosen by init()
    bool m_float = true;                    // IEEE float samples (width 4 only)
    bool m_sse3 = false;
    bool m_runnable = false;                // init() saw a configuration process() can run
    SampleFormat m_format = SampleFormat::S16;
    ModeKernel m_kernel = nullptr;     // the mode's loop for the output format
    std::unique_ptr<LowPassFilter> m_post_filter;
};
