/*
 * Connects an output pin to its peer's IMemInputPin, agrees on an allocator with it and forwards
 * data and stream events. CheckConnect keeps the transport, CompleteConnect then settles
 * m_pAllocator through DecideAllocator, and BreakConnect lets go of both. Active and Inactive
 * commit and decommit that allocator, so GetDeliveryBuffer can hand out samples only between them.
 * Samples travel through m_pInputPin, while end of stream, flushes and segments go to the
 * connected IPin.
 */
#include "baseclasses/output_pin.h"

#include "baseclasses/mem_allocator.h"

#include <new>

CBaseOutputPin::CBaseOutputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                               LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_OUTPUT),
      m_pAllocator(nullptr),
      m_pInputPin(nullptr) {}

// IPin

STDMETHODIMP CBaseOutputPin::EndOfStream() {
    return E_UNEXPECTED;
}

STDMETHODIMP CBaseOutputPin::BeginFlush() {
    return E_UNEXPECTED;
}

STDMETHODIMP CBaseOutputPin::EndFlush() {
    return E_UNEXPECTED;
}

// CBasePin

HRESULT CBaseOutputPin::CheckConnect(IPin* pPin) {
    HRESULT hr = CBasePin::CheckConnect(pPin);
    if (FAILED(hr)) {
        return hr;
    }
    IMemInputPin* transport = nullptr;
    hr = pPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&transport));
    if (FAILED(hr) || transport == nullptr) {
        return VFW_E_NO_TRANSPORT;
    }
    // A transport kept from an earlier check is released only once the new one is in hand, so the
    // pin holds one reference however often a connection is tried, and a failed query leaves the
    // old one untouched.
    if (m_pInputPin != nullptr) {
        m_pInputPin->Release();
    }
    m_pInputPin = transport;
    return S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin*) {
    if (m_pInputPin == nullptr) {
        return VFW_E_NO_TRANSPORT;
    }
    return DecideAllocator(m_pInputPin, &m_pAllocator);
}

HRESULT CBaseOutputPin::BreakConnect() {
    if (m_pAllocator != nullptr) {
        // Decommit comes before Release because the peer may hold its own reference: the allocator
        // can outlive this one and would otherwise stay committed.
        m_pAllocator->Decommit();
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    if (m_pInputPin != nullptr) {
        m_pInputPin->Release();
        m_pInputPin = nullptr;
    }
    return S_OK;
}

HRESULT CBaseOutputPin::Active() {
    if (m_pAllocator == nullptr) {
        return VFW_E_NO_ALLOCATOR;
    }
    return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
    // Cleared before the allocator is tested, so an unconnected pin also starts its next run
    // without the old error.
    m_bRunTimeError = false;
    if (m_pAllocator == nullptr) {
        return VFW_E_NO_ALLOCATOR;
    }
    // Decommitting also wakes a thread blocked in GetBuffer, which then gets an error and can end.
    return m_pAllocator->Decommit();
}

// CBaseOutputPin

namespace {

void release_allocator(IMemAllocator** allocator) {
    if (*allocator != nullptr) {
        (*allocator)->Release();
        *allocator = nullptr;
    }
}

}  // namespace

// Sizes the allocator for our buffers and tells the peer it is the one.
HRESULT CBaseOutputPin::settle_allocator(IMemInputPin* pPin, IMemAllocator** ppAlloc,
                                         const ALLOCATOR_PROPERTIES& requirements) {
    // DecideBufferSize may change the request, so each allocator tried gets a fresh copy of the
    // peer's requirements.
    ALLOCATOR_PROPERTIES request = requirements;
    HRESULT hr = DecideBufferSize(*ppAlloc, &request);
    if (SUCCEEDED(hr)) {
        // FALSE tells the peer that the samples are not read-only, so it may change them in place.
        hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
    }
    return hr;
}

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
    if (pPin == nullptr || ppAlloc == nullptr) {
        return E_POINTER;
    }
    release_allocator(ppAlloc);
    ALLOCATOR_PROPERTIES requirements;
    ZeroMemory(&requirements, sizeof(requirements));
    // A pin without requirements (E_NOTIMPL) leaves them all zero.
    pPin->GetAllocatorRequirements(&requirements);
    // An alignment of 0 means none was stated; 1 accepts every address and gives DecideBufferSize
    // a usable value.
    if (requirements.cbAlign == 0) {
        requirements.cbAlign = 1;
    }

    // The peer's allocator first, then our own.
    HRESULT hr = pPin->GetAllocator(ppAlloc);
    if (SUCCEEDED(hr) && *ppAlloc != nullptr) {
        hr = settle_allocator(pPin, ppAlloc, requirements);
        if (SUCCEEDED(hr)) {
            return S_OK;
        }
    }
    // The peer's refused allocator is released here, because InitAllocator overwrites the pointer
    // with null and the reference would be lost. The first attempt's error is dropped; the second
    // one decides the result.
    release_allocator(ppAlloc);
    hr = InitAllocator(ppAlloc);
    if (SUCCEEDED(hr)) {
        hr = settle_allocator(pPin, ppAlloc, requirements);
    }
    // After a failure the caller's pointer is null again, so CompleteConnect leaves no half-agreed
    // allocator in m_pAllocator.
    if (FAILED(hr)) {
        release_allocator(ppAlloc);
    }
    return hr;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** ppAlloc) {
    if (ppAlloc == nullptr) {
        return E_POINTER;
    }
    *ppAlloc = nullptr;
    HRESULT hr = S_OK;
    CMemAllocator* allocator = new (std::nothrow) CMemAllocator(NAME("output pin allocator"), nullptr, &hr);
    if (allocator == nullptr) {
        return E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
        delete allocator;
        return hr;
    }
    // This query gives the caller its reference. If it fails, no interface has been handed out, so
    // the object is deleted directly instead of released.
    hr = allocator->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(ppAlloc));
    if (FAILED(hr)) {
        delete allocator;
    }
    return hr;
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                          REFERENCE_TIME* pEndTime, DWORD dwFlags) {
    if (ppSample == nullptr) {
        return E_POINTER;
    }
    *ppSample = nullptr;
    IMemAllocator* allocator = m_pAllocator;
    if (allocator == nullptr) {
        return VFW_E_NO_ALLOCATOR;
    }
    // Waits for a free sample unless dwFlags holds AM_GBF_NOWAIT.
    return allocator->GetBuffer(ppSample, pStartTime, pEndTime, dwFlags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* pSample) {
    IMemInputPin* transport = m_pInputPin;
    if (transport == nullptr) {
        return VFW_E_NOT_CONNECTED;
    }
    // The sample is not released here; the caller keeps its own reference and gives it up after
    // the call.
    return transport->Receive(pSample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
    IPin* peer = m_Connected;
    if (peer == nullptr) {
        return VFW_E_NOT_CONNECTED;
    }
    return peer->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
    IPin* peer = m_Connected;
    if (peer == nullptr) {
        return VFW_E_NOT_CONNECTED;
    }
    return peer->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
    IPin* peer = m_Connected;
    if (peer == nullptr) {
        return VFW_E_NOT_CONNECTED;
    }
    return peer->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    IPin* peer = m_Connected;
    if (peer == nullptr) {
        return VFW_E_NOT_CONNECTED;
    }
    return peer->NewSegment(tStart, tStop, dRate);
}
