// Rate conversion speed: times realtime ("x_realtime" = seconds of audio converted per second
// of CPU) for 16-bit stereo fed in 10 ms calls, as a player would.
#include "convert/cpu_features.h"
#include "convert/format_converter.h"
#include "convert/quality_design.h"
#include "convert/resample.h"
#include "convert/kernel_set.h"
#include "convert/wave_format.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

void BM_Resample(benchmark::State& state) {
    const int32_t in_rate = static_cast<int32_t>(state.range(0));
    const int32_t out_rate = static_cast<int32_t>(state.range(1));
    const int32_t channels = 2, width = 2;
    // Third argument: 0 for the 16-byte kernels, 1 for the widest the processor has.
    const InstructionSet before = kernel_isa();
    set_kernel_isa(state.range(2) == 0 ? InstructionSet::vector128 : InstructionSet::vector256);
    Resample r;
    r.setInChannels(channels);
    r.setOutChannels(channels);
    r.setInRate(in_rate);
    r.setOutRate(out_rate);
    r.setInFormat(width, false);
    r.setOutFormat(width, false);
    r.setSse3(detect_cpu_features().sse3);
    r.init();

    const size_t frames = static_cast<size_t>(in_rate) / 100;  // 10 ms
    std::vector<uint8_t> in(frames * channels * width);
    uint32_t seed = 1;
    for (uint8_t& b : in) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(seed >> 24);
    }
    std::vector<uint8_t> out(static_cast<size_t>(static_cast<uint64_t>(in.size()) * out_rate / in_rate + 64));
    for (auto _ : state) {
        benchmark::DoNotOptimize(r.process(in.data(), static_cast<int32_t>(in.size()), out.data()));
        benchmark::ClobberMemory();
    }
    state.counters["x_realtime"] = benchmark::Counter(0.01, benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(std::string(r.isConstrained() ? "constrained" : "cubic") +
                   (kernel_isa() == InstructionSet::vector256 ? " 32-byte" : " 16-byte"));
    set_kernel_isa(before);
}

BENCHMARK(BM_Resample)
    ->ArgsProduct({{44100}, {48000, 192000, 8000}, {0, 1}})
    ->ArgsProduct({{48000}, {44100}, {0, 1}})
    ->ArgsProduct({{96000}, {48000}, {0, 1}})
    ->ArgsProduct({{8000}, {11025}, {0, 1}})
    ->ArgsProduct({{192000}, {44100, 11025}, {0, 1}});

// The high levels the same way (16-bit stereo, 10 ms calls, widest kernels), irreducible pairs
// beside the nearest reducible ones: "tap_bytes" is the filter's memory per converter (its taps
// in the level's precision; the design's double taps are released once copied), "table" 1
// where a stage interpolates its taps.
void BM_QualityLevel(benchmark::State& state) {
    const int32_t in_rate = static_cast<int32_t>(state.range(0));
    const int32_t out_rate = static_cast<int32_t>(state.range(1));
    const auto level = static_cast<tarvelo::Quality>(state.range(2));
    const int32_t channels = 2;
    FormatConverter converter;
    if (converter.configure(make_extensible_format(false, channels, 16, in_rate, 3),
                            make_extensible_format(false, channels, 16, out_rate, 3), {level, true}) !=
        FormatProblem::none) {
        state.SkipWithError("pair refused");
        return;
    }
    const size_t frames = static_cast<size_t>(in_rate) / 100;  // 10 ms
    std::vector<uint8_t> in(frames * channels * 2);
    uint32_t seed = 1;
    for (uint8_t& b : in) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(seed >> 24);
    }
    std::vector<uint8_t> out(static_cast<size_t>(converter.max_output_frames(static_cast<int64_t>(frames))) * channels * 2);
    for (auto _ : state) {
        benchmark::DoNotOptimize(converter.convert(in.data(), static_cast<int32_t>(in.size()), out.data()));
        benchmark::ClobberMemory();
    }
    double tap_bytes = 0.0, table = 0.0;
    const double copy_bytes = level == tarvelo::Quality::very_high ? 8.0 : 4.0;
    for (const QualityDesign& d : design_quality_stages(level, in_rate, out_rate)) {
        tap_bytes += static_cast<double>(d.rows.size()) * copy_bytes;
        if (d.interpolated()) table = 1.0;
    }
    state.counters["x_realtime"] = benchmark::Counter(0.01, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["tap_bytes"] = tap_bytes;
    state.counters["table"] = table;
    state.SetLabel(quality_name(level));
}

BENCHMARK(BM_QualityLevel)
    ->ArgsProduct({{44100}, {48000, 47999}, {1, 2}})
    ->ArgsProduct({{48000}, {44100, 44101}, {1, 2}})
    ->ArgsProduct({{96000}, {44100, 47999}, {1, 2}})
    ->ArgsProduct({{352800}, {48000, 47999}, {1, 2}})
    ->ArgsProduct({{8000, 7919}, {48000}, {1, 2}});

}  // namespace
