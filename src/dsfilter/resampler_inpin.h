// The filter's input pin: a transform input pin that passes IKsPropertySet requests on to
// the pin downstream of the filter's output pin.
#pragma once

#include "baseclasses/streams.h"

class Resampler;

class ResamplerInputPin : public CTransformInputPin, public IKsPropertySet {
public:
    ResamplerInputPin(Resampler* resampler, HRESULT* phr);
    ~ResamplerInputPin() override;

    DECLARE_IUNKNOWN

    // CUnknown
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IKsPropertySet
    STDMETHODIMP Set(REFGUID set, DWORD id, LPVOID instance_data, DWORD instance_length,
                     LPVOID property_data, DWORD data_length) override;
    STDMETHODIMP Get(REFGUID set, DWORD id, LPVOID instance_data, DWORD instance_length,
                     LPVOID property_data, DWORD data_length, DWORD* bytes_returned) override;
    STDMETHODIMP QuerySupported(REFGUID set, DWORD id, DWORD* type_support) override;

private:
    Resampler* m_resampler;  // the owning filter, no reference
};
