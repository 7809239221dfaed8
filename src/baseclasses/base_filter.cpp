/*
 * Moves a filter's pins between stopped, paused and running, and answers the graph's questions
 * about them, reaching the pins through GetPinCount and GetPin alone. State changes run under the
 * filter lock m_pLock, and Run goes through Pause when the filter is stopped, so a connected pin
 * sees Active before Run. The clock, start time, name, graph and event sink are swapped under the
 * separate m_csDetails, which is held for short copies and not across a call to the clock. Pin
 * enumerators keep the filter alive and stop answering once its pin version differs from the one
 * they recorded.
 */
#include "baseclasses/base_filter.h"

#include "baseclasses/base_pin.h"
#include "baseclasses/com_guard.h"
#include "baseclasses/enumerator_base.h"
#include "baseclasses/registration.h"

#include <new>

namespace {

// IEnumPins over the filter's GetPin. It holds a reference on the filter and notices a
// change of the pin set through the filter's pin version.
class PinEnumerator final : public EnumeratorBase<IEnumPins> {
public:
    // The version is read at construction, so a new enumerator starts in sync whatever position it
    // is given. Clone depends on this and checks its own version first.
    PinEnumerator(CBaseFilter* filter, int position)
        : EnumeratorBase<IEnumPins>(IID_IEnumPins),
          m_filter(filter), m_position(position), m_version(filter->GetPinVersion()) {
        m_filter->AddRef();
    }

    // IEnumPins
    STDMETHODIMP Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override {
        // The count pointer may be left out for a single pin, because S_OK or S_FALSE then already
        // tells whether one was delivered.
        if (ppPins == nullptr || (cPins > 1 && pcFetched == nullptr)) {
            return E_POINTER;
        }
        // Cleared before the version check, so a caller that gets VFW_E_ENUM_OUT_OF_SYNC also
        // reads a count of zero.
        if (pcFetched != nullptr) {
            *pcFetched = 0;
        }
        if (out_of_sync()) {
            return VFW_E_ENUM_OUT_OF_SYNC;
        }
        ULONG fetched = 0;
        // With two pins, position 1 and cPins 3, one pin is stored, the position becomes 2 and the
        // result is S_FALSE with a count of 1. A null pin ends the batch without moving the
        // position.
        while (fetched < cPins && m_position < m_filter->GetPinCount()) {
            CBasePin* pin = m_filter->GetPin(m_position);
            if (pin == nullptr) {
                break;
            }
            ++m_position;
            ppPins[fetched] = pin;
            // This reference belongs to the caller, who must release each pin received.
            pin->AddRef();
            ++fetched;
        }
        if (pcFetched != nullptr) {
            *pcFetched = fetched;
        }
        return fetched == cPins ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG cPins) override {
        if (out_of_sync()) {
            return VFW_E_ENUM_OUT_OF_SYNC;
        }
        const int remaining = m_filter->GetPinCount() - m_position;
        // The sign is tested before the cast, since a negative remainder would turn into a huge
        // unsigned count. With three pins and position 1, Skip(2) ends at 3 with S_OK, while
        // Skip(3) also ends at 3 but returns S_FALSE.
        if (remaining < 0 || cPins > static_cast<ULONG>(remaining)) {
            m_position = m_filter->GetPinCount();
            return S_FALSE;
        }
        m_position += static_cast<int>(cPins);
        return S_OK;
    }
    // The one way back into sync after a pin change: it adopts the current version and starts
    // again from the first pin.
    STDMETHODIMP Reset() override {
        m_version = m_filter->GetPinVersion();
        m_position = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumPins** ppEnum) override {
        if (ppEnum == nullptr) {
            return E_POINTER;
        }
        *ppEnum = nullptr;
        // A stale enumerator must not be cloned: the copy would record the new version and pass as
        // current while keeping a position from the old pin set.
        if (out_of_sync()) {
            return VFW_E_ENUM_OUT_OF_SYNC;
        }
        PinEnumerator* copy = new (std::nothrow) PinEnumerator(m_filter, m_position);
        if (copy == nullptr) {
            return E_OUTOFMEMORY;
        }
        *ppEnum = copy;
        return S_OK;
    }

private:
    ~PinEnumerator() override { m_filter->Release(); }
    bool out_of_sync() const { return m_version != m_filter->GetPinVersion(); }

    CBaseFilter* const m_filter;  // one reference held
    int m_position;               // index of the next pin to hand out
    LONG m_version;               // the filter's pin version this enumerator walks
};

}  // namespace

CBaseFilter::CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid)
    : CUnknown(pName, pUnk),
      m_State(State_Stopped),
      m_pClock(nullptr),
      m_tStart(0),
      m_clsid(clsid),
      m_pLock(pLock),
      m_pName(nullptr),
      m_pGraph(nullptr),
      m_pSink(nullptr),
      m_PinVersion(1) {}

// The HRESULT pointer is not used, as nothing here can fail; whatever the caller stored there
// stays unchanged.
CBaseFilter::CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT*)
    : CBaseFilter(pName, pUnk, pLock, clsid) {}

// The name and the clock are owned and given back here. The graph and sink pointers are borrowed,
// so they are left alone.
CBaseFilter::~CBaseFilter() {
    delete[] m_pName;
    if (m_pClock != nullptr) {
        m_pClock->Release();
    }
}

STDMETHODIMP CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (IsEqualIID(riid, IID_IBaseFilter)) {
        return GetInterface(static_cast<IBaseFilter*>(this), ppv);
    }
    if (IsEqualIID(riid, IID_IMediaFilter)) {
        return GetInterface(static_cast<IMediaFilter*>(this), ppv);
    }
    if (IsEqualIID(riid, IID_IPersist)) {
        return GetInterface(static_cast<IPersist*>(this), ppv);
    }
    if (IsEqualIID(riid, IID_IAMovieSetup)) {
        return GetInterface(static_cast<IAMovieSetup*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// IPersist

STDMETHODIMP CBaseFilter::GetClassID(CLSID* pClsID) {
    if (pClsID == nullptr) {
        return E_POINTER;
    }
    *pClsID = m_clsid;
    return S_OK;
}

// IMediaFilter

STDMETHODIMP CBaseFilter::Stop() {
    return com_guard([&]() -> HRESULT {
        CAutoLock lock(m_pLock);
        HRESULT result = S_OK;
        // Stopping a stopped filter touches no pin and succeeds.
        if (m_State != State_Stopped) {
            // Every connected pin is deactivated even when one of them fails.
            const int count = GetPinCount();
            for (int i = 0; i < count; ++i) {
                CBasePin* pin = GetPin(i);
                if (pin != nullptr && pin->IsConnected()) {
                    const HRESULT hr = pin->Inactive();
                    // The first failure is the one reported; later ones do not replace it.
                    if (FAILED(hr) && SUCCEEDED(result)) {
                        result = hr;
                    }
                }
            }
        }
        // Set even when a pin failed, so the filter counts as stopped whatever the result says.
        m_State = State_Stopped;
        return result;
    });
}

STDMETHODIMP CBaseFilter::Pause() {
    return com_guard([&]() -> HRESULT {
        CAutoLock lock(m_pLock);
        // Pins are activated only when leaving the stopped state. Pausing a running filter changes
        // m_State and nothing else here.
        if (m_State == State_Stopped) {
            const int count = GetPinCount();
            for (int i = 0; i < count; ++i) {
                CBasePin* pin = GetPin(i);
                if (pin != nullptr && pin->IsConnected()) {
                    const HRESULT hr = pin->Active();
                    if (FAILED(hr)) {
                        return hr;
                    }
                }
            }
        }
        m_State = State_Paused;
        return S_OK;
    });
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME tStart) {
    return com_guard([&]() -> HRESULT {
        CAutoLock lock(m_pLock);
        {
            // Stored before any pin is started, so a pin that asks for StreamTime from within
            // Active or Run already gets the new offset. It is also stored when the filter is
            // running, although the pins are not told again.
            CAutoLock details(&m_csDetails);
            m_tStart = tStart;
        }
        if (m_State == State_Stopped) {
            // Pause takes m_pLock a second time on this thread, so the filter lock has to be
            // re-entrant. The call is virtual: a derived filter's own Pause runs here too.
            const HRESULT hr = Pause();
            if (FAILED(hr)) {
                return hr;
            }
        }
        if (m_State != State_Running) {
            const int count = GetPinCount();
            for (int i = 0; i < count; ++i) {
                CBasePin* pin = GetPin(i);
                if (pin != nullptr && pin->IsConnected()) {
                    const HRESULT hr = pin->Run(tStart);
                    if (FAILED(hr)) {
                        return hr;
                    }
                }
            }
        }
        m_State = State_Running;
        return S_OK;
    });
}

// The timeout is unused because the transitions above finish before they return. A caller on
// another thread reads the old state, without waiting, while one is still in progress.
STDMETHODIMP CBaseFilter::GetState(DWORD, FILTER_STATE* State) {
    if (State == nullptr) {
        return E_POINTER;
    }
    *State = m_State;
    return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* pClock) {
    CAutoLock lock(m_pLock);
    // Referenced before the old clock is released: if the same clock is set again, releasing first
    // could destroy it.
    if (pClock != nullptr) {
        pClock->AddRef();
    }
    IReferenceClock* previous = ExchangeUnderLock(&m_csDetails, m_pClock, pClock);
    if (previous != nullptr) {
        previous->Release();
    }
    return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** pClock) {
    if (pClock == nullptr) {
        return E_POINTER;
    }
    // The lock covers both the read and the AddRef, so SetSyncSource on another thread cannot
    // release the clock in between.
    CAutoLock details(&m_csDetails);
    *pClock = m_pClock;
    if (m_pClock != nullptr) {
        m_pClock->AddRef();
    }
    return S_OK;
}

// IBaseFilter

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** ppEnum) {
    if (ppEnum == nullptr) {
        return E_POINTER;
    }
    *ppEnum = new (std::nothrow) PinEnumerator(this, 0);
    return *ppEnum != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
    if (Id == nullptr || ppPin == nullptr) {
        return E_POINTER;
    }
    *ppPin = nullptr;
    // No filter lock: another filter may look a pin up from inside a delivery.
    const int count = GetPinCount();
    for (int i = 0; i < count; ++i) {
        CBasePin* pin = GetPin(i);
        if (pin == nullptr) {
            continue;
        }
        LPWSTR pin_id = nullptr;
        // A pin that cannot give its id is passed over and the search goes on. When two pins share
        // an id, the lower-numbered one is returned.
        if (FAILED(pin->QueryId(&pin_id))) {
            continue;
        }
        const bool match = lstrcmpW(pin_id, Id) == 0;
        CoTaskMemFree(pin_id);
        if (match) {
            *ppPin = pin;
            pin->AddRef();
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
    if (pInfo == nullptr) {
        return E_POINTER;
    }
    // Name and graph are read under one lock, so they belong to the same JoinFilterGraph call.
    CAutoLock details(&m_csDetails);
    pInfo->achName[0] = L'\0';
    if (m_pName != nullptr) {
        // Longer names are cut to fit the fixed array, terminator included.
        lstrcpynW(pInfo->achName, m_pName, MAX_FILTER_NAME);
    }
    pInfo->pGraph = m_pGraph;
    if (m_pGraph != nullptr) {
        m_pGraph->AddRef();
    }
    return S_OK;
}

STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
    CAutoLock lock(m_pLock);
    WCHAR* name = nullptr;
    if (pName != nullptr) {
        // The terminator is counted in: a name of two characters needs three WCHARs.
        const size_t length = static_cast<size_t>(lstrlenW(pName)) + 1;
        name = new (std::nothrow) WCHAR[length];
        // The copy is made before any member changes, so running out of memory leaves the old
        // graph and name in place.
        if (name == nullptr) {
            return E_OUTOFMEMORY;
        }
        CopyMemory(name, pName, length * sizeof(WCHAR));
    }
    // The graph holds the filter, so the filter holds neither the graph nor its sink: a
    // reference here would keep both alive forever.
    IMediaEventSink* event_sink = nullptr;
    if (pGraph != nullptr) {
        IMediaEventSink* sink = nullptr;
        // A graph without an event sink is accepted; m_pSink is then null and NotifyEvent answers
        // E_NOTIMPL.
        if (SUCCEEDED(pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink))) &&
            sink != nullptr) {
            event_sink = sink;
            sink->Release();
        }
    }
    WCHAR* previous_name = nullptr;
    {
        // Graph, sink and name change together, and the old name is freed only after no reader can
        // reach it. Null arguments, as when leaving a graph, clear all three.
        CAutoLock details(&m_csDetails);
        m_pGraph = pGraph;
        m_pSink = event_sink;
        previous_name = m_pName;
        m_pName = name;
    }
    delete[] previous_name;
    return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR* pVendorInfo) {
    if (pVendorInfo == nullptr) {
        return E_POINTER;
    }
    *pVendorInfo = nullptr;
    return E_NOTIMPL;
}

// IAMovieSetup

namespace {

// Serves both directions: the existing entry is removed in either case, then written anew if
// bRegister is set. The calling thread must have COM initialised, because the mapper is created
// through CoCreateInstance.
HRESULT register_with_mapper(const AMOVIESETUP_FILTER* setup, BOOL bRegister) {
    if (setup == nullptr) {
        return S_FALSE;
    }
    IFilterMapper2* mapper = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                  reinterpret_cast<void**>(&mapper));
    if (FAILED(hr)) {
        return hr;
    }
    // Registered directly rather than through the module's registration code, so a filter
    // built into a program without a factory template table links as well.
    REGFILTER2 filter;
    // Version 1 of the structure describes the pins by the cPins and rgPins pair filled in below.
    filter.dwVersion = 1;
    filter.dwMerit = setup->dwMerit;
    filter.cPins = setup->nPins;
    filter.rgPins = setup->lpPin;
    hr = mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, *setup->clsID);
    // Removing an entry that does not exist counts as success, so Unregister can be repeated.
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
        hr = S_OK;  // nothing to remove
    }
    if (bRegister) {
        hr = mapper->RegisterFilter(*setup->clsID, setup->strName, nullptr, &CLSID_LegacyAmFilterCategory, nullptr,
                                    &filter);
    }
    mapper->Release();
    return hr;
}

}  // namespace

STDMETHODIMP CBaseFilter::Register() {
    return register_with_mapper(GetSetupData(), TRUE);
}

STDMETHODIMP CBaseFilter::Unregister() {
    return register_with_mapper(GetSetupData(), FALSE);
}

// CBaseFilter

HRESULT CBaseFilter::NotifyEvent(long EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
    IMediaEventSink* sink = m_pSink;
    if (sink == nullptr) {
        return E_NOTIMPL;
    }
    if (EventCode == EC_COMPLETE) {
        EventParam2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
    }
    return sink->Notify(EventCode, EventParam1, EventParam2);
}

HRESULT CBaseFilter::ReconnectPin(IPin* pPin, const AM_MEDIA_TYPE* pmt) {
    if (pPin == nullptr) {
        return E_POINTER;
    }
    IFilterGraph* graph = m_pGraph;
    if (graph == nullptr) {
        return E_NOINTERFACE;
    }
    IFilterGraph2* graph2 = nullptr;
    // Once the graph offers IFilterGraph2, its answer is final: a failed ReconnectEx does not fall
    // back to Reconnect, which would drop the requested type.
    if (SUCCEEDED(graph->QueryInterface(IID_IFilterGraph2, reinterpret_cast<void**>(&graph2))) &&
        graph2 != nullptr) {
        const HRESULT hr = graph2->ReconnectEx(pPin, pmt);
        graph2->Release();
        return hr;
    }
    return graph->Reconnect(pPin);
}

BOOL CBaseFilter::IsActive() const {
    return m_State != State_Stopped;
}

HRESULT CBaseFilter::StreamTime(REFERENCE_TIME& rtStream) {
    IReferenceClock* clock = nullptr;
    REFERENCE_TIME start = 0;
    {
        CAutoLock details(&m_csDetails);
        clock = m_pClock;
        if (clock != nullptr) {
            // An own reference keeps the clock alive through GetTime even if SetSyncSource
            // replaces it meanwhile. The start time is copied under the same lock.
            clock->AddRef();
        }
        start = m_tStart;
    }
    if (clock == nullptr) {
        return VFW_E_NO_CLOCK;
    }
    // The clock is another object's (a renderer's, usually): asked with no lock of ours held.
    REFERENCE_TIME now = 0;
    const HRESULT hr = clock->GetTime(&now);
    clock->Release();
    if (FAILED(hr)) {
        return hr;
    }
    // In 100 ns units: a clock at 50,000,000 and a start of 30,000,000 give 20,000,000, two
    // seconds. The result is negative before the start time is reached, and rtStream is left
    // untouched on failure.
    rtStream = now - start;
    return S_OK;
}
