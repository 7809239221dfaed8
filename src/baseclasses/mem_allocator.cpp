/*
 * Runs a fixed pool of reference-counted media samples whose buffers are slices of one aligned
 * allocation. SetProperties fixes the layout, Commit builds the samples, GetBuffer hands one out
 * or waits for one, and the last Release of a sample sends it back through ReleaseBuffer. Each
 * sample that is out holds a reference on the allocator, which therefore outlives it. One lock
 * guards the pool state, and a manual-reset event wakes waiters when a sample returns or the
 * allocator is decommitted.
 */
#include "baseclasses/mem_allocator.h"

#include "baseclasses/media_type.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

// SetTime clears these together, so a stop time from an earlier call cannot survive next to a new
// start time.
constexpr DWORD kTimeFlags = AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;

// Rounds up to a multiple of align, a power of two.
LONG align_up(LONG value, LONG align) {
    // align - 1 masks the low bits: 104 with align 16 gives 119 & ~15 = 112, while 112 stays 112.
    return (value + align - 1) & ~(align - 1);
}

}  // namespace

// CMediaSample

CMediaSample::CMediaSample(CMemAllocator* pAllocator, BYTE* pBuffer, LONG length)
    : m_pAllocator(pAllocator),
      m_pBuffer(pBuffer),
      m_cbBuffer(length),
      m_cRef(0),
      m_lActual(0),
      m_dwFlags(0),
      m_dwTypeSpecificFlags(0),
      m_dwStreamId(AM_STREAM_MEDIA),
      m_Start(0),
      m_End(0),
      m_MediaStart(0),
      m_MediaEnd(0),
      m_bMediaTimeValid(false),
      m_pMediaType(nullptr) {}

// Runs when the allocator frees its pool, not when the reference count reaches zero; the buffer
// belongs to the allocator and is not freed here.
CMediaSample::~CMediaSample() {
    DeleteMediaType(m_pMediaType);
}

// Prepares a recycled sample for its next user. The old time values stay in place, but with the
// flags cleared GetTime and GetMediaTime report them as not set.
void CMediaSample::ResetProperties() {
    m_lActual = 0;
    m_dwFlags = 0;
    m_dwTypeSpecificFlags = 0;
    m_dwStreamId = AM_STREAM_MEDIA;
    m_bMediaTimeValid = false;
    DeleteMediaType(m_pMediaType);
    m_pMediaType = nullptr;
}

// IUnknown

STDMETHODIMP CMediaSample::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    // IMediaSample2 derives from IMediaSample, so one pointer serves all three interfaces.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMediaSample) ||
        IsEqualIID(riid, IID_IMediaSample2)) {
        *ppv = static_cast<IMediaSample2*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CMediaSample::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&m_cRef));
}

STDMETHODIMP_(ULONG) CMediaSample::Release() {
    // The count is kept in a local because, once ReleaseBuffer has run, another thread may have
    // been given this sample, or the allocator may have been destroyed together with it. No member
    // may be touched after that call.
    const LONG remaining = InterlockedDecrement(&m_cRef);
    if (remaining == 0) {
        m_pAllocator->ReleaseBuffer(this);
    }
    return static_cast<ULONG>(remaining);
}

// IMediaSample

STDMETHODIMP CMediaSample::GetPointer(BYTE** ppBuffer) {
    if (ppBuffer == nullptr) {
        return E_POINTER;
    }
    *ppBuffer = m_pBuffer;
    return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetSize() {
    return m_cbBuffer;
}

STDMETHODIMP CMediaSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
    if (pTimeStart == nullptr || pTimeEnd == nullptr) {
        return E_POINTER;
    }
    if ((m_dwFlags & AM_SAMPLE_TIMEVALID) == 0) {
        return VFW_E_SAMPLE_TIME_NOT_SET;
    }
    *pTimeStart = m_Start;
    // Without a stop time the end is reported as one unit after the start, so a start of 500 gives
    // 501. VFW_S_NO_STOP_TIME is a success code, and callers that care must test for it.
    if ((m_dwFlags & AM_SAMPLE_STOPVALID) == 0) {
        *pTimeEnd = m_Start + 1;
        return VFW_S_NO_STOP_TIME;
    }
    *pTimeEnd = m_End;
    return S_OK;
}

STDMETHODIMP CMediaSample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
    m_dwFlags &= ~kTimeFlags;
    // A null start removes both times, even if an end was passed.
    if (pTimeStart == nullptr) {
        return S_OK;
    }
    m_Start = *pTimeStart;
    m_dwFlags |= AM_SAMPLE_TIMEVALID;
    if (pTimeEnd != nullptr) {
        m_End = *pTimeEnd;
        m_dwFlags |= AM_SAMPLE_STOPVALID;
    }
    return S_OK;
}

// The answer is in the return code, and S_FALSE also passes SUCCEEDED, so callers must compare
// with S_OK. IsPreroll and IsDiscontinuity work the same way.
STDMETHODIMP CMediaSample::IsSyncPoint() {
    return (m_dwFlags & AM_SAMPLE_SPLICEPOINT) != 0 ? S_OK : S_FALSE;
}

STDMETHODIMP CMediaSample::SetSyncPoint(BOOL bIsSyncPoint) {
    m_dwFlags = bIsSyncPoint ? (m_dwFlags | AM_SAMPLE_SPLICEPOINT) : (m_dwFlags & ~AM_SAMPLE_SPLICEPOINT);
    return S_OK;
}

STDMETHODIMP CMediaSample::IsPreroll() {
    return (m_dwFlags & AM_SAMPLE_PREROLL) != 0 ? S_OK : S_FALSE;
}

STDMETHODIMP CMediaSample::SetPreroll(BOOL bIsPreroll) {
    m_dwFlags = bIsPreroll ? (m_dwFlags | AM_SAMPLE_PREROLL) : (m_dwFlags & ~AM_SAMPLE_PREROLL);
    return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetActualDataLength() {
    return m_lActual;
}

STDMETHODIMP CMediaSample::SetActualDataLength(LONG length) {
    // Zero and the full buffer size are both accepted; a refused length leaves the previous one in
    // place.
    if (length < 0 || length > m_cbBuffer) {
        return VFW_E_BUFFER_OVERFLOW;
    }
    m_lActual = length;
    return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType) {
    if (ppMediaType == nullptr) {
        return E_POINTER;
    }
    *ppMediaType = nullptr;
    // No type change is reported as S_FALSE with a null pointer. Otherwise the caller gets its own
    // copy and must free it with DeleteMediaType.
    if ((m_dwFlags & AM_SAMPLE_TYPECHANGED) == 0 || m_pMediaType == nullptr) {
        return S_FALSE;
    }
    *ppMediaType = CreateMediaType(m_pMediaType);
    return *ppMediaType != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CMediaSample::SetMediaType(AM_MEDIA_TYPE* pMediaType) {
    if (pMediaType == nullptr) {
        DeleteMediaType(m_pMediaType);
        m_pMediaType = nullptr;
        m_dwFlags &= ~AM_SAMPLE_TYPECHANGED;
        return S_OK;
    }
    // Copied before the old type is deleted, because the argument may be the stored type itself,
    // which GetProperties exposes. A failed copy leaves the sample unchanged.
    AM_MEDIA_TYPE* copy = CreateMediaType(pMediaType);
    if (copy == nullptr) {
        return E_OUTOFMEMORY;
    }
    DeleteMediaType(m_pMediaType);
    m_pMediaType = copy;
    m_dwFlags |= AM_SAMPLE_TYPECHANGED;
    return S_OK;
}

STDMETHODIMP CMediaSample::IsDiscontinuity() {
    return (m_dwFlags & AM_SAMPLE_DATADISCONTINUITY) != 0 ? S_OK : S_FALSE;
}

STDMETHODIMP CMediaSample::SetDiscontinuity(BOOL bDiscontinuity) {
    m_dwFlags = bDiscontinuity ? (m_dwFlags | AM_SAMPLE_DATADISCONTINUITY)
                               : (m_dwFlags & ~AM_SAMPLE_DATADISCONTINUITY);
    return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
    if (pTimeStart == nullptr || pTimeEnd == nullptr) {
        return E_POINTER;
    }
    // Media times have their own valid flag outside m_dwFlags and are not part of the property
    // structure, so GetProperties and SetProperties do not carry them.
    if (!m_bMediaTimeValid) {
        return VFW_E_MEDIA_TIME_NOT_SET;
    }
    *pTimeStart = m_MediaStart;
    *pTimeEnd = m_MediaEnd;
    return S_OK;
}

STDMETHODIMP CMediaSample::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
    if (pTimeStart == nullptr) {
        m_bMediaTimeValid = false;
        return S_OK;
    }
    // Unlike SetTime, a start needs an end here; the call fails before any field changes.
    if (pTimeEnd == nullptr) {
        return E_POINTER;
    }
    m_MediaStart = *pTimeStart;
    m_MediaEnd = *pTimeEnd;
    m_bMediaTimeValid = true;
    return S_OK;
}

// IMediaSample2

STDMETHODIMP CMediaSample::GetProperties(DWORD cbProperties, BYTE* pbProperties) {
    if (cbProperties == 0) {
        return S_OK;
    }
    if (pbProperties == nullptr) {
        return E_POINTER;
    }
    AM_SAMPLE2_PROPERTIES props;
    // A shorter request gets only the leading bytes of the structure, and cbData tells the caller
    // how many were filled in.
    props.cbData = cbProperties < sizeof(props) ? cbProperties : static_cast<DWORD>(sizeof(props));
    props.dwTypeSpecificFlags = m_dwTypeSpecificFlags;
    props.dwSampleFlags = m_dwFlags;
    props.lActual = m_lActual;
    props.tStart = m_Start;
    props.tStop = m_End;
    props.dwStreamId = m_dwStreamId;
    // This pointer is lent, not copied: the receiver must not free it, and it is valid only until
    // the sample's type is replaced or the sample is returned.
    props.pMediaType = (m_dwFlags & AM_SAMPLE_TYPECHANGED) != 0 ? m_pMediaType : nullptr;
    props.pbBuffer = m_pBuffer;
    props.cbBuffer = m_cbBuffer;
    std::memcpy(pbProperties, &props, props.cbData);
    return S_OK;
}

STDMETHODIMP CMediaSample::SetProperties(DWORD cbProperties, const BYTE* pbProperties) {
    // The settable part runs up to the stream id; the type and the buffer follow it.
    constexpr DWORD kSettable = offsetof(AM_SAMPLE2_PROPERTIES, pMediaType);
    // A caller must pass at least this many bytes before its pMediaType field is read.
    constexpr DWORD kWithType = offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer);
    if (cbProperties == 0) {
        return S_OK;
    }
    if (pbProperties == nullptr) {
        return E_POINTER;
    }
    // A block that stops before the end of the stream id is refused whole, so no field is set from
    // missing data.
    if (cbProperties < kSettable) {
        return E_INVALIDARG;
    }
    AM_SAMPLE2_PROPERTIES props;
    // Fields beyond a short input stay zero instead of holding stack contents. The size comes from
    // cbProperties; the cbData inside the block is not consulted.
    ZeroMemory(&props, sizeof(props));
    std::memcpy(&props, pbProperties, cbProperties < sizeof(props) ? cbProperties : sizeof(props));
    if (props.lActual < 0 || props.lActual > m_cbBuffer) {
        return VFW_E_BUFFER_OVERFLOW;
    }
    // The type is set first because it is the only step left that can fail; on failure the other
    // properties are still untouched. The flag with a null type removes the stored type.
    if (cbProperties >= kWithType && (props.dwSampleFlags & AM_SAMPLE_TYPECHANGED) != 0) {
        const HRESULT hr = SetMediaType(props.pMediaType);
        if (FAILED(hr)) {
            return hr;
        }
    }
    // The type-changed bit follows what the sample really stores, not what the caller passed.
    // Input without the bit therefore leaves an existing type and its flag alone.
    const DWORD type_flag = m_dwFlags & AM_SAMPLE_TYPECHANGED;
    m_dwTypeSpecificFlags = props.dwTypeSpecificFlags;
    m_dwFlags = (props.dwSampleFlags & ~AM_SAMPLE_TYPECHANGED) | type_flag;
    m_lActual = props.lActual;
    m_Start = props.tStart;
    m_End = props.tStop;
    m_dwStreamId = props.dwStreamId;
    return S_OK;
}

// CMemAllocator

CMemAllocator::CMemAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CUnknown(pName, pUnk),
      m_free_event(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_props{0, 0, 1, 0},
      m_props_set(false),
      m_committed(false),
      m_buffers_stale(false),
      m_outstanding(0),
      m_memory(nullptr) {
    // *phr is written on failure only, so an error recorded there earlier is not overwritten by
    // success.
    if (m_free_event == nullptr && phr != nullptr) {
        *phr = E_OUTOFMEMORY;
    }
}

CMemAllocator::~CMemAllocator() {
    // Every sample holds a reference on its allocator, so none is outstanding here.
    free_buffers();
    if (m_free_event != nullptr) {
        CloseHandle(m_free_event);
    }
}

STDMETHODIMP CMemAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (IsEqualIID(riid, IID_IMemAllocator)) {
        return GetInterface(static_cast<IMemAllocator*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// IMemAllocator

STDMETHODIMP CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
    if (pRequest == nullptr || pActual == nullptr) {
        return E_POINTER;
    }
    CAutoLock lock(&m_lock);
    // The layout is frozen while committed, and also after Decommit for as long as samples are
    // out, since their buffers lie in the current block.
    if (m_committed) {
        return VFW_E_ALREADY_COMMITTED;
    }
    if (m_outstanding > 0) {
        return VFW_E_BUFFERS_OUTSTANDING;
    }
    const LONG align = pRequest->cbAlign;
    // A power of two shares no bit with the number below it: 16 & 15 is 0, but 12 & 11 is 8 and is
    // refused. Zero and negative values fail the first test.
    if (align <= 0 || (align & (align - 1)) != 0) {
        return VFW_E_BADALIGN;
    }
    if (pRequest->cBuffers < 0 || pRequest->cbBuffer < 0 || pRequest->cbPrefix < 0) {
        return E_INVALIDARG;
    }
    // Each buffer plus its prefix starts on an aligned address; what the rounding adds
    // goes to the buffer, so the granted size may exceed the request.
    const LONG stride = align_up(pRequest->cbBuffer + pRequest->cbPrefix, align);
    ALLOCATOR_PROPERTIES granted;
    granted.cBuffers = pRequest->cBuffers;
    // For a request of 100 bytes with prefix 4 and alignment 16, the stride is 112 and the granted
    // buffer 108 bytes.
    granted.cbBuffer = stride - pRequest->cbPrefix;
    granted.cbAlign = align;
    granted.cbPrefix = pRequest->cbPrefix;
    // Asking again for the layout already in force does not mark the buffers stale, so the next
    // Commit can reuse the memory.
    if (!m_props_set || granted.cBuffers != m_props.cBuffers || granted.cbBuffer != m_props.cbBuffer ||
        granted.cbAlign != m_props.cbAlign || granted.cbPrefix != m_props.cbPrefix) {
        m_buffers_stale = true;
    }
    m_props = granted;
    m_props_set = true;
    *pActual = granted;
    return S_OK;
}

STDMETHODIMP CMemAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
    if (pProps == nullptr) {
        return E_POINTER;
    }
    // Before the first successful SetProperties this returns zero buffers of zero bytes with
    // alignment 1.
    CAutoLock lock(&m_lock);
    *pProps = m_props;
    return S_OK;
}

STDMETHODIMP CMemAllocator::Commit() {
    CAutoLock lock(&m_lock);
    // Commits are not counted: a repeated call changes nothing, and a single Decommit undoes them
    // all.
    if (m_committed) {
        return S_OK;
    }
    // SetProperties accepts a zero count or size, but a pool cannot be built from it, so the
    // refusal comes here.
    if (!m_props_set || m_props.cBuffers <= 0 || m_props.cbBuffer <= 0) {
        return VFW_E_SIZENOTSET;
    }
    // After a plain Decommit the old block is reused, even with samples still out; they rejoin the
    // same pool when released.
    if (m_buffers_stale || m_memory == nullptr) {
        // SetProperties refuses while samples are out, so every old sample is free here.
        free_buffers();
        const LONG align = m_props.cbAlign;
        const LONG stride = m_props.cbBuffer + m_props.cbPrefix;
        // The extra align bytes leave room to move the start up to an aligned address. Three
        // buffers with stride 112 and alignment 16 take 3 * 112 + 16 = 352 bytes.
        const size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(m_props.cBuffers) +
                             static_cast<size_t>(align);
        m_memory = new (std::nothrow) BYTE[bytes];
        if (m_memory == nullptr) {
            return E_OUTOFMEMORY;
        }
        const uintptr_t base = reinterpret_cast<uintptr_t>(m_memory);
        // A base of 1000 with alignment 16 gives 1015 & ~15 = 1008, so the first slice starts 8
        // bytes into the block. m_memory keeps the unshifted address, which delete[] needs.
        const uintptr_t first = (base + static_cast<uintptr_t>(align) - 1) & ~(static_cast<uintptr_t>(align) - 1);
        BYTE* aligned = m_memory + (first - base);
        try {
            // Reserving first means push_back cannot throw below, so a newly created sample is
            // always recorded in m_samples. It also lets ReleaseBuffer return samples without
            // allocating.
            m_samples.reserve(static_cast<size_t>(m_props.cBuffers));
            m_free.reserve(static_cast<size_t>(m_props.cBuffers));
            for (LONG i = 0; i < m_props.cBuffers; ++i) {
                // The pointer handed out skips the prefix, so it is the prefix that sits on the
                // aligned address; the prefix bytes lie directly before the buffer.
                BYTE* buffer = aligned + static_cast<size_t>(i) * static_cast<size_t>(stride) +
                               static_cast<size_t>(m_props.cbPrefix);
                m_samples.push_back(new CMediaSample(this, buffer, m_props.cbBuffer));
                m_free.push_back(m_samples.back());
            }
        } catch (const std::bad_alloc&) {
            // Deletes the samples made so far and the block, leaving m_memory null so that a later
            // Commit starts over.
            free_buffers();
            return E_OUTOFMEMORY;
        }
        m_buffers_stale = false;
    }
    m_committed = true;
    ResetEvent(m_free_event);
    return S_OK;
}

STDMETHODIMP CMemAllocator::Decommit() {
    CAutoLock lock(&m_lock);
    // Stops new samples from being handed out but frees nothing: samples still out remain usable,
    // and the memory stays for the next Commit or the destructor.
    m_committed = false;
    // Waiters in GetBuffer wake and fail with VFW_E_NOT_COMMITTED.
    SetEvent(m_free_event);
    return S_OK;
}

STDMETHODIMP CMemAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME*, REFERENCE_TIME*,
                                      DWORD dwFlags) {
    if (ppBuffer == nullptr) {
        return E_POINTER;
    }
    *ppBuffer = nullptr;
    // A wake-up is only a hint, since several waiters may be released by one returned sample. Each
    // goes round again and checks the state under the lock.
    for (;;) {
        {
            CAutoLock lock(&m_lock);
            if (!m_committed) {
                return VFW_E_NOT_COMMITTED;
            }
            if (!m_free.empty()) {
                // Taken from the end, so the most recently returned sample is used first.
                CMediaSample* sample = m_free.back();
                m_free.pop_back();
                ++m_outstanding;
                sample->ResetProperties();
                // This is the caller's reference, set directly because the count of a free sample
                // is zero.
                sample->m_cRef = 1;
                // The sample keeps its allocator alive until it comes back.
                AddRef();
                *ppBuffer = sample;
                return S_OK;
            }
            // Checked only once the pool is known to be empty, so a no-wait caller still gets a
            // sample when one is free.
            if ((dwFlags & AM_GBF_NOWAIT) != 0) {
                return VFW_E_TIMEOUT;
            }
            // Reset under the lock that ReleaseBuffer holds while signalling. Resetting after
            // unlocking could erase a signal sent in between and leave this thread waiting beside
            // a free sample.
            ResetEvent(m_free_event);
        }
        // The lock is not held here; otherwise ReleaseBuffer and Decommit could never get in to
        // signal the event.
        WaitForSingleObject(m_free_event, INFINITE);
    }
}

STDMETHODIMP CMemAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
    if (pBuffer == nullptr) {
        return E_POINTER;
    }
    {
        CAutoLock lock(&m_lock);
        CMediaSample* sample = nullptr;
        // Looks the pointer up in the pool, so a sample from another allocator is refused before
        // the free list or the count changes.
        for (CMediaSample* candidate : m_samples) {
            if (static_cast<IMediaSample*>(candidate) == pBuffer) {
                sample = candidate;
                break;
            }
        }
        if (sample == nullptr) {
            return E_INVALIDARG;
        }
        // The type a sample carried is dropped now rather than when it is handed out again.
        DeleteMediaType(sample->m_pMediaType);
        sample->m_pMediaType = nullptr;
        m_free.push_back(sample);  // capacity reserved by Commit: no allocation
        --m_outstanding;
        SetEvent(m_free_event);
    }
    // Gives back the reference taken in GetBuffer. It may be the last one and destroy the
    // allocator with its lock, so it comes after the lock is released and no member is used
    // afterwards.
    Release();
    return S_OK;
}

// Requires that no sample is out, since the samples and their buffers are destroyed. Works on an
// empty or half-built pool too, as Commit relies on after a failed allocation.
void CMemAllocator::free_buffers() {
    for (CMediaSample* sample : m_samples) {
        delete sample;
    }
    m_samples.clear();
    m_free.clear();
    delete[] m_memory;
    m_memory = nullptr;
}
