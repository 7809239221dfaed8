/*
 * Implements the receiving end of a connection: it holds the allocator shared with the upstream
 * pin and vets each incoming sample. Receive asks CheckStreaming first, then records the sample's
 * properties in m_SampleProps and checks any media type the sample carries. m_csAllocator guards
 * the allocator pointer, while the flushing and error flags, set and cleared by the flush calls,
 * Receive and Inactive, decide whether samples are let in.
 */
#include "baseclasses/input_pin.h"

#include "baseclasses/base_filter.h"
#include "baseclasses/mem_allocator.h"

#include <new>

namespace {

// The properties of a sample that offers only IMediaSample. The media type is left out:
// it would be a copy to free, and the derived Receive asks the sample for it anyway.
void read_plain_properties(IMediaSample* sample, AM_SAMPLE2_PROPERTIES& props) {
    // Zeroing leaves pMediaType null, which makes Receive ask the sample itself for a type.
    ZeroMemory(&props, sizeof(props));
    props.cbData = sizeof(props);
    props.dwStreamId = AM_STREAM_MEDIA;
    // GetTime has two kinds of success: S_OK means both times are valid, another success code
    // means only the start is.
    const HRESULT time = sample->GetTime(&props.tStart, &props.tStop);
    if (SUCCEEDED(time)) {
        props.dwSampleFlags |= AM_SAMPLE_TIMEVALID;
        if (time == S_OK) {
            props.dwSampleFlags |= AM_SAMPLE_STOPVALID;
        }
    }
    // The three queries below answer no with S_FALSE, which is a success code, so they are
    // compared with S_OK.
    if (sample->IsSyncPoint() == S_OK) {
        props.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
    }
    if (sample->IsPreroll() == S_OK) {
        props.dwSampleFlags |= AM_SAMPLE_PREROLL;
    }
    if (sample->IsDiscontinuity() == S_OK) {
        props.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
    }
    props.lActual = sample->GetActualDataLength();
    props.cbBuffer = sample->GetSize();
    sample->GetPointer(&props.pbBuffer);
}

}  // namespace

CBaseInputPin::CBaseInputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                             LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_INPUT),
      m_pAllocator(nullptr),
      m_bReadOnly(FALSE),
      m_bFlushing(FALSE) {
    ZeroMemory(&m_SampleProps, sizeof(m_SampleProps));
}

CBaseInputPin::~CBaseInputPin() {
    // An allocator can still be held here, for instance one made by GetAllocator for a connection
    // that never came about.
    if (m_pAllocator != nullptr) {
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
}

STDMETHODIMP CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (IsEqualIID(riid, IID_IMemInputPin)) {
        return GetInterface(static_cast<IMemInputPin*>(this), ppv);
    }
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

// IPin

// The flushing flag is one aligned 32-bit value that the streaming thread reads without a lock:
// a flush must reach a Receive that holds the streaming lock, and must not wait for a Stop
// that holds the filter lock.
STDMETHODIMP CBaseInputPin::BeginFlush() {
    m_bFlushing = TRUE;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::EndFlush() {
    m_bFlushing = FALSE;
    m_bRunTimeError = false;
    return S_OK;
}

// IMemInputPin

STDMETHODIMP CBaseInputPin::GetAllocator(IMemAllocator** ppAllocator) {
    if (ppAllocator == nullptr) {
        return E_POINTER;
    }
    *ppAllocator = nullptr;
    CAutoLock lock(&m_csAllocator);
    // The allocator is made on first request and kept, so later calls return the same one until
    // NotifyAllocator or BreakConnect replaces or drops it.
    if (m_pAllocator == nullptr) {
        HRESULT hr = S_OK;
        CMemAllocator* allocator = new (std::nothrow) CMemAllocator(NAME("input pin allocator"), nullptr, &hr);
        if (allocator == nullptr) {
            return E_OUTOFMEMORY;
        }
        if (FAILED(hr)) {
            delete allocator;
            return hr;
        }
        // The query takes the reference that m_pAllocator owns; the caller gets a separate one
        // below. If the query fails there is no reference to release, hence the plain delete.
        hr = allocator->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&m_pAllocator));
        if (FAILED(hr)) {
            delete allocator;
            return hr;
        }
    }
    *ppAllocator = m_pAllocator;
    m_pAllocator->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
    if (pAllocator == nullptr) {
        return E_POINTER;
    }
    // Taken before the old pointer is released, so being notified of the allocator already held
    // cannot destroy it.
    pAllocator->AddRef();
    IMemAllocator* previous = nullptr;
    {
        CAutoLock lock(&m_csAllocator);
        previous = m_pAllocator;
        m_pAllocator = pAllocator;
        m_bReadOnly = bReadOnly;
    }
    if (previous != nullptr) {
        previous->Release();
    }
    return S_OK;
}

STDMETHODIMP CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) {
    return E_NOTIMPL;
}

STDMETHODIMP CBaseInputPin::Receive(IMediaSample* pSample) {
    if (pSample == nullptr) {
        return E_POINTER;
    }
    HRESULT hr = CheckStreaming();
    // S_FALSE, the answer during a flush, is a success code too, so only S_OK lets the sample
    // through.
    if (hr != S_OK) {
        return hr;
    }
    IMediaSample2* sample2 = nullptr;
    bool may_carry_type = true;  // a plain IMediaSample can only be asked
    if (SUCCEEDED(pSample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2))) &&
        sample2 != nullptr) {
        hr = sample2->GetProperties(sizeof(m_SampleProps), reinterpret_cast<BYTE*>(&m_SampleProps));
        sample2->Release();
        if (FAILED(hr)) {
            return hr;
        }
        may_carry_type = (m_SampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) != 0;
    } else {
        read_plain_properties(pSample, m_SampleProps);
    }
    if (!may_carry_type) {
        return S_OK;
    }

    // A new type announced by the sample must be one this pin accepts, or the stream stops
    // here with an error the application sees.
    AM_MEDIA_TYPE* carried = m_SampleProps.pMediaType;
    // A type found in the properties still belongs to the sample; one fetched with GetMediaType is
    // a copy that this method must free.
    const bool own_copy = carried == nullptr;
    if (own_copy && pSample->GetMediaType(&carried) != S_OK) {
        DeleteMediaType(carried);
        return S_OK;
    }
    if (carried == nullptr) {
        return S_OK;
    }
    // For a plain sample this sets the flag that read_plain_properties left clear. pMediaType
    // stays null then, because the fetched copy is freed below.
    m_SampleProps.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
    // The type is copied before the fetched one is deleted, so the check below works on memory of
    // its own.
    CMediaType announced(*carried, &hr);
    if (own_copy) {
        DeleteMediaType(carried);
    }
    if (FAILED(hr)) {
        return hr;
    }
    if (CheckMediaType(&announced) != S_OK) {
        // End of stream goes downstream before the pin refuses everything that follows.
        EndOfStream();
        m_bRunTimeError = true;
        m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
        return VFW_E_INVALIDMEDIATYPE;
    }
    // The new type has only been checked: m_mt still holds the earlier one.
    return S_OK;
}

STDMETHODIMP CBaseInputPin::ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) {
    if (pSamples == nullptr || nSamplesProcessed == nullptr) {
        return E_POINTER;
    }
    *nSamplesProcessed = 0;
    HRESULT hr = S_OK;
    while (*nSamplesProcessed < nSamples) {
        // Only samples that return S_OK are counted. If the third of five returns S_FALSE, the
        // count is 2 and the result S_FALSE; with nSamples at 0 the result is S_OK.
        hr = Receive(pSamples[*nSamplesProcessed]);
        if (hr != S_OK) {
            break;
        }
        ++*nSamplesProcessed;
    }
    return hr;
}

STDMETHODIMP CBaseInputPin::ReceiveCanBlock() {
    // Receive blocks when a downstream pin of this filter can block; a filter without
    // connected outputs is a renderer, and renderers block.
    const int count = m_pFilter->GetPinCount();
    bool has_output = false;
    for (int i = 0; i < count; ++i) {
        CBasePin* pin = m_pFilter->GetPin(i);
        if (pin == nullptr || pin->Direction() != PINDIR_OUTPUT) {
            continue;
        }
        IPin* peer = pin->GetConnected();
        if (peer == nullptr) {
            continue;
        }
        has_output = true;
        IMemInputPin* transport = nullptr;
        // A peer without IMemInputPin cannot be asked, so it is taken to block.
        if (FAILED(peer->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&transport))) ||
            transport == nullptr) {
            return S_OK;
        }
        const HRESULT hr = transport->ReceiveCanBlock();
        transport->Release();
        // A failure counts as blocking as well; S_FALSE is returned at the end only if every
        // connected output's peer answered S_FALSE.
        if (hr != S_FALSE) {
            return S_OK;
        }
    }
    return has_output ? S_FALSE : S_OK;
}

// CBasePin

HRESULT CBaseInputPin::BreakConnect() {
    IMemAllocator* allocator = ExchangeUnderLock(&m_csAllocator, m_pAllocator, static_cast<IMemAllocator*>(nullptr));
    // A connection attempt can fail before an allocator is agreed, so having none is no error
    // here, unlike in Inactive.
    if (allocator != nullptr) {
        // The peer may hold its own reference, so releasing alone might not end the allocator's
        // use; Decommit also makes threads waiting in GetBuffer return.
        allocator->Decommit();
        allocator->Release();
    }
    return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
    m_bRunTimeError = false;
    // A stop in the middle of a flush must not leave the pin refusing samples on the next run.
    m_bFlushing = FALSE;
    IMemAllocator* allocator = nullptr;
    {
        CAutoLock lock(&m_csAllocator);
        allocator = m_pAllocator;
        if (allocator != nullptr) {
            // This temporary reference keeps the allocator alive while Decommit runs outside the
            // lock, even if NotifyAllocator or BreakConnect swaps it out meanwhile.
            allocator->AddRef();
        }
    }
    if (allocator == nullptr) {
        return VFW_E_NO_ALLOCATOR;
    }
    const HRESULT hr = allocator->Decommit();
    allocator->Release();
    return hr;
}

// CBaseInputPin

HRESULT CBaseInputPin::CheckStreaming() {
    // The order sets which answer wins: a stopped filter outranks a flush, and a flush outranks a
    // pending error. A pin that is flushing after a rejected type therefore answers S_FALSE, not
    // VFW_E_RUNTIME_ERROR.
    if (IsStopped()) {
        return VFW_E_WRONG_STATE;
    }
    if (m_bFlushing) {
        return S_FALSE;
    }
    if (m_bRunTimeError) {
        return VFW_E_RUNTIME_ERROR;
    }
    return S_OK;
}
