// The streaming path: conversion of each input sample, cutting into output blocks with
// interpolated times, the regulator and its pending audio, format changes carried by
// samples, flushing, stream ids and the failure paths.
#include "resampler_test_support.h"

#include "convert/wave_format.h"
#include "dsfilter/wave_media_type.h"
#include "support/allocation_counter.h"

#include <gtest/gtest.h>

#include <new>
#include <string>

using namespace filter_test;

namespace {

// REFERENCE_TIME counts units of 100 ns, so ten million make a second, 10000 a millisecond, and
// the 100000 added to many stop times below is 10 ms.
constexpr REFERENCE_TIME kSecond = 10000000;

// Gives the bytes the filter should produce by running the engine directly on the same formats.
// Chunks passed in one call count as one continuous stream, so {a, b} in a single call expects the
// conversion's history to carry over from a to b, while a separate call expects a fresh start.
std::vector<uint8_t> reference_conversion(const CMediaType& input, const CMediaType& output,
                                          const std::vector<std::vector<uint8_t>>& chunks) {
    return engine_conversion(widened_record(format_of(input)), widened_record(format_of(output)), chunks);
}

// Puts the delivered data end to end so that it can be compared without regard to where blocks
// were cut. `from` skips the samples received before some event; an index at or past the end gives
// an empty vector.
std::vector<uint8_t> joined(const std::vector<ReceivedSample>& samples, size_t from = 0) {
    std::vector<uint8_t> bytes;
    for (size_t i = from; i < samples.size(); ++i) bytes.insert(bytes.end(), samples[i].data.begin(), samples[i].data.end());
    return bytes;
}

// As a fixture member, the COM scope is set up before the test body runs and outlives the filters
// and media types that are locals of that body.
class Streaming : public ::testing::Test {
protected:
    ComScope com;
};

// A connected, paused filter with a sender; the output type is chosen by `config` (stored
// before the output connects) or follows the input.
struct RunningFilter {
    // Connection results are not checked here. A test that depends on its `config` being accepted
    // asserts `connected.output_result` itself.
    explicit RunningFilter(const CMediaType& input, const CMediaType* config = nullptr, CUnknown* object = nullptr)
        : connected(input, nullptr, nullptr, object, config) {}
    // Must succeed before `send`, which dereferences `sender` without a check. Calling it again
    // after a stop replaces the sender with a new one for the new run.
    HRESULT start() {
        HRESULT hr = connected.filter.base_filter()->Pause();
        if (SUCCEEDED(hr)) sender = std::make_unique<SampleSender>(connected.filter.input());
        return hr;
    }
    // A null `type` sends a sample that carries no format change. Tests that need a stream id or
    // absent times fill in the options themselves and use `sender` directly.
    HRESULT send(const std::vector<uint8_t>& bytes, REFERENCE_TIME start, REFERENCE_TIME stop,
                 const AM_MEDIA_TYPE* type = nullptr) {
        SampleSender::Options options;
        options.start = start;
        options.stop = stop;
        options.type = type;
        return sender->send(bytes, options);
    }
    Resampler* filter() { return connected.filter.get(); }
    DownstreamPin& sink() { return *connected.downstream; }
    // This refers to the pin's own type, so its value changes when a format change derives a new
    // output type. Copy it if the earlier value is needed later.
    const CMediaType& output_type() { return connected.filter.output()->CurrentMediaType(); }
    ConnectedFilter connected;
    // Declared after `connected`, so it is destroyed first and the sender is gone before the
    // filter it feeds.
    std::unique_ptr<SampleSender> sender;
};

// A sample of zero bytes is accepted with success, but no output sample is made and not even the
// working buffer is allocated.
TEST_F(Streaming, EmptySampleDeliversNothing) {
    RunningFilter run(plain_type(2, 16, 44100));
    ASSERT_EQ(run.start(), S_OK);
    EXPECT_EQ(run.send({}, kSecond, 2 * kSecond), S_OK);
    EXPECT_EQ(run.sink().sample_count, 0);
    EXPECT_EQ(run.filter()->working_buffer_size(), 0);
}

TEST_F(Streaming, TenMillisecondsTo48kHzIsOneSampleWithTheInputTimes) {
    const CMediaType input = plain_type(2, 16, 44100);
    const CMediaType config = plain_type(2, 16, 48000);
    RunningFilter run(input, &config);
    ASSERT_EQ(run.connected.output_result, S_OK);
    ASSERT_EQ(run.start(), S_OK);
    // The two formats have equal frame sizes and the rate grows by only about 1.09, yet the ratio
    // is expected to be 2. The 441 input frames become about 480 frames, or 1920 bytes, so the
    // 3881-byte buffer checked below leaves ample room.
    EXPECT_EQ(run.filter()->convert_data_ratio(), 2.0f);
    const std::vector<uint8_t> chunk = pattern_bytes(1764);  // 441 frames
    ASSERT_EQ(run.send(chunk, 10 * kSecond, 10 * kSecond + 100000), S_OK);
    ASSERT_EQ(run.sink().samples.size(), 1u);
    const ReceivedSample& sample = run.sink().samples[0];
    EXPECT_EQ(sample.time_result, S_OK);
    // The whole result fits in one block, so nothing is interpolated: the block takes the sample's
    // start and, with no bytes remaining after it, exactly the sample's stop.
    EXPECT_EQ(sample.start, 10 * kSecond);
    EXPECT_EQ(sample.stop, 10 * kSecond + 100000);
    EXPECT_EQ(run.filter()->working_buffer_size(), 3881);  // ceil(1764 x 2 x 1.1)
    EXPECT_EQ(sample.data, reference_conversion(input, run.output_type(), {chunk}));
    EXPECT_TRUE(sample.carried_type) << "the first sample after connection announces the output type";
    EXPECT_TRUE(sample.type == run.output_type());
}

TEST_F(Streaming, WorkedExampleCutsThreeBlocksWithInterpolatedTimes) {
    const CMediaType input = plain_type(2, 32, 48000);  // F = 8, the conversion copies
    RunningFilter run(input);
    ASSERT_EQ(run.start(), S_OK);
    const std::vector<uint8_t> chunk = pattern_bytes(368640);
    ASSERT_EQ(run.send(chunk, 10000000, 10200000), S_OK);
    const auto& samples = run.sink().samples;
    ASSERT_EQ(samples.size(), 3u);
    // 368640 bytes fill two blocks of 153600 and leave 61440. Each end time is the stop minus the
    // share still to come: after the first block 215040 bytes remain, 200000 x 215040 / 368640
    // truncates to 116666, and 10200000 - 116666 = 10083334. After the second, 61440 bytes remain,
    // which gives 33333 and 10166667.
    const size_t sizes[] = {153600, 153600, 61440};
    const REFERENCE_TIME starts[] = {10000000, 10083334, 10166667};
    // Each stop equals the next start, so rounding leaves no gap or overlap between blocks. The
    // times divide the sample's stated 20 ms, although 46080 frames at 48 kHz would play for 960
    // ms: they come from the time stamps, not from the amount of data.
    const REFERENCE_TIME stops[] = {10083334, 10166667, 10200000};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(samples[i].data.size(), sizes[i]) << i;
        EXPECT_EQ(samples[i].start, starts[i]) << i;
        EXPECT_EQ(samples[i].stop, stops[i]) << i;
        EXPECT_EQ(samples[i].carried_type, i == 0) << i;
    }
    // Cutting neither loses, repeats nor reorders bytes.
    EXPECT_EQ(joined(samples), chunk);
}

TEST_F(Streaming, TailShorterThanAnOutputFrameIsDropped) {
    RunningFilter run(plain_type(2, 16, 48000));
    ASSERT_EQ(run.start(), S_OK);
    // Input and output formats are equal here, so the frame is 4 bytes on both sides: 441 x 4 =
    // 1764, and the last byte cannot form a frame.
    const std::vector<uint8_t> chunk = pattern_bytes(1765);  // 441 frames and one byte
    ASSERT_EQ(run.send(chunk, kSecond, kSecond + 100000), S_OK);
    ASSERT_EQ(run.sink().samples.size(), 1u);
    EXPECT_EQ(run.sink().samples[0].data, std::vector<uint8_t>(chunk.begin(), chunk.end() - 1));
}

// One first sample and its effect on the regulator. `start` is in 100 ns units and the stop is set
// 10 ms after it; `with_stop` false leaves a sample with a start time alone.
struct RegulationCase {
    // Becomes part of the generated test name, so it must be unique in the list and hold only
    // letters, digits and underscores.
    const char* name;
    bool with_times;
    bool with_stop;
    REFERENCE_TIME start;
    bool stays_enabled;
};

class RegulationSwitch : public Streaming, public ::testing::WithParamInterface<RegulationCase> {};

TEST_P(RegulationSwitch, FirstSampleDecidesWhetherTheRunIsRegulated) {
    const RegulationCase& c = GetParam();
    RunningFilter run(plain_type(2, 16, 48000));
    // Setting 1 asks for regulation. It is made before the run starts, and the regulator is then
    // enabled until the first sample has been judged.
    ASSERT_EQ(run.filter()->SetSetting(1, TRUE), S_OK);
    ASSERT_EQ(run.start(), S_OK);
    EXPECT_TRUE(run.filter()->regulator_enabled());
    SampleSender::Options options;
    options.with_times = c.with_times;
    options.with_stop = c.with_stop;
    options.start = c.start;
    options.stop = c.start + 100000;
    ASSERT_EQ(run.sender->send(pattern_bytes(1920), options), S_OK);
    EXPECT_EQ(run.filter()->regulator_enabled(), c.stays_enabled);
    // A later well-stamped sample does not switch it back on; the next run does.
    options = {};
    // The options were reset just above, so this sample has both times whatever the case left out.
    // With a start at 50 s it would have passed the test as a first sample, which shows that the
    // decision is not taken again within a run.
    options.start = 50 * kSecond;
    options.stop = 50 * kSecond + 100000;
    ASSERT_EQ(run.sender->send(pattern_bytes(1920), options), S_OK);
    EXPECT_EQ(run.filter()->regulator_enabled(), c.stays_enabled);
    // The sender of the old run is released before the stop, and `start` makes another. The
    // setting itself has not been touched, so the new run begins with the regulator enabled even
    // where the first sample had switched it off.
    run.sender.reset();
    run.connected.filter.base_filter()->Stop();
    ASSERT_EQ(run.start(), S_OK);
    EXPECT_TRUE(run.filter()->regulator_enabled());
}

// The limit applies to the distance from zero on either side: 9999 and -9999 switch the regulator
// off, while 10000 and -10000 keep it. A missing start or stop switches it off whatever the value,
// as the last case shows with a start of half a second.
INSTANTIATE_TEST_SUITE_P(FirstSamples, RegulationSwitch,
                         ::testing::Values(RegulationCase{"starts_at_zero", true, true, 0, false},
                                           RegulationCase{"starts_within_a_millisecond", true, true, 9999, false},
                                           RegulationCase{"starts_just_before_zero", true, true, -9999, false},
                                           RegulationCase{"starts_at_one_millisecond", true, true, 10000, true},
                                           RegulationCase{"starts_a_millisecond_before_zero", true, true, -10000, true},
                                           RegulationCase{"starts_at_half_a_second", true, true, 5000000, true},
                                           RegulationCase{"no_times", false, true, 0, false},
                                           RegulationCase{"no_stop_time", true, false, 5000000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Streaming, SamplesWithoutTimesGiveOutputWithoutTimes) {
    RunningFilter run(plain_type(2, 16, 48000));
    ASSERT_EQ(run.start(), S_OK);
    SampleSender::Options options;
    options.with_times = false;
    // 400000 bytes make two full blocks of 153600 and one of 92800. With no times on the input
    // there is nothing to interpolate, so none of the three may carry an invented time.
    ASSERT_EQ(run.sender->send(pattern_bytes(400000), options), S_OK);
    ASSERT_EQ(run.sink().samples.size(), 3u);
    for (const ReceivedSample& sample : run.sink().samples) EXPECT_EQ(sample.time_result, VFW_E_SAMPLE_TIME_NOT_SET);
}

TEST_F(Streaming, OtherStreamsPassUnconverted) {
    const CMediaType config = plain_type(2, 16, 48000);
    RunningFilter run(plain_type(2, 16, 44100), &config);
    ASSERT_EQ(run.start(), S_OK);
    const std::vector<uint8_t> bytes = pattern_bytes(1000);
    SampleSender::Options options;
    options.start = kSecond;
    options.stop = 2 * kSecond;
    // The formats on the two pins differ, so converted bytes would not match the input. A stream
    // id other than the media stream's must bypass the conversion and reach the downstream pin
    // unchanged, id included.
    options.stream_id = AM_STREAM_CONTROL;
    ASSERT_EQ(run.sender->send(bytes, options), S_OK);
    ASSERT_EQ(run.sink().samples.size(), 1u);
    EXPECT_EQ(run.sink().samples[0].data, bytes);
    EXPECT_EQ(run.sink().samples[0].stream_id, static_cast<DWORD>(AM_STREAM_CONTROL));
    EXPECT_EQ(run.filter()->working_buffer_size(), 0) << "nothing was converted";
}

TEST_F(Streaming, DeliveryFailureStopsTheSample) {
    RunningFilter run(plain_type(2, 32, 48000));
    ASSERT_EQ(run.start(), S_OK);
    // The sample would make three blocks. The first is refused, the remaining two are not offered,
    // and the downstream error itself is returned to the sender. The sink counts the refused
    // block, hence a count of 1.
    run.sink().receive_result = E_UNEXPECTED;
    EXPECT_EQ(run.send(pattern_bytes(368640), kSecond, 2 * kSecond), E_UNEXPECTED);
    EXPECT_EQ(run.sink().sample_count, 1);
    run.sink().receive_result = S_FALSE;  // a success code keeps the loop going
    // All three blocks go out this time, taking the count from 1 to 4, and the result is S_OK, not
    // the S_FALSE that the downstream pin returned.
    EXPECT_EQ(run.send(pattern_bytes(368640), 2 * kSecond, 3 * kSecond), S_OK);
    EXPECT_EQ(run.sink().sample_count, 4);
}

// A sample whose data cannot be reached, as a broken upstream allocator would hand out.
class UnreadableSample final : public IMediaSample {
public:
    // Any interface beyond these two is refused, IMediaSample2 included, so a caller has to use
    // the plain methods below.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMediaSample)) {
            *ppv = static_cast<IMediaSample*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The object lives on the test's stack and is not reference counted. The fixed results keep a
    // Release from deleting it, so it must outlive any use of it.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    // Fails while GetActualDataLength still reports 4096 bytes. Were the length zero, the sample
    // could pass as an empty one, and the failure to reach its data would not be tested.
    STDMETHODIMP GetPointer(BYTE** buffer) override {
        *buffer = nullptr;
        return E_UNEXPECTED;
    }
    STDMETHODIMP_(LONG) GetSize() override { return 4096; }
    STDMETHODIMP GetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return VFW_E_SAMPLE_TIME_NOT_SET; }
    STDMETHODIMP SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return S_OK; }
    STDMETHODIMP IsSyncPoint() override { return S_OK; }
    STDMETHODIMP SetSyncPoint(BOOL) override { return S_OK; }
    STDMETHODIMP IsPreroll() override { return S_FALSE; }
    STDMETHODIMP SetPreroll(BOOL) override { return S_OK; }
    STDMETHODIMP_(LONG) GetActualDataLength() override { return 4096; }
    STDMETHODIMP SetActualDataLength(LONG) override { return S_OK; }
    // S_FALSE with a null type is the normal answer for a sample that carries no format change, so
    // the test reaches the data pointer and not the format path.
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** type) override {
        *type = nullptr;
        return S_FALSE;
    }
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE*) override { return S_OK; }
    STDMETHODIMP IsDiscontinuity() override { return S_FALSE; }
    STDMETHODIMP SetDiscontinuity(BOOL) override { return S_OK; }
    STDMETHODIMP GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
    STDMETHODIMP SetMediaTime(LONGLONG*, LONGLONG*) override { return S_OK; }
};

TEST_F(Streaming, ReceiveReportsAMissingSampleAndUnreadableData) {
    RunningFilter run(plain_type(2, 16, 48000));
    ASSERT_EQ(run.start(), S_OK);
    // Receive is called on the filter directly, without the sender, because a null sample and a
    // hand-made one have to be passed. The second call must return the error from GetPointer
    // unchanged.
    EXPECT_EQ(run.filter()->Receive(nullptr), E_POINTER);
    UnreadableSample sample;
    EXPECT_EQ(run.filter()->Receive(&sample), E_UNEXPECTED);
    EXPECT_EQ(run.sink().sample_count, 0);
}

TEST_F(Streaming, SettingTheOutputTypeDoesNotAnnounceIt) {
    RunningFilter run(plain_type(2, 16, 48000));
    ASSERT_EQ(run.start(), S_OK);
    ASSERT_EQ(run.send(pattern_bytes(1920, 1), kSecond, kSecond + 100000), S_OK);
    const CMediaType output = run.output_type();
    // The first sample has already used up the announcement due after the connection, so a type on
    // the second sample could come only from this call.
    EXPECT_EQ(run.filter()->SetMediaType(PINDIR_OUTPUT, &output), S_OK);
    ASSERT_EQ(run.send(pattern_bytes(1920, 2), 2 * kSecond, 2 * kSecond + 100000), S_OK);
    const CMediaType input = plain_type(2, 16, 48000);
    // The type is the same as the current input type. Setting it still raises the announcement, so
    // the flag follows the call and not a comparison of formats.
    EXPECT_EQ(run.filter()->SetMediaType(PINDIR_INPUT, &input), S_OK);
    ASSERT_EQ(run.send(pattern_bytes(1920, 3), 3 * kSecond, 3 * kSecond + 100000), S_OK);
    const auto& samples = run.sink().samples;
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_TRUE(samples[0].carried_type) << "after the connection";
    EXPECT_FALSE(samples[1].carried_type) << "the output direction leaves the flag alone";
    EXPECT_TRUE(samples[2].carried_type) << "a new input type is announced again";
}

// --- Format changes carried by samples --------------------------------------------------------

struct ChangeCase {
    const char* name;
    CMediaType (*first)();
    CMediaType (*second)();
    CMediaType (*config)();
    bool rebuilds;
};

class CarriedFormat : public Streaming, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(CarriedFormat, IsFollowedExactlyWhenChannelsBitsRateOrKindChange) {
    const ChangeCase& c = GetParam();
    const CMediaType first = c.first();
    const CMediaType second = c.second();
    const CMediaType config = c.config();
    RunningFilter run(first, &config);
    ASSERT_EQ(run.connected.output_result, S_OK);
    ASSERT_EQ(run.start(), S_OK);
    // Copied, not referenced, because the pin's type may be replaced when the second sample
    // arrives and the head must be checked against the type it was made with.
    const CMediaType first_output = run.output_type();
    // Chunks are sized in frames of their own format: 4410 stereo 16-bit frames are 17640 bytes,
    // but 4410 mono ones are 8820. Using the first frame size for both would send a different
    // amount of audio.
    const int first_frame = format_of(first).nBlockAlign;
    const int second_frame = format_of(second).nBlockAlign;
    const std::vector<uint8_t> a = pattern_bytes(first_frame * 4410, 1);
    const std::vector<uint8_t> b = pattern_bytes(second_frame * 4410, 2);
    const std::vector<uint8_t> c2 = pattern_bytes(second_frame * 4410, 3);
    ASSERT_EQ(run.send(a, kSecond, kSecond + 1000000), S_OK);
    const size_t before = run.sink().samples.size();
    // Only this sample carries the new type. The next one carries none and must still be read in
    // the new format, so the change has to persist.
    ASSERT_EQ(run.send(b, 2 * kSecond, 2 * kSecond + 1000000, &second), S_OK);
    ASSERT_EQ(run.send(c2, 3 * kSecond, 3 * kSecond + 1000000), S_OK);
    const auto& samples = run.sink().samples;
    // Ensures that `samples[before]`, the first sample after the change, exists for the checks
    // below.
    ASSERT_GT(samples.size(), before);
    const std::vector<uint8_t> head = joined(std::vector<ReceivedSample>(samples.begin(), samples.begin() + before));
    EXPECT_EQ(head, reference_conversion(first, first_output, {a}));
    const std::vector<uint8_t> tail = joined(samples, before);
    if (c.rebuilds) {
        // A fresh conversion from the new input to the re-derived output type, announced
        // by the first sample after the change and by no other.
        const CMediaType& second_output = run.output_type();
        // The output follows the new channel count even though `config` asked for something else:
        // in rate_and_channels the configured type is stereo, but the output becomes mono with the
        // input.
        EXPECT_EQ(format_of(second_output).nChannels, format_of(second).nChannels);
        EXPECT_EQ(tail, reference_conversion(second, second_output, {b, c2}));
        EXPECT_TRUE(samples[before].carried_type);
        EXPECT_TRUE(samples[before].type == second_output);
        EXPECT_TRUE(run.connected.filter.input()->CurrentMediaType() == second);
    } else {
        // The expected tail is what remains of one unbroken conversion of all three chunks after
        // the head is removed. A conversion restarted at the second chunk would lose the earlier
        // input its resampling depends on and give other bytes at the join.
        const std::vector<uint8_t> whole = reference_conversion(first, first_output, {a, b, c2});
        ASSERT_GE(whole.size(), head.size());
        EXPECT_EQ(tail, std::vector<uint8_t>(whole.begin() + static_cast<std::ptrdiff_t>(head.size()), whole.end()))
            << "the conversion's history goes on";
        EXPECT_FALSE(samples[before].carried_type);
    }
    for (size_t i = before + 1; i < samples.size(); ++i) EXPECT_FALSE(samples[i].carried_type) << i;
}


// The first case changes just the way the format is described: an extensible record with the same
// channels, bits, rate and integer samples, so nothing is rebuilt. The others change at least one
// of these, and the last two change the sample kind alone, in both directions.
INSTANTIATE_TEST_SUITE_P(
    Changes, CarriedFormat,
    ::testing::Values(
        ChangeCase{"same_values_other_tag", [] { return plain_type(2, 16, 44100); },
                   [] { return extensible_type(2, 16, 44100, false, 3); }, [] { return plain_type(2, 16, 48000); },
                   false},
        ChangeCase{"rate_and_channels", [] { return plain_type(2, 16, 44100); }, [] { return plain_type(1, 16, 48000); },
                   [] { return plain_type(2, 24, 96000); }, true},
        ChangeCase{"new_rate_only", [] { return plain_type(2, 16, 44100); }, [] { return plain_type(2, 16, 32000); },
                   [] { return plain_type(2, 16, 48000); }, true},
        // Same channels, bits and rate, but integers become floats: read as integers they
        // would be noise.
        ChangeCase{"integer_to_float", [] { return plain_type(2, 32, 48000); },
                   [] { return plain_type(2, 32, 48000, true); }, [] { return plain_type(2, 16, 44100); }, true},
        ChangeCase{"float_to_integer", [] { return extensible_type(2, 32, 48000, true); },
                   [] { return extensible_type(2, 32, 48000, false); }, [] { return plain_type(2, 24, 48000); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Failures --------------------------------------------------------------------------------

// A filter whose working buffer allocations fail while `failures` lasts.
class ScarceMemoryResampler : public Resampler {
public:
    ScarceMemoryResampler() : Resampler(nullptr) {}
    // The number of coming allocations that will fail. It counts down with each failure, after
    // which allocation works normally again.
    int failures = 0;
    // Counts failed requests as well as successful ones, so a test can tell a retry from a skipped
    // allocation.
    int attempts = 0;

protected:
    // Throws as a real shortage would, so the filter's own handling is tested: it has to turn the
    // exception into E_OUTOFMEMORY and not let it escape to the sender.
    uint8_t* allocate_working_buffer(int32_t bytes) override {
        ++attempts;
        if (failures > 0) {
            --failures;
            throw std::bad_alloc();
        }
        return Resampler::allocate_working_buffer(bytes);
    }
};

TEST_F(Streaming, FailedWorkingBufferAllocationIsRetriedOnTheNextSample) {
    auto* scarce = new ScarceMemoryResampler();
    scarce->failures = 1;
    RunningFilter run(plain_type(2, 16, 48000), nullptr, scarce);
    ASSERT_EQ(run.start(), S_OK);
    EXPECT_EQ(run.send(pattern_bytes(4000), kSecond, kSecond + 100000), E_OUTOFMEMORY);
    EXPECT_EQ(run.filter()->working_buffer_size(), 0) << "the size changes only with the buffer";
    EXPECT_EQ(run.sink().sample_count, 0);
    // The same need again: the allocation is made now, not skipped.
    EXPECT_EQ(run.send(pattern_bytes(4000), 2 * kSecond, 2 * kSecond + 100000), S_OK);
    // One failed attempt and one successful one. Had the size been recorded before the failure,
    // the second sample would have seemed to fit and no second attempt would have been made.
    EXPECT_EQ(scarce->attempts, 2);
    EXPECT_EQ(run.sink().sample_count, 1);
    // A larger need that fails keeps the old buffer usable for samples that fit it.
    scarce->failures = 1;
    // The old buffer may be given up only once its replacement exists. Here the replacement fails,
    // this sample is lost with an error, and the following 4000-byte sample still finds a buffer
    // large enough.
    EXPECT_EQ(run.send(pattern_bytes(40000), 3 * kSecond, 3 * kSecond + 100000), E_OUTOFMEMORY);
    EXPECT_EQ(run.send(pattern_bytes(4000), 4 * kSecond, 4 * kSecond + 100000), S_OK);
    EXPECT_EQ(run.sink().sample_count, 2);
}

// A filter whose next conversion build fails, as an allocation inside the engine would.
class FragileResampler : public Resampler {
public:
    FragileResampler() : Resampler(nullptr) {}
    void fail_next_build() { format_converter().fail_next_input_state_for_testing(); }
};

TEST_F(Streaming, ConversionThatCannotBeBuiltKeepsTheFilterStopped) {
    auto* fragile = new FragileResampler();
    RunningFilter run(plain_type(2, 16, 44100), nullptr, fragile);
    // Armed after the connection is made, so the failure hits the build that happens on Pause. It
    // applies to a single build, which is why the later start succeeds.
    fragile->fail_next_build();
    EXPECT_EQ(run.connected.filter.base_filter()->Pause(), VFW_E_RUNTIME_ERROR);
    // Starts as State_Running so that a GetState call that wrote nothing would fail the check
    // below.
    FILTER_STATE state = State_Running;
    run.connected.filter.base_filter()->GetState(0, &state);
    EXPECT_EQ(state, State_Stopped);
    EXPECT_EQ(run.start(), S_OK) << "the next start builds it again";
}

TEST_F(Streaming, FormatChangeThatCannotBeBuiltIsAnErrorAndNothingIsConvertedAfter) {
    auto* fragile = new FragileResampler();
    RunningFilter run(plain_type(2, 16, 44100), nullptr, fragile);
    ASSERT_EQ(run.start(), S_OK);
    ASSERT_EQ(run.send(pattern_bytes(1764), kSecond, kSecond + 100000), S_OK);
    const CMediaType changed = plain_type(2, 16, 48000);
    fragile->fail_next_build();
    EXPECT_EQ(run.send(pattern_bytes(1920), 2 * kSecond, 2 * kSecond + 100000, &changed), VFW_E_RUNTIME_ERROR);
    // The pin keeps the new type although no conversion could be built for it. The upstream side
    // has already changed format, so later samples must not be read in the old one.
    EXPECT_TRUE(run.connected.filter.input()->CurrentMediaType() == changed);
    // The forced failure was spent on the previous sample, so a rebuild attempted here would
    // succeed. The error shows that the filter does not try again for each sample, unlike the
    // working buffer, whose allocation is retried.
    EXPECT_EQ(run.send(pattern_bytes(1920), 3 * kSecond, 3 * kSecond + 100000), VFW_E_RUNTIME_ERROR);
    EXPECT_EQ(run.sink().sample_count, 1);
}

// --- Regulation --------------------------------------------------------------------------------

using Block = TimedBlock;

// Compares data and times block by block. The size assertion leaves just this helper, not the
// calling test, but it does so before an index could run past either list.
void expect_delivered(const std::vector<ReceivedSample>& samples, const std::vector<Block>& expected) {
    ASSERT_EQ(samples.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(samples[i].data, expected[i].bytes) << i;
        EXPECT_EQ(samples[i].start, expected[i].start) << i;
        EXPECT_EQ(samples[i].stop, expected[i].stop) << i;
    }
}

TEST_F(Streaming, LateBlockIsFollowedBySilenceWithTheRegulatorsTimes) {
    const CMediaType input = plain_type(2, 16, 48000);
    RunningFilter run(input);
    // Set before the start so that regulation covers the run from its first block, whose start of
    // 10 s is far enough from zero to keep it enabled.
    ASSERT_EQ(run.filter()->SetSetting(1, TRUE), S_OK);
    ASSERT_EQ(run.start(), S_OK);
    // 100 ms blocks; the second arrives 60 ms late (2880 frames, past the 50 ms threshold).
    const std::vector<Block> blocks = {{pattern_bytes(19200, 1), 10 * kSecond, 10 * kSecond + 1000000},
                                       {pattern_bytes(19200, 2), 10 * kSecond + 1600000, 10 * kSecond + 2600000}};
    for (const Block& block : blocks) ASSERT_EQ(run.send(block.bytes, block.start, block.stop), S_OK);
    const std::vector<Block> expected = regulated_reference(format_of(input), blocks, 153600);
    ASSERT_EQ(expected.size(), 3u) << "the reference adds one block of silence";
    // 60 ms at 48 kHz is 2880 frames of 4 bytes, so the silence is 11520 zero bytes. It stands
    // third: the late block is delivered first and the gap is made up after it.
    EXPECT_EQ(expected[2].bytes, std::vector<uint8_t>(2880 * 4, 0));
    expect_delivered(run.sink().samples, expected);
}

TEST_F(Streaming, BlockRemovedWholeIsSkippedAndTheRestOfTheSampleDelivered) {
    const CMediaType input = plain_type(2, 16, 48000);
    RunningFilter run(input);
    ASSERT_EQ(run.filter()->SetSetting(1, TRUE), S_OK);
    ASSERT_EQ(run.start(), S_OK);
    // One second of audio, then two seconds that start again at the same time: the second
    // sample's first block (800 ms) lies wholly inside what was delivered, its other blocks
    // only partly.
    const std::vector<uint8_t> first = pattern_bytes(192000, 1);
    const std::vector<uint8_t> second = pattern_bytes(384000, 2);
    // At 192000 bytes per second this is cut into 800 ms and 200 ms, so the audio delivered
    // reaches 11 s.
    ASSERT_EQ(run.send(first, 10 * kSecond, 11 * kSecond), S_OK);
    // Cut at 10.8 s and 11.6 s, this sample gives three blocks. The first ends before 11 s and
    // leaves nothing to deliver; the second begins 200 ms inside the delivered audio. An empty
    // result from the regulator must not end the loop, or the later blocks would be lost.
    ASSERT_EQ(run.send(second, 10 * kSecond, 12 * kSecond), S_OK);
    // The blocks the filter cuts: 153600-byte blocks, times interpolated over each sample.
    auto cut = [](const std::vector<uint8_t>& bytes, REFERENCE_TIME start, REFERENCE_TIME stop) {
        std::vector<Block> blocks;
        const int64_t total = static_cast<int64_t>(bytes.size());
        int64_t remaining = total;
        REFERENCE_TIME block_start = start;
        size_t offset = 0;
        // Empty input gives no blocks, and the division by `total` below is then never reached.
        while (remaining > 0) {
            const int64_t n = std::min<int64_t>(153600, remaining);
            remaining -= n;
            // Counting back from the stop makes the last block end exactly there, as nothing
            // remains. For the first sample, 38400 of 192000 bytes remain after one block, so it
            // ends at 11 s - 0.2 s = 10.8 s. The truncation must match the filter's, or expected
            // times would differ by one unit.
            const REFERENCE_TIME end = stop - ((stop - start) * remaining) / total;
            blocks.push_back({std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                                                   bytes.begin() + static_cast<std::ptrdiff_t>(offset + n)),
                              block_start, end});
            block_start = end;
            offset += static_cast<size_t>(n);
        }
        return blocks;
    };
    std::vector<Block> blocks = cut(first, 10 * kSecond, 11 * kSecond);
    const std::vector<Block> more = cut(second, 10 * kSecond, 12 * kSecond);
    blocks.insert(blocks.end(), more.begin(), more.end());
    const std::vector<Block> expected = regulated_reference(format_of(input), blocks, 153600);
    ASSERT_EQ(expected.size(), 4u) << "two blocks of the first sample, two of the second";
    expect_delivered(run.sink().samples, expected);
}

TEST_F(Streaming, FlushRestartsTheRegulatorButNotTheConversion) {
    const CMediaType input = plain_type(2, 16, 44100);
    const CMediaType config = plain_type(2, 16, 48000);
    RunningFilter run(input, &config);
    ASSERT_EQ(run.filter()->SetSetting(1, TRUE), S_OK);
    ASSERT_EQ(run.start(), S_OK);
    const std::vector<uint8_t> a = pattern_bytes(17640, 1);
    const std::vector<uint8_t> b = pattern_bytes(17640, 2);
    ASSERT_EQ(run.send(a, 10 * kSecond, 10 * kSecond + 1000000), S_OK);
    // Both flush calls must also reach the downstream pin, once each, as the counts below check.
    ASSERT_EQ(run.connected.filter.input()->BeginFlush(), S_OK);
    ASSERT_EQ(run.connected.filter.input()->EndFlush(), S_OK);
    EXPECT_EQ(run.sink().begin_flush_count, 1);
    EXPECT_EQ(run.sink().end_flush_count, 1);
    // Far after the time line: a regulator that kept it would fill the distance with silence.
    const size_t before = run.sink().samples.size();
    // The start lies almost 20 s past the end of the first sample. Exactly one more output sample
    // means that no silence was added for that distance.
    ASSERT_EQ(run.send(b, 30 * kSecond, 30 * kSecond + 1000000), S_OK);
    const auto& samples = run.sink().samples;
    ASSERT_EQ(samples.size(), before + 1);
    EXPECT_EQ(samples[before].start, 30 * kSecond) << "the first block after a flush keeps its start";
    // Passing both chunks in one call expects the resampling history to survive the flush. A
    // conversion restarted by the flush would differ from this at the start of the second chunk.
    EXPECT_EQ(joined(samples), reference_conversion(input, run.output_type(), {a, b}));
}

TEST_F(Streaming, SteadyStreamingAllocatesNothing) {
    const CMediaType input = plain_type(2, 16, 44100);
    // Channels, sample format and rate all change, so the steady path being measured includes real
    // conversion work and not a copy.
    const CMediaType config = plain_type(6, 32, 96000, true);
    RunningFilter run(input, &config);
    ASSERT_EQ(run.start(), S_OK);
    // Stored samples would need memory of their own in the sink, and the counter would charge it
    // to the filter.
    run.sink().keep_samples = false;
    ASSERT_EQ(run.filter()->SetSetting(1, TRUE), S_OK);
    const std::vector<uint8_t> chunk = pattern_bytes(17640);  // 100 ms
    REFERENCE_TIME start = 10 * kSecond;
    // `start` is captured by reference and moves on by 100 ms per sample, so the second call
    // continues the time line of the first.
    auto send_some = [&](int count) {
        for (int i = 0; i < count; ++i, start += 1000000) {
            // Every fifth sample arrives 60 ms late, so the regulator adds silence as well.
            const REFERENCE_TIME jitter = i % 5 == 4 ? 600000 : 0;
            // The lateness shifts both times of this sample but not `start`, so the sample after
            // it is back on the regular 100 ms grid.
            ASSERT_EQ(run.send(chunk, start + jitter, start + jitter + 1000000), S_OK);
        }
    };
    // Warm-up: ten samples include two late ones, so buffers for conversion and for added silence
    // can reach their working size before counting begins.
    send_some(10);
    // Created after the warm-up so that first-time allocations are left out. The chunk was also
    // built earlier, and sending it must not allocate either.
    test_support::AllocationCounter counter;
    send_some(50);
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_GT(run.sink().sample_count, 60);
}

}  // namespace
