// The filter object every filter of ours derives from: IBaseFilter with its state machine,
// reference clock, graph membership and name, pin enumeration over GetPin, and ReconnectPin.
#pragma once

#include "baseclasses/crit_sec.h"
#include "baseclasses/unknown.h"

#include <dshow.h>

class CBasePin;
struct AMOVIESETUP_FILTER;

class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
public:
    // pLock is the filter lock: it guards state changes and connections, and the pins take
    // it too. It must outlive the filter; derived classes usually pass a member of theirs.
    CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid);
    CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* phr);
    ~CBaseFilter() override;

    DECLARE_IUNKNOWN

    // INonDelegatingUnknown
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPersist
    STDMETHODIMP GetClassID(CLSID* pClsID) override;

    // IMediaFilter
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;
    STDMETHODIMP GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override;
    STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock** pClock) override;

    // IBaseFilter
    STDMETHODIMP EnumPins(IEnumPins** ppEnum) override;
    STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* pInfo) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR* pVendorInfo) override;

    // IAMovieSetup: registers or removes the filter mapper entry of GetSetupData; S_FALSE
    // when the filter has none. The COM server keys are the module's (DllRegisterServer).
    STDMETHODIMP Register() override;
    STDMETHODIMP Unregister() override;

    // CBaseFilter
    // The pins, numbered from 0; a filter may create them on the first call.
    virtual int GetPinCount() = 0;
    virtual CBasePin* GetPin(int n) = 0;

    // The filter mapper entry IAMovieSetup registers; none by default.
    virtual const AMOVIESETUP_FILTER* GetSetupData() { return nullptr; }

    // Enumerators compare this to notice pins appearing or going away.
    virtual LONG GetPinVersion() { return m_PinVersion; }
    void IncrementPinVersion() { InterlockedIncrement(&m_PinVersion); }

    // Posts an event to the graph manager; EC_COMPLETE gets this filter as its second
    // parameter, as the graph expects of a renderer. E_NOTIMPL outside a graph.
    HRESULT NotifyEvent(long EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2);

    // Asks the graph to reconnect pPin (one of ours or its peer) with pmt: through
    // IFilterGraph2::ReconnectEx, else IFilterGraph::Reconnect (which cannot carry a type).
    // E_NOINTERFACE when the filter is in no graph.
    HRESULT ReconnectPin(IPin* pPin, const AM_MEDIA_TYPE* pmt);

    BOOL IsActive() const;
    BOOL IsStopped() const { return m_State == State_Stopped; }
    FILTER_STATE State() const { return m_State; }
    // The graph, held without a reference (the graph holds the filter).
    IFilterGraph* GetFilterGraph() const { return m_pGraph; }
    // Current stream time (reference clock time minus the start time); VFW_E_NO_CLOCK
    // without a clock.
    HRESULT StreamTime(REFERENCE_TIME& rtStream);

protected:
    FILTER_STATE m_State;          // changed under *m_pLock, read without a lock
    IReferenceClock* m_pClock;     // one reference held, or null; under m_csDetails
    REFERENCE_TIME m_tStart;       // stream time offset given to Run, 100 ns units; under m_csDetails
    CLSID m_clsid;
    CCritSec* const m_pLock;       // the filter lock, owned by the derived class
    WCHAR* m_pName;                // name given by JoinFilterGraph, owned, or null
    IFilterGraph* m_pGraph;        // no reference held
    IMediaEventSink* m_pSink;      // the graph's event sink, no reference held
    // A leaf lock over the name, graph, sink and clock: other filters read them from their
    // own threads (inside a delivery too), so those reads never wait for the filter lock.
    CCritSec m_csDetails;
    volatile LONG m_PinVersion;
};
