// The filter's output pin: a transform output pin that adds stream configuration
// (IAMStreamConfig, the user configuration that steers what it proposes and accepts) and
// keeps the downstream pin's IKsPropertySet for the input pin's forwarders.
#pragma once

#include "baseclasses/streams.h"
#include "convert/quality.h"
#include "dsfilter/user_defaults.h"

#include <memory>

class Resampler;

class ResamplerOutputPin : public CTransformOutputPin, public IAMStreamConfig {
public:
    ResamplerOutputPin(Resampler* resampler, HRESULT* phr);
    ~ResamplerOutputPin() override;

    DECLARE_IUNKNOWN

    // CUnknown
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPin: with a stored default format, the default is tried alone first; what the
    // receiving pin refuses, the filter's own offers of today are tried after it.
    STDMETHODIMP Connect(IPin* receiving_pin, const AM_MEDIA_TYPE* type) override;

    // CBasePin / CTransformOutputPin
    HRESULT CheckMediaType(const CMediaType* proposed) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receiving_pin) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;

    // IAMStreamConfig
    STDMETHODIMP SetFormat(AM_MEDIA_TYPE* type) override;
    STDMETHODIMP GetFormat(AM_MEDIA_TYPE** out) override;
    STDMETHODIMP GetNumberOfCapabilities(int* count, int* size) override;
    STDMETHODIMP GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) override;

    // Re-derives this pin's media type from a newly set input type.
    void update_format(const CMediaType* input_type);

    // A one- or two-channel extensible block becomes its 18-byte plain header, tagged IEEE
    // float exactly when the record's SubFormat is float. False only when the shorter block
    // cannot be allocated (the type is then unchanged).
    static bool convert_wave_format(CMediaType* type);

    // IKsPropertySet requests from the input pin, passed to the downstream pin.
    HRESULT forward_property_set(REFGUID set, DWORD id, LPVOID instance_data, DWORD instance_length,
                                 LPVOID property_data, DWORD data_length);
    HRESULT forward_property_get(REFGUID set, DWORD id, LPVOID instance_data, DWORD instance_length,
                                 LPVOID property_data, DWORD data_length, DWORD* bytes_returned);
    HRESULT forward_query_supported(REFGUID set, DWORD id, DWORD* type_support);

    // The user configuration, or null: for the filter's own tests, on a thread that no
    // SetFormat runs beside.
    const CMediaType* user_config() const { return m_user_config; }
    // No configuration is stored, or `level` converts to the stored one.
    bool user_config_taken_at(tarvelo::Quality level);

    // Which format the pin offers or uses and why; the stored default's record (zeroed
    // without one) in *default_format.
    OutputFormatSource format_source(WAVEFORMATEXTENSIBLE* default_format);

private:
    // The user's default for a newly connected input (none when nothing is stored).
    void update_default_config(const WAVEFORMATEX* input_format);
    // CheckMediaType against a stored configuration (the application's or the user's
    // default); m_config_lock is held.
    HRESULT check_against_user_config(const CMediaType& proposed, const CMediaType& config) const;
    // The user's default is what the pin offers and takes alone; m_config_lock is held.
    bool offering_default() const { return m_user_config == nullptr && m_default_config != nullptr && !m_default_refused; }
    // Reconnects `downstream` (one reference held by the caller) with the candidate; no lock
    // but m_format_change_lock is held.
    HRESULT reconnect_downstream(std::unique_ptr<CMediaType> candidate, IPin* downstream);
    // The configuration swapped under m_config_lock; the previous one goes to the caller.
    CMediaType* exchange_user_config(CMediaType* config);
    void replace_user_config(CMediaType* config);
    // The held downstream interface with a reference added for the caller, or null.
    IKsPropertySet* acquire_downstream_property_set();

    CMediaType* m_user_config = nullptr;                 // owned; null when none; under m_config_lock
    // The user's stored default filled from the connected input, or null (nothing stored, or
    // no input yet); owned; under m_config_lock. The application's configuration overrides it.
    CMediaType* m_default_config = nullptr;
    bool m_default_refused = false;  // the last Connect fell back from the default; under m_config_lock
    IKsPropertySet* m_downstream_property_set = nullptr; // one reference; under m_property_set_lock
    Resampler* m_resampler;                              // the owning filter, no reference
    // Locks (src/baseclasses/README.md has the whole order): m_format_change_lock comes
    // before the filter lock; the other two are leaf locks.
    CCritSec m_format_change_lock;  // one SetFormat at a time, held across its reconnection
    CCritSec m_config_lock;         // m_user_config: read on negotiation and streaming threads
    CCritSec m_property_set_lock;   // orders forwards against CompleteConnect/BreakConnect
};
