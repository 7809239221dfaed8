/*
 * Negotiates a connection with another pin and keeps the agreed peer and media type. Connect leads
 * through AgreeMediaType and, unless a complete type was given, TryMediaTypes to
 * AttemptConnection, which calls the peer's ReceiveConnection. Both sides check direction and
 * type, attach the peer, store the type and then call CompleteConnect, undoing this with
 * DetachPeer and BreakConnect on failure. Connection changes run under the filter lock m_pLock;
 * m_csConnection nests inside it and guards m_Connected and m_mt, so they can be queried without
 * waiting for the filter. A pin shares its filter's reference count.
 */
#include "baseclasses/base_pin.h"

#include "baseclasses/base_filter.h"
#include "baseclasses/com_guard.h"
#include "baseclasses/enumerator_base.h"

#include <new>

namespace {

// IEnumMediaTypes over the pin's GetMediaType. It holds a reference on the pin (so on the
// filter) and notices a change of the proposals through the pin's type version.
class MediaTypeEnumerator final : public EnumeratorBase<IEnumMediaTypes> {
public:
    // Recording the version here makes a new enumerator current by definition, so Clone has to
    // reject a stale source before it gets this far.
    MediaTypeEnumerator(CBasePin* pin, int position)
        : EnumeratorBase<IEnumMediaTypes>(IID_IEnumMediaTypes),
          m_pin(pin), m_position(position), m_version(pin->GetMediaTypeVersion()) {
        m_pin->AddRef();
    }

    // IEnumMediaTypes
    STDMETHODIMP Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) override {
        // GetMediaType is the derived pin's code.
        return com_guard([&] { return next(cMediaTypes, ppMediaTypes, pcFetched); });
    }
    STDMETHODIMP Skip(ULONG cMediaTypes) override {
        return com_guard([&] { return skip(cMediaTypes); });
    }
    // Accepts the current set of proposals and starts over, which ends an out-of-sync condition.
    STDMETHODIMP Reset() override {
        m_version = m_pin->GetMediaTypeVersion();
        m_position = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumMediaTypes** ppEnum) override {
        if (ppEnum == nullptr) {
            return E_POINTER;
        }
        *ppEnum = nullptr;
        if (out_of_sync()) {
            return VFW_E_ENUM_OUT_OF_SYNC;
        }
        MediaTypeEnumerator* copy = new (std::nothrow) MediaTypeEnumerator(m_pin, m_position);
        if (copy == nullptr) {
            return E_OUTOFMEMORY;
        }
        *ppEnum = copy;
        return S_OK;
    }

private:
    ~MediaTypeEnumerator() override { m_pin->Release(); }
    bool out_of_sync() const { return m_version != m_pin->GetMediaTypeVersion(); }

    HRESULT next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) {
        if (ppMediaTypes == nullptr || (cMediaTypes > 1 && pcFetched == nullptr)) {
            return E_POINTER;
        }
        if (pcFetched != nullptr) {
            *pcFetched = 0;
        }
        if (out_of_sync()) {
            return VFW_E_ENUM_OUT_OF_SYNC;
        }
        ULONG fetched = 0;
        HRESULT result = S_OK;
        while (fetched < cMediaTypes) {
            CMediaType type;
            // Any answer but S_OK ends the list, failures included. A pin that keeps the base
            // GetMediaType, which returns E_UNEXPECTED, therefore enumerates as empty.
            if (m_pin->GetMediaType(m_position, &type) != S_OK) {
                break;
            }
            // The caller gets a separately allocated copy and must free it; the local type is
            // destroyed at the end of each pass.
            AM_MEDIA_TYPE* copy = CreateMediaType(&type);
            if (copy == nullptr) {
                result = E_OUTOFMEMORY;
                break;
            }
            // The position moves only once a type has been stored, so after a failed allocation
            // the next call tries the same type again.
            ppMediaTypes[fetched++] = copy;
            ++m_position;
        }
        if (pcFetched != nullptr) {
            *pcFetched = fetched;
        }
        // Types already stored belong to the caller, so a partial batch is reported by its count
        // and not as a failure. If three are asked for and the third copy fails, the result is
        // S_FALSE with a count of 2.
        if (FAILED(result) && fetched == 0) {
            return result;
        }
        return fetched == cMediaTypes ? S_OK : S_FALSE;
    }
    HRESULT skip(ULONG cMediaTypes) {
        if (out_of_sync()) {
            return VFW_E_ENUM_OUT_OF_SYNC;
        }
        // Skipping past the end is S_FALSE and leaves the enumerator at the end.
        for (ULONG i = 0; i < cMediaTypes; ++i) {
            CMediaType type;
            // The pin does not tell how many types it has, so skipping has to ask for each one in
            // turn.
            if (m_pin->GetMediaType(m_position, &type) != S_OK) {
                return S_FALSE;
            }
            ++m_position;
        }
        return S_OK;
    }

    CBasePin* const m_pin;  // one reference held
    int m_position;         // the next GetMediaType position
    LONG m_version;
};

// A refusal must be a failure code: a check that answers S_FALSE becomes the named refusal.
HRESULT refusal_of(HRESULT check_result) {
    // S_FALSE passes SUCCEEDED, so returning it unchanged would tell the peer that the connection
    // was made. A code such as E_OUTOFMEMORY goes through as it is.
    return FAILED(check_result) ? check_result : VFW_E_TYPE_NOT_ACCEPTED;
}

}  // namespace

CBasePin::CBasePin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                   LPCWSTR pName, PIN_DIRECTION dir)
    : CUnknown(pObjectName, nullptr),
      m_pName(nullptr),
      m_Connected(nullptr),
      m_dir(dir),
      m_pLock(pLock),
      m_bRunTimeError(false),
      m_bCanReconnectWhenActive(false),
      m_bTryMyTypesFirst(false),
      m_pFilter(pFilter),
      m_pQSink(nullptr),
      m_TypeVersion(1),
      m_tStart(0),
      m_tStop(MAXLONGLONG),
      m_dRate(1.0) {
    // The name is copied, so the caller's string need not outlive the call. phr is written only on
    // failure, which keeps an error stored by an earlier constructor.
    if (pName != nullptr) {
        const size_t length = static_cast<size_t>(lstrlenW(pName)) + 1;
        m_pName = new (std::nothrow) WCHAR[length];
        if (m_pName != nullptr) {
            CopyMemory(m_pName, pName, length * sizeof(WCHAR));
        } else if (phr != nullptr) {
            *phr = E_OUTOFMEMORY;
        }
    }
}

CBasePin::~CBasePin() {
    // The filter is going away, so nothing can still be streaming through this pin; a peer
    // that was never disconnected still gets its reference back.
    if (m_Connected != nullptr) {
        m_Connected->Release();
        m_Connected = nullptr;
    }
    delete[] m_pName;
}

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (IsEqualIID(riid, IID_IPin)) {
        return GetInterface(static_cast<IPin*>(this), ppv);
    }
    if (IsEqualIID(riid, IID_IQualityControl)) {
        return GetInterface(static_cast<IQualityControl*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// A reference on the pin is a reference on its filter, so holding a pin keeps the whole filter
// alive. The pin has no count of its own and is not destroyed by a release.
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingAddRef() {
    return m_pFilter->AddRef();
}

STDMETHODIMP_(ULONG) CBasePin::NonDelegatingRelease() {
    return m_pFilter->Release();
}

// IPin

HRESULT CBasePin::early_connection_refusal() const {
    // Works from unlocked reads, so passing is provisional: the callers repeat the test with
    // connection_refusal once they hold the lock. A pin that allows reconnection while active
    // always passes here.
    if (!IsStopped() && !m_bCanReconnectWhenActive) {
        return IsConnected() ? VFW_E_ALREADY_CONNECTED : VFW_E_NOT_STOPPED;
    }
    return S_OK;
}

HRESULT CBasePin::connection_refusal() const {
    // Tested first, so a connected pin gives this reason in any filter state. It also ensures that
    // AttachPeer never overwrites a peer. Call with the filter lock held.
    if (m_Connected != nullptr) {
        return VFW_E_ALREADY_CONNECTED;
    }
    if (!IsStopped() && !m_bCanReconnectWhenActive) {
        return VFW_E_NOT_STOPPED;
    }
    return S_OK;
}

STDMETHODIMP CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
    return com_guard([&]() -> HRESULT {
        if (pReceivePin == nullptr) {
            return E_POINTER;
        }
        // Before the filter lock, as in ReceiveConnection.
        if (const HRESULT refusal = early_connection_refusal(); refusal != S_OK) return refusal;
        CAutoLock lock(m_pLock);
        if (const HRESULT refusal = connection_refusal(); refusal != S_OK) return refusal;
        // Without a type, anything both pins agree on will do.
        if (pmt == nullptr) {
            return AgreeMediaType(pReceivePin, nullptr);
        }
        HRESULT hr = S_OK;
        // A type that cannot be copied is reported at once, before the peer is involved.
        const CMediaType wanted(*pmt, &hr);
        if (FAILED(hr)) {
            return hr;
        }
        return AgreeMediaType(pReceivePin, &wanted);
    });
}

STDMETHODIMP CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
    return com_guard([&]() -> HRESULT {
        if (pConnector == nullptr || pmt == nullptr) {
            return E_POINTER;
        }
        // Refused before the filter lock: a peer asking from inside a delivery must not wait
        // for a Stop that waits for that delivery.
        if (const HRESULT refusal = early_connection_refusal(); refusal != S_OK) return refusal;
        CAutoLock lock(m_pLock);
        if (const HRESULT refusal = connection_refusal(); refusal != S_OK) return refusal;
        HRESULT hr = CheckConnect(pConnector);
        // BreakConnect follows every failure from here on, even with no peer attached yet, so a
        // derived pin that acquired something in CheckConnect can give it back.
        if (FAILED(hr)) {
            BreakConnect();
            return hr;
        }
        const CMediaType offered(*pmt, &hr);
        if (FAILED(hr)) {
            BreakConnect();
            return hr;
        }
        hr = CheckMediaType(&offered);
        // Compared with S_OK and not tested with FAILED, because S_FALSE is a refusal as well.
        if (hr != S_OK) {
            BreakConnect();
            return refusal_of(hr);
        }
        // Attached before the type is set, so overrides of SetMediaType and CompleteConnect
        // already find the peer in m_Connected.
        AttachPeer(pConnector);
        hr = SetMediaType(&offered);
        if (SUCCEEDED(hr)) {
            hr = CompleteConnect(pConnector);
            if (SUCCEEDED(hr)) {
                return S_OK;
            }
        }
        // The tried type stays in m_mt, but with no peer ConnectionMediaType no longer reports it.
        DetachPeer();
        BreakConnect();
        return hr;
    });
}

STDMETHODIMP CBasePin::Disconnect() {
    return com_guard([&]() -> HRESULT {
        if (!IsStopped()) {
            return VFW_E_NOT_STOPPED;  // before the filter lock, as in ReceiveConnection
        }
        CAutoLock lock(m_pLock);
        // Asked again because the filter may have been started while this thread waited for the
        // lock.
        if (!IsStopped()) {
            return VFW_E_NOT_STOPPED;
        }
        return DisconnectInternal();
    });
}

STDMETHODIMP CBasePin::ConnectedTo(IPin** pPin) {
    if (pPin == nullptr) {
        return E_POINTER;
    }
    // Held across the AddRef, so DetachPeer on another thread cannot drop the peer between the
    // read and the new reference.
    CAutoLock lock(&m_csConnection);
    IPin* peer = m_Connected;
    *pPin = peer;
    if (peer == nullptr) {
        return VFW_E_NOT_CONNECTED;
    }
    peer->AddRef();
    return S_OK;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
    if (pmt == nullptr) {
        return E_POINTER;
    }
    CAutoLock lock(&m_csConnection);
    if (m_Connected == nullptr) {
        // Nothing the caller must free.
        ZeroMemory(pmt, sizeof(*pmt));
        return VFW_E_NOT_CONNECTED;
    }
    const HRESULT hr = CopyMediaType(pmt, &m_mt);
    if (FAILED(hr)) {
        // Frees whatever a failed copy left behind, so the caller has something to free only on
        // success.
        FreeMediaType(*pmt);
    }
    return hr;
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* pInfo) {
    if (pInfo == nullptr) {
        return E_POINTER;
    }
    pInfo->pFilter = m_pFilter;
    // The caller must release the filter returned in pFilter.
    if (m_pFilter != nullptr) {
        m_pFilter->AddRef();
    }
    pInfo->dir = m_dir;
    pInfo->achName[0] = L'\0';
    if (m_pName != nullptr) {
        lstrcpynW(pInfo->achName, m_pName, MAX_PIN_NAME);
    }
    return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* pPinDir) {
    if (pPinDir == nullptr) {
        return E_POINTER;
    }
    *pPinDir = m_dir;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryId(LPWSTR* Id) {
    if (Id == nullptr) {
        return E_POINTER;
    }
    // A pin without a name answers with an empty string, so a successful call always yields memory
    // to free.
    const WCHAR* name = m_pName != nullptr ? m_pName : L"";
    // Size in bytes with the terminator: a name of two characters takes 3 WCHARs, 6 bytes. The
    // caller frees it with CoTaskMemFree, as FindPin does.
    const size_t bytes = (static_cast<size_t>(lstrlenW(name)) + 1) * sizeof(WCHAR);
    *Id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (*Id == nullptr) {
        return E_OUTOFMEMORY;
    }
    CopyMemory(*Id, name, bytes);
    return S_OK;
}

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
    return com_guard([&]() -> HRESULT {
        if (pmt == nullptr) {
            return E_POINTER;
        }
        HRESULT hr = S_OK;
        const CMediaType proposed(*pmt, &hr);
        if (FAILED(hr)) {
            return hr;
        }
        // QueryAccept answers yes or no; why a type is refused stays inside the pin.
        hr = CheckMediaType(&proposed);
        // Every refusal becomes S_FALSE, whatever code CheckMediaType gave. Only a null pointer or
        // a failed copy of the type is returned as an error.
        return hr == S_OK ? S_OK : S_FALSE;
    });
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
    if (ppEnum == nullptr) {
        return E_POINTER;
    }
    *ppEnum = new (std::nothrow) MediaTypeEnumerator(this, 0);
    return *ppEnum != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin**, ULONG*) {
    // Under the IPin contract this answer means that each input pin is connected internally to
    // each output pin.
    return E_NOTIMPL;
}

STDMETHODIMP CBasePin::EndOfStream() {
    return S_OK;
}

// The segment is only remembered; passing it downstream is not done here.
STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    m_tStart = tStart;
    m_tStop = tStop;
    m_dRate = dRate;
    return S_OK;
}

// IQualityControl

STDMETHODIMP CBasePin::Notify(IBaseFilter* pSelf, Quality q) {
    IQualityControl* sink = m_pQSink;
    if (sink == nullptr) {
        return E_NOTIMPL;
    }
    return sink->Notify(pSelf, q);
}

STDMETHODIMP CBasePin::SetSink(IQualityControl* piqc) {
    // No reference is taken, so whoever sets a sink must keep it alive until it is replaced or
    // cleared with null.
    m_pQSink = piqc;
    return S_OK;
}

// CBasePin

HRESULT CBasePin::CheckConnect(IPin* pPin) {
    if (pPin == nullptr) {
        return E_POINTER;
    }
    PIN_DIRECTION peer_direction = PINDIR_INPUT;
    const HRESULT hr = pPin->QueryDirection(&peer_direction);
    if (FAILED(hr)) {
        return hr;
    }
    // One side must be an input and the other an output; this also refuses a pin connected to
    // itself.
    return peer_direction == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::SetMediaType(const CMediaType* pmt) {
    if (pmt == nullptr) {
        return E_POINTER;
    }
    // Storing the pin's own type again would copy an object onto itself, so it ends here.
    if (pmt == &m_mt) {
        return S_OK;
    }
    // Keeps ConnectionMediaType from copying a type that is half replaced.
    CAutoLock lock(&m_csConnection);
    return m_mt.Set(*pmt);
}

HRESULT CBasePin::CompleteConnect(IPin*) {
    return S_OK;
}

HRESULT CBasePin::BreakConnect() {
    return S_OK;
}

HRESULT CBasePin::GetMediaType(int, CMediaType*) {
    return E_UNEXPECTED;
}

HRESULT CBasePin::Inactive() {
    // A streaming error lasts until the pin is deactivated; the next start begins without it.
    m_bRunTimeError = false;
    return S_OK;
}

BOOL CBasePin::IsStopped() const {
    return m_pFilter->IsStopped();
}

HRESULT CBasePin::AttemptConnection(IPin* pReceivePin, const CMediaType* pmt) {
    HRESULT hr = CheckConnect(pReceivePin);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    hr = CheckMediaType(pmt);
    // The type has to suit this pin before the peer is asked at all.
    if (hr != S_OK) {
        BreakConnect();
        return refusal_of(hr);
    }
    // The peer may call back on this pin while it accepts, and then sees it connected
    // with the type being tried.
    AttachPeer(pReceivePin);
    hr = SetMediaType(pmt);
    if (SUCCEEDED(hr)) {
        hr = pReceivePin->ReceiveConnection(this, pmt);
        if (SUCCEEDED(hr)) {
            // Runs only after the peer has accepted, so an override can rely on both ends holding
            // the type.
            hr = CompleteConnect(pReceivePin);
            if (SUCCEEDED(hr)) {
                return hr;
            }
            // The peer has already completed its side and would otherwise stay connected to a pin
            // that gave up. Its answer is ignored; the original failure is returned.
            pReceivePin->Disconnect();
        }
    }
    DetachPeer();
    BreakConnect();
    return hr;
}

HRESULT CBasePin::AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt) {
    // A complete type gets exactly one attempt. A partial one, or none, needs candidates from the
    // enumerators, with the partial type as a filter.
    if (pmt != nullptr && !pmt->IsPartiallySpecified()) {
        return AttemptConnection(pReceivePin, pmt);
    }
    HRESULT result = VFW_E_NO_ACCEPTABLE_TYPES;
    for (int round = 0; round < 2; ++round) {
        // With m_bTryMyTypesFirst false, round 0 gives true == false, so the peer's types come
        // first, and round 1 gives false == false, so this pin's follow. With it true the order is
        // reversed.
        const bool mine = (round == 0) == m_bTryMyTypesFirst;
        IEnumMediaTypes* types = nullptr;
        HRESULT hr = mine ? EnumMediaTypes(&types) : pReceivePin->EnumMediaTypes(&types);
        if (FAILED(hr) || types == nullptr) {
            // A side that offers no enumerator is passed over, and the other side still gets its
            // round.
            continue;
        }
        hr = TryMediaTypes(pReceivePin, pmt, types);
        types->Release();
        if (SUCCEEDED(hr)) {
            return S_OK;
        }
        // Keep the most telling reason: a refusal beats "nothing to try".
        if (hr != VFW_E_NO_ACCEPTABLE_TYPES) {
            result = hr;
        }
    }
    // If both rounds were refused, this is the reason from the second.
    return result;
}

HRESULT CBasePin::TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum) {
    // The enumerator may have been used before, so the walk starts from its first type.
    HRESULT hr = pEnum->Reset();
    if (FAILED(hr)) {
        return hr;
    }
    HRESULT result = VFW_E_NO_ACCEPTABLE_TYPES;
    for (;;) {
        AM_MEDIA_TYPE* candidate = nullptr;
        ULONG fetched = 0;
        if (pEnum->Next(1, &candidate, &fetched) != S_OK || fetched != 1 || candidate == nullptr) {
            DeleteMediaType(candidate);
            // The end of the list: returns the last refusal, or VFW_E_NO_ACCEPTABLE_TYPES if no
            // candidate was attempted.
            return result;
        }
        hr = S_OK;  // the copy reports only its failure: a refusal of the last candidate must not stay
        const CMediaType type(*candidate, &hr);
        // Freed as soon as it has been copied, so none of the exits below has to do it.
        DeleteMediaType(candidate);
        if (FAILED(hr)) {
            // A failed copy says nothing about the type itself, so it ends the search instead of
            // moving on to the next candidate.
            return hr;
        }
        if (pmt != nullptr && !type.MatchesPartial(pmt)) {
            continue;
        }
        // A failed attempt detaches the peer and calls BreakConnect itself, so the next candidate
        // starts from an unconnected pin.
        hr = AttemptConnection(pReceivePin, &type);
        if (SUCCEEDED(hr)) {
            return hr;
        }
        result = hr;
    }
}

HRESULT CBasePin::DisconnectInternal() {
    if (m_Connected == nullptr) {
        return S_FALSE;
    }
    // Called while the peer is still attached, unlike in the failure paths of connecting: an
    // override can still use m_Connected, and if it fails the connection stays as it was.
    const HRESULT hr = BreakConnect();
    if (FAILED(hr)) {
        return hr;
    }
    DetachPeer();
    return S_OK;
}

void CBasePin::AttachPeer(IPin* peer) {
    // Referenced before it is published, so ConnectedTo never hands out a peer this pin does not
    // hold. A previous peer is not released here; there must be none.
    peer->AddRef();
    CAutoLock lock(&m_csConnection);
    m_Connected = peer;
}

void CBasePin::DetachPeer() {
    // The pointer is cleared under the lock but released outside it, because the peer's Release
    // may destroy its filter and run code that takes other locks. Without a peer this does
    // nothing.
    IPin* peer = ExchangeUnderLock(&m_csConnection, m_Connected, static_cast<IPin*>(nullptr));
    if (peer != nullptr) {
        peer->Release();
    }
}
