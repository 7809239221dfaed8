// Our own allocator of media samples in main memory, used when the downstream pin offers
// none, and the sample it hands out.
#pragma once

#include "baseclasses/crit_sec.h"
#include "baseclasses/unknown.h"

#include <dshow.h>

#include <vector>

class CMemAllocator;

// One buffer of a CMemAllocator. When the last reference goes, the sample goes back to its
// allocator's free list; it is never deleted by its users.
class CMediaSample : public IMediaSample2 {
public:
    CMediaSample(CMemAllocator* pAllocator, BYTE* pBuffer, LONG length);
    CMediaSample(const CMediaSample&) = delete;
    CMediaSample& operator=(const CMediaSample&) = delete;
    virtual ~CMediaSample();

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IMediaSample
    STDMETHODIMP GetPointer(BYTE** ppBuffer) override;
    STDMETHODIMP_(LONG) GetSize() override;
    STDMETHODIMP GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
    STDMETHODIMP SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
    STDMETHODIMP IsSyncPoint() override;
    STDMETHODIMP SetSyncPoint(BOOL bIsSyncPoint) override;
    STDMETHODIMP IsPreroll() override;
    STDMETHODIMP SetPreroll(BOOL bIsPreroll) override;
    STDMETHODIMP_(LONG) GetActualDataLength() override;
    STDMETHODIMP SetActualDataLength(LONG length) override;
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** ppMediaType) override;
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* pMediaType) override;
    STDMETHODIMP IsDiscontinuity() override;
    STDMETHODIMP SetDiscontinuity(BOOL bDiscontinuity) override;
    STDMETHODIMP GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
    STDMETHODIMP SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;

    // IMediaSample2: the properties as one AM_SAMPLE2_PROPERTIES; its pMediaType points at
    // the sample's own type, valid while the caller holds the sample.
    STDMETHODIMP GetProperties(DWORD cbProperties, BYTE* pbProperties) override;
    STDMETHODIMP SetProperties(DWORD cbProperties, const BYTE* pbProperties) override;

    // Back to the state of a fresh buffer: no times, no flags, no type, no data.
    void ResetProperties();

private:
    friend class CMemAllocator;

    CMemAllocator* const m_pAllocator;
    BYTE* const m_pBuffer;
    const LONG m_cbBuffer;           // bytes
    volatile LONG m_cRef;
    LONG m_lActual;                  // bytes of valid data, 0..m_cbBuffer
    DWORD m_dwFlags;                 // AM_SAMPLE_* flags
    DWORD m_dwTypeSpecificFlags;
    DWORD m_dwStreamId;
    REFERENCE_TIME m_Start;          // valid with AM_SAMPLE_TIMEVALID
    REFERENCE_TIME m_End;            // valid with AM_SAMPLE_STOPVALID
    LONGLONG m_MediaStart;           // valid with m_bMediaTimeValid
    LONGLONG m_MediaEnd;
    bool m_bMediaTimeValid;
    AM_MEDIA_TYPE* m_pMediaType;     // owned (task memory), set with AM_SAMPLE_TYPECHANGED
};

// IMemAllocator over one block of memory cut into equal buffers. Buffers are allocated by
// Commit and kept across Decommit/Commit while the properties stay the same; GetBuffer
// and the return of a sample allocate nothing.
class CMemAllocator : public CUnknown, public IMemAllocator {
public:
    CMemAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
    ~CMemAllocator() override;

    DECLARE_IUNKNOWN

    // INonDelegatingUnknown
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMemAllocator
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
    STDMETHODIMP Commit() override;
    STDMETHODIMP Decommit() override;
    STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                           REFERENCE_TIME* pEndTime, DWORD dwFlags) override;
    STDMETHODIMP ReleaseBuffer(IMediaSample* pBuffer) override;

private:
    void free_buffers();  // caller holds m_lock, no sample outstanding

    CCritSec m_lock;
    HANDLE m_free_event;                   // manual reset: set while a waiter should look again
    ALLOCATOR_PROPERTIES m_props;          // as granted by SetProperties
    bool m_props_set;
    bool m_committed;
    bool m_buffers_stale;                  // properties changed since the buffers were made
    LONG m_outstanding;                    // samples handed out and not yet returned
    BYTE* m_memory;                        // all buffers, owned, or null
    std::vector<CMediaSample*> m_samples;  // every sample, owned
    std::vector<CMediaSample*> m_free;     // capacity reserved for every sample
};
