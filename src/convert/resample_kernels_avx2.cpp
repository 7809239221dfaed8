// 32-byte kernels for processors with AVX2. Everything AVX2 is compiled inside the target
// region below and reached only through the kernel table after CPUID said yes; headers come
// first so that no shared inline function is compiled for AVX2. The same templates as the
// 16-byte kernels run here, so the results are identical. mingw-w64 does not realign the
// stack for 32-byte spills: the Windows builds assemble this file with aligned vector moves
// encoded as unaligned ones (a test checks the object holds none).
#include "convert/resample_kernels.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#if TARVELO_AVX2_KERNELS

#pragma GCC push_options
#pragma GCC target("avx2")

#include "convert/resample_codec_kernels.h"
#include "convert/resample_fold_kernels.h"
#include "convert/resample_lane_kernels.h"

typedef float Float8 __attribute__((vector_size(32)));

void symmetric_fir_block_avx2(const float* line, int32_t count, int32_t channels, const float* h, int32_t N,
                              int32_t first_slot, int32_t ring_length, bool sse3, float* y) {
    fold_kernels::symmetric_fir_block<Float8>(line, count, channels, h, N, first_slot, ring_length, sse3, y);
}

void polyphase_block_avx2(const float* frames, int32_t channels, const PhaseTable& table, const int32_t* frame,
                          const int32_t* phase, int32_t outputs, float gain, float* y) {
    lane_kernels::polyphase_block<Float8>(frames, channels, table.taps, table.pairs, table.count, table.width, table.groups, frame,
                                          phase, outputs, gain, y);
}

void folded_block_avx2(const float* frames, int32_t channels, const float* h, int32_t N, const int32_t* frame,
                       const int32_t* slot, int32_t outputs, int32_t frame_step, bool sse3, float* y) {
    lane_kernels::folded_block<Float8>(frames, channels, h, N, frame, slot, outputs, frame_step, sse3, y);
}

template <class Codec>
BlockCodec block_codec_avx2() {
    return {&codec_kernels::decode<Float8, Codec>, &codec_kernels::encode<Float8, Codec>,
            &codec_kernels::encode_unclamped<Float8, Codec>};
}

template <class Encoder, class Decoder>
RequantizeBlock requantize_block_avx2() {
    return &codec_kernels::requantize<Float8, Encoder, Decoder>;
}

#define TARVELO_BLOCK_CODEC(Codec) template BlockCodec block_codec_avx2<Codec>();
#define TARVELO_REQUANTIZE(Encoder, Decoder) template RequantizeBlock requantize_block_avx2<Encoder, Decoder>();
TARVELO_BLOCK_CODECS(TARVELO_BLOCK_CODEC)
TARVELO_REQUANTIZE_PAIRS(TARVELO_REQUANTIZE)

#pragma GCC pop_options

#endif
