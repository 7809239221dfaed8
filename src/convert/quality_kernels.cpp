#include "convert/quality_kernels.h"

#include <cstring>

namespace {

typedef float QualityFloat4 __attribute__((vector_size(16)));
typedef double QualityDouble2 __attribute__((vector_size(16)));

template <class Vector, class T>
Vector load(const T* p) {
    Vector v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Invariant: row_taps is a multiple of 4 vectors. Products are rounded, then added (no fused
// multiply-add), group g of one vector into accumulator g mod 4 in increasing g; then
// (a0 + a1) + (a2 + a3), and its lanes widened to double as (l0 + l1) + (l2 + l3).
template <class Vector, class T>
double dot_128(const T* h, const T* x, int32_t row_taps) {
    constexpr int32_t lanes = sizeof(Vector) / sizeof(T);
    Vector a0 = {}, a1 = {}, a2 = {}, a3 = {};
    for (int32_t i = 0; i < row_taps; i += 4 * lanes) {
        a0 += load<Vector>(h + i) * load<Vector>(x + i);
        a1 += load<Vector>(h + i + lanes) * load<Vector>(x + i + lanes);
        a2 += load<Vector>(h + i + 2 * lanes) * load<Vector>(x + i + 2 * lanes);
        a3 += load<Vector>(h + i + 3 * lanes) * load<Vector>(x + i + 3 * lanes);
    }
    const Vector a = (a0 + a1) + (a2 + a3);
    if constexpr (lanes == 4) return (double{a[0]} + double{a[1]}) + (double{a[2]} + double{a[3]});
    else return a[0] + a[1];
}

// Outputs one by one, channel by channel: the row of an output stays in the first level
// cache for all of its channels.
template <class Vector, class T>
void block_128(const QualityBlockJob<T>& job) {
    for (int32_t o = 0; o < job.outputs; ++o) {
        const T* h = job.rows + static_cast<size_t>(job.phases[o]) * job.row_taps;
        for (int32_t c = 0; c < job.channel_count; ++c)
            job.y[c][job.slots[o]] = dot_128<Vector>(h, job.channels[c] + job.starts[o], job.row_taps);
    }
}

}  // namespace

constexpr QualityKernelSet quality_kernels_vector128 = {
    InstructionSet::vector128, "sse2", &block_128<QualityFloat4, float>, &block_128<QualityDouble2, double>,
    [] { return true; },
};

namespace {

// One row per instruction set of the list, in its order; null where a set has no kernels of
// these levels, which then run the widest narrower set that has them.
#define TARVELO_QUALITY_ROW(set, exact, high) TARVELO_IF_##high(&quality_kernels_##set, nullptr),
constexpr const QualityKernelSet* kSets[kInstructionSetCount] = {TARVELO_INSTRUCTION_SETS(TARVELO_QUALITY_ROW)};
#undef TARVELO_QUALITY_ROW

}  // namespace

bool quality_isa_available(InstructionSet isa) { return supported_row(kSets, isa) != nullptr; }

const QualityKernelSet& quality_kernel_set(InstructionSet isa) { return widest_supported_row(kSets, isa); }

InstructionSet best_quality_isa() { return widest_supported_row(kSets, kWidestInstructionSet).isa; }
