// The two records (plain and grouped order) of one vector type: every kernel of the engine
// instantiated for it, with the set's test of the processor. Included by each instruction
// set's file inside its target region only, after every other header, so that each set gets
// its own instantiations.
#pragma once

#include "convert/bit_depth_kernels.h"
#include "convert/codec_kernels.h"
#include "convert/fir_kernels.h"
#include "convert/kernel_set.h"
#include "convert/lane_kernels.h"
#include "convert/sample_codec.h"

namespace kernel_set_entries {

template <class Vec, class Codec>
constexpr BlockCodec codec_of() {
    return {&codec_kernels::decode<Vec, Codec>, &codec_kernels::encode<Vec, Codec>,
            &codec_kernels::encode_unclamped<Vec, Codec>};
}

template <class Vec, class Encoder, class Decoder>
constexpr void add_requantizer(KernelSet& set) {
    set.requantize[static_cast<int>(Encoder::kFormat)][static_cast<int>(Decoder::kFormat)] =
        &codec_kernels::requantize<Vec, Encoder, Decoder>;
}

template <class Vec, SumOrder Order>
constexpr KernelSet make(InstructionSet isa) {
    KernelSet set{isa,
                  Order,
                  &fir_kernels::symmetric_fir_block<Vec, Order>,
                  &lane_kernels::polyphase_block<Vec>,
                  &lane_kernels::plan_phase_groups<Vec>,
                  &lane_kernels::folded_block<Vec, Order>,
                  {codec_of<Vec, CodecU8>(), codec_of<Vec, CodecS16>(), codec_of<Vec, CodecS24Short>(),
                   codec_of<Vec, CodecS24Full>(), codec_of<Vec, CodecS32>(), codec_of<Vec, CodecF32>()},
                  {}};
    // The (rate stage, post filter) pairs of equal width, with the 3-byte short form also
    // read back as itself, which tests use.
    add_requantizer<Vec, CodecU8, CodecU8>(set);
    add_requantizer<Vec, CodecS16, CodecS16>(set);
    add_requantizer<Vec, CodecS24Short, CodecS24Full>(set);
    add_requantizer<Vec, CodecS24Short, CodecS24Short>(set);
    add_requantizer<Vec, CodecS24Full, CodecS24Full>(set);
    add_requantizer<Vec, CodecS32, CodecS32>(set);
    add_requantizer<Vec, CodecS32, CodecF32>(set);
    add_requantizer<Vec, CodecF32, CodecS32>(set);
    add_requantizer<Vec, CodecF32, CodecF32>(set);
    for (int in = 0; in < kPcmEncodings; ++in) {
        for (int out = 0; out < kPcmEncodings; ++out) {
            set.bit_depth[in][out] = BitDepthRules<Vec>::kKernels[in][out];
        }
    }
    return set;
}

template <class Vec>
constexpr ExactKernels records(InstructionSet isa, bool (*supported)()) {
    return {{make<Vec, SumOrder::Plain>(isa), make<Vec, SumOrder::Grouped>(isa)}, supported};
}

}  // namespace kernel_set_entries
