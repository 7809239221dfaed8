// A filter with one input and one output pin that turns each input sample into output
// samples. Locks: connections and state changes run under the filter lock m_csFilter,
// Receive and end of stream under the receive lock m_csReceive, StartStreaming and
// StopStreaming under both, so a derived filter's streaming state is never touched by two
// threads at once. Nothing another filter can call back during a delivery takes either
// lock; README.md in this folder has the whole order and the locks held for each call out.
#pragma once

#include "baseclasses/base_filter.h"
#include "baseclasses/input_pin.h"
#include "baseclasses/output_pin.h"
#include "baseclasses/seeking_pass_thru.h"

class CTransformFilter;

class CTransformInputPin : public CBaseInputPin {
public:
    CTransformInputPin(LPCTSTR pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr, LPCWSTR pName);

    // IPin
    STDMETHODIMP QueryId(LPWSTR* Id) override;  // "In"
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    // IMemInputPin: the base checks under the receive lock, then the filter's Receive.
    STDMETHODIMP Receive(IMediaSample* pSample) override;

    // CBasePin: each step goes to the filter's handler for the input direction.
    HRESULT CheckConnect(IPin* pPin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    // CheckInputType, then CheckTransform against the output type while the output is
    // connected.
    HRESULT CheckMediaType(const CMediaType* mtIn) override;
    // Records the type, then the filter's SetMediaType(PINDIR_INPUT, ...).
    HRESULT SetMediaType(const CMediaType* mt) override;

protected:
    CTransformFilter* const m_pTransformFilter;
};

class CTransformOutputPin : public CBaseOutputPin {
public:
    CTransformOutputPin(LPCTSTR pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr, LPCWSTR pName);
    ~CTransformOutputPin() override;

    // INonDelegatingUnknown: IMediaSeeking passes upstream through the input pin.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPin
    STDMETHODIMP QueryId(LPWSTR* Id) override;  // "Out"

    // IQualityControl: the filter's AlterQuality first, then upstream.
    STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;

    // CBasePin
    HRESULT CheckConnect(IPin* pPin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    // E_INVALIDARG while the input is unconnected, else the filter's CheckTransform.
    HRESULT CheckMediaType(const CMediaType* mtOut) override;
    // Records the type, then the filter's SetMediaType(PINDIR_OUTPUT, ...).
    HRESULT SetMediaType(const CMediaType* pmt) override;
    // VFW_S_NO_MORE_ITEMS while the input is unconnected, else the filter's GetMediaType.
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;

    // CBaseOutputPin
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;

protected:
    CTransformFilter* const m_pTransformFilter;
    CSeekingPassThru* m_pPosition;  // owned, aggregated into this pin; null if not made
    CCritSec m_csPosition;          // leaf lock: makes m_pPosition once
};

class CTransformFilter : public CBaseFilter {
public:
    CTransformFilter(LPCTSTR pName, LPUNKNOWN pUnk, REFCLSID clsid);
    ~CTransformFilter() override;  // deletes both pins

    // IBaseFilter
    STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;  // "In", "Out"
    // Stopping decommits the allocators before it waits for a Receive in progress.
    STDMETHODIMP Stop() override;
    // Leaving the stopped state with both pins connected runs StartStreaming first; its
    // failure keeps the filter stopped.
    STDMETHODIMP Pause() override;

    // CBaseFilter
    int GetPinCount() override;
    // Creates both pins on the first call (input, then output). 0: input, 1: output.
    CBasePin* GetPin(int n) override;

    // CTransformFilter: what a derived filter overrides.
    // Transforms one sample into another of the output allocator; S_FALSE skips the sample.
    virtual HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut);
    // The streaming thread's entry point, under the receive lock. The default delivers a
    // sample of another stream unchanged, else InitializeOutputSample, Transform, Deliver.
    virtual HRESULT Receive(IMediaSample* pSample);
    virtual HRESULT StartStreaming();
    virtual HRESULT StopStreaming();
    // S_FALSE passes the message upstream.
    virtual HRESULT AlterQuality(Quality q);
    virtual HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt);
    virtual HRESULT CheckConnect(PIN_DIRECTION dir, IPin* pPin);
    virtual HRESULT BreakConnect(PIN_DIRECTION dir);
    virtual HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* pReceivePin);
    virtual HRESULT CheckInputType(const CMediaType* mtIn) = 0;
    virtual HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) = 0;
    virtual HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) = 0;
    virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) = 0;
    // Passed downstream unchanged through the output pin.
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();
    virtual HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

    // A buffer of the output allocator carrying the properties of the input sample now in
    // Receive: start and stop time (each as far as the input has it), sync point,
    // preroll, discontinuity (also after a skipped sample), type-specific flags and media
    // times. Its media type, data length and stream id are not copied.
    HRESULT InitializeOutputSample(IMediaSample* pSample, IMediaSample** ppOutSample);

protected:
    friend class CTransformInputPin;
    friend class CTransformOutputPin;

    bool m_bEOSDelivered;    // end of stream went downstream in this run
    bool m_bSampleSkipped;   // Transform skipped the previous sample
    bool m_bQualityChanged;
    bool m_bStreaming;       // StartStreaming ran and StopStreaming is owed

    CCritSec m_csFilter;     // the filter lock, also the pins' connection lock
    CCritSec m_csReceive;    // held while a sample or end of stream is processed

    // Pin n (0 the input, 1 the output) once GetPin has made them; null otherwise.
    CBasePin* created_pin(int n) const;

    CTransformInputPin* m_pInput;    // owned, created by GetPin
    CTransformOutputPin* m_pOutput;  // owned, created by GetPin
};
