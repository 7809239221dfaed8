// kernel_bound: how close the high level's block kernel of each wide instruction set runs to
// what its loads allow on this processor. It times the set's `high` kernel on the job one
// process() call of 44.1 -> 48 kHz stereo gives it (1024 input frames, 1115 outputs per
// channel, 184 taps padded to 192, the outputs listed row by row as the resampler lists them),
// and a reference loop that makes the same sums with the same loads and fused multiply-adds and
// nothing else (no reduction, no stores, no dispatch): once with the samples read where the
// sums start (unaligned, as today), once with every sample load moved to the vector boundary
// below (aligned). Each figure is the fewest core cycles per output sum (one channel's output)
// of many calls; the kernel's fraction of a bound is the bound's cycles over the kernel's.
//
// rdtsc counts TSC ticks, not core cycles: the ratio is measured on a chain of dependent
// integer additions, which retire one per core cycle, before and after each set's timings (a
// shared machine's clock moves), and their mean converts that set's ticks.
//   kernel_bound [CALLS]   (timed calls of each loop, default 3000)
#include "convert/quality.h"
#include "convert/quality_design.h"
#include "convert/quality_kernels.h"

#include <immintrin.h>
#include <x86intrin.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

using tarvelo::Quality;

namespace {

constexpr int32_t kInRate = 44100, kOutRate = 48000, kChannels = 2, kInputFrames = 1024;
constexpr size_t kAlign = 64;

// Core cycles per TSC tick: 4 dependent additions per turn retire in 4 cycles whatever the
// clock; the loop's own decrement and branch run beside them.
double core_cycles_per_tick() {
    double best = 0.0;
    for (int round = 0; round < 5; ++round) {
        uint64_t value = 0, turns = 20'000'000;
        const uint64_t cycles = 4 * turns;
        const uint64_t start = __rdtsc();
        asm volatile("1:\n\t"
                     "add $1, %0\n\t"
                     "add $1, %0\n\t"
                     "add $1, %0\n\t"
                     "add $1, %0\n\t"
                     "dec %1\n\t"
                     "jnz 1b"
                     : "+r"(value), "+r"(turns)
                     :
                     : "cc");
        const uint64_t ticks = __rdtsc() - start;
        best = std::max(best, double(cycles) / double(ticks));
    }
    return best;
}

// The job of one process() call: aligned float rows, two histories, the outputs row by row.
struct Job {
    std::vector<float> row_storage, history_storage;
    const float* rows = nullptr;
    const float* histories[kChannels] = {};
    std::vector<int32_t> starts, phases, slots;
    std::vector<double> out_storage;
    double* out[kChannels] = {};
    int32_t row_taps = 0, taps = 0, outputs = 0, up = 0;

    QualityBlockJob<float> block_job() const {
        return {rows, row_taps, taps, histories, kChannels, starts.data(), phases.data(), slots.data(), outputs, out};
    }
};

template <class T>
T* aligned(std::vector<T>& storage) {
    const auto address = reinterpret_cast<uintptr_t>(storage.data());
    return reinterpret_cast<T*>((address + kAlign - 1) / kAlign * kAlign);
}

Job make_job() {
    const QualityDesign design = design_quality_filter(Quality::high, kInRate, kOutRate);
    Job job;
    job.row_taps = design.row_taps;
    job.taps = design.taps;
    job.up = design.up;
    job.row_storage.assign(design.rows.size() + kAlign, 0.0f);
    float* rows = aligned(job.row_storage);
    std::copy(design.rows.begin(), design.rows.end(), rows);
    job.rows = rows;
    const int32_t L = design.up, M = design.down;
    // Output e reads from frame floor(e x M / L) of a history that starts W - 1 frames early.
    job.outputs = static_cast<int32_t>((int64_t{kInputFrames} * L + M - 1) / M);
    const size_t frames = size_t(kInputFrames) + size_t(2 * design.half_width) + size_t(job.row_taps) + 64;
    job.history_storage.assign(frames * kChannels + kAlign, 0.0f);
    float* history = aligned(job.history_storage);
    uint32_t seed = 1;
    for (size_t i = 0; i < frames * kChannels; ++i) {
        seed = seed * 1664525u + 1013904223u;
        history[i] = float(int32_t(seed) >> 16) / 32768.0f;
    }
    for (int32_t c = 0; c < kChannels; ++c) job.histories[c] = history + size_t(c) * frames;
    for (int32_t first = 0; first < std::min(job.outputs, L); ++first)
        for (int32_t slot = first; slot < job.outputs; slot += L) {
            job.starts.push_back(static_cast<int32_t>(int64_t{slot} * M / L));
            job.phases.push_back(static_cast<int32_t>(int64_t{slot} * M % L));
            job.slots.push_back(slot);
        }
    job.out_storage.assign(size_t(job.outputs) * kChannels, 0.0);
    for (int32_t c = 0; c < kChannels; ++c) job.out[c] = job.out_storage.data() + size_t(c) * job.outputs;
    return job;
}

// The reference loops: the kernel's sums with its loads and multiply-adds only. Share sums of
// one row run side by side, each in two accumulators, and load each vector of taps once, as
// the kernel does; the accumulators go into a sink the caller stores. `align` rounds each
// sample pointer down to the vector boundary.
#pragma GCC push_options
#pragma GCC target("avx512f")
// N sums of the row h side by side, into the sink.
template <int N>
void shared_sums_512(const float* h, const float* const* x, int32_t vectors, __m512& sink) {
    __m512 a[N], b[N];
    for (int k = 0; k < N; ++k) a[k] = b[k] = _mm512_setzero_ps();
    int32_t v = 0;
    for (; v + 2 <= vectors; v += 2) {
        const __m512 h0 = _mm512_load_ps(h + 16 * v), h1 = _mm512_load_ps(h + 16 * v + 16);
        for (int k = 0; k < N; ++k) a[k] = _mm512_fmadd_ps(h0, _mm512_loadu_ps(x[k] + 16 * v), a[k]);
        for (int k = 0; k < N; ++k) b[k] = _mm512_fmadd_ps(h1, _mm512_loadu_ps(x[k] + 16 * v + 16), b[k]);
    }
    if (v < vectors) {
        const __m512 h0 = _mm512_load_ps(h + 16 * v);
        for (int k = 0; k < N; ++k) a[k] = _mm512_fmadd_ps(h0, _mm512_loadu_ps(x[k] + 16 * v), a[k]);
    }
    for (int k = 0; k < N; ++k) sink = _mm512_add_ps(sink, _mm512_add_ps(a[k], b[k]));
}

template <int Share>
__m512 reference_512(const Job& job, bool align) {
    const int32_t vectors = (job.taps + 15) / 16;
    __m512 sink = _mm512_setzero_ps();
    int32_t o = 0;
    while (o < job.outputs) {
        int32_t end = o + 1;
        while (end < job.outputs && job.phases[size_t(end)] == job.phases[size_t(o)]) ++end;
        const float* h = job.rows + size_t(job.phases[size_t(o)]) * size_t(job.row_taps);
        const int32_t sums = (end - o) * kChannels;
        for (int32_t s = 0; s < sums; s += Share) {
            const int32_t k_end = std::min(Share, sums - s);
            const float* x[Share];
            for (int32_t k = 0; k < k_end; ++k) {
                const float* p = job.histories[(s + k) % kChannels] + job.starts[size_t(o + (s + k) / kChannels)];
                x[k] = align ? reinterpret_cast<const float*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t{63}) : p;
            }
            switch (k_end) {
            case 4: shared_sums_512<4>(h, x, vectors, sink); break;
            case 3: shared_sums_512<3>(h, x, vectors, sink); break;
            case 2: shared_sums_512<2>(h, x, vectors, sink); break;
            case 1: shared_sums_512<1>(h, x, vectors, sink); break;
            default: break;
            }
        }
        o = end;
    }
    return sink;
}
void run_reference_512(const Job& job, bool align, float* sink) { _mm512_storeu_ps(sink, reference_512<4>(job, align)); }
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx2,fma")
// N sums of the row h side by side, into the sink.
template <int N>
void shared_sums_256(const float* h, const float* const* x, int32_t vectors, __m256& sink) {
    __m256 a[N], b[N];
    for (int k = 0; k < N; ++k) a[k] = b[k] = _mm256_setzero_ps();
    int32_t v = 0;
    for (; v + 2 <= vectors; v += 2) {
        const __m256 h0 = _mm256_load_ps(h + 8 * v), h1 = _mm256_load_ps(h + 8 * v + 8);
        for (int k = 0; k < N; ++k) a[k] = _mm256_fmadd_ps(h0, _mm256_loadu_ps(x[k] + 8 * v), a[k]);
        for (int k = 0; k < N; ++k) b[k] = _mm256_fmadd_ps(h1, _mm256_loadu_ps(x[k] + 8 * v + 8), b[k]);
    }
    if (v < vectors) {
        const __m256 h0 = _mm256_load_ps(h + 8 * v);
        for (int k = 0; k < N; ++k) a[k] = _mm256_fmadd_ps(h0, _mm256_loadu_ps(x[k] + 8 * v), a[k]);
    }
    for (int k = 0; k < N; ++k) sink = _mm256_add_ps(sink, _mm256_add_ps(a[k], b[k]));
}

template <int Share>
__m256 reference_256(const Job& job, bool align) {
    const int32_t vectors = (job.taps + 7) / 8;
    __m256 sink = _mm256_setzero_ps();
    int32_t o = 0;
    while (o < job.outputs) {
        int32_t end = o + 1;
        while (end < job.outputs && job.phases[size_t(end)] == job.phases[size_t(o)]) ++end;
        const float* h = job.rows + size_t(job.phases[size_t(o)]) * size_t(job.row_taps);
        const int32_t sums = (end - o) * kChannels;
        for (int32_t s = 0; s < sums; s += Share) {
            const int32_t k_end = std::min(Share, sums - s);
            const float* x[Share];
            for (int32_t k = 0; k < k_end; ++k) {
                const float* p = job.histories[(s + k) % kChannels] + job.starts[size_t(o + (s + k) / kChannels)];
                x[k] = align ? reinterpret_cast<const float*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t{31}) : p;
            }
            switch (k_end) {
            case 6: shared_sums_256<6>(h, x, vectors, sink); break;
            case 5: shared_sums_256<5>(h, x, vectors, sink); break;
            case 4: shared_sums_256<4>(h, x, vectors, sink); break;
            case 3: shared_sums_256<3>(h, x, vectors, sink); break;
            case 2: shared_sums_256<2>(h, x, vectors, sink); break;
            case 1: shared_sums_256<1>(h, x, vectors, sink); break;
            default: break;
            }
        }
        o = end;
    }
    return sink;
}
void run_reference_256(const Job& job, bool align, float* sink) { _mm256_storeu_ps(sink, reference_256<6>(job, align)); }
#pragma GCC pop_options

// The fewest TSC ticks of `calls` calls of f.
template <class F>
uint64_t fewest_ticks(int calls, F&& f) {
    uint64_t best = UINT64_MAX;
    for (int i = 0; i < calls; ++i) {
        const uint64_t start = __rdtsc();
        f();
        best = std::min<uint64_t>(best, __rdtsc() - start);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 3000;
    if (calls < 1 || calls > 1'000'000) {
        std::fprintf(stderr, "Usage: kernel_bound [CALLS]   (1 to 1000000)\n");
        return 2;
    }
    const Job job = make_job();
    const double sums = double(job.outputs) * kChannels;
    std::printf("\nhigh block kernel, 44.1->48 kHz stereo, %d taps in rows of %d, %d outputs per channel per call; "
                "fewest of %d calls\n",
                job.taps, job.row_taps, job.outputs, calls);
    std::printf("  %-10s %6s %10s %14s %14s %14s %11s %11s\n", "set", "share", "cyc/tick", "kernel cyc/out",
                "unaligned cyc", "aligned cyc", "of unalign.", "of aligned");
    struct Set {
        InstructionSet isa;
        int share;
        void (*reference)(const Job&, bool, float*);
    };
    const Set sets[] = {{InstructionSet::vector256, 6, run_reference_256}, {InstructionSet::vector512, 4, run_reference_512}};
    float sink[16] = {};
    for (const Set& set : sets) {
        if (!quality_isa_available(set.isa)) {
            std::printf("  %-10s not run by this processor\n", instruction_set_name(set.isa));
            continue;
        }
        const QualityFloatBlock kernel = quality_kernel_set(set.isa).high;
        const QualityBlockJob<float> block_job = job.block_job();
        const double before = core_cycles_per_tick();
        const double kernel_ticks = double(fewest_ticks(calls, [&] { kernel(block_job); }));
        const double unaligned_ticks = double(fewest_ticks(calls, [&] { set.reference(job, false, sink); }));
        const double aligned_ticks = double(fewest_ticks(calls, [&] { set.reference(job, true, sink); }));
        const double ratio = 0.5 * (before + core_cycles_per_tick());
        const double kernel_cycles = kernel_ticks * ratio / sums, unaligned = unaligned_ticks * ratio / sums,
                     aligned_bound = aligned_ticks * ratio / sums;
        std::printf("  %-10s %6d %10.3f %14.2f %14.2f %14.2f %10.0f%% %10.0f%%\n", instruction_set_name(set.isa),
                    set.share, ratio, kernel_cycles, unaligned, aligned_bound, 100.0 * unaligned / kernel_cycles,
                    100.0 * aligned_bound / kernel_cycles);
    }
    std::printf("cyc/tick: core cycles per TSC tick around the set's timings (dependent additions); cyc/out: "
                "core cycles per output sum; the bounds are the same loads and multiply-adds alone, with "
                "the samples where the sums start (unaligned) or moved to the vector boundary (aligned)\n");
    // The sink keeps the reference loops' work from being dropped.
    return sink[0] == 12345.0f ? 3 : 0;
}
