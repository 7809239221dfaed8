// The filter object: creation, identity, pins, property page listing and settings.
#include "dsfilter/resampler.h"

#include "convert/wave_format.h"
#include "dsfilter/media_type_checks.h"
#include "dsfilter/resampler_inpin.h"
#include "dsfilter/resampler_outpin.h"
#include "dsfilter/user_defaults.h"
#include "dsfilter/wave_media_type.h"
#include "trace/trace.h"

#include <array>
#include <new>

namespace {

// Seeds the result with values[0], so N must be at least 1. Being constexpr, it lets the buffer
// size follow the supported-format arrays when an entry is added to them.
template <std::size_t N>
constexpr int32_t largest(const std::array<int32_t, N>& values) {
    int32_t result = values[0];
    for (int32_t value : values) {
        if (value > result) result = value;
    }
    return result;
}

// 25 ms of the largest supported format: (32 / 8) * (192000 * 25 * 8) / 1000 = 153600 bytes,
// evaluated left to right in 32-bit arithmetic.
constexpr int32_t compute_output_buffer_size() {
    const int32_t bits = largest(kSupportedBits);
    const int32_t rate = largest(kSupportedRates);
    const int32_t channels = largest(kSupportedChannels);
    // The product is largest just before the division: 4 * 38,400,000 = 153,600,000, which still
    // fits in int32_t. A higher supported rate or channel count raises it, so recheck that bound
    // when the arrays change.
    return (bits / 8) * (rate * 25 * channels) / 1000;
}

}  // namespace

CUnknown* WINAPI Resampler::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    // The nothrow form turns a failed allocation into a null pointer, which the next line reports
    // through phr if the caller passed one.
    Resampler* filter = new (std::nothrow) Resampler(outer);
    if (filter == nullptr && phr != nullptr) *phr = E_OUTOFMEMORY;
    return filter;
}

Resampler::Resampler(LPUNKNOWN outer)
    : CTransformFilter(nullptr, outer, CLSID_TarveloResampler) {
    TRACE_SCOPE("");
    TRACE("([@%p])", static_cast<void*>(this));
    m_output_buffer_size = compute_output_buffer_size();
    m_user_defaults = read_user_defaults();
    m_quality = m_user_defaults.quality;
    m_dither = m_user_defaults.dither;
    m_pts_regulation = m_user_defaults.pts_regulation;
    TRACE("(): m_output_buffer_size = %d", m_output_buffer_size);
    TRACE("(): end\n");
}

Resampler::~Resampler() {
    TRACE_SCOPE("Resampler::~Resampler");
    delete[] m_working_buffer;
    m_working_buffer = nullptr;
}

// CUnknown

STDMETHODIMP Resampler::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_ISonrelSetting)) {
        return GetInterface(static_cast<ISonrelSetting*>(this), ppv);
    }
    if (IsEqualIID(riid, IID_IResamplerFormatSource)) {
        return GetInterface(static_cast<IResamplerFormatSource*>(this), ppv);
    }
    if (IsEqualIID(riid, IID_ISpecifyPropertyPages)) {
        return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    }
    return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

// ISpecifyPropertyPages

STDMETHODIMP Resampler::GetPages(CAUUID* pages) {
    if (pages == nullptr) return E_POINTER;
    // The array passes to the caller, who frees it with CoTaskMemFree as COM requires, so it must
    // come from the task allocator and not from new.
    pages->pElems = static_cast<GUID*>(allocate_task_memory(2 * sizeof(GUID)));
    if (pages->pElems == nullptr) {
        // A count without an array would send the caller reading through null.
        pages->cElems = 0;
        return E_OUTOFMEMORY;
    }
    pages->cElems = 2;
    pages->pElems[0] = CLSID_TarveloResamplerPropertyPage;
    pages->pElems[1] = CLSID_TarveloResamplerQualityPage;
    return S_OK;
}

// ISonrelSetting

STDMETHODIMP Resampler::SetSetting(DWORD id, BOOL value) {
    switch (id) {
    case SONREL_SETTING_PTS_REGULATION:
        m_pts_regulation = value != 0 ? TRUE : FALSE;
        return S_OK;
    case SONREL_SETTING_QUALITY:
    case SONREL_SETTING_DITHER: {
        if (id == SONREL_SETTING_QUALITY && (value < SONREL_QUALITY_EXACT || value > SONREL_QUALITY_VERY_HIGH))
            return E_INVALIDARG;
        // Read at the start of streaming, under the filter lock: changed only while stopped.
        CAutoLock lock(&m_csFilter);
        if (!IsStopped()) return VFW_E_NOT_STOPPED;
        // The high levels take rates and counts the exact level does not: a connection made
        // at one of them would otherwise stream through a converter that cannot exist.
        if (id == SONREL_SETTING_QUALITY && value == SONREL_QUALITY_EXACT && !exact_level_takes_connection())
            return VFW_E_TYPE_NOT_ACCEPTED;
        if (id == SONREL_SETTING_QUALITY) m_quality = static_cast<DWORD>(value);
        else m_dither = value != 0 ? TRUE : FALSE;
        return S_OK;
    }
    default:
        return E_INVALIDARG;
    }
}

bool Resampler::exact_level_takes_connection() const {
    if (negotiation_level() == tarvelo::Quality::exact) return true;
    constexpr tarvelo::Quality exact = tarvelo::Quality::exact;
    const bool input_connected = m_pInput != nullptr && m_pInput->IsConnected();
    if (input_connected && check_input_type(media_type_view(m_pInput->CurrentMediaType()), exact).verdict !=
                               TypeVerdict::accepted)
        return false;
    if (input_connected && m_pOutput != nullptr && m_pOutput->IsConnected() &&
        check_transform_types(media_type_view(m_pInput->CurrentMediaType()),
                              media_type_view(m_pOutput->CurrentMediaType()), exact)
                .verdict != TypeVerdict::accepted)
        return false;
    // A stored configuration is proposed at the next connection, where the exact level would
    // refuse it with no word of why.
    return output_pin() == nullptr || output_pin()->user_config_taken_at(exact);
}

STDMETHODIMP Resampler::GetSetting(DWORD id, BOOL* value) {
    if (value == nullptr) return E_POINTER;
    switch (id) {
    case SONREL_SETTING_PTS_REGULATION: *value = m_pts_regulation != 0 ? TRUE : FALSE; return S_OK;
    case SONREL_SETTING_QUALITY: *value = static_cast<BOOL>(m_quality); return S_OK;
    case SONREL_SETTING_DITHER: *value = m_dither != 0 ? TRUE : FALSE; return S_OK;
    default: return E_INVALIDARG;
    }
}

// IResamplerFormatSource

STDMETHODIMP Resampler::GetFormatSource(OutputFormatSource* source, WAVEFORMATEXTENSIBLE* default_format) {
    if (source == nullptr || default_format == nullptr) return E_POINTER;
    *default_format = WAVEFORMATEXTENSIBLE{};
    *source = OutputFormatSource::input;
    if (GetPin(1) == nullptr) return E_OUTOFMEMORY;
    *source = output_pin()->format_source(default_format);
    return S_OK;
}

// CTransformFilter: pins

CBasePin* Resampler::GetPin(int n) {
    // The pins are made together on the first call, and m_pOutput stands for both. The members are
    // assigned only after both constructions succeed, so a set m_pOutput implies a set m_pInput.
    if (m_pOutput == nullptr) {
        HRESULT hr = S_OK;
        ResamplerOutputPin* output = create_output_pin(&hr);
        if (output == nullptr || FAILED(hr)) {
            // A pin that failed its construction is never handed out: the next call starts
            // over with a new one.
            delete output;
            return nullptr;
        }
        ResamplerInputPin* input = create_input_pin(&hr);
        // The output pin has not been stored in the filter yet, so it must be deleted here along
        // with the input pin. Deleting a null pointer does nothing, which covers the failed
        // allocation.
        if (input == nullptr || FAILED(hr)) {
            delete input;
            delete output;
            return nullptr;
        }
        m_pOutput = output;
        m_pInput = input;
    }
    return created_pin(n);
}

ResamplerOutputPin* Resampler::create_output_pin(HRESULT* phr) {
    return new (std::nothrow) ResamplerOutputPin(this, phr);
}

ResamplerInputPin* Resampler::create_input_pin(HRESULT* phr) {
    return new (std::nothrow) ResamplerInputPin(this, phr);
}

void* Resampler::allocate_task_memory(SIZE_T bytes) { return CoTaskMemAlloc(bytes); }

// The downcast relies on GetPin storing a ResamplerOutputPin in m_pOutput. A null member stays
// null through the cast, so callers must test for it until the pins exist.
ResamplerOutputPin* Resampler::output_pin() const {
    return static_cast<ResamplerOutputPin*>(m_pOutput);
}

ResamplerInputPin* Resampler::input_pin() const {
    return static_cast<ResamplerInputPin*>(m_pInput);
}
