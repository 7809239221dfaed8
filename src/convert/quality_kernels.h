// The dot products of the high and very-high levels, one set per instruction set, chosen once
// per state from a table. Within a set every result is fixed by the row length alone; between
// sets the last bits may differ (the 32- and 64-byte sets fuse each multiply-add and group the
// sums otherwise, the 16-byte set rounds the product first), and tests hold them within
// -140 dB of each other.
#pragma once

#include "convert/instruction_sets.h"
#include "convert/quality_rounding.h"

#include <cstdint>

// One call of a set's dot products, for every channel of a history at once:
//     y[c][slots[o]] = sum over i < row_taps of rows[phases[o] * row_taps + i] * channels[c][starts[o] + i]
// for o < outputs and c < channel_count. Each set states its summation order beside its loop;
// within a set a sum's bits depend on its row and samples alone, never on the other sums of the
// call or their order. Callers list the outputs of one row together, so each vector of the row
// is loaded once for all of them. row_taps is a multiple of quality_row_multiple, which every
// set divides; the rows are zero from `taps` on, so a set may end each sum at its first whole
// vector at or beyond `taps`. Every channel starts on a multiple of kQualityChannelAlignment
// bytes and can be read from there up to kQualityChannelAlignment bytes beyond the end of any
// sum's row_taps samples: the 64-byte set reads whole aligned vectors around a sum's samples.
inline constexpr int32_t kQualityChannelAlignment = 64;
template <class T>
struct QualityBlockJob {
    const T* rows;
    int32_t row_taps;
    int32_t taps;
    const T* const* channels;
    int32_t channel_count;
    const int32_t* starts;
    const int32_t* phases;
    const int32_t* slots;
    int32_t outputs;
    double* const* y;
};
template <class T>
using QualityBlock = void (*)(const QualityBlockJob<T>& job);
using QualityFloatBlock = QualityBlock<float>;
using QualityDoubleBlock = QualityBlock<double>;

// One row of an interpolated table at offset u of its interval, whose three rows c0, c1, c2
// lie one after the other from `interval`, each row_taps long:
//     row[i] = c0[i] + u x (c1[i] + u x c2[i])   for i < row_taps
// row_taps is a multiple of quality_row_multiple; the table and the row start on a cache line.
// A tap's bits depend on its three coefficients and u alone (fused in the 32- and 64-byte sets,
// rounded at each step in the 16-byte set), so a row is the same whichever outputs need it.
template <class T>
using QualityRowBuild = void (*)(const T* interval, T u, int32_t row_taps, T* row);

// The sums of a QualityBlock over rows of an interpolated table that are never stored: output o
// reads the row at offset offsets[o] of interval intervals[o] (its three rows from
// table + 3 x intervals[o] x row_taps), each vector of taps evaluated as the set's QualityRowBuild
// evaluates it and multiplied into the output's sums on every channel at once. So a result has,
// bit for bit, the value the set's QualityBlock gives over the rows its QualityRowBuild writes.
template <class T>
struct QualityFusedJob {
    const T* table;
    int32_t row_taps;
    int32_t taps;
    const T* const* channels;
    int32_t channel_count;
    const int32_t* starts;
    const int32_t* intervals;
    const T* offsets;
    const int32_t* slots;
    int32_t outputs;
    double* const* y;
};
template <class T>
using QualityFused = void (*)(const QualityFusedJob<T>& job);

// The output rounding of one channel's run of samples: rounded[f] = floor(x[f] x r.scale + 0.5
// + noise) within [r.low, r.high], noise the dither of position + f x step (quality_rounding.h)
// or none, for f < frames; returns the samples clipped. A value x[f] x r.scale that is an
// integer takes no noise: it is written as it is. Every set gives the same integers.
using QualityRound = int32_t (*)(const QualityRounding& r, const double* x, uint32_t position, uint32_t step,
                                 int32_t frames, int32_t* rounded);

// A set's kernels, defined in its own file with its test of the processor and the operating
// system (false where the build has no such kernels, which are then null).
struct QualityKernelSet {
    InstructionSet isa;
    const char* name;
    QualityFloatBlock high;        // float taps, samples and sums
    QualityDoubleBlock very_high;  // double taps, samples and sums
    QualityRowBuild<float> high_row;         // rows of the interpolated tables, float
    QualityRowBuild<double> very_high_row;   // and double
    QualityFused<float> high_fused;          // the two together, where a set has them (else null)
    QualityFused<double> very_high_fused;
    QualityRound round;            // without dither
    QualityRound round_dithered;   // with it
    bool (*supported)();
};

// The kernels of every set with kernels of these levels, each defined in the set's own file.
#define TARVELO_DECLARE_QUALITY_KERNELS(set, exact, high) \
    TARVELO_IF_##high(extern const QualityKernelSet quality_kernels_##set;, )
TARVELO_INSTRUCTION_SETS(TARVELO_DECLARE_QUALITY_KERNELS)
#undef TARVELO_DECLARE_QUALITY_KERNELS

// Whether this processor and build run the set (never a set without kernels of these levels).
bool quality_isa_available(InstructionSet isa);
// The kernels of the widest available set at or below isa; the 16-byte set runs everywhere.
const QualityKernelSet& quality_kernel_set(InstructionSet isa);
// The widest set available.
InstructionSet best_quality_isa();
