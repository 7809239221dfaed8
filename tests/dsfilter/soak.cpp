// The long-run check of the filter in Wine's filter graph manager:
//   tarvelo_soak SECONDS [OUTPUT_FOLDER]
// Cycles until SECONDS have passed, each cycle with the next output format of a list:
// - a WAV file through File Source (Async) and the WAVE Parser: a whole run, a run paused and
//   resumed mid-stream, and a run that seeks while it streams;
// - a source of ours stamping its samples with jumps of 40 and 60 ms and changing its format
//   mid-stream, with PTS regulation on, run to its end.
// Whole runs must equal the engine converting the file in one stream; every run must keep its
// times continuous (after a seek, from the seek on); each regulated run must equal the first;
// and the process's memory must not grow after the first cycle over all formats. With an
// output folder, the input file and the first whole run of each format are kept there (as
// headerless PCM) for comparison with the native converter. Exit status 0 when all held.
#include "resampler_graph.h"

#include "convert/format_converter.h"
#include "convert/wave_format.h"
#include "dsfilter/wave_media_type.h"
#include "graph_support/offset_wav.h"
#include "graph_support/push_source.h"
#include "graph_support/recording_sink.h"
#include "graph_support/test_graph.h"
#include "tarvelo/isonrelsetting.h"

#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using namespace filter_test;
using graph_support::ComPtr;
using graph_support::find_pin;
using graph_support::PushBuffer;
using graph_support::PushSource;
using graph_support::RecordedEvent;
using graph_support::RecordedSample;
using graph_support::RecordingSink;
using graph_support::StreamEvent;
using graph_support::TestGraph;

namespace {

constexpr REFERENCE_TIME kSecond = 10000000;
constexpr DWORD kStreamTimeoutMs = 60000;
// 3 s of 44100 Hz stereo 16-bit audio.
constexpr uint32_t kFileBytes = 3 * 44100 * 4;
// Memory the process may gain between the end of the warm-up and the end of the run: a few
// heap pages, not a leak (one lost 153600-byte output buffer per round exceeds it within
// seven rounds, one lost media type per run within a few minutes).
constexpr SIZE_T kAllowedGrowthBytes = 1024 * 1024;
// Rounds over all formats however short the run: the warm-up and three to compare with.
constexpr size_t kLeastRounds = 4;

struct OutputFormat {
    int channels;
    int bits;
    int rate;
    bool is_float;
    DWORD mask;
    const char* encoding;  // the native converter's name for the sample format
};

// Up and down in rate, every sample format, up- and down-mix, and no change at all.
const OutputFormat kFormats[] = {
    {2, 16, 48000, false, 0x3, "s16"},  {2, 24, 96000, false, 0x3, "s24"}, {2, 32, 22050, true, 0x3, "f32"},
    {1, 8, 8000, false, 0x4, "u8"},     {6, 16, 48000, false, 0x3F, "s16"}, {2, 32, 192000, false, 0x3, "s32"},
    {2, 16, 44100, false, 0x3, "s16"},
};

CMediaType media_type_of(const OutputFormat& format) {
    return extensible_type(format.channels, format.bits, format.rate, format.is_float, format.mask);
}

std::string name_of(const OutputFormat& format) {
    return std::to_string(format.rate) + "-" + format.encoding + "-" + std::to_string(format.channels);
}

// The process's committed memory. Wine leaves PrivateUsage at 0 and reports the commit
// charge as PagefileUsage, which is the same figure on Windows.
SIZE_T committed_bytes() {
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof(counters);
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                                 sizeof(counters))) {
        return 0;
    }
    return counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage;
}

// What went wrong, counted for the summary and told as it happens.
struct Tally {
    long cycles = 0;
    long runs = 0;
    long seeks = 0;
    long pauses = 0;
    long samples = 0;
    long discontinuities = 0;
    long mismatches = 0;
    long failures = 0;

    void fail(const std::string& what) {
        ++failures;
        std::fprintf(stderr, "soak: cycle %ld: %s\n", cycles, what.c_str());
    }
};

// Times of consecutive samples that do not meet; `tolerance` allows the regulator's carried
// unit between blocks.
long count_discontinuities(const std::vector<RecordedSample>& samples, size_t first, REFERENCE_TIME tolerance) {
    long breaks = 0;
    for (size_t i = first + 1; i < samples.size(); ++i) {
        const REFERENCE_TIME step = samples[i].start - samples[i - 1].stop;
        if (samples[i].time_result != S_OK || step < 0 || step > tolerance) ++breaks;
    }
    return breaks;
}

size_t first_sample_after_last_flush(const std::vector<RecordedEvent>& events) {
    size_t seen = 0;
    size_t first = 0;
    for (const RecordedEvent& event : events) {
        if (event.kind == StreamEvent::Sample) ++seen;
        if (event.kind == StreamEvent::EndFlush) first = seen;
    }
    return first;
}

bool write_file(const std::string& path, const std::vector<BYTE>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

ComPtr<IBaseFilter> new_resampler(Resampler** self) {
    CUnknown* object = Resampler::CreateInstance(nullptr, nullptr);
    ComPtr<IBaseFilter> filter;
    if (object != nullptr) object->NonDelegatingQueryInterface(IID_IBaseFilter, filter.put_void());
    *self = static_cast<Resampler*>(filter.get());
    return filter;
}

HRESULT set_output_format(IBaseFilter* resampler, const OutputFormat& format) {
    ComPtr<IAMStreamConfig> config = find_pin(resampler, PINDIR_OUTPUT).as<IAMStreamConfig>(IID_IAMStreamConfig);
    CMediaType type = media_type_of(format);
    return config ? config->SetFormat(&type) : E_NOINTERFACE;
}

// File Source (Async) + WAVE Parser -> Resampler -> recording sink.
class FileGraph {
public:
    explicit FileGraph(const std::wstring& path) {
        sink = RecordingSink::create({}, &sink_self);
        resampler = new_resampler(&resampler_self);
        parser = graph.add_wave_file(path, &result);
        if (SUCCEEDED(result)) result = graph.add(resampler.get(), L"resampler");
        if (SUCCEEDED(result)) result = graph.add(sink.get(), L"sink");
        if (SUCCEEDED(result)) result = graph.connect_direct(parser.get(), resampler.get());
        if (SUCCEEDED(result)) result = graph.connect_direct(resampler.get(), sink.get());
    }
    ~FileGraph() {
        graph.stop();
        graph.release();
    }
    WAVEFORMATEXTENSIBLE input_record() {
        const CMediaType type = connection_type_of(find_pin(resampler.get(), PINDIR_INPUT).get());
        const WAVEFORMATEX* format = wave_format_of(&type);
        return format != nullptr ? widened_record(*format) : WAVEFORMATEXTENSIBLE{};
    }
    WAVEFORMATEXTENSIBLE output_record() {
        const CMediaType type = sink_self->connection_type();
        const WAVEFORMATEX* format = wave_format_of(&type);
        return format != nullptr ? widened_record(*format) : WAVEFORMATEXTENSIBLE{};
    }

    TestGraph graph;
    ComPtr<IBaseFilter> parser;
    ComPtr<IBaseFilter> resampler;
    ComPtr<IBaseFilter> sink;
    Resampler* resampler_self = nullptr;
    RecordingSink* sink_self = nullptr;
    HRESULT result = E_FAIL;
};

// 4 s of 100 ms samples stamped from 10 s on: 40 ms late from sample 8, 60 ms early from
// sample 16, 60 ms late again from sample 30; from sample 24 on 44100 Hz instead of 48000 Hz,
// announced by the sample and converted to the configured 48000 Hz.
std::vector<PushBuffer> jumping_script() {
    std::vector<PushBuffer> script;
    // A run starts with the format the last one ended with unless its first sample says
    // otherwise, so the first sample announces 48000 Hz.
    auto first = std::make_shared<CMediaType>(plain_type(2, 16, 48000));
    auto later = std::make_shared<CMediaType>(plain_type(2, 16, 44100));
    REFERENCE_TIME start = 10 * kSecond;
    uint64_t offset = 0;
    for (int i = 0; i < 40; ++i) {
        if (i == 8) start += 400000;
        if (i == 16) start -= 600000;
        if (i == 30) start += 600000;
        const size_t frames = i < 24 ? 4800 : 4410;
        PushBuffer buffer = graph_support::timed_pattern_buffer(offset, frames * 4, start, start + kSecond / 10);
        if (i == 0) buffer.type = first;
        if (i == 24) buffer.type = later;
        offset += frames * 4;
        start += kSecond / 10;
        script.push_back(std::move(buffer));
    }
    return script;
}

// Our source -> Resampler (regulation on) -> recording sink.
class RegulatedGraph {
public:
    RegulatedGraph() {
        source = PushSource::create(plain_type(2, 16, 48000), jumping_script());
        resampler = new_resampler(&resampler_self);
        sink = RecordingSink::create({}, &sink_self);
        result = graph.add(source.get(), L"source");
        if (SUCCEEDED(result)) result = graph.add(resampler.get(), L"resampler");
        if (SUCCEEDED(result)) result = graph.add(sink.get(), L"sink");
        if (SUCCEEDED(result)) result = graph.connect_direct(source.get(), resampler.get());
        if (SUCCEEDED(result)) result = graph.connect_direct(resampler.get(), sink.get());
        // A configuration of its own, so the format change makes the conversion resample.
        if (SUCCEEDED(result)) result = set_output_format(resampler.get(), {2, 16, 48000, false, 0x3, "s16"});
        if (SUCCEEDED(result)) {
            result = static_cast<ISonrelSetting*>(resampler_self)->SetSetting(SONREL_SETTING_PTS_REGULATION, TRUE);
        }
    }
    ~RegulatedGraph() {
        graph.stop();
        graph.release();
    }

    TestGraph graph;
    ComPtr<IBaseFilter> source;
    ComPtr<IBaseFilter> resampler;
    ComPtr<IBaseFilter> sink;
    Resampler* resampler_self = nullptr;
    RecordingSink* sink_self = nullptr;
    HRESULT result = E_FAIL;
};

class Soak {
public:
    explicit Soak(std::string keep)
        : m_keep(std::move(keep)), m_file_data(graph_support::offset_pattern(0, kFileBytes)) {}

    void cycle(FileGraph& files, RegulatedGraph& regulated, const OutputFormat& format, bool first_of_format) {
        const HRESULT set = set_output_format(files.resampler.get(), format);
        if (FAILED(set)) {
            m_tally.fail("SetFormat(" + name_of(format) + ") failed: " + std::to_string(set));
            return;
        }
        const std::vector<uint8_t> expected =
            engine_conversion(files.input_record(), files.output_record(), {m_file_data});
        whole_run(files, format, expected, first_of_format);
        paused_run(files, format, expected);
        seeking_run(files, format);
        regulated_run(regulated);
        ++m_tally.cycles;
    }

    Tally& tally() { return m_tally; }

private:
    bool run_to_end(TestGraph& graph, RecordingSink* sink) {
        if (FAILED(graph.run()) || !sink->wait_for_end_of_stream(1, kStreamTimeoutMs)) {
            m_tally.fail("a run did not reach its end of stream");
            graph.stop();
            return false;
        }
        graph.stop();
        ++m_tally.runs;
        return true;
    }

    void check_times(const std::vector<RecordedSample>& samples, size_t first, REFERENCE_TIME tolerance,
                     const char* run) {
        m_tally.samples += static_cast<long>(samples.size() - first);
        const long breaks = count_discontinuities(samples, first, tolerance);
        if (breaks != 0) m_tally.fail(std::string(run) + ": " + std::to_string(breaks) + " discontinuities");
        m_tally.discontinuities += breaks;
    }

    void check_bytes(const std::vector<BYTE>& got, const std::vector<uint8_t>& expected, const std::string& run) {
        if (got == expected) return;
        ++m_tally.mismatches;
        m_tally.fail(run + ": " + std::to_string(got.size()) + " bytes differ from the engine's " +
                     std::to_string(expected.size()));
    }

    void whole_run(FileGraph& files, const OutputFormat& format, const std::vector<uint8_t>& expected,
                   bool first_of_format) {
        files.sink_self->clear();
        if (!run_to_end(files.graph, files.sink_self)) return;
        check_times(files.sink_self->samples(), 0, 0, "whole run");
        const std::vector<BYTE> got = files.sink_self->all_bytes();
        check_bytes(got, expected, "whole run to " + name_of(format));
        if (first_of_format && !m_keep.empty()) {
            if (!write_file(m_keep + "/graph-" + name_of(format) + ".raw", got)) m_tally.fail("cannot keep the output");
        }
    }

    void paused_run(FileGraph& files, const OutputFormat& format, const std::vector<uint8_t>& expected) {
        files.sink_self->clear();
        files.sink_self->hold_after(5);
        if (FAILED(files.graph.run()) || !files.sink_self->wait_until_held(kStreamTimeoutMs)) {
            m_tally.fail("the paused run never reached its fifth sample");
            files.sink_self->release_gate();
            files.graph.stop();
            return;
        }
        if (FAILED(files.graph.pause())) m_tally.fail("the pause failed");
        files.sink_self->release_gate();
        ++m_tally.pauses;
        if (!run_to_end(files.graph, files.sink_self)) return;
        check_times(files.sink_self->samples(), 0, 0, "paused run");
        check_bytes(files.sink_self->all_bytes(), expected, "paused run to " + name_of(format));
    }

    void seeking_run(FileGraph& files, const OutputFormat& format) {
        files.sink_self->clear();
        files.sink_self->hold_after(5);
        if (FAILED(files.graph.run()) || !files.sink_self->wait_until_held(kStreamTimeoutMs)) {
            m_tally.fail("the seeking run never reached its fifth sample");
            files.sink_self->release_gate();
            files.graph.stop();
            return;
        }
        // One second into the file: the flush releases the held sample.
        if (FAILED(files.graph.seek_to(kSecond))) m_tally.fail("the seek failed");
        ++m_tally.seeks;
        if (!files.sink_self->wait_for_end_of_stream(1, kStreamTimeoutMs)) {
            m_tally.fail("the seeking run did not reach its end of stream");
        }
        files.graph.stop();
        ++m_tally.runs;
        // Stopping rewinds to the start position, which the seek moved: back to the beginning.
        if (FAILED(files.graph.seek_to(0))) m_tally.fail("the seek back to the start failed");
        const std::vector<RecordedSample> samples = files.sink_self->samples();
        const size_t first = first_sample_after_last_flush(files.sink_self->events());
        check_times(samples, first, 0, "seeking run");
        // The conversion keeps its history through the flush, so the two seconds after the
        // seek give their frames within the converter's rounding of one frame.
        const std::vector<BYTE> after = files.sink_self->bytes_since_last_flush();
        const int64_t frame = format.channels * format.bits / 8;
        const int64_t frames = static_cast<int64_t>(after.size()) / frame;
        const int64_t wanted = 2 * int64_t{format.rate};
        if (frames < wanted - 1 || frames > wanted + 1) {
            ++m_tally.mismatches;
            m_tally.fail("seeking run to " + name_of(format) + ": " + std::to_string(frames) + " frames after the seek, " +
                         std::to_string(wanted) + " expected");
        }
    }

    void regulated_run(RegulatedGraph& regulated) {
        regulated.sink_self->clear();
        if (!run_to_end(regulated.graph, regulated.sink_self)) return;
        const std::vector<RecordedSample> samples = regulated.sink_self->samples();
        check_times(samples, 0, 1, "regulated run");
        const std::vector<BYTE> got = regulated.sink_self->all_bytes();
        if (m_first_regulated.empty()) {
            m_first_regulated = got;
        } else if (got != m_first_regulated) {
            ++m_tally.mismatches;
            m_tally.fail("a regulated run differs from the first");
        }
    }

    std::string m_keep;
    std::vector<uint8_t> m_file_data;
    std::vector<BYTE> m_first_regulated;
    Tally m_tally;
};

int soak(double seconds, const std::string& keep) {
    ComScope com;
    const std::wstring file = keep.empty() ? graph_support::temporary_wav_path(L"soak")
                                           : std::wstring(keep.begin(), keep.end()) + L"\\input.wav";
    const graph_support::WaveLayout layout{2, 44100, 16, false, false, 0};
    if (!graph_support::write_offset_wav(file, layout, kFileBytes)) {
        std::fprintf(stderr, "soak: cannot write the input file\n");
        return 2;
    }
    int status = 0;
    {
        FileGraph files(file);
        RegulatedGraph regulated;
        if (FAILED(files.result) || FAILED(regulated.result)) {
            std::fprintf(stderr, "soak: cannot build the graphs (%08lx, %08lx)\n", static_cast<unsigned long>(files.result),
                         static_cast<unsigned long>(regulated.result));
            return 2;
        }
        Soak run(keep);
        const auto begin = std::chrono::steady_clock::now();
        const auto deadline = begin + std::chrono::duration<double>(seconds);
        const size_t format_count = sizeof(kFormats) / sizeof(kFormats[0]);
        // Memory is measured after each round over all formats, with the recorded samples
        // let go; the first round is the warm-up. The lowest of the first three later rounds
        // and the lowest of the last three are compared: single readings move with whatever
        // the heap holds at that moment, a leak moves the floor.
        std::vector<SIZE_T> rounds;
        SIZE_T highest = 0;
        size_t index = 0;
        while (index < kLeastRounds * format_count || std::chrono::steady_clock::now() < deadline) {
            run.cycle(files, regulated, kFormats[index % format_count], index < format_count);
            ++index;
            if (index % format_count != 0) continue;
            files.sink_self->clear();
            regulated.sink_self->clear();
            const SIZE_T now = committed_bytes();
            rounds.push_back(now);
            if (rounds.size() > 1 && now > highest) highest = now;
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
            std::printf("soak: %.0f s, %ld cycles, %ld runs, committed memory %lu KiB\n", elapsed, run.tally().cycles,
                        run.tally().runs, static_cast<unsigned long>(now / 1024));
            std::fflush(stdout);
        }
        const SIZE_T warm = *std::min_element(rounds.begin() + 1, rounds.begin() + 4);
        const SIZE_T end = *std::min_element(rounds.end() - 3, rounds.end());
        const Tally& tally = run.tally();
        std::printf("soak: %ld cycles, %ld runs (%ld seeks, %ld pauses), %ld samples; %ld discontinuities, %ld "
                    "mismatches, %ld failures\n",
                    tally.cycles, tally.runs, tally.seeks, tally.pauses, tally.samples, tally.discontinuities,
                    tally.mismatches, tally.failures);
        std::printf("soak: committed memory after warm-up %lu KiB, highest %lu KiB, at the end %lu KiB\n",
                    static_cast<unsigned long>(warm / 1024), static_cast<unsigned long>(highest / 1024),
                    static_cast<unsigned long>(end / 1024));
        if (tally.failures != 0) status = 1;
        if (warm == 0 || end > warm + kAllowedGrowthBytes) {
            std::fprintf(stderr, "soak: memory grew by %ld KiB after the warm-up (allowed %lu KiB)\n",
                         static_cast<long>(end / 1024) - static_cast<long>(warm / 1024),
                         static_cast<unsigned long>(kAllowedGrowthBytes / 1024));
            status = 1;
        }
    }
    if (keep.empty()) DeleteFileW(file.c_str());
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: tarvelo_soak SECONDS [OUTPUT_FOLDER]\n");
        return 2;
    }
    char* end = nullptr;
    const double seconds = std::strtod(argv[1], &end);
    if (end == argv[1] || *end != '\0' || !(seconds >= 0)) {
        std::fprintf(stderr, "soak: '%s' is not a number of seconds\n", argv[1]);
        return 2;
    }
    return soak(seconds, argc == 3 ? argv[2] : "");
}
