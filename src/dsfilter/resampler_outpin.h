// The filter's output pin: a transform output pin that adds stream configuration
// (IAMStreamConfig, the user configuration that steers what it proposes and accepts) and
// keeps the downstream pin's IKsPropertySet for the input pin's forwarders.
#pragma once

#include "baseclasses/streams.h"

class Resampler;

class ResamplerOutputPin : public CTransformOutputPin, public IAMStreamConfig {
public:
    ResamplerOutputPin(Resampler* resampler, HRESULT* phr);
    ~ResamplerOutputPin() override;

    DECLARE_IUNKNOWN

    // CUnknown
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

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

    // The user configuration, or null (for the filter's own tests and streaming).
    const CMediaType* user_config() const { return m_user_config; }

private:
    HRESULT reconnect_downstream(CMediaType* candidate);
    void replace_user_config(CMediaType* config);
    // The held downstream interface with a reference added for the caller, or null.
    IKsPropertySet* acquire_downstream_property_set();

    CMediaType* m_user_config = nullptr;                 // owned; null when none is stored
    IKsPropertySet* m_downstream_property_set = nullptr; // one reference; under the lock below
    Resampler* m_resampler;                              // the owning filter, no reference
    CCritSec m_property_set_lock;  // orders forwards against CompleteConnect/BreakConnect
};
