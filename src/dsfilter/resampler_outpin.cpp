// The output pin: stream configuration through IAMStreamConfig and the downstream
// IKsPropertySet held for the input pin's forwarders.
#include "dsfilter/resampler_outpin.h"

#include "convert/wave_format.h"
#include "dsfilter/resampler.h"
#include "dsfilter/wave_media_type.h"
#include "trace/trace.h"

#include <cstring>
#include <memory>
#include <new>
#include <optional>

namespace {

// What GetStreamCaps advertises beside the one capability's format, per level. The exact
// level's range is the one hosts have always been told (narrower than what it converts); the
// high levels advertise what they take: every whole rate of their range and every width.
struct AdvertisedRange {
    ULONG minimum_bits;
    ULONG maximum_bits;
    ULONG bits_granularity;
    ULONG minimum_rate;  // Hz
    ULONG maximum_rate;  // Hz
    ULONG rate_granularity;  // Hz
};
constexpr AdvertisedRange kExactLevelCaps = {8, 24, 8, 8000, 96000, 25};
constexpr AdvertisedRange kHighLevelCaps = {kSupportedBits.front(), kSupportedBits.back(), 8,
                                            kLowestAnyRate, kHighestAnyRate, 1};

// The channel counts a format of `channels` may become: at exact one or two for up to two
// channels and only the count itself beyond; at the high levels every count the mixing rules
// take, or only the count itself where no rule applies (above 8).
void advertised_channels(tarvelo::Quality level, int channels, ULONG* minimum, ULONG* maximum) {
    const bool keeps_count = level == tarvelo::Quality::exact ? channels > 2 : !is_supported_channel_count(channels);
    const int lowest = level == tarvelo::Quality::exact ? 1 : kSupportedChannels.front();
    const int highest = level == tarvelo::Quality::exact ? 2 : kSupportedChannels.back();
    *minimum = static_cast<ULONG>(keeps_count ? channels : lowest);
    *maximum = static_cast<ULONG>(keeps_count ? channels : highest);
}

}  // namespace

ResamplerOutputPin::ResamplerOutputPin(Resampler* resampler, HRESULT* phr)
    : CTransformOutputPin(NAME("ResamplerOutputPin"), resampler, phr, L"Resampler Output Pin"),
      m_resampler(resampler) {}

ResamplerOutputPin::~ResamplerOutputPin() {
    delete m_user_config;
    delete m_default_config;
    // Normally BreakConnect has let go of it; a pin destroyed while still connected must not
    // keep the downstream pin alive.
    if (m_downstream_property_set != nullptr) m_downstream_property_set->Release();
}

// CUnknown

STDMETHODIMP ResamplerOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IAMStreamConfig)) {
        return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
    }
    return CTransformOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

// IPin

STDMETHODIMP ResamplerOutputPin::Connect(IPin* receiving_pin, const AM_MEDIA_TYPE* type) {
    TRACE_SCOPE("ResamplerOutputPin::Connect");
    try {
        bool try_default = false;
        {
            CAutoLock config_lock(&m_config_lock);
            m_default_refused = false;
            try_default = offering_default();
        }
        HRESULT hr = CTransformOutputPin::Connect(receiving_pin, type);
        if (!try_default || SUCCEEDED(hr) || IsConnected() || receiving_pin == nullptr) return hr;
        // A stored default must never be why a file does not play: the filter offers what it
        // offers without one.
        TRACE("(): the default format was refused (%#x): offering the filter's own formats\n",
              static_cast<unsigned>(hr));
        {
            CAutoLock config_lock(&m_config_lock);
            m_default_refused = true;
        }
        hr = CTransformOutputPin::Connect(receiving_pin, type);
        TRACE("(): without the default: %#x\n", static_cast<unsigned>(hr));
        return hr;
    } catch (...) {
        return E_FAIL;
    }
}

// CBasePin / CTransformOutputPin

HRESULT ResamplerOutputPin::CheckMediaType(const CMediaType* proposed) {
    TRACE_SCOPE("ResamplerOutputPin::CheckMediaType");
    TRACE("()\n");
    if (proposed == nullptr) return E_POINTER;
    {
        CAutoLock config_lock(&m_config_lock);
        if (m_user_config != nullptr) return check_against_user_config(*proposed, *m_user_config);
        if (offering_default()) {
            TRACE("(): user default\n");
            return check_against_user_config(*proposed, *m_default_config);
        }
    }
    TRACE("(): user config NOT exist\n");
    return CTransformOutputPin::CheckMediaType(proposed);
}

HRESULT ResamplerOutputPin::check_against_user_config(const CMediaType& proposed, const CMediaType& config_type) const {
    TRACE_SCOPE("ResamplerOutputPin::CheckMediaType");
    CBasePin* input = m_resampler->GetPin(0);
    if (input == nullptr || !input->IsConnected()) {
        TRACE("(): filter's pin 0 is not connected\n");
        return E_INVALIDARG;
    }
    const WAVEFORMATEX* format = wave_format_of(&proposed);
    if (format == nullptr) return E_FAIL;
    // The comparisons below look at the block's numbers only; the samples are PCM or float
    // whatever the proposal says, so it must say so.
    if (!is_pcm_audio_type(proposed)) {
        TRACE("() type doesn't match user config\n");
        return E_FAIL;
    }
    if ((format->wFormatTag == WAVE_FORMAT_PCM || format->wFormatTag == WAVE_FORMAT_IEEE_FLOAT) &&
        format->nChannels <= 2) {
        TRACE("() check as WAVE_FORMAT_PCM\n");
        const WAVEFORMATEX* config = wave_format_of(&config_type);
        if (config != nullptr && format->nChannels == config->nChannels &&
            format->wBitsPerSample == config->wBitsPerSample &&
            format->nSamplesPerSec == config->nSamplesPerSec &&
            format->nBlockAlign == config->nBlockAlign) {
            TRACE("() end w/ S_OK\n");
            return S_OK;
        }
        TRACE("() type doesn't match user config\n");
        return E_FAIL;
    }
    if (proposed == config_type) {
        TRACE("() end w/ S_OK\n");
        return S_OK;
    }
    TRACE("() type doesn't match user config\n");
    return E_FAIL;
}

HRESULT ResamplerOutputPin::BreakConnect() {
    // Released outside the lock: a forward in flight holds its own reference.
    IKsPropertySet* released = ExchangeUnderLock(&m_property_set_lock, m_downstream_property_set,
                                                 static_cast<IKsPropertySet*>(nullptr));
    // The member is already null at this point, so a forward that starts now finds no downstream.
    // The null test covers a downstream pin that had no property set.
    if (released != nullptr) released->Release();
    return CTransformOutputPin::BreakConnect();
}

HRESULT ResamplerOutputPin::CompleteConnect(IPin* receiving_pin) {
    if (m_resampler == nullptr || receiving_pin == nullptr) return E_POINTER;
    // The base class completes the connection first; if it fails, the held property set is left as
    // it was.
    HRESULT hr = CTransformOutputPin::CompleteConnect(receiving_pin);
    if (FAILED(hr)) return hr;
    IKsPropertySet* property_set = nullptr;
    // A downstream pin without IKsPropertySet is no error: the connection stands and the member
    // becomes null. On success, the reference QueryInterface added is kept until BreakConnect, a
    // later exchange or the destructor releases it.
    if (FAILED(receiving_pin->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&property_set)))) {
        property_set = nullptr;
    }
    IKsPropertySet* previous = ExchangeUnderLock(&m_property_set_lock, m_downstream_property_set, property_set);
    // The earlier reference is dropped after the exchange has let go of the lock, so a Release
    // that runs foreign code does not run under it.
    if (previous != nullptr) previous->Release();
    return S_OK;
}

HRESULT ResamplerOutputPin::GetMediaType(int position, CMediaType* type) {
    TRACE_SCOPE("ResamplerOutputPin::GetMediaType");
    TRACE("(), iPosition = %d\n", position);
    if (type == nullptr) return E_POINTER;
    {
        CAutoLock config_lock(&m_config_lock);
        if (m_user_config != nullptr) {
            if (position < 0) return E_INVALIDARG;
            if (position > 0) {
                TRACE("() VFW_S_NO_MORE_ITEMS\n");
                return VFW_S_NO_MORE_ITEMS;
            }
            if (FAILED(type->Set(*m_user_config)) || !convert_wave_format(type)) return E_OUTOFMEMORY;
            TRACE("->: use user config");
            return S_OK;
        }
        if (offering_default()) {
            if (position < 0) return E_INVALIDARG;
            if (position > 0) return VFW_S_NO_MORE_ITEMS;
            if (FAILED(type->Set(*m_default_config))) return E_OUTOFMEMORY;
            TRACE("->: use user default");
            return S_OK;
        }
    }
    TRACE("() user config NOT exist\n");
    HRESULT hr = CTransformOutputPin::GetMediaType(position, type);
    if (hr == S_OK && !convert_wave_format(type)) return E_OUTOFMEMORY;
    return hr;
}

bool ResamplerOutputPin::user_config_taken_at(tarvelo::Quality level) {
    CAutoLock config_lock(&m_config_lock);
    return m_user_config == nullptr || stream_config_record(media_type_view(*m_user_config), level).has_value();
}

// IAMStreamConfig

STDMETHODIMP ResamplerOutputPin::SetFormat(AM_MEDIA_TYPE* type) {
    TRACE_SCOPE("ResamplerOutputPin::SetFormat");
    TRACE("(): start\n");
    try {
        // One format change at a time, its reconnection included; nothing that can call
        // back into the filter during the reconnection takes this lock.
        CAutoLock change_lock(&m_format_change_lock);
        if (type == nullptr) {
            replace_user_config(nullptr);
            return S_OK;
        }
        // Refused before the filter lock is taken: a call from a streaming thread must not
        // wait for a Stop that waits for that thread.
        if (!m_resampler->IsStopped()) return VFW_E_NOT_STOPPED;
        // Only a usable wave format with supported values may become the configuration: a
        // stored one is proposed downstream later and would stream garbage.
        const std::optional<WAVEFORMATEXTENSIBLE> record = stream_config_record(media_type_view(*type), m_resampler->negotiation_level());
        if (!record) return VFW_E_INVALIDMEDIATYPE;
        std::unique_ptr<CMediaType> candidate(new (std::nothrow) CMediaType());
        if (candidate == nullptr) return E_OUTOFMEMORY;
        if (!fill_media_type(*record, candidate.get())) return E_OUTOFMEMORY;

        // A consistent view of the pins, taken under the filter lock so no connection of
        // another thread is half seen; everything that may call out (CheckTransform asks the
        // renderer about a new channel count) runs after the lock is let go.
        CMediaType input_type;
        bool input_connected = false;
        IPin* downstream = nullptr;
        {
            CAutoLock filter_lock(m_pLock);
            if (!m_resampler->IsStopped()) return VFW_E_NOT_STOPPED;
            CBasePin* input = m_resampler->GetPin(0);
            input_connected = input != nullptr && SUCCEEDED(input->ConnectionMediaType(&input_type));
            downstream = GetConnected();
            if (downstream != nullptr) downstream->AddRef();
        }
        struct ReleaseOnExit {
            IPin* pin;
            ~ReleaseOnExit() {
                if (pin != nullptr) pin->Release();
            }
        } release_downstream{downstream};

        if (input_connected) {
            TRACE("(): input pin connected\n");
            if (FAILED(m_resampler->CheckTransform(&input_type, candidate.get()))) {
                TRACE("(): CheckTransform() failed\n");
                return VFW_E_INVALIDMEDIATYPE;
            }
            if (downstream == nullptr) {
                TRACE("(): output pin NOT connected, store user config\n");
                replace_user_config(candidate.release());
                return S_OK;
            }
            TRACE("(): output pin connected, reconnect downstream\n");
            return reconnect_downstream(std::move(candidate), downstream);
        }
        TRACE("(): input pin NOT connected\n");
        if (downstream == nullptr) {
            TRACE("(): output pin NOT connected, store user config\n");
            replace_user_config(candidate.release());
            return S_OK;
        }
        TRACE("(): output pin connected, check with downstream and reconnect\n");
        if (downstream->QueryAccept(candidate.get()) != S_OK) return VFW_E_INVALIDMEDIATYPE;
        return reconnect_downstream(std::move(candidate), downstream);
    } catch (...) {
        return E_FAIL;
    }
}

STDMETHODIMP ResamplerOutputPin::GetFormat(AM_MEDIA_TYPE** out) {
    TRACE_SCOPE("ResamplerOutputPin::GetFormat");
    TRACE("()\n");
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    {
        CAutoLock connection_lock(&m_csConnection);
        if (m_Connected != nullptr) {
            TRACE("(): output pin connected\n");
            *out = CreateMediaType(&m_mt);
            return *out != nullptr ? S_OK : E_OUTOFMEMORY;
        }
    }
    TRACE("(): output pin NOT connected\n");
    {
        CAutoLock config_lock(&m_config_lock);
        if (m_user_config != nullptr) {
            TRACE("(): user config exist\n");
            *out = CreateMediaType(m_user_config);
            return *out != nullptr ? S_OK : E_OUTOFMEMORY;
        }
        if (offering_default()) {
            TRACE("(): user default exist\n");
            *out = CreateMediaType(m_default_config);
            return *out != nullptr ? S_OK : E_OUTOFMEMORY;
        }
    }
    TRACE("(): user config NOT exist\n");
    CBasePin* input = m_resampler->GetPin(0);
    if (input == nullptr) {
        TRACE("(): !inputPin\n");
        return E_FAIL;
    }
    AM_MEDIA_TYPE* type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (type == nullptr) return E_OUTOFMEMORY;
    std::memset(type, 0, sizeof(AM_MEDIA_TYPE));
    HRESULT hr = input->ConnectionMediaType(type);
    if (FAILED(hr)) {
        TRACE("(): fail to get input connection type, hr = %x\n", static_cast<unsigned>(hr));
        FreeMediaType(*type);
        CoTaskMemFree(type);
        return E_FAIL;
    }
    TRACE("(): end w/ S_OK\n");
    *out = type;
    return S_OK;
}

STDMETHODIMP ResamplerOutputPin::GetNumberOfCapabilities(int* count, int* size) {
    if (count == nullptr || size == nullptr) return E_POINTER;
    CBasePin* input = m_resampler->GetPin(0);
    // The single capability is built from the current format, so none is reported until the input
    // is connected.
    if (input == nullptr || !input->IsConnected()) return VFW_E_NOT_CONNECTED;
    *count = 1;
    *size = sizeof(AUDIO_STREAM_CONFIG_CAPS);
    return S_OK;
}

STDMETHODIMP ResamplerOutputPin::GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) {
    if (index < 0) return E_INVALIDARG;
    if (type == nullptr) return E_POINTER;
    HRESULT hr = GetFormat(type);
    if (FAILED(hr)) return hr;
    if (caps == nullptr) {
        // The type was handed out for a call that fails: take it back.
        DeleteMediaType(*type);
        *type = nullptr;
        return E_POINTER;
    }
    const WAVEFORMATEX* format = wave_format_of(*type);
    const int channels = format != nullptr ? format->nChannels : 0;
    const tarvelo::Quality level = m_resampler->negotiation_level();
    const AdvertisedRange& range = level == tarvelo::Quality::exact ? kExactLevelCaps : kHighLevelCaps;
    AUDIO_STREAM_CONFIG_CAPS config_caps = {};
    config_caps.guid = MEDIATYPE_Audio;
    advertised_channels(level, channels, &config_caps.MinimumChannels, &config_caps.MaximumChannels);
    config_caps.ChannelsGranularity = 1;
    config_caps.MinimumBitsPerSample = range.minimum_bits;
    config_caps.MaximumBitsPerSample = range.maximum_bits;
    config_caps.BitsPerSampleGranularity = range.bits_granularity;
    config_caps.MinimumSampleFrequency = range.minimum_rate;
    config_caps.MaximumSampleFrequency = range.maximum_rate;
    config_caps.SampleFrequencyGranularity = range.rate_granularity;
    std::memcpy(caps, &config_caps, sizeof(config_caps));
    return S_OK;
}

// Format derivation

void ResamplerOutputPin::update_format(const CMediaType* input_type) {
    TRACE_SCOPE("ResamplerOutputPin::update_format");
    TRACE("(): start\n");
    if (input_type == nullptr) return;
    const WAVEFORMATEX* input_format = wave_format_of(input_type);
    std::unique_ptr<CMediaType> derived;
    {
        CAutoLock config_lock(&m_config_lock);
        if (m_user_config != nullptr) {
            TRACE("(): user config exist\n");
            const WAVEFORMATEX* config = wave_format_of(m_user_config);
            if (input_format == nullptr || config == nullptr) return;
            const WAVEFORMATEXTENSIBLE* input_extensible = extensible_format_of(input_format);
            const int channels = input_format->nChannels;
            const uint32_t mask = input_extensible != nullptr ? input_extensible->dwChannelMask
                                                              : default_channel_mask(channels);
            const WAVEFORMATEXTENSIBLE record = make_extensible_format(
                is_float_wave_format(*config), channels, config->wBitsPerSample,
                static_cast<int>(config->nSamplesPerSec), mask);
            derived.reset(new (std::nothrow) CMediaType());
            if (derived == nullptr) return;
            if (!fill_media_type(record, derived.get()) || !convert_wave_format(derived.get())) return;
        }
    }
    if (derived != nullptr) {
        // The pin's type first, while the new configuration is still only ours.
        CTransformOutputPin::SetMediaType(derived.get());
        replace_user_config(derived.release());
        return;
    }
    TRACE("(): user config NOT exist\n");
    update_default_config(input_format);
    if (const WAVEFORMATEXTENSIBLE* extensible = extensible_format_of(input_format)) {
        TRACE("(): channel mask = %d\n", static_cast<int>(extensible->dwChannelMask));
        TRACE("(): wValidBitsPerSample = %d\n", extensible->Samples.wValidBitsPerSample);
        TRACE("(): cbSize = %d\n", extensible->Format.cbSize);
        TRACE("(): nChannels = %d\n", extensible->Format.nChannels);
        TRACE("(): nSamplesPerSec = %d\n", static_cast<int>(extensible->Format.nSamplesPerSec));
        TRACE("(): wBitsPerSample = %d\n", extensible->Format.wBitsPerSample);
        TRACE("(): nAvgBytesPerSec = %d\n", static_cast<int>(extensible->Format.nAvgBytesPerSec));
        TRACE("(): nBlockAlign = %d\n", extensible->Format.nBlockAlign);
        TRACE("(): wFormatTag = %d\n", extensible->Format.wFormatTag);
        static_cast<void>(extensible);  // read by the trace lines only
    }
    CTransformOutputPin::SetMediaType(input_type);
}

void ResamplerOutputPin::update_default_config(const WAVEFORMATEX* input_format) {
    TRACE_SCOPE("ResamplerOutputPin::update_format");
    const UserDefaults& defaults = m_resampler->user_defaults();
    if (!defaults.sets_format()) return;
    std::unique_ptr<CMediaType> config;
    const std::optional<WAVEFORMATEXTENSIBLE> record =
        input_format != nullptr ? default_output_format(defaults, *input_format, m_resampler->negotiation_level())
                                : std::nullopt;
    if (record) {
        config.reset(new (std::nothrow) CMediaType());
        if (config != nullptr && (!fill_media_type(*record, config.get()) || !convert_wave_format(config.get())))
            config.reset();
        TRACE("(): user default %d-ch %d-bit %d Hz\n", record->Format.nChannels, record->Format.wBitsPerSample,
              static_cast<int>(record->Format.nSamplesPerSec));
    }
    CMediaType* previous = nullptr;
    {
        CAutoLock config_lock(&m_config_lock);
        previous = m_default_config;
        m_default_config = config.release();
        m_default_refused = false;
    }
    delete previous;
}

OutputFormatSource ResamplerOutputPin::format_source(WAVEFORMATEXTENSIBLE* default_format) {
    *default_format = WAVEFORMATEXTENSIBLE{};
    CAutoLock config_lock(&m_config_lock);
    if (m_user_config != nullptr) return OutputFormatSource::application;
    if (m_default_config == nullptr) return OutputFormatSource::input;
    const BYTE* block = m_default_config->Format();
    const ULONG length = m_default_config->FormatLength();
    if (block != nullptr)
        std::memcpy(default_format, block, length < sizeof *default_format ? length : sizeof *default_format);
    return m_default_refused ? OutputFormatSource::default_refused : OutputFormatSource::user_default;
}

// Rewrites an extensible format of one or two channels as a plain WAVEFORMATEX, in place. True
// also covers the types it leaves alone; false means the new block could not be allocated.
bool ResamplerOutputPin::convert_wave_format(CMediaType* type) {
    TRACE_SCOPE("ResamplerOutputPin::convert_wave_format");
    const WAVEFORMATEXTENSIBLE* extensible = extensible_format_of(wave_format_of(type));
    // Above two channels the speaker mask matters, and a plain WAVEFORMATEX has no field for it,
    // so such formats stay extensible.
    if (extensible == nullptr || extensible->Format.nChannels > 2) return true;
    // A copy is needed because extensible points into the block that SetFormat replaces below.
    WAVEFORMATEX plain = extensible->Format;
    // The tag follows the samples' kind: the engine reads tag 3 as float, so a 32-bit
    // integer record must stay tagged PCM.
    plain.wFormatTag = tarvelo::same_guid(extensible->SubFormat, tarvelo::kSubFormatIeeeFloat)
                           ? WAVE_FORMAT_IEEE_FLOAT
                           : WAVE_FORMAT_PCM;
    // No extension bytes follow the plain header: the block shrinks from 40 bytes to 18, and a
    // leftover count would make readers look past its end.
    plain.cbSize = 0;
    if (!type->SetFormat(reinterpret_cast<BYTE*>(&plain), sizeof(plain))) return false;
    TRACE("WAVE_FORMAT_EXTENSIBLE -> WAVE_FORMAT_PCM");
    return true;
}

// Property forwarding

IKsPropertySet* ResamplerOutputPin::acquire_downstream_property_set() {
    CAutoLock lock(&m_property_set_lock);
    // The reference is added under the lock, so BreakConnect cannot drop the last one between the
    // read and the AddRef. The caller releases a non-null result.
    if (m_downstream_property_set != nullptr) m_downstream_property_set->AddRef();
    return m_downstream_property_set;
}

HRESULT ResamplerOutputPin::forward_property_set(REFGUID set, DWORD id, LPVOID instance_data,
                                                 DWORD instance_length, LPVOID property_data,
                                                 DWORD data_length) {
    IKsPropertySet* downstream = acquire_downstream_property_set();
    // With no property set downstream, the request is dropped and reported as done, so a sender is
    // not stopped by a renderer that lacks the interface.
    if (downstream == nullptr) return S_OK;
    // Called without the property set lock, on the reference taken above, so a slow downstream pin
    // does not hold up BreakConnect on another thread.
    HRESULT hr = downstream->Set(set, id, instance_data, instance_length, property_data, data_length);
    downstream->Release();
    return hr;
}

HRESULT ResamplerOutputPin::forward_property_get(REFGUID set, DWORD id, LPVOID instance_data,
                                                 DWORD instance_length, LPVOID property_data,
                                                 DWORD data_length, DWORD* bytes_returned) {
    IKsPropertySet* downstream = acquire_downstream_property_set();
    if (downstream == nullptr) return S_OK;
    HRESULT hr = downstream->Get(set, id, instance_data, instance_length, property_data, data_length,
                                 bytes_returned);
    downstream->Release();
    return hr;
}

HRESULT ResamplerOutputPin::forward_query_supported(REFGUID set, DWORD id, DWORD* type_support) {
    IKsPropertySet* downstream = acquire_downstream_property_set();
    // Unlike a forwarded Set, this has to report the absence, because the caller is asking whether
    // the property exists.
    if (downstream == nullptr) return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
    HRESULT hr = downstream->QuerySupported(set, id, type_support);
    downstream->Release();
    return hr;
}

// Reconnection

CMediaType* ResamplerOutputPin::exchange_user_config(CMediaType* config) {
    // Returns the previous configuration together with its ownership and takes over config, which
    // may be null. No object is freed here, which lets reconnect_downstream swap a candidate in
    // and back out.
    return ExchangeUnderLock(&m_config_lock, m_user_config, config);
}

void ResamplerOutputPin::replace_user_config(CMediaType* config) {
    // The delete runs after the exchange has released the lock. Passing null clears the
    // configuration.
    delete exchange_user_config(config);
}

// Tries the candidate on the live connection and keeps it only if the graph accepts it. The caller
// must hold a reference on downstream, since the reconnection breaks the connection that otherwise
// keeps it, and must not hold the filter lock.
HRESULT ResamplerOutputPin::reconnect_downstream(std::unique_ptr<CMediaType> candidate, IPin* downstream) {
    TRACE_SCOPE("ResamplerOutputPin::SetFormat");
    CMediaType previous_type;
    // Copied before the reconnection, because a failed attempt can leave the pin without a type to
    // read back.
    const bool kept_previous = SUCCEEDED(ConnectionMediaType(&previous_type));

    // Whatever the graph asks this pin during the reconnection sees the candidate; the
    // graph runs the reconnection with no lock of this filter held.
    CMediaType* remembered = exchange_user_config(candidate.get());
    HRESULT hr = m_resampler->ReconnectPin(downstream, candidate.get());
    // During the reconnection the member and the unique_ptr both point at the candidate. Putting
    // the remembered configuration back leaves the unique_ptr as its one owner before either
    // branch below stores or frees it.
    exchange_user_config(remembered);

    if (SUCCEEDED(hr)) {
        TRACE("(): ReconnectPin OK\n");
        // Installs the candidate for good and deletes the configuration it replaces.
        replace_user_config(candidate.release());
    } else {
        TRACE("(): ReconnectPin fail\n");
        candidate.reset();
        // A graph manager may leave both pins disconnected after a refused reconnection:
        // the old connection is put back so a refused format changes nothing.
        if (!IsConnected() && kept_previous && m_resampler->GetFilterGraph() != nullptr) {
            // The outcome of this attempt is not passed on: the caller still gets the error from
            // the refused reconnection.
            m_resampler->GetFilterGraph()->ConnectDirect(this, downstream, &previous_type);
        }
    }
    return hr;
}
