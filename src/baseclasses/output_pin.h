// An output pin that delivers through the downstream pin's IMemInputPin: it negotiates the
// allocator when the connection completes and passes samples, end of stream, flushes and
// segments downstream.
#pragma once

#include "baseclasses/base_pin.h"

class CBaseOutputPin : public CBasePin {
public:
    CBaseOutputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);

    // IPin: an output pin receives none of these.
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    // CBasePin
    // The peer must offer IMemInputPin (VFW_E_NO_TRANSPORT otherwise).
    HRESULT CheckConnect(IPin* pPin) override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT BreakConnect() override;
    // Commits the allocator when the filter leaves the stopped state, decommits it on Stop.
    HRESULT Active() override;
    HRESULT Inactive() override;

    // CBaseOutputPin
    // Sizes the buffers of pAlloc from the downstream requirements in ppropInputRequest.
    virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* ppropInputRequest) = 0;
    // The downstream pin's allocator first; if it offers none, or it cannot be sized, or
    // the pin refuses it back, our own CMemAllocator.
    virtual HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc);
    // DecideBufferSize on the allocator, then NotifyAllocator to the peer.
    HRESULT settle_allocator(IMemInputPin* pPin, IMemAllocator** ppAlloc, const ALLOCATOR_PROPERTIES& requirements);
    // Makes our own allocator (a CMemAllocator) with one reference for the caller.
    virtual HRESULT InitAllocator(IMemAllocator** ppAlloc);
    virtual HRESULT GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                      REFERENCE_TIME* pEndTime, DWORD dwFlags);
    // Hands a sample to the downstream pin's Receive; VFW_E_NOT_CONNECTED when unconnected.
    virtual HRESULT Deliver(IMediaSample* pSample);
    virtual HRESULT DeliverEndOfStream();
    virtual HRESULT DeliverBeginFlush();
    virtual HRESULT DeliverEndFlush();
    virtual HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

protected:
    IMemAllocator* m_pAllocator;  // the agreed allocator, one reference held, or null
    IMemInputPin* m_pInputPin;    // the peer's transport, one reference held while connected
};
