// The input pin: everything a transform input pin does, plus IKsPropertySet requests passed
// unchanged to the pin downstream of the filter.
#include "dsfilter/resampler_inpin.h"

#include "dsfilter/resampler.h"
#include "dsfilter/resampler_outpin.h"

// The pin keeps a plain pointer to its filter and looks up the output pin at each property
// request, since GetPin creates the output pin first but stores both pins only once this
// constructor has succeeded.
ResamplerInputPin::ResamplerInputPin(Resampler* resampler, HRESULT* phr)
    : CTransformInputPin(NAME("ResamplerInputPin"), resampler, phr, L"Resampler Input Pin"),
      m_resampler(resampler) {}

ResamplerInputPin::~ResamplerInputPin() = default;

// CUnknown

STDMETHODIMP ResamplerInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IKsPropertySet)) {
        // IKsPropertySet is a second base of the pin, so the cast selects its vtable; other
        // interfaces are left to the transform input pin.
        return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
    }
    return CTransformInputPin::NonDelegatingQueryInterface(riid, ppv);
}

// IKsPropertySet

STDMETHODIMP ResamplerInputPin::Set(REFGUID set, DWORD id, LPVOID instance_data, DWORD instance_length,
                                    LPVOID property_data, DWORD data_length) {
    // The request goes from here to the output pin, which holds the downstream interface. E_FAIL
    // means there is no output pin at all; an output pin whose downstream has no property set
    // answers S_OK to a Set.
    ResamplerOutputPin* output = m_resampler != nullptr ? m_resampler->output_pin() : nullptr;
    if (output == nullptr) return E_FAIL;
    return output->forward_property_set(set, id, instance_data, instance_length, property_data,
                                        data_length);
}

STDMETHODIMP ResamplerInputPin::Get(REFGUID set, DWORD id, LPVOID instance_data, DWORD instance_length,
                                    LPVOID property_data, DWORD data_length, DWORD* bytes_returned) {
    ResamplerOutputPin* output = m_resampler != nullptr ? m_resampler->output_pin() : nullptr;
    if (output == nullptr) return E_FAIL;
    return output->forward_property_get(set, id, instance_data, instance_length, property_data,
                                        data_length, bytes_returned);
}

STDMETHODIMP ResamplerInputPin::QuerySupported(REFGUID set, DWORD id, DWORD* type_support) {
    ResamplerOutputPin* output = m_resampler != nullptr ? m_resampler->output_pin() : nullptr;
    // Once the output pin exists, a downstream without a property set is reported as
    // ERROR_SET_NOT_FOUND, so a caller probing for support gets a clear refusal.
    if (output == nullptr) return E_FAIL;
    return output->forward_query_supported(set, id, type_support);
}
