// Streaming faults: what upstream and downstream filters do wrong while the Resampler streams.
// Samples that are not whole frames, empty samples, samples without times or with times going
// backwards, flushes while regulator audio is pending, a downstream pin that fails or declines
// samples, an allocator that runs out of buffers, and a stop while a sample is being
// delivered. In each case the filter delivers what it can, says what went wrong, and the next
// run streams as if nothing had happened.
#include "resampler_graph.h"

#include "convert/format_converter.h"
#include "convert/wave_format.h"
#include "dsfilter/wave_media_type.h"
#include "graph_support/push_source.h"
#include "graph_support/recording_sink.h"
#include "graph_support/test_graph.h"
#include "tarvelo/isonrelsetting.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

using namespace filter_test;
using graph_support::ComPtr;
using graph_support::find_pin;
using graph_support::PushBuffer;
using graph_support::PushSource;
using graph_support::RecordedSample;
using graph_support::RecordingSink;
using graph_support::TestGraph;

namespace {

constexpr REFERENCE_TIME kSecond = 10000000;
constexpr DWORD kStreamTimeoutMs = 20000;

REFERENCE_TIME frames_to_time(int64_t frames, int rate) { return frames * kSecond / rate; }

// What the engine makes of each chunk, in order as one stream: the bytes of whole output
// frames the filter cuts its blocks from, and the length it interpolates times over (which
// includes a partial frame copied at equal rates).
struct Converted {
    std::vector<uint8_t> bytes;
    size_t length = 0;
};

std::vector<Converted> engine_results(const WAVEFORMATEXTENSIBLE& in, const WAVEFORMATEXTENSIBLE& out,
                                      const std::vector<std::vector<uint8_t>>& chunks) {
    FormatConverter converter;
    converter.set_input_format(in);
    converter.set_output_format(out);
    const size_t out_frame = static_cast<size_t>(out.Format.nChannels) * (out.Format.wBitsPerSample / 8);
    std::vector<Converted> results;
    for (const auto& chunk : chunks) {
        const uint64_t frames = chunk.size() / in.Format.nBlockAlign + 1;
        Converted result;
        result.bytes.resize(static_cast<size_t>(
            ((frames * out.Format.nSamplesPerSec + in.Format.nSamplesPerSec - 1) / in.Format.nSamplesPerSec + 1) *
            out_frame));
        const int32_t written = chunk.empty()
                                    ? 0
                                    : converter.convert(chunk.data(), static_cast<int32_t>(chunk.size()),
                                                        result.bytes.data());
        result.length = static_cast<size_t>(written);
        result.bytes.resize(result.length / out_frame * out_frame);
        results.push_back(std::move(result));
    }
    return results;
}

std::vector<std::vector<uint8_t>> engine_blocks(const WAVEFORMATEXTENSIBLE& in, const WAVEFORMATEXTENSIBLE& out,
                                                const std::vector<std::vector<uint8_t>>& chunks) {
    std::vector<std::vector<uint8_t>> blocks;
    for (Converted& result : engine_results(in, out, chunks)) blocks.push_back(std::move(result.bytes));
    return blocks;
}

std::vector<uint8_t> joined(const std::vector<std::vector<uint8_t>>& blocks, size_t first = 0) {
    std::vector<uint8_t> all;
    for (size_t i = first; i < blocks.size(); ++i) all.insert(all.end(), blocks[i].begin(), blocks[i].end());
    return all;
}

std::vector<std::vector<uint8_t>> chunks_of(const std::vector<PushBuffer>& script) {
    std::vector<std::vector<uint8_t>> chunks;
    for (const PushBuffer& buffer : script) chunks.push_back(buffer.bytes);
    return chunks;
}

// ---------------------------------------------------------------------------------------
// Scripts through Wine's graph manager: push source -> Resampler -> recording sink.

class FaultGraph : public ResamplerGraph {
public:
    using ResamplerGraph::ResamplerGraph;
    void set_regulation(bool on) {
        static_cast<ISonrelSetting*>(resampler_self)->SetSetting(SONREL_SETTING_PTS_REGULATION, on ? TRUE : FALSE);
    }
    // One whole run of the script, from a stopped graph to the sink's end of stream.
    bool run_to_end() {
        sink_self->clear();
        return SUCCEEDED(graph.run()) && sink_self->wait_for_end_of_stream(1, kStreamTimeoutMs) &&
               SUCCEEDED(graph.stop());
    }
};

// Frames of the offset pattern, with `extra` bytes of a further frame after them.
PushBuffer buffer_of(uint64_t offset, int frames, int extra, int frame_bytes, int rate, int64_t first_frame,
                     REFERENCE_TIME base = 10 * kSecond) {
    const REFERENCE_TIME start = base + frames_to_time(first_frame, rate);
    const REFERENCE_TIME stop = base + frames_to_time(first_frame + frames, rate);
    return graph_support::timed_pattern_buffer(offset, static_cast<size_t>(frames) * frame_bytes + extra, start, stop);
}

struct LengthCase {
    const char* name;
    CMediaType (*input)();
    CMediaType (*output)();
    std::vector<int> frames;  // per sample
    std::vector<int> extra;   // bytes past the whole frames, per sample (cycled)
};

class OddLengths : public ::testing::TestWithParam<LengthCase> {
protected:
    ComScope com;
};

// A sample's trailing partial frame cannot be converted and is dropped with it; everything
// else of every sample arrives, in order, stamped with its own sample's times.
TEST_P(OddLengths, EveryWholeFrameArrivesStampedWithItsSamplesTimes) {
    const CMediaType input = GetParam().input();
    const CMediaType output = GetParam().output();
    const WAVEFORMATEX& in = format_of(input);
    std::vector<PushBuffer> script;
    uint64_t offset = 0;
    int64_t frame = 0;
    for (size_t i = 0; i < GetParam().frames.size(); ++i) {
        const int extra = GetParam().extra[i % GetParam().extra.size()];
        script.push_back(buffer_of(offset, GetParam().frames[i], extra, in.nBlockAlign,
                                   static_cast<int>(in.nSamplesPerSec), frame));
        offset += script.back().bytes.size();
        frame += GetParam().frames[i];
    }
    FaultGraph graph(input, script, &output);
    ASSERT_EQ(graph.result, S_OK);
    ASSERT_TRUE(graph.run_to_end());
    for (HRESULT hr : graph.source_self->delivery_results()) EXPECT_EQ(hr, S_OK);

    const std::vector<Converted> expected =
        engine_results(graph.input_record(), graph.output_record(), chunks_of(script));
    const std::vector<RecordedSample> samples = graph.sink_self->samples();
    // Each input sample here converts to at most one output block, which ends where its
    // share of the converted bytes ends: short of the stop time by a dropped partial frame.
    size_t next = 0;
    for (size_t i = 0; i < script.size(); ++i) {
        if (expected[i].bytes.empty()) continue;
        ASSERT_LT(next, samples.size());
        const REFERENCE_TIME duration = script[i].stop - script[i].start;
        const auto dropped = static_cast<REFERENCE_TIME>(expected[i].length - expected[i].bytes.size());
        EXPECT_TRUE(samples[next].bytes == expected[i].bytes) << "sample " << i;
        EXPECT_EQ(samples[next].time_result, S_OK);
        EXPECT_EQ(samples[next].start, script[i].start) << "sample " << i;
        EXPECT_EQ(samples[next].stop,
                  script[i].stop - duration * dropped / static_cast<REFERENCE_TIME>(expected[i].length))
            << "sample " << i;
        EXPECT_EQ(samples[next].type.has_value(), next == 0) << "only the first output announces its type";
        ++next;
    }
    EXPECT_EQ(next, samples.size());
}

INSTANTIATE_TEST_SUITE_P(
    Samples, OddLengths,
    ::testing::Values(
        LengthCase{"partial_frames_copied_at_equal_rates", [] { return plain_type(2, 16, 48000); },
                   [] { return plain_type(2, 16, 48000); }, {480, 481, 479, 480, 100}, {1, 2, 3}},
        LengthCase{"partial_frames_rate_converted", [] { return plain_type(2, 16, 44100); },
                   [] { return plain_type(2, 16, 48000); }, {441, 440, 442, 441, 100}, {3, 1, 2}},
        LengthCase{"partial_frames_bit_depth_converted", [] { return plain_type(2, 24, 48000); },
                   [] { return plain_type(2, 16, 48000); }, {480, 481, 479, 480}, {5, 1, 4}},
        LengthCase{"partial_frames_down_mixed", [] { return extensible_type(6, 16, 48000, false, 0x3F); },
                   [] { return plain_type(2, 16, 48000); }, {480, 480, 480}, {11, 6, 1}},
        LengthCase{"samples_shorter_than_a_frame", [] { return plain_type(2, 16, 48000); },
                   [] { return plain_type(2, 16, 48000); }, {480, 0, 480, 0, 0, 480}, {0, 3, 0, 1, 2, 0}},
        LengthCase{"empty_samples_first_and_between", [] { return plain_type(2, 16, 44100); },
                   [] { return plain_type(2, 24, 96000); }, {0, 0, 441, 0, 441, 0, 441}, {0}}),
    [](const auto& info) { return std::string(info.param.name); });

// One stream cut in the middle of a frame: the first sample ends with the frame's first
// `split` bytes, the second starts with the rest of it. The filter reads each sample from
// its own start, so each trailing partial frame is dropped rather than joined with the next
// sample's leading bytes; a third, whole sample shows the stream goes on.
struct SplitCase {
    const char* name;
    CMediaType (*input)();
    CMediaType (*output)();
    int split;  // bytes of the split frame in the first sample
};

class SplitFrame : public ::testing::TestWithParam<SplitCase> {
protected:
    ComScope com;
};

TEST_P(SplitFrame, EachSampleConvertsItsOwnWholeFramesOnly) {
    const CMediaType input = GetParam().input();
    const CMediaType output = GetParam().output();
    const WAVEFORMATEX& in = format_of(input);
    const int frame = in.nBlockAlign;
    const int rate = static_cast<int>(in.nSamplesPerSec);
    const int split = GetParam().split;
    ASSERT_GT(split, 0);
    ASSERT_LT(split, frame);
    constexpr int kFrames = 480;  // whole frames of each sample before its cut
    const size_t first_bytes = static_cast<size_t>(kFrames) * frame + split;
    const size_t second_bytes = static_cast<size_t>(kFrames + 1) * frame - split;  // ends on the stream's grid
    const size_t third_bytes = static_cast<size_t>(kFrames) * frame;
    const std::vector<PushBuffer> script = {
        graph_support::timed_pattern_buffer(0, first_bytes, 10 * kSecond, 10 * kSecond + frames_to_time(kFrames, rate)),
        graph_support::timed_pattern_buffer(first_bytes, second_bytes, 10 * kSecond + frames_to_time(kFrames, rate),
                                            10 * kSecond + frames_to_time(2 * kFrames + 1, rate)),
        graph_support::timed_pattern_buffer(first_bytes + second_bytes, third_bytes,
                                            10 * kSecond + frames_to_time(2 * kFrames + 1, rate),
                                            10 * kSecond + frames_to_time(3 * kFrames + 1, rate)),
    };
    FaultGraph graph(input, script, &output);
    ASSERT_EQ(graph.result, S_OK);
    ASSERT_TRUE(graph.run_to_end());
    for (HRESULT hr : graph.source_self->delivery_results()) EXPECT_EQ(hr, S_OK);

    // The engine fed each sample's whole frames, and nothing else, as one stream.
    std::vector<std::vector<uint8_t>> own_frames;
    for (const PushBuffer& buffer : script) {
        own_frames.emplace_back(buffer.bytes.begin(),
                                buffer.bytes.begin() + static_cast<std::ptrdiff_t>(buffer.bytes.size() / frame * frame));
    }
    const std::vector<std::vector<uint8_t>> expected =
        engine_blocks(graph.input_record(), graph.output_record(), own_frames);
    // What joining the split frame would have produced: the stream's own frame grid.
    std::vector<uint8_t> stream = joined(chunks_of(script));
    const std::vector<std::vector<uint8_t>> grid = {
        {stream.begin(), stream.begin() + kFrames * frame},
        {stream.begin() + kFrames * frame, stream.begin() + static_cast<std::ptrdiff_t>(first_bytes + second_bytes)},
        {stream.begin() + static_cast<std::ptrdiff_t>(first_bytes + second_bytes), stream.end()}};
    ASSERT_NE(joined(expected), joined(engine_blocks(graph.input_record(), graph.output_record(), grid)))
        << "the case cannot tell a dropped partial frame from a joined one";

    const std::vector<RecordedSample> samples = graph.sink_self->samples();
    ASSERT_EQ(samples.size(), expected.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        ASSERT_FALSE(expected[i].empty());
        EXPECT_TRUE(samples[i].bytes == expected[i]) << "sample " << i << ": " << samples[i].bytes.size()
                                                     << " bytes, expected " << expected[i].size();
        EXPECT_EQ(samples[i].time_result, S_OK);
        EXPECT_EQ(samples[i].start, script[i].start) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Samples, SplitFrame,
    ::testing::Values(SplitCase{"copied_at_equal_rates_split_after_one_byte", [] { return plain_type(2, 16, 48000); },
                                [] { return plain_type(2, 16, 48000); }, 1},
                      SplitCase{"rate_converted_split_between_channels", [] { return plain_type(2, 16, 44100); },
                                [] { return plain_type(2, 16, 48000); }, 2},
                      SplitCase{"bit_depth_converted_split_inside_a_sample", [] { return plain_type(2, 24, 48000); },
                                [] { return plain_type(2, 16, 48000); }, 4},
                      SplitCase{"down_mixed_split_after_five_channels", [] { return extensible_type(6, 16, 48000, false, 0x3F); },
                                [] { return plain_type(2, 16, 48000); }, 10}),
    [](const auto& info) { return std::string(info.param.name); });

class TimeFaults : public ::testing::Test {
protected:
    ComScope com;
};

// 100 ms blocks of 48 kHz stereo, the block at `jump_at` (and all after it) shifted by
// `shift`; block `untimed_at` (when not negative) carries no times.
std::vector<PushBuffer> timed_blocks(int count, int jump_at, REFERENCE_TIME shift, int untimed_at = -1) {
    std::vector<PushBuffer> script;
    for (int i = 0; i < count; ++i) {
        PushBuffer buffer = buffer_of(static_cast<uint64_t>(i) * 19200, 4800, 0, 4, 48000, int64_t{i} * 4800);
        if (i >= jump_at) {
            buffer.start += shift;
            buffer.stop += shift;
        }
        if (i == untimed_at) buffer.has_start = buffer.has_stop = false;
        script.push_back(buffer);
    }
    return script;
}

struct BackwardsCase {
    const char* name;
    REFERENCE_TIME shift;  // applied from block 3 on; negative: back in time
};

class TimesGoingBackwards : public TimeFaults, public ::testing::WithParamInterface<BackwardsCase> {};

// Unregulated, the times pass as they came; regulated, the sink sees one continuous time line
// and exactly the audio the regulator keeps of the same blocks.
TEST_P(TimesGoingBackwards, PassUnregulatedAndAreMadeContinuousWhenRegulated) {
    const CMediaType input = plain_type(2, 16, 48000);
    const std::vector<PushBuffer> script = timed_blocks(8, 3, GetParam().shift);
    FaultGraph graph(input, script, nullptr);
    ASSERT_EQ(graph.result, S_OK);

    ASSERT_TRUE(graph.run_to_end());
    std::vector<RecordedSample> samples = graph.sink_self->samples();
    ASSERT_EQ(samples.size(), script.size());
    for (size_t i = 0; i < script.size(); ++i) {
        EXPECT_EQ(samples[i].start, script[i].start) << i;
        EXPECT_TRUE(samples[i].bytes == script[i].bytes) << i;
    }

    graph.set_regulation(true);
    ASSERT_TRUE(graph.run_to_end());
    samples = graph.sink_self->samples();
    std::vector<TimedBlock> blocks;
    for (const PushBuffer& buffer : script) blocks.push_back({buffer.bytes, buffer.start, buffer.stop});
    const std::vector<TimedBlock> expected = regulated_reference(format_of(input), blocks, 153600);
    ASSERT_EQ(samples.size(), expected.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_TRUE(samples[i].bytes == expected[i].bytes) << i;
        EXPECT_EQ(samples[i].start, expected[i].start) << i;
        if (i > 0) {
            const REFERENCE_TIME step = samples[i].start - samples[i - 1].stop;
            EXPECT_TRUE(step == 0 || step == 1) << i << ": " << step;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shifts, TimesGoingBackwards,
                         ::testing::Values(BackwardsCase{"back_20_ms", -200000}, BackwardsCase{"back_60_ms", -600000},
                                           BackwardsCase{"back_one_block", -1000000},
                                           BackwardsCase{"back_five_seconds", -50000000},
                                           BackwardsCase{"back_before_zero", -120000000}),
                         [](const auto& info) { return std::string(info.param.name); });

// An untimed sample switches regulation off for the rest of its run, and its audio carries no
// times; the next run regulates again from its first sample.
TEST_F(TimeFaults, UntimedSampleEndsRegulationForItsRunOnly) {
    const CMediaType input = plain_type(2, 16, 48000);
    // Block 2 is 60 ms late (silence is added after it); the last block has no times.
    const std::vector<PushBuffer> script = timed_blocks(6, 2, 600000, 5);
    FaultGraph graph(input, script, nullptr);
    ASSERT_EQ(graph.result, S_OK);
    graph.set_regulation(true);
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(graph.run_to_end()) << "run " << run;
        const std::vector<RecordedSample> samples = graph.sink_self->samples();
        // The five timed blocks, 2880 frames of silence after the late one, the untimed block.
        ASSERT_EQ(samples.size(), 7u) << "run " << run;
        EXPECT_EQ(samples[3].bytes.size(), 2880u * 4) << "run " << run;
        EXPECT_TRUE(std::all_of(samples[3].bytes.begin(), samples[3].bytes.end(), [](BYTE b) { return b == 0; }));
        EXPECT_NE(samples[6].time_result, S_OK) << "run " << run;
        EXPECT_TRUE(samples[6].bytes == script[5].bytes);
        EXPECT_FALSE(graph.resampler_self->regulator_enabled());
    }
}

// ---------------------------------------------------------------------------------------
// Faults of the downstream side, with the Resampler's pins connected directly.

// An allocator that hands out the buffers of a CMemAllocator, except for the calls it is told
// to fail.
class FlakyAllocator final : public ForwardingAllocator {
public:
    static FlakyAllocator* create() { return new FlakyAllocator(); }
    void fail_calls(std::set<int> calls, HRESULT failure) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_failing = std::move(calls);
        m_failure = failure;
    }
    int calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

    STDMETHODIMP GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const int call = m_calls++;
            if (m_failing.count(call) != 0) {
                *sample = nullptr;
                return m_failure;
            }
        }
        return ForwardingAllocator::GetBuffer(sample, start, stop, flags);
    }

private:
    FlakyAllocator() = default;
    ~FlakyAllocator() override = default;

    std::mutex m_mutex;
    std::set<int> m_failing;  // GetBuffer calls (counted from 0) that fail
    HRESULT m_failure = E_OUTOFMEMORY;
    int m_calls = 0;
};

// A downstream input pin that answers each sample from a script, can hold the delivering
// thread in Receive until it is flushed, and offers a FlakyAllocator.
class ScriptedDownstream final : public IPin, public IMemInputPin, public RefCounted {
public:
    static ScriptedDownstream* create() { return new ScriptedDownstream(); }

    FlakyAllocator* allocator() const { return m_allocator; }
    // The answer to sample n (counted from 0 over the pin's life); S_OK where none is set.
    void answer(int sample, HRESULT result) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers[sample] = result;
    }
    // Receive of sample n waits until BeginFlush (and then declines it, as a flushing pin does).
    void hold_at(int sample) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hold_at = sample;
    }
    bool wait_until_held(DWORD timeout_ms) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return m_held; });
    }
    std::vector<TimedBlock> received() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }
    int flushes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_end_flushes;
    }
    void forget() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.clear();
    }
    const CMediaType& connection_type() const { return m_type; }

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPin)) {
            *ppv = static_cast<IPin*>(this);
        } else if (IsEqualIID(riid, IID_IMemInputPin)) {
            *ppv = static_cast<IMemInputPin*>(this);
        } else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return add_ref(); }
    STDMETHODIMP_(ULONG) Release() override { return release(); }
    // IPin
    STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override {
        if (connector == nullptr || type == nullptr) return E_POINTER;
        if (m_peer != nullptr) return VFW_E_ALREADY_CONNECTED;
        m_peer = connector;
        m_peer->AddRef();
        m_type = *type;
        return S_OK;
    }
    STDMETHODIMP Disconnect() override {
        if (m_peer == nullptr) return S_FALSE;
        m_peer->Release();
        m_peer = nullptr;
        return S_OK;
    }
    STDMETHODIMP ConnectedTo(IPin** pin) override {
        *pin = m_peer;
        if (m_peer == nullptr) return VFW_E_NOT_CONNECTED;
        m_peer->AddRef();
        return S_OK;
    }
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* type) override {
        if (m_peer == nullptr) return VFW_E_NOT_CONNECTED;
        return CopyMediaType(type, &m_type);
    }
    STDMETHODIMP QueryPinInfo(PIN_INFO* info) override {
        info->pFilter = nullptr;
        info->dir = PINDIR_INPUT;
        wcscpy(info->achName, L"Scripted");
        return S_OK;
    }
    STDMETHODIMP QueryDirection(PIN_DIRECTION* direction) override {
        *direction = PINDIR_INPUT;
        return S_OK;
    }
    STDMETHODIMP QueryId(LPWSTR* id) override {
        *id = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof(L"Scripted")));
        if (*id == nullptr) return E_OUTOFMEMORY;
        std::memcpy(*id, L"Scripted", sizeof(L"Scripted"));
        return S_OK;
    }
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE*) override { return S_OK; }
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
    STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP EndOfStream() override { return S_OK; }
    STDMETHODIMP BeginFlush() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_flushing = true;
        m_changed.notify_all();
        return S_OK;
    }
    STDMETHODIMP EndFlush() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_flushing = false;
        ++m_end_flushes;
        return S_OK;
    }
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }
    // IMemInputPin
    STDMETHODIMP GetAllocator(IMemAllocator** allocator) override {
        m_allocator->AddRef();
        *allocator = m_allocator;
        return S_OK;
    }
    STDMETHODIMP NotifyAllocator(IMemAllocator*, BOOL) override { return S_OK; }
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    STDMETHODIMP Receive(IMediaSample* sample) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        const int index = m_samples++;
        if (index == m_hold_at) {
            m_held = true;
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return m_flushing; });
        }
        if (m_flushing) return S_FALSE;
        const auto answer = m_answers.find(index);
        const HRESULT result = answer != m_answers.end() ? answer->second : S_OK;
        if (result == S_OK) {
            BYTE* data = nullptr;
            sample->GetPointer(&data);
            TimedBlock block{std::vector<uint8_t>(data, data + sample->GetActualDataLength()), 0, 0};
            sample->GetTime(&block.start, &block.stop);
            m_received.push_back(std::move(block));
        }
        return result;
    }
    STDMETHODIMP ReceiveMultiple(IMediaSample** list, long count, long* processed) override {
        *processed = 0;
        for (long i = 0; i < count; ++i) {
            const HRESULT hr = Receive(list[i]);
            if (hr != S_OK) return hr;
            ++*processed;
        }
        return S_OK;
    }
    STDMETHODIMP ReceiveCanBlock() override { return S_OK; }

private:
    ScriptedDownstream() : m_allocator(FlakyAllocator::create()) {}
    ~ScriptedDownstream() override {
        if (m_peer != nullptr) m_peer->Release();
        m_allocator->Release();
    }

    FlakyAllocator* const m_allocator;
    IPin* m_peer = nullptr;
    CMediaType m_type;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<int, HRESULT> m_answers;
    int m_samples = 0;
    int m_hold_at = -1;
    bool m_held = false;
    bool m_flushing = false;
    int m_end_flushes = 0;
    std::vector<TimedBlock> m_received;
};

// Upstream stand-in -> Resampler -> ScriptedDownstream, the filter driven through its own
// IBaseFilter state methods as a graph would.
class DownstreamFaults : public ::testing::Test {
protected:
    void connect(const CMediaType& input, const CMediaType* output = nullptr) {
        ASSERT_EQ(upstream->connect_to(filter.input(), input), S_OK);
        if (output != nullptr) {
            ASSERT_EQ(filter.stream_config()->SetFormat(const_cast<CMediaType*>(output)), S_OK);
        }
        ASSERT_EQ(filter.output()->Connect(downstream, nullptr), S_OK);
    }
    void TearDown() override {
        sender.reset();
        filter.base_filter()->Stop();
        if (filter.output()->IsConnected()) {
            filter.output()->Disconnect();
            downstream->Disconnect();
        }
        upstream->disconnect();
        upstream->Release();
        downstream->Release();
    }
    // As an upstream pin does when it becomes active, the sender commits its allocator
    // again (the input pin decommits it when the filter stops).
    void run() {
        ASSERT_EQ(filter.base_filter()->Run(0), S_OK);
        sender = std::make_unique<SampleSender>(filter.input());
    }
    void stop() { ASSERT_EQ(filter.base_filter()->Stop(), S_OK); }
    void set_regulation(bool on) {
        static_cast<ISonrelSetting*>(filter.get())->SetSetting(SONREL_SETTING_PTS_REGULATION, on ? TRUE : FALSE);
    }
    HRESULT send(const std::vector<uint8_t>& bytes, REFERENCE_TIME start, REFERENCE_TIME stop) {
        SampleSender::Options options;
        options.start = start;
        options.stop = stop;
        return sender->send(bytes, options);
    }

    ComScope com;
    FilterUnderTest filter;
    UpstreamPin* upstream = UpstreamPin::create();
    ScriptedDownstream* downstream = ScriptedDownstream::create();
    std::unique_ptr<SampleSender> sender;
};

// 250 ms of 2-channel 16-bit 44100 Hz audio converted to 32-bit 192 kHz is 48000 frames of 8
// bytes: output blocks of 153600, 153600 and 76800 bytes.
constexpr int kLongInputFrames = 11025;
CMediaType long_input() { return plain_type(2, 16, 44100); }
CMediaType wide_output() { return plain_type(2, 32, 192000); }

struct DeliveryCase {
    const char* name;
    HRESULT answer;         // the downstream pin's answer to the second output sample
    HRESULT receive;        // what Receive then returns
    size_t blocks_kept;     // output blocks of the sample that reach the downstream pin
};

class DeliveryAnswers : public DownstreamFaults, public ::testing::WithParamInterface<DeliveryCase> {};

// A failure ends the sample's delivery with that failure; a declined sample (S_FALSE) does
// not. Either way the next sample streams normally, and a new run starts afresh.
TEST_P(DeliveryAnswers, EndTheSampleOnlyOnFailureAndLeaveTheNextSampleWhole) {
    const CMediaType output = wide_output();
    ASSERT_NO_FATAL_FAILURE(connect(long_input(), &output));
    ASSERT_NO_FATAL_FAILURE(run());
    downstream->answer(1, GetParam().answer);
    const std::vector<uint8_t> first = pattern_bytes(kLongInputFrames * 4, 1);
    const std::vector<uint8_t> second = pattern_bytes(kLongInputFrames * 4, 2);
    const REFERENCE_TIME length = frames_to_time(kLongInputFrames, 44100);
    EXPECT_EQ(send(first, 10 * kSecond, 10 * kSecond + length), GetParam().receive);
    EXPECT_EQ(send(second, 10 * kSecond + length, 10 * kSecond + 2 * length), S_OK);

    const WAVEFORMATEXTENSIBLE in = widened_record(format_of(long_input()));
    const WAVEFORMATEXTENSIBLE out = widened_record(format_of(downstream->connection_type()));
    const std::vector<std::vector<uint8_t>> converted = engine_blocks(in, out, {first, second});
    const std::vector<TimedBlock> received = downstream->received();
    // Blocks of the first sample that were accepted, then the whole second sample.
    std::vector<uint8_t> expected_first;
    for (size_t block = 0; block < 3; ++block) {
        if (block == 1 && GetParam().answer != S_OK) continue;
        if (block == 2 && FAILED(GetParam().answer)) continue;
        const size_t begin = block * 153600;
        const size_t end = std::min(converted[0].size(), begin + 153600);
        expected_first.insert(expected_first.end(), converted[0].begin() + begin, converted[0].begin() + end);
    }
    ASSERT_EQ(received.size(), GetParam().blocks_kept + 3);
    std::vector<std::vector<uint8_t>> got;
    for (const TimedBlock& block : received) got.push_back(block.bytes);
    EXPECT_TRUE(joined(got) == joined({expected_first, converted[1]}));
    EXPECT_EQ(received.back().stop, 10 * kSecond + 2 * length);

    // A new run rebuilds the conversion from silence: the first sample converts as at first.
    stop();
    downstream->forget();
    ASSERT_NO_FATAL_FAILURE(run());
    EXPECT_EQ(send(first, 10 * kSecond, 10 * kSecond + length), S_OK);
    got.clear();
    for (const TimedBlock& block : downstream->received()) got.push_back(block.bytes);
    EXPECT_TRUE(joined(got) == converted[0]);
}

INSTANTIATE_TEST_SUITE_P(Answers, DeliveryAnswers,
                         ::testing::Values(DeliveryCase{"accepted", S_OK, S_OK, 3},
                                           DeliveryCase{"declined", S_FALSE, S_OK, 2},
                                           DeliveryCase{"failed", E_FAIL, E_FAIL, 1},
                                           DeliveryCase{"wrong_state", VFW_E_WRONG_STATE, VFW_E_WRONG_STATE, 1},
                                           DeliveryCase{"runtime_error", VFW_E_RUNTIME_ERROR, VFW_E_RUNTIME_ERROR, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

struct AllocatorCase {
    const char* name;
    int failing_call;     // GetBuffer call of the first sample that fails
    size_t blocks_kept;   // output blocks of the first sample that reach the downstream pin
};

class AllocatorFailures : public DownstreamFaults, public ::testing::WithParamInterface<AllocatorCase> {};

// A buffer the allocator cannot give ends the sample with the allocator's failure after the
// blocks already delivered; the next sample finds buffers again and arrives whole.
TEST_P(AllocatorFailures, EndTheSampleWithTheAllocatorsFailure) {
    const CMediaType output = wide_output();
    ASSERT_NO_FATAL_FAILURE(connect(long_input(), &output));
    ASSERT_NO_FATAL_FAILURE(run());
    downstream->allocator()->fail_calls({GetParam().failing_call}, VFW_E_TIMEOUT);
    const std::vector<uint8_t> first = pattern_bytes(kLongInputFrames * 4, 3);
    const std::vector<uint8_t> second = pattern_bytes(kLongInputFrames * 4, 4);
    const REFERENCE_TIME length = frames_to_time(kLongInputFrames, 44100);
    EXPECT_EQ(send(first, 10 * kSecond, 10 * kSecond + length), VFW_E_TIMEOUT);
    EXPECT_EQ(downstream->received().size(), GetParam().blocks_kept);
    EXPECT_EQ(send(second, 10 * kSecond + length, 10 * kSecond + 2 * length), S_OK);

    const std::vector<std::vector<uint8_t>> converted = engine_blocks(
        widened_record(format_of(long_input())), widened_record(format_of(downstream->connection_type())),
        {first, second});
    const std::vector<TimedBlock> received = downstream->received();
    ASSERT_EQ(received.size(), GetParam().blocks_kept + 3);
    std::vector<std::vector<uint8_t>> got;
    for (const TimedBlock& block : received) got.push_back(block.bytes);
    const std::vector<uint8_t> kept(converted[0].begin(), converted[0].begin() + GetParam().blocks_kept * 153600);
    EXPECT_TRUE(joined(got) == joined({kept, converted[1]}));
}

INSTANTIATE_TEST_SUITE_P(Calls, AllocatorFailures,
                         ::testing::Values(AllocatorCase{"first_block", 0, 0}, AllocatorCase{"second_block", 1, 1},
                                           AllocatorCase{"last_block", 2, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// With regulation on, a sample 60 ms late is followed by 2880 frames of silence in a buffer of
// its own; when that buffer cannot be had, the silence is owed to the time line and added
// again after the next block, whose audio arrives whole and on time.
TEST_F(DownstreamFaults, PendingSilenceWithoutABufferIsAddedAfterTheNextBlock) {
    const CMediaType format = plain_type(2, 16, 48000);
    ASSERT_NO_FATAL_FAILURE(connect(format));
    set_regulation(true);
    ASSERT_NO_FATAL_FAILURE(run());
    const REFERENCE_TIME block = frames_to_time(4800, 48000);
    std::vector<std::vector<uint8_t>> sent;
    for (int i = 0; i < 3; ++i) sent.push_back(pattern_bytes(4800 * 4, 10 + i));
    ASSERT_EQ(send(sent[0], 10 * kSecond, 10 * kSecond + block), S_OK);
    downstream->allocator()->fail_calls({downstream->allocator()->calls() + 1}, E_OUTOFMEMORY);
    const REFERENCE_TIME late = 600000;
    EXPECT_EQ(send(sent[1], 10 * kSecond + block + late, 10 * kSecond + 2 * block + late), E_OUTOFMEMORY);
    ASSERT_EQ(send(sent[2], 10 * kSecond + 2 * block + late, 10 * kSecond + 3 * block + late), S_OK);

    const std::vector<TimedBlock> received = downstream->received();
    ASSERT_EQ(received.size(), 4u);
    EXPECT_TRUE(received[0].bytes == sent[0]);
    EXPECT_TRUE(received[1].bytes == sent[1]);
    EXPECT_TRUE(received[2].bytes == sent[2]);
    EXPECT_EQ(received[3].bytes.size(), 2880u * 4);
    EXPECT_TRUE(std::all_of(received[3].bytes.begin(), received[3].bytes.end(), [](uint8_t b) { return b == 0; }));
    for (size_t i = 1; i < received.size(); ++i) {
        const REFERENCE_TIME step = received[i].start - received[i - 1].stop;
        EXPECT_TRUE(step == 0 || step == 1) << i << ": " << step;
    }
}

// A flush that arrives while the regulator's added silence is being delivered: the rest of it
// goes to the flushing pin, and after the flush the regulator starts a new time line at the
// next sample's own start while the conversion keeps its history.
TEST_F(DownstreamFaults, FlushDuringPendingSilenceRestartsTheTimeLineOnly) {
    const CMediaType input = plain_type(2, 16, 44100);
    const CMediaType output = plain_type(2, 16, 48000);
    ASSERT_NO_FATAL_FAILURE(connect(input, &output));
    set_regulation(true);
    ASSERT_NO_FATAL_FAILURE(run());
    const REFERENCE_TIME block = frames_to_time(4410, 44100);
    std::vector<std::vector<uint8_t>> sent;
    for (int i = 0; i < 4; ++i) sent.push_back(pattern_bytes(4410 * 4, 20 + i));
    // Sample 1 is a second late: 48000 frames of silence follow it, in two buffers.
    const REFERENCE_TIME starts[] = {10 * kSecond, 11 * kSecond + block, 20 * kSecond, 20 * kSecond + block};
    downstream->hold_at(2);
    std::thread flusher([&] {
        if (downstream->wait_until_held(kStreamTimeoutMs)) filter.input()->BeginFlush();
    });
    ASSERT_EQ(send(sent[0], starts[0], starts[0] + block), S_OK);
    EXPECT_EQ(send(sent[1], starts[1], starts[1] + block), S_OK);
    flusher.join();
    ASSERT_EQ(filter.input()->EndFlush(), S_OK);
    EXPECT_EQ(downstream->flushes(), 1);
    downstream->forget();
    ASSERT_EQ(send(sent[2], starts[2], starts[2] + block), S_OK);
    ASSERT_EQ(send(sent[3], starts[3], starts[3] + block), S_OK);

    const std::vector<std::vector<uint8_t>> converted =
        engine_blocks(widened_record(format_of(input)), widened_record(format_of(output)), sent);
    const std::vector<TimedBlock> received = downstream->received();
    ASSERT_EQ(received.size(), 2u) << "no silence is owed after the flush";
    EXPECT_TRUE(received[0].bytes == converted[2]);
    EXPECT_TRUE(received[1].bytes == converted[3]);
    EXPECT_EQ(received[0].start, starts[2]);
    const REFERENCE_TIME step = received[1].start - received[0].stop;
    EXPECT_TRUE(step == 0 || step == 1) << step;
}

// The graph stops while the sink holds a sample inside Receive: the stop completes, and the
// next run converts the whole stream afresh.
TEST(StopWhileDelivering, StopCompletesAndTheNextRunIsWhole) {
    ComScope com;
    const CMediaType input = plain_type(2, 16, 44100);
    const CMediaType output = extensible_type(6, 24, 96000, false, 0x3F);
    std::vector<PushBuffer> script;
    for (int i = 0; i < 12; ++i) script.push_back(buffer_of(static_cast<uint64_t>(i) * 17640, 4410, 0, 4, 44100, int64_t{i} * 4410));
    FaultGraph graph(input, script, &output);
    ASSERT_EQ(graph.result, S_OK);
    graph.sink_self->hold_after(3);
    ASSERT_EQ(graph.graph.run(), S_OK);
    ASSERT_TRUE(graph.sink_self->wait_until_held(kStreamTimeoutMs));
    std::future<HRESULT> stopped = std::async(std::launch::async, [&] { return graph.graph.stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the stop never finished";
    EXPECT_EQ(stopped.get(), S_OK);
    ASSERT_TRUE(graph.source_self->wait_until_done(kStreamTimeoutMs));
    FILTER_STATE state = State_Running;
    EXPECT_EQ(graph.resampler->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);

    graph.sink_self->release_gate();
    ASSERT_TRUE(graph.run_to_end());
    for (HRESULT hr : graph.source_self->delivery_results()) EXPECT_EQ(hr, S_OK);
    const std::vector<uint8_t> expected = joined(engine_blocks(graph.input_record(), graph.output_record(), chunks_of(script)));
    EXPECT_TRUE(graph.sink_self->all_bytes() == expected);
}

}  // namespace

namespace {

// A sample whose conversion could not be held in memory (24 MiB of 8 kHz 8-bit mono to 32-bit
// 192 kHz is 2.4 GB) is refused as out of memory before anything is allocated; the stream goes
// on with the next sample.
TEST_F(DownstreamFaults, SampleTooLargeToConvertIsOutOfMemoryAndTheStreamGoesOn) {
    const CMediaType input = plain_type(1, 8, 8000);
    const CMediaType output = plain_type(1, 32, 192000);
    ASSERT_NO_FATAL_FAILURE(connect(input, &output));
    ASSERT_NO_FATAL_FAILURE(run());
    sender = std::make_unique<SampleSender>(filter.input(), 24 << 20, 1);
    const std::vector<uint8_t> huge(24 << 20, 128);
    EXPECT_EQ(send(huge, 10 * kSecond, 10 * kSecond + frames_to_time(24 << 20, 8000)), E_OUTOFMEMORY);
    EXPECT_TRUE(downstream->received().empty());
    EXPECT_LT(filter->working_buffer_size(), 1 << 20);
    const std::vector<uint8_t> small = pattern_bytes(800, 5);
    const REFERENCE_TIME start = 20 * kSecond;
    ASSERT_EQ(send(small, start, start + frames_to_time(800, 8000)), S_OK);
    const std::vector<std::vector<uint8_t>> converted =
        engine_blocks(widened_record(format_of(input)), widened_record(format_of(output)), {small});
    const std::vector<TimedBlock> received = downstream->received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(received[0].bytes == converted[0]);
    EXPECT_EQ(received[0].start, start);
}

}  // namespace
