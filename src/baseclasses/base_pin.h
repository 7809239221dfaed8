// A pin of one of our filters: IPin's connection protocol (type agreement, the
// check/set/complete/break steps a derived pin overrides), media type enumeration over
// GetMediaType, and the segment of the stream last announced by NewSegment.
#pragma once

#include "baseclasses/crit_sec.h"
#include "baseclasses/media_type.h"
#include "baseclasses/unknown.h"

#include <dshow.h>

class CBaseFilter;

class CBasePin : public CUnknown, public IPin, public IQualityControl {
public:
    // The pin shares the filter's reference count and holds a plain pointer to it. pLock is
    // the lock that guards connection (usually the filter lock); pName is copied.
    CBasePin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
             LPCWSTR pName, PIN_DIRECTION dir);
    ~CBasePin() override;

    DECLARE_IUNKNOWN

    // INonDelegatingUnknown: references count on the filter, so the pin lives exactly as
    // long as the filter does.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    // IPin
    STDMETHODIMP Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin** pPin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO* pInfo) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* pPinDir) override;
    STDMETHODIMP QueryId(LPWSTR* Id) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
    STDMETHODIMP QueryInternalConnections(IPin** apPin, ULONG* nPin) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override = 0;
    STDMETHODIMP EndFlush() override = 0;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    // IQualityControl: messages go to the sink set by SetSink; without one, E_NOTIMPL.
    STDMETHODIMP Notify(IBaseFilter* pSelf, Quality q) override;
    STDMETHODIMP SetSink(IQualityControl* piqc) override;

    // CBasePin: the steps of a connection, in the order they run.
    // Is pPin a peer this pin can talk to at all (direction, transport)?
    virtual HRESULT CheckConnect(IPin* pPin);
    // S_OK accepts the type; anything else refuses it.
    virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
    // Records the agreed type as the connection type.
    virtual HRESULT SetMediaType(const CMediaType* pmt);
    // Both ends agreed; an output pin decides its allocator here.
    virtual HRESULT CompleteConnect(IPin* pReceivePin);
    // Undoes CheckConnect and CompleteConnect; runs on a failed attempt and on Disconnect.
    virtual HRESULT BreakConnect();
    // The types this pin proposes, from position 0; VFW_S_NO_MORE_ITEMS past the end.
    virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType);
    // Enumerators compare this to notice that the proposed types changed.
    virtual LONG GetMediaTypeVersion() { return m_TypeVersion; }
    void IncrementTypeVersion() { InterlockedIncrement(&m_TypeVersion); }

    // Filter state changes, called by the filter for connected pins only.
    virtual HRESULT Active() { return S_OK; }
    virtual HRESULT Inactive();
    virtual HRESULT Run(REFERENCE_TIME) { return S_OK; }

    BOOL IsConnected() const { return m_Connected != nullptr; }
    // The peer, without a reference added; null while unconnected.
    IPin* GetConnected() const { return m_Connected; }
    BOOL IsStopped() const;
    // Why a connection cannot be made now: before the filter lock (the filter runs), and
    // under it (a peer exists, or the filter runs); S_OK when it can.
    HRESULT early_connection_refusal() const;
    HRESULT connection_refusal() const;
    const CMediaType& CurrentMediaType() const { return m_mt; }
    LPCWSTR Name() const { return m_pName; }
    PIN_DIRECTION Direction() const { return m_dir; }
    REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
    REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
    double CurrentRate() const { return m_dRate; }

protected:
    // Tries the connection with one type: CheckConnect, CheckMediaType, SetMediaType, the
    // peer's ReceiveConnection, CompleteConnect; anything that fails undoes the lot.
    virtual HRESULT AttemptConnection(IPin* pReceivePin, const CMediaType* pmt);
    // Tries the fully specified pmt alone, or else the types of both pins' enumerators
    // (the peer's first unless m_bTryMyTypesFirst), each matched against a partial pmt.
    virtual HRESULT AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt);
    virtual HRESULT TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum);
    // Drops the connection without the stopped check of Disconnect: S_FALSE when none.
    HRESULT DisconnectInternal();
    // Set and clear m_Connected (a reference taken or given back) under m_csConnection.
    void AttachPeer(IPin* peer);
    void DetachPeer();

    WCHAR* m_pName;             // owned copy of the pin name
    IPin* m_Connected;          // the peer, one reference held, or null
    PIN_DIRECTION m_dir;
    CCritSec* const m_pLock;    // the filter lock: connection and disconnection run under it
    // A leaf lock (nothing else is taken or called while it is held): m_Connected and m_mt
    // change under it as well as under the filter lock (or the streaming lock, for a type a
    // sample carries), so ConnectedTo and ConnectionMediaType read them under it alone.
    mutable CCritSec m_csConnection;
    bool m_bRunTimeError;       // a streaming error was met; cleared by Inactive and EndFlush
    bool m_bCanReconnectWhenActive;
    bool m_bTryMyTypesFirst;
    CBaseFilter* const m_pFilter;
    IQualityControl* m_pQSink;  // no reference held
    volatile LONG m_TypeVersion;
    CMediaType m_mt;            // the connection type, valid while connected
    REFERENCE_TIME m_tStart;    // of the current segment, 100 ns units
    REFERENCE_TIME m_tStop;
    double m_dRate;
};
