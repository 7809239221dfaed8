// The dot products of the high and very-high levels, one set per instruction set, chosen once
// per state from kQualityKernelSets. Within a set every result is fixed by the row length
// alone; between sets the last bits may differ (the 32-byte set fuses each multiply-add, the
// 16-byte set rounds the product first), and tests hold them within -140 dB of each other.
#pragma once

#include <cstdint>

// y[o] = sum over i < row_taps of rows[phases[o] * row_taps + i] * samples[starts[o] + i].
// Every kernel sums in four accumulators of its vector width, tap group g (one vector) into
// accumulator g mod 4, in increasing g; then (a0 + a1) + (a2 + a3) and its lanes pairwise,
// (l0 + l1) + (l2 + l3) for four lanes (float lanes widened to double first), lower half
// before upper for wider ones. row_taps is a multiple of 4 x the vector width
// (quality_row_multiple).
using QualityFloatBlock = void (*)(const float* rows, int32_t row_taps, const float* samples, const int32_t* starts,
                                   const int32_t* phases, int32_t outputs, double* y);
using QualityDoubleBlock = void (*)(const double* rows, int32_t row_taps, const double* samples,
                                    const int32_t* starts, const int32_t* phases, int32_t outputs, double* y);

enum class QualityIsa { vector128, vector256_fma };

struct QualityKernelSet {
    QualityIsa isa;
    const char* name;
    QualityFloatBlock high;        // float taps, samples and sums
    QualityDoubleBlock very_high;  // double taps, samples and sums
};

// Whether this processor and build run the set.
bool quality_isa_available(QualityIsa isa);
// The set for isa; an unavailable isa gets the 16-byte set, which every target runs.
const QualityKernelSet& quality_kernel_set(QualityIsa isa);
// The widest set available.
QualityIsa best_quality_isa();

// The 32-byte set, compiled for AVX2 and FMA in its own object.
#if defined(__x86_64__) || defined(__i386__)
#define TARVELO_QUALITY_AVX2 1
void quality_high_block_avx2(const float* rows, int32_t row_taps, const float* samples, const int32_t* starts,
                             const int32_t* phases, int32_t outputs, double* y);
void quality_very_high_block_avx2(const double* rows, int32_t row_taps, const double* samples,
                                  const int32_t* starts, const int32_t* phases, int32_t outputs, double* y);
#else
#define TARVELO_QUALITY_AVX2 0
#endif
