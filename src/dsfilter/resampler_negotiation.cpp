// Media type negotiation: which input types the filter takes, which output types it converts
// to, what it proposes, and the size of the output buffers.
#include "dsfilter/resampler.h"

#include "convert/wave_format.h"
#include "dsfilter/resampler_inpin.h"
#include "dsfilter/resampler_outpin.h"
#include "dsfilter/wave_media_type.h"
#include "trace/trace.h"

namespace {

// Proposals after the input's own type: every channel count, then every bit depth, then
// every rate (the channel count varies fastest).
constexpr int kChannelProposals = static_cast<int>(kSupportedChannels.size());
constexpr int kBitsProposals = static_cast<int>(kSupportedBits.size());
constexpr int kProposalCount = kChannelProposals * kBitsProposals * static_cast<int>(kSupportedRates.size());

}  // namespace

HRESULT Resampler::CheckInputType(const CMediaType* type) {
    TRACE_SCOPE("Resampler::CheckInputType");
    if (type == nullptr) return E_POINTER;
    // The verdict's order is the order of the trace lines: each names the value it refused,
    // after the values that passed.
    const InputTypeCheck check = check_input_type(media_type_view(*type), negotiation_level());
    [[maybe_unused]] const WAVEFORMATEX* format = check.format;
    if (check.verdict == TypeVerdict::wrong_type) {
        TRACE("->VFW_E_TYPE_NOT_ACCEPTED: wrong type");
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    if (check.verdict == TypeVerdict::no_pcm_format) {
        TRACE("->VFW_E_TYPE_NOT_ACCEPTED: no PCM format");
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    TRACE("fmtPtr->wBitsPerSample = %d", format->wBitsPerSample);
    if (check.verdict == TypeVerdict::unsupported_bits) {
        TRACE("->VFW_E_TYPE_NOT_ACCEPTED: unsupported input bps: %d", format->wBitsPerSample);
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    TRACE("fmtPtr->nSamplesPerSec = %d\n", static_cast<int>(format->nSamplesPerSec));
    if (check.verdict == TypeVerdict::unsupported_rate) {
        TRACE("->VFW_E_TYPE_NOT_ACCEPTED: unsupported input fs: %d",
              static_cast<int>(format->nSamplesPerSec));
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    if (check.verdict == TypeVerdict::unsupported_channels) {
        TRACE("->VFW_E_TYPE_NOT_ACCEPTED: unsupported input channel: %d", format->nChannels);
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    if (check.verdict == TypeVerdict::inconsistent_frame_size) {
        TRACE("->VFW_E_TYPE_NOT_ACCEPTED: block align %d does not match %d-ch %d-bit frames",
              format->nBlockAlign, format->nChannels, format->wBitsPerSample);
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    TRACE("->");
    return S_OK;
}

HRESULT Resampler::CheckTransform(const CMediaType* input_type, const CMediaType* output_type) {
    TRACE_SCOPE("Resampler::CheckTransform");
    if (input_type == nullptr || output_type == nullptr) return E_POINTER;
    const TransformCheck check = check_transform_types(media_type_view(*input_type), media_type_view(*output_type),
                                                      negotiation_level());
    const WAVEFORMATEX* in_format = check.input_format;
    const WAVEFORMATEX* out_format = check.output_format;
    TRACE("([@%p])", static_cast<void*>(this));
    if (check.verdict == TypeVerdict::no_output_format) {
        TRACE("(): !outFmt\n");
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    if (check.verdict == TypeVerdict::no_input_format) {
        TRACE("(): !inFmt\n");
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    if (check.verdict == TypeVerdict::output_not_pcm_audio) {
        TRACE("(): output is not PCM audio\n");
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    TRACE("(): inFmt->wBitsPerSample = %d, outFmt->wBitsPerSample = %d\n", in_format->wBitsPerSample,
          out_format->wBitsPerSample);
    if (check.verdict == TypeVerdict::unsupported_bits) {
        TRACE("(): unsupported output bps: %d\n", out_format->wBitsPerSample);
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    TRACE("(): inFmt->nSamplesPerSec = %d, outFmt->nSamplesPerSec = %d\n",
          static_cast<int>(in_format->nSamplesPerSec), static_cast<int>(out_format->nSamplesPerSec));
    if (check.verdict == TypeVerdict::unsupported_rate) {
        TRACE("(): unsupported output fs: %d\n", static_cast<int>(out_format->nSamplesPerSec));
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    TRACE("(): inFmt->nChannels = %d, outFmt->nChannels = %d\n", in_format->nChannels,
          out_format->nChannels);
    if (check.verdict == TypeVerdict::unsupported_channels) {
        TRACE("(): unsupported output channel: %d\n", out_format->nChannels);
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    if (check.verdict == TypeVerdict::inconsistent_frame_size) {
        TRACE("(): block align %d does not match %d-ch %d-bit frames\n", out_format->nBlockAlign,
              out_format->nChannels, out_format->wBitsPerSample);
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    if (in_format->nChannels == out_format->nChannels) return S_OK;

    const bool output_connected = m_pOutput != nullptr && m_pOutput->IsConnected();
    if (!output_connected) {
        if (m_pInput != nullptr && m_pInput->IsConnected()) {
            TRACE("(): Channel count need to be the same when only input pin is connected\n");
            return VFW_E_TYPE_NOT_ACCEPTED;
        }
        return S_OK;
    }

    TRACE("(): output pin is connected\n");
    TRACE("(): check if downstream filter can accept new channel\n");
    IPin* downstream = m_pOutput->GetConnected();
    if (downstream == nullptr) {
        TRACE("(): m_pOutput->GetConnected() failed\n");
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    const WAVEFORMATEXTENSIBLE* in_extensible = extensible_format_of(in_format);
    const WAVEFORMATEXTENSIBLE record = make_extensible_format(
        is_float_wave_format(*out_format), in_format->nChannels, out_format->wBitsPerSample,
        static_cast<int>(out_format->nSamplesPerSec),
        in_extensible != nullptr ? in_extensible->dwChannelMask : 0);
    CMediaType asked;
    if (!fill_media_type(record, &asked)) return E_OUTOFMEMORY;
    if (downstream->QueryAccept(&asked) == S_OK) {
        TRACE("(): p_downstream_pin->QueryAccept(outType) OK\n");
        return S_OK;
    }
    TRACE("(): p_downstream_pin->QueryAccept(outType) failed\n");
    return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT Resampler::GetMediaType(int position, CMediaType* type) {
    TRACE_SCOPE("Resampler::GetMediaType");
    TRACE("(), iPosition = %d\n", position);
    if (type == nullptr) {
        TRACE("(): !pMediaType, E_POINTER\n");
        return E_POINTER;
    }
    if (position < 0) {
        TRACE("(): iPosition < 0, E_INVALIDARG\n");
        return E_INVALIDARG;
    }
    if (position > kProposalCount) {
        TRACE("(): no more items, VFW_S_NO_MORE_ITEMS\n");
        return VFW_S_NO_MORE_ITEMS;
    }
    if (m_pInput == nullptr) return VFW_E_NOT_CONNECTED;
    type->InitMediaType();
    HRESULT hr = m_pInput->ConnectionMediaType(type);
    if (FAILED(hr)) {
        TRACE("(): fail to get input media type, %x\n", static_cast<unsigned>(hr));
        return hr;
    }
    if (position == 0) {
        TRACE("():Use input media type as the 1st choice, S_OK\n");
        return S_OK;
    }
    const int k = position - 1;
    const int32_t channels = kSupportedChannels[static_cast<std::size_t>(k % kChannelProposals)];
    const int32_t bits = kSupportedBits[static_cast<std::size_t>((k / kChannelProposals) % kBitsProposals)];
    const int32_t rate = kSupportedRates[static_cast<std::size_t>(k / (kChannelProposals * kBitsProposals))];
    const WAVEFORMATEXTENSIBLE preferred =
        make_extensible_format(true, channels, bits, rate, default_channel_mask(channels));
    if (!fill_media_type(preferred, type)) return E_OUTOFMEMORY;
    TRACE("(): preffered_format.Format.nChannels = %d\n", preferred.Format.nChannels);
    TRACE("(): preffered_format.Format.wBitsPerSample = %d\n", preferred.Format.wBitsPerSample);
    TRACE("(): preffered_format.Format.nSamplesPerSec = %d\n",
          static_cast<int>(preferred.Format.nSamplesPerSec));
    TRACE("(): enum preferred type, S_OK\n");
    return S_OK;
}

HRESULT Resampler::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* requested) {
    TRACE_SCOPE("Resampler::DecideBufferSize");
    if (allocator == nullptr || requested == nullptr) return E_POINTER;
    // Replaces whatever size was asked for with the size of the largest output block, computed
    // once in the constructor. A later format change therefore needs no larger buffers.
    requested->cbBuffer = m_output_buffer_size;
    // A count already requested is kept; zero is raised to 1 because an allocator needs at least
    // one buffer.
    if (requested->cBuffers == 0) requested->cBuffers = 1;
    ALLOCATOR_PROPERTIES actual = {};
    HRESULT hr = allocator->SetProperties(requested, &actual);
    if (FAILED(hr)) {
        TRACE("->%#x: SetProperties() failed", static_cast<unsigned>(hr));
        return hr;
    }
    // SetProperties may succeed and still grant less than requested, so the size it reports back
    // is checked. A smaller buffer could not hold a full output block.
    if (requested->cbBuffer > actual.cbBuffer) {
        TRACE("->E_FAIL: expect %i-byte buffer, actual %i-byte", static_cast<int>(requested->cbBuffer),
              static_cast<int>(actual.cbBuffer));
        return E_FAIL;
    }
    TRACE("->");
    return S_OK;
}

HRESULT Resampler::SetMediaType(PIN_DIRECTION direction, const CMediaType* type) {
    TRACE_SCOPE("Resampler::SetMediaType");
    if (type == nullptr) return E_POINTER;
    const WAVEFORMATEX* format = wave_format_of(type);
    const int channels = format != nullptr ? format->nChannels : 0;
    const int bits = format != nullptr ? format->wBitsPerSample : 0;
    // A new input type also decides the output: update_format derives the output pin's type from
    // it, and the flag makes the next output sample announce that type. The output direction only
    // traces, as the pin itself stores its type.
    if (direction == PINDIR_INPUT) {
        m_media_type_changed = true;
        if (m_pOutput != nullptr) output_pin()->update_format(type);
        TRACE("([@%p], PINDIR_INPUT, {%i-ch, %i-bit})", static_cast<void*>(this), channels, bits);
    } else {
        TRACE("([@%p], PINDIR_OUTPUT, {%i-ch, %i-bit})", static_cast<void*>(this), channels, bits);
    }
    // Both values serve the trace lines only; the casts count as a use if those lines expand to
    // nothing.
    static_cast<void>(channels);
    static_cast<void>(bits);
    return S_OK;
}
