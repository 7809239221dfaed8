// An input pin that receives samples through IMemInputPin. Before a derived Receive runs,
// it reads the sample's properties into m_SampleProps and checks a media type the sample
// carries; while flushing it refuses samples.
#pragma once

#include "baseclasses/base_pin.h"

class CBaseInputPin : public CBasePin, public IMemInputPin {
public:
    CBaseInputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
    ~CBaseInputPin() override;

    DECLARE_IUNKNOWN

    // INonDelegatingUnknown
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPin: flushing state; a derived pin passes the flush on and then calls these.
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    // IMemInputPin
    STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
    // S_OK when the sample may be processed: the derived pin processes it after this.
    // S_FALSE while flushing; VFW_E_WRONG_STATE when stopped; VFW_E_RUNTIME_ERROR after a
    // streaming error; VFW_E_INVALIDMEDIATYPE (with EndOfStream and EC_ERRORABORT) when
    // the sample carries a type CheckMediaType refuses.
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) override;
    STDMETHODIMP ReceiveCanBlock() override;

    // CBasePin
    HRESULT BreakConnect() override;
    HRESULT Inactive() override;

    // CBaseInputPin
    // S_OK while samples may arrive, S_FALSE while flushing, else a failure code.
    virtual HRESULT CheckStreaming();
    // The properties of the sample now in Receive; pMediaType points into the sample.
    AM_SAMPLE2_PROPERTIES* SampleProps() { return &m_SampleProps; }
    BOOL IsReadOnly() const { return m_bReadOnly; }
    BOOL IsFlushing() const { return m_bFlushing; }

protected:
    IMemAllocator* m_pAllocator;  // from NotifyAllocator or our own, one reference held
    CCritSec m_csAllocator;       // leaf lock over m_pAllocator and m_bReadOnly
    BOOL m_bReadOnly;
    volatile BOOL m_bFlushing;    // between BeginFlush and EndFlush
    AM_SAMPLE2_PROPERTIES m_SampleProps;
};
