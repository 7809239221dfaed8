// A test-only transform on our base classes: it passes audio through byte for byte,
// keeps the input's layout on its output, and uses the default CTransformFilter::Receive
// (InitializeOutputSample, Transform, Deliver), so graph tests see the layer's own
// behaviour. Its output type can be changed the way a stream configuration interface does
// it, through ReconnectPin.
#include "baseclasses/streams.h"
#include "baseclasses/testdll_transform/pass_through_control.h"

#include <mmreg.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <new>

namespace {

// The wave format of an audio type, or null when the type has none of at least 18 bytes.
const WAVEFORMATEX* wave_format_of(const CMediaType& type) {
    // The result points into the type's own format block, so it is good only while that type lives
    // and keeps its format.
    if (!IsEqualGUID(*type.Type(), MEDIATYPE_Audio) || !IsEqualGUID(*type.FormatType(), FORMAT_WaveFormatEx) ||
        type.FormatLength() < sizeof(WAVEFORMATEX) || type.Format() == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<const WAVEFORMATEX*>(type.Format());
}

// Bytes can pass unchanged from one type to the other.
bool same_layout(const CMediaType& a, const CMediaType& b) {
    const WAVEFORMATEX* x = wave_format_of(a);
    const WAVEFORMATEX* y = wave_format_of(b);
    // Format tag and subtype do not count, so a plain PCM type matches its extensible form, and
    // 32-bit PCM matches 32-bit float. A type without a wave format matches nothing, not even
    // itself.
    return x != nullptr && y != nullptr && x->nChannels == y->nChannels && x->nSamplesPerSec == y->nSamplesPerSec &&
           x->wBitsPerSample == y->wBitsPerSample && x->nBlockAlign == y->nBlockAlign;
}

// The 40-byte extensible form of a plain PCM or float type; false for other types.
bool extensible_form(const CMediaType& plain, CMediaType* out) {
    const WAVEFORMATEX* format = wave_format_of(plain);
    // An extensible input has no second form to offer; returning false here ends GetMediaType's
    // list after position 0.
    if (format == nullptr || format->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        return false;
    }
    WAVEFORMATEXTENSIBLE wide;
    ZeroMemory(&wide, sizeof(wide));
    // Only the 18-byte header is copied. cbSize then has to count what follows that header in the
    // wider structure: 40 - 18 = 22 bytes.
    wide.Format = *format;
    wide.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    wide.Format.cbSize = sizeof(wide) - sizeof(WAVEFORMATEX);
    wide.Samples.wValidBitsPerSample = format->wBitsPerSample;
    wide.dwChannelMask = 0;
    wide.SubFormat = format->wFormatTag == WAVE_FORMAT_IEEE_FLOAT ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM;
    // Set copies the plain type whole, then SetFormat swaps in a copy of the wide block. The
    // subtype must be set after Set, which would overwrite it with the plain one.
    if (out->Set(plain) != S_OK || !out->SetFormat(reinterpret_cast<BYTE*>(&wide), sizeof(wide))) {
        return false;
    }
    out->SetSubtype(&wide.SubFormat);
    return true;
}

// The base class drives the streaming and calls the overrides below. While m_forced is empty the
// output follows the input's layout; once it is set, GetMediaType proposes and CheckTransform
// accepts that type alone. SetMediaType leaves a note for Transform, which puts the new type on
// the next output sample.
class PassThroughTransform : public CTransformFilter, public IPassThroughControl {
public:
    explicit PassThroughTransform(LPUNKNOWN outer)
        : CTransformFilter(NAME("pass-through test transform"), outer, kPassThroughTransformClass) {}

    // IUnknown comes in through both bases; this gives them one set of its methods, passed on to
    // the owner, so an aggregated filter keeps a single identity.
    DECLARE_IUNKNOWN

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(riid, kPassThroughControlIid)) {
            return GetInterface(static_cast<IPassThroughControl*>(this), ppv);
        }
        return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
    }

    // IPassThroughControl
    STDMETHODIMP SetOutputType(const AM_MEDIA_TYPE* type) override {
        // Clearing comes before the state check, so it works while running too. It leaves an
        // existing connection as it is and only changes what later type checks and proposals see.
        if (type == nullptr) {
            m_forced.reset();
            return S_OK;
        }
        if (!IsStopped()) {
            return VFW_E_NOT_STOPPED;
        }
        auto candidate = std::unique_ptr<CMediaType>(new (std::nothrow) CMediaType(*type));
        if (!candidate || !candidate->IsValid()) {
            return E_OUTOFMEMORY;
        }
        GetPin(0);  // both pins exist from here on
        // An unconnected input has no layout to compare with, so the candidate then passes without
        // this check.
        if (m_pInput->IsConnected() && !same_layout(m_pInput->CurrentMediaType(), *candidate)) {
            return VFW_E_INVALIDMEDIATYPE;
        }
        if (!m_pOutput->IsConnected()) {
            // Nothing is negotiated yet: the stored type takes effect when the output is next
            // connected.
            m_forced = std::move(candidate);
            return S_OK;
        }
        // The graph calls back into the output pin from inside ReconnectPin; for exactly
        // that span the candidate is the only type the pin proposes and accepts.
        std::unique_ptr<CMediaType> previous = std::move(m_forced);
        // The type must be in place before ReconnectPin, since GetMediaType and CheckTransform
        // read m_forced during the negotiation. m_reconnecting only switches the counters on; the
        // restriction itself comes from m_forced, which stays set after a success.
        m_forced = std::move(candidate);
        m_reconnecting = true;
        const HRESULT hr = ReconnectPin(m_pOutput->GetConnected(), m_forced.get());
        m_reconnecting = false;
        // A refused type must not remain the only one accepted, so the earlier forced type, or
        // none, comes back.
        if (FAILED(hr)) {
            m_forced = std::move(previous);
        }
        return hr;
    }

    STDMETHODIMP GetCounters(PassThroughCounters* counters) override {
        if (counters == nullptr) {
            return E_POINTER;
        }
        *counters = m_counters;
        return S_OK;
    }

    STDMETHODIMP FailNextStartStreaming(HRESULT hr) override {
        m_fail_start = hr;
        return S_OK;
    }

    // CTransformFilter
    HRESULT CheckInputType(const CMediaType* mtIn) override {
        if (mtIn == nullptr) {
            return E_POINTER;
        }
        // The subtype is not looked at: whatever has a full wave header can be copied byte for
        // byte.
        return wave_format_of(*mtIn) != nullptr ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }

    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override {
        if (mtIn == nullptr || mtOut == nullptr) {
            return E_POINTER;
        }
        if (m_forced) {
            if (m_reconnecting) {
                ++m_counters.reconnect_checks;
            }
            // A forced type is compared whole, format bytes included, and the input is ignored.
            // The plain form of a forced extensible type is therefore refused although its layout
            // is the same.
            const bool match = *mtOut == *m_forced;
            if (m_reconnecting && match) {
                ++m_counters.reconnect_saw_new_type;
            }
            return match ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
        }
        return same_layout(*mtIn, *mtOut) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }

    HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* request) override {
        if (pAllocator == nullptr || request == nullptr) {
            return E_POINTER;
        }
        // Every input sample becomes one output sample: the output buffers are at least as
        // large as the upstream allocator's.
        LONG needed = 65536;
        IMemAllocator* upstream = nullptr;
        // GetAllocator hands over a reference, released below. With upstream buffers of 100000
        // bytes, needed rises from 65536 to 100000; if either call fails, 65536 stands.
        if (SUCCEEDED(m_pInput->GetAllocator(&upstream)) && upstream != nullptr) {
            ALLOCATOR_PROPERTIES props;
            if (SUCCEEDED(upstream->GetProperties(&props)) && props.cbBuffer > needed) {
                needed = props.cbBuffer;
            }
            upstream->Release();
        }
        // Values already in the request are only raised, so a larger wish of the downstream pin
        // survives.
        if (request->cbBuffer < needed) {
            request->cbBuffer = needed;
        }
        if (request->cBuffers < 2) {
            request->cBuffers = 2;
        }
        ALLOCATOR_PROPERTIES actual;
        const HRESULT hr = pAllocator->SetProperties(request, &actual);
        if (FAILED(hr)) {
            return hr;
        }
        // An allocator may succeed and still grant less than was asked, so the granted size
        // decides.
        return actual.cbBuffer >= request->cbBuffer ? S_OK : E_FAIL;
    }

    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override {
        if (pMediaType == nullptr) {
            return E_POINTER;
        }
        // Counted before the position is examined, so the call that meets the end of the list
        // counts as well.
        if (m_reconnecting) {
            ++m_counters.reconnect_proposals;
        }
        if (iPosition < 0) {
            return E_INVALIDARG;
        }
        if (m_forced) {
            return iPosition == 0 ? pMediaType->Set(*m_forced) : VFW_S_NO_MORE_ITEMS;
        }
        const CMediaType& input = m_pInput->CurrentMediaType();
        if (iPosition == 0) {
            return pMediaType->Set(input);
        }
        // For plain 16-bit stereo, position 0 is the input type and position 1 its extensible
        // form. The end of the list is reported with a success code, not an error.
        if (iPosition == 1 && extensible_form(input, pMediaType)) {
            return S_OK;
        }
        return VFW_S_NO_MORE_ITEMS;
    }

    // Runs for a first connection as well as a reconnection, so the first sample after either can
    // carry the output type.
    HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType*) override {
        if (direction == PINDIR_OUTPUT) {
            m_announce_output_type = true;
        }
        return S_OK;
    }

    HRESULT StartStreaming() override {
        // The stored result is taken and cleared first, so it fails one start only, and that start
        // is not counted.
        const HRESULT fail = m_fail_start;
        m_fail_start = S_OK;
        if (FAILED(fail)) {
            return fail;
        }
        ++m_counters.start_streaming;
        return S_OK;
    }

    HRESULT StopStreaming() override {
        ++m_counters.stop_streaming;
        return S_OK;
    }

    HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override {
        BYTE* source = nullptr;
        BYTE* target = nullptr;
        HRESULT hr = pIn->GetPointer(&source);
        if (FAILED(hr) || FAILED(hr = pOut->GetPointer(&target))) {
            return hr;
        }
        const LONG length = pIn->GetActualDataLength();
        // Checked before the copy: 5000 bytes of input for a 4096-byte output buffer fail with
        // nothing written.
        if (length > pOut->GetSize()) {
            return VFW_E_BUFFER_OVERFLOW;
        }
        if (length > 0) {
            std::memcpy(target, source, static_cast<size_t>(length));
        }
        // Output samples are reused, so the length must be set even when it is 0, or an earlier
        // one would remain.
        pOut->SetActualDataLength(length);
        // A type announced by the input travels on; so does a new output type.
        AM_MEDIA_TYPE* carried = nullptr;
        // S_OK means the sample carries a type, returned as a copy that has to be freed. It takes
        // precedence over a pending output type and cancels that announcement.
        if (pIn->GetMediaType(&carried) == S_OK && carried != nullptr) {
            ++m_counters.samples_with_input_type;
            pOut->SetMediaType(carried);
            m_announce_output_type = false;
        } else if (m_announce_output_type) {
            CMediaType output = m_pOutput->CurrentMediaType();
            pOut->SetMediaType(&output);
            m_announce_output_type = false;
        }
        // DeleteMediaType accepts null, so this one call serves samples with and without a type.
        DeleteMediaType(carried);
        ++m_counters.transforms;
        return S_OK;
    }

private:
    std::unique_ptr<CMediaType> m_forced;  // the output type set through SetOutputType
    bool m_reconnecting = false;
    bool m_announce_output_type = false;
    HRESULT m_fail_start = S_OK;
    PassThroughCounters m_counters = {};
};

// The filter is returned without a reference of its own; the class factory takes the first one.
CUnknown* WINAPI create_pass_through(LPUNKNOWN outer, HRESULT* phr) {
    auto* filter = new (std::nothrow) PassThroughTransform(outer);
    if (filter == nullptr) {
        *phr = E_OUTOFMEMORY;
    }
    return filter;
}

}  // namespace

// The base classes' DLL code finds this table and its count by these names, so both need external
// linkage and stay outside the unnamed namespace.
CFactoryTemplate g_Templates[] = {
    {L"Pass-through test transform", &kPassThroughTransformClass, create_pass_through, nullptr, nullptr},
};
int g_cTemplates = static_cast<int>(std::size(g_Templates));

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    return DllEntryPoint(instance, reason, reserved);
}
