// Rate conversion speed: times realtime ("x_realtime" = seconds of audio converted per second
// of CPU) for 16-bit stereo fed in 10 ms calls, as a player would.
#include "convert/cpu_features.h"
#include "convert/resample.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

void BM_Resample(benchmark::State& state) {
    const int32_t in_rate = static_cast<int32_t>(state.range(0));
    const int32_t out_rate = static_cast<int32_t>(state.range(1));
    const int32_t channels = 2, width = 2;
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
    state.SetLabel(r.isConstrained() ? "constrained" : "cubic");
}

BENCHMARK(BM_Resample)
    ->Args({44100, 48000})
    ->Args({48000, 44100})
    ->Args({96000, 48000})
    ->Args({44100, 192000})
    ->Args({44100, 8000})
    ->Args({8000, 11025})
    ->Args({192000, 44100});

}  // namespace
