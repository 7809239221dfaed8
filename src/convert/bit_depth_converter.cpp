#include "convert/bit_depth_converter.h"

#include "convert/kernel_set.h"
#include "trace/trace.h"

#include <cstring>

namespace {

// The encoding a (width, float flag) pair names, the flag counting at 32 bits only; false when
// the width names none.
bool encoding_of(int32_t bits, bool is_float, int* encoding) {
    switch (bits) {
    case 8: *encoding = static_cast<int>(PcmEncoding::U8); return true;
    case 16: *encoding = static_cast<int>(PcmEncoding::S16); return true;
    case 24: *encoding = static_cast<int>(PcmEncoding::S24); return true;
    case 32: *encoding = static_cast<int>(is_float ? PcmEncoding::F32 : PcmEncoding::S32); return true;
    default: return false;
    }
}

constexpr int32_t kEncodedBytes[kPcmEncodings] = {1, 2, 3, 4, 4};

}  // namespace

void BitDepthConverter::SetInputFormat(int32_t sampleRate, int32_t bitsPerSample, int32_t channels,
                                       bool isFloat) {
    TRACE_SCOPE("BitDepthConverter::SetInputFormat");
    TRACE("(%i, %i, %i)\n", sampleRate, bitsPerSample, channels);
    m_sample_rate = sampleRate;
    m_in_bits = bitsPerSample;
    m_channels = channels;
    m_in_float = isFloat;
    m_in_frame_size = (bitsPerSample / 8) * channels;
    select_kernel();
}

void BitDepthConverter::SetOutBPS(int32_t bitsPerSample, bool isFloat) {
    TRACE_SCOPE("BitDepthConverter::SetOutBPS");
    TRACE("(%i)\n", bitsPerSample);
    if (bitsPerSample < 8 || bitsPerSample > 32) return;
    m_out_bits = bitsPerSample;
    m_out_float = isFloat;
    select_kernel();
}

void BitDepthConverter::select_kernel() {
    int in = 0, out = 0;
    if (!encoding_of(m_in_bits, m_in_float, &in) || !encoding_of(m_out_bits, m_out_float, &out)) {
        m_kernel = nullptr;
        m_out_sample_bytes = 0;
        return;
    }
    // The conversions do not depend on the summation order.
    m_kernel = kernel_set(kernel_isa(), SumOrder::Plain).bit_depth[in][out];
    m_out_sample_bytes = kEncodedBytes[out];
}

int32_t BitDepthConverter::Process(const uint8_t* source, int32_t sourceBytes, uint8_t* destination) const {
    // Whole frames only: a trailing partial frame is neither converted nor counted, so the
    // caller never receives bytes that were not written.
    if (m_kernel == nullptr || m_in_frame_size <= 0 || sourceBytes <= 0 || source == nullptr ||
        destination == nullptr)
        return 0;
    const int32_t samples = (sourceBytes / m_in_frame_size) * m_channels;
    m_kernel(source, samples, destination);
    return samples * m_out_sample_bytes;
}
