/*
 * Answers IMediaSeeking for an object that cannot seek by asking the pin connected to its input
 * pin. Each seeking method takes the same path: peer_seeking finds the connected pin's interface,
 * the call is forwarded with its arguments untouched, and the reference is released. Nothing is
 * kept between calls, so a reconnected pin is picked up by the next call and no stale interface is
 * left after a disconnect. When the lookup fails, its error is returned and the caller's output
 * arguments stay unwritten.
 */
#include "baseclasses/seeking_pass_thru.h"

// The input pin is a plain pointer without AddRef, so it must outlive every seeking call made
// here. A null pin is accepted and shows up later as E_NOTIMPL from each call.
CSeekingPassThru::CSeekingPassThru(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT*, IPin* pPin)
    : CUnknown(pName, pUnk), m_pPin(pPin) {}

STDMETHODIMP CSeekingPassThru::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    // Granted even while the pin is unconnected or its peer cannot seek; the caller learns that
    // from the seeking calls. The cast picks the IMediaSeeking part of the object, whose function
    // table the caller will use.
    if (IsEqualIID(riid, IID_IMediaSeeking)) {
        return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// On failure *seeking is null and the caller has nothing to release.
HRESULT CSeekingPassThru::peer_seeking(IMediaSeeking** seeking) const {
    *seeking = nullptr;
    if (m_pPin == nullptr) {
        return E_NOTIMPL;
    }
    IPin* peer = nullptr;
    // A peer pointer that is still null after a success code counts as unconnected too, so the
    // query below always has an object.
    if (FAILED(m_pPin->ConnectedTo(&peer)) || peer == nullptr) {
        return VFW_E_NOT_CONNECTED;
    }
    const HRESULT hr = peer->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(seeking));
    // The pin was needed only for the query. The interface, if granted, holds a reference of its
    // own, so the peer stays alive for the forwarded call.
    peer->Release();
    // Query errors are folded into one code: E_NOINTERFACE from the peer becomes E_NOTIMPL for the
    // caller.
    if (FAILED(hr) || *seeking == nullptr) {
        *seeking = nullptr;
        return E_NOTIMPL;
    }
    return S_OK;
}

// IMediaSeeking: each call is the peer's answer, unchanged.

STDMETHODIMP CSeekingPassThru::GetCapabilities(DWORD* pCapabilities) {
    IMediaSeeking* seeking = nullptr;
    // The lookup runs before the argument is looked at, so an unconnected pin gives
    // VFW_E_NOT_CONNECTED even when the argument is null.
    HRESULT hr = peer_seeking(&seeking);
    if (FAILED(hr)) {
        return hr;
    }
    hr = seeking->GetCapabilities(pCapabilities);
    seeking->Release();
    return hr;
}

STDMETHODIMP CSeekingPassThru::CheckCapabilities(DWORD* pCapabilities) {
    IMediaSeeking* seeking = nullptr;
    HRESULT hr = peer_seeking(&seeking);
    if (FAILED(hr)) {
        return hr;
    }
    hr = seeking->CheckCapabilities(pCapabilities);
    seeking->Release();
    return hr;
}

STDMETHODIMP CSeekingPassThru::IsFormatSupported(const GUID* pFormat) {
    IMediaSeeking* seeking = nullptr;
    HRESULT hr = peer_seeking(&seeking);
    if (FAILED(hr)) {
        return hr;
    }
    hr = seeking->IsFormatSupported(pFormat);
    seeking->Release();
    return hr;
}

STDMETHODIMP CSeekingPassThru::QueryPreferredFormat(GUID* pFormat) {
    IMediaSeeking* seeking = nullptr;
    HRESULT hr = peer_seeking(&seeking);
    if (FAILED(hr)) {
        return hr;
    }
    hr = seeking->QueryPreferredFormat(pFormat);
    seeking->Release();
    return hr;
}

STDMETHODIMP CSeekingPassThru::GetTimeFormat(GUID* pFormat) {
    IMediaSeeking* seeking = nullptr;
    HRESULT hr = peer_seeking(&seeking);
    if (FAILED(hr)) {
        return hr;
    }
    hr = seeking->GetTimeFormat(pFormat);
    seeking->Release();
    return hr;
}

STDMETHODIMP CSeekingPassThru::IsUsingTimeFormat(const GUID* pFormat) {
    IMediaSeeking* seeking = nullptr;
    HRESULT hr = peer_seeking(&seeking);
    if (FAILED(hr)) {
        return hr;
    }
    hr = seeking->IsUsingTimeFormat(pFormat);
    seeking->Release();
    return hr;
}

// The format is handed to the peer and not recorded here. After a reconnection, the new peer's own
// format applies until this is called again.
STDMETHODIMP CSeekingPassThru::SetTimeFormat(const GUID* pFormat) {
    IMediaSeeking* seeking = nullptr;
    HRESULT hr = peer_seeking(&seeking);
    if (FAILED(hr)) {
        return hr;
    }
    hr = seeking->SetTimeFormat(pFormat);
    seeking->Release();
    return hr;
}

STDMETHODIMP CSeekingPassThru::GetDuration(LONGLONG* pDuration) {
    IMediaSeeking* seeking = nullptr;
    HRESULT hr = peer_seeking(&seeking);
    if (FAILED(hr)) {
        return hr;
    }
    hr = seeking->GetDuration(pDuration);
    seeking->Release();
    return hr;
}

STDMETHODIMP CSeekingPassThru::GetStopPosition(LONGLONG* pStop) {
    IMediaSeeking* seeking = nullptr;
    HRESULT hr = peer_seeking(&seeking);
    if (FAILED(hr)) {
        return hr;
    }
    hr = seeking->GetStopPosition(pStop);
    seeking->Release();
    return hr;
}

STDMETHODIMP CSeekingPassThru::GetCurrentPosition(LONGLONG* pCurrent) {
    IMediaSeeking* seeking = nullptr;
    HRESULT hr = peer_seeking(&seeking);
    if (FAILED(hr)) {
        return hr;
    }
    hr = seeking->GetCurrentPosition(pCurrent);
    seeking->Release();
    return hr;
}

// IMediaSeeking reads a null format pointer as the current format; through this call that is the
// peer's current format.
STDMETHODIMP CSeekingPassThru::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                                 const GUID* pSourceFormat) {
    IMediaSeeking* seeking = nullptr;
    HRESULT hr = peer_seeking(&seeking);
    if (FAILED(hr)) {
        return hr;
    }
    hr = seeking->ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat);
    seeking->Release();
    return hr;
}

// The position pointers are the caller's own, not copies, because the flags can ask the peer to
// write the resulting times back through them.
STDMETHODIMP CSeekingPassThru::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                            DWORD dwStopFlags) {
    IMediaSeeking* seeking = nullptr;
    HRESULT hr = peer_seeking(&seeking);
    if (FAILED(hr)) {
        return hr;
    }
    hr = seeking->SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags);
    seeking->Release();
    return hr;
}

STDMETHODIMP CSeekingPassThru::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
    IMediaSeeking* seeking = nullptr;
    HRESULT hr = peer_seeking(&seeking);
    if (FAILED(hr)) {
        return hr;
    }
    hr = seeking->GetPositions(pCurrent, pStop);
    seeking->Release();
    return hr;
}

STDMETHODIMP CSeekingPassThru::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
    IMediaSeeking* seeking = nullptr;
    HRESULT hr = peer_seeking(&seeking);
    if (FAILED(hr)) {
        return hr;
    }
    hr = seeking->GetAvailable(pEarliest, pLatest);
    seeking->Release();
    return hr;
}

STDMETHODIMP CSeekingPassThru::SetRate(double dRate) {
    IMediaSeeking* seeking = nullptr;
    HRESULT hr = peer_seeking(&seeking);
    if (FAILED(hr)) {
        return hr;
    }
    hr = seeking->SetRate(dRate);
    seeking->Release();
    return hr;
}

STDMETHODIMP CSeekingPassThru::GetRate(double* pdRate) {
    IMediaSeeking* seeking = nullptr;
    HRESULT hr = peer_seeking(&seeking);
    if (FAILED(hr)) {
        return hr;
    }
    hr = seeking->GetRate(pdRate);
    seeking->Release();
    return hr;
}

STDMETHODIMP CSeekingPassThru::GetPreroll(LONGLONG* pllPreroll) {
    IMediaSeeking* seeking = nullptr;
    HRESULT hr = peer_seeking(&seeking);
    if (FAILED(hr)) {
        return hr;
    }
    hr = seeking->GetPreroll(pllPreroll);
    seeking->Release();
    return hr;
}
