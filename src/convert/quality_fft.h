// The complex FFT of a power-of-two size in double behind the very-high level's overlap-save
// stage (quality_fft_mode.h). Two real channels ride in one transform, one as the real part
// and one as the imaginary part: a real filter keeps them apart.
//
// The forward transform leaves its spectrum in an order of its own (bit-reversed, and each
// tile of kLanes x kLanes values transposed for the set's vectors), which the same set's
// inverse takes back; a pointwise product of two spectra of one set is a product of the same
// frequencies whatever the order. So a filter's spectrum is made by the set that uses it.
// The inverse returns size x the input (the filter's spectrum carries the 1 / size). Every set
// runs each point through the same butterflies in the same order and fuses no multiply-add,
// so the sets differ in layout only and give the same bits.
#pragma once

#include "convert/instruction_sets.h"

#include <cstdint>
#include <vector>

// The twiddles of every stage: the stage of half size h (1 to size / 2) reads its h factors
// exp(-2 pi i j / 2h), j < h, from offset h - 1 (the offsets of all stages sum to size - 1).
// What the kernels read (no library type crosses into a set's target region).
struct QualityFftTwiddles {
    int32_t size;
    const double* cosines;
    const double* sines;  // of -2 pi j / 2h
};
class QualityFftPlan {
public:
    explicit QualityFftPlan(int32_t size);  // a power of two from kQualityFftSmallest on
    int32_t size() const { return m_size; }
    QualityFftTwiddles twiddles() const { return {m_size, m_cosines.data(), m_sines.data()}; }

private:
    int32_t m_size;
    std::vector<double> m_cosines;
    std::vector<double> m_sines;
};

// The smallest size every set takes: a tile of the widest set's 8 x 8 doubles, twice.
inline constexpr int32_t kQualityFftSmallest = 128;


// Split real and imaginary parts of `size` points each, never overlapping but where said.
struct QualityFftKernels {
    InstructionSet isa;
    // (in_re, in_im) in natural order to (re, im) in the set's order; in_im null reads as
    // zeros. The input may be the output.
    void (*forward)(const QualityFftTwiddles& plan, const double* in_re, const double* in_im, double* re, double* im);
    // The inverse of a x b (point by point, in the set's order) to (re, im) in natural order,
    // times size. a may be the output.
    void (*inverse_product)(const QualityFftTwiddles& plan, const double* a_re, const double* a_im,
                            const double* b_re, const double* b_im, double* re, double* im);
    bool (*supported)();
};

#define TARVELO_DECLARE_FFT_KERNELS(set, exact, high) \
    TARVELO_IF_##high(extern const QualityFftKernels quality_fft_##set;, )
TARVELO_INSTRUCTION_SETS(TARVELO_DECLARE_FFT_KERNELS)
#undef TARVELO_DECLARE_FFT_KERNELS

// The transforms of the widest set at or below isa that this processor runs; the 16-byte set
// runs everywhere. The very-high stage asks for its polyphase kernels' set, so both agree.
const QualityFftKernels& quality_fft_kernels(InstructionSet isa);
