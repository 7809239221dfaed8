/*
 * Runs a filter with one input and one output pin that turns input samples into new output
 * samples. The pins pass connection, type and streaming calls to the filter, whose hooks have
 * neutral defaults here. A sample enters at the input pin's Receive, which takes the streaming
 * lock m_csReceive; the filter's Receive then gets an output buffer, calls Transform and delivers
 * the result. m_csFilter guards state changes and is taken before m_csReceive where both are
 * needed, so code running under m_csReceive must not ask for m_csFilter.
 */
#include "baseclasses/transform_filter.h"

#include "baseclasses/com_guard.h"

#include <cstddef>
#include <new>

namespace {

// The copy comes from CoTaskMemAlloc because the caller of QueryId frees it with CoTaskMemFree. id
// must not be null. The size includes the terminator: "In" takes (2 + 1) * 2 = 6 bytes.
HRESULT copy_id(LPCWSTR id, LPWSTR* out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    const size_t bytes = (static_cast<size_t>(lstrlenW(id)) + 1) * sizeof(WCHAR);
    *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (*out == nullptr) {
        return E_OUTOFMEMORY;
    }
    CopyMemory(*out, id, bytes);
    return S_OK;
}

}  // namespace

// CTransformInputPin

CTransformInputPin::CTransformInputPin(LPCTSTR pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr,
                                       LPCWSTR pName)
    : CBaseInputPin(pObjectName, pTransformFilter, &pTransformFilter->m_csFilter, phr, pName),
      m_pTransformFilter(pTransformFilter) {}

// Must stay equal to the string FindPin compares with, or the pin cannot be found again by its id.
// The pin's name, "XForm In", is a separate string.
STDMETHODIMP CTransformInputPin::QueryId(LPWSTR* Id) {
    return copy_id(L"In", Id);
}

STDMETHODIMP CTransformInputPin::EndOfStream() {
    return com_guard([&]() -> HRESULT {
        // Waits for a Receive in progress, so the end of stream cannot overtake the sample before
        // it.
        CAutoLock lock(&m_pTransformFilter->m_csReceive);
        const HRESULT hr = CheckStreaming();
        // Compared with S_OK and not tested with FAILED, because S_FALSE is a success code and
        // must stop the call here as well.
        if (hr != S_OK) {
            return hr;
        }
        return m_pTransformFilter->EndOfStream();
    });
}

// Flushing takes no lock of the filter's: it must reach a Receive blocked downstream while
// that Receive holds the streaming lock, and is passed on with no lock held.
STDMETHODIMP CTransformInputPin::BeginFlush() {
    return com_guard([&]() -> HRESULT {
        // Tested before anything changes, so a refused call does not put the input pin into its
        // flushing state.
        if (!IsConnected() || m_pTransformFilter->m_pOutput == nullptr ||
            !m_pTransformFilter->m_pOutput->IsConnected()) {
            return VFW_E_NOT_CONNECTED;
        }
        // Refuse samples first, then pass the flush on: downstream releases what it holds, and
        // a Receive blocked on a buffer returns.
        const HRESULT hr = CBaseInputPin::BeginFlush();
        if (FAILED(hr)) {
            return hr;
        }
        return m_pTransformFilter->BeginFlush();
    });
}

STDMETHODIMP CTransformInputPin::EndFlush() {
    return com_guard([&]() -> HRESULT {
        if (!IsConnected() || m_pTransformFilter->m_pOutput == nullptr ||
            !m_pTransformFilter->m_pOutput->IsConnected()) {
            return VFW_E_NOT_CONNECTED;
        }
        // The reverse order of BeginFlush: downstream leaves the flush before this pin accepts
        // samples again. Otherwise a new sample could reach a downstream pin that is still
        // flushing.
        const HRESULT hr = m_pTransformFilter->EndFlush();
        if (FAILED(hr)) {
            return hr;
        }
        return CBaseInputPin::EndFlush();
    });
}

STDMETHODIMP CTransformInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    return com_guard([&]() -> HRESULT {
        CBasePin::NewSegment(tStart, tStop, dRate);
        return m_pTransformFilter->NewSegment(tStart, tStop, dRate);
    });
}

STDMETHODIMP CTransformInputPin::Receive(IMediaSample* pSample) {
    return com_guard([&]() -> HRESULT {
        // Held through the base class check, Transform and the delivery downstream. Samples are
        // therefore handled one at a time, and Stop, which takes the same lock, waits for the one
        // in hand.
        CAutoLock lock(&m_pTransformFilter->m_csReceive);
        HRESULT hr = CBaseInputPin::Receive(pSample);
        // S_FALSE is a refusal without an error; it goes back to the sender and the filter never
        // sees the sample.
        if (hr != S_OK) {
            return hr;
        }
        return m_pTransformFilter->Receive(pSample);
    });
}

HRESULT CTransformInputPin::CheckConnect(IPin* pPin) {
    // The filter can refuse first; the base class check runs only when it does not.
    const HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_INPUT, pPin);
    if (FAILED(hr)) {
        return hr;
    }
    return CBaseInputPin::CheckConnect(pPin);
}

HRESULT CTransformInputPin::BreakConnect() {
    // The hook's result is dropped, so a filter cannot prevent a disconnection by returning an
    // error.
    m_pTransformFilter->BreakConnect(PINDIR_INPUT);
    return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::CompleteConnect(IPin* pReceivePin) {
    const HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_INPUT, pReceivePin);
    if (FAILED(hr)) {
        return hr;
    }
    return CBaseInputPin::CompleteConnect(pReceivePin);
}

HRESULT CTransformInputPin::CheckMediaType(const CMediaType* mtIn) {
    if (mtIn == nullptr) {
        return E_POINTER;
    }
    const HRESULT hr = m_pTransformFilter->CheckInputType(mtIn);
    if (hr != S_OK) {
        return hr;
    }
    CTransformOutputPin* output = m_pTransformFilter->m_pOutput;
    // Without a connected output the input type alone decides. With one, a new input type must
    // also transform into the type the output already uses.
    if (output == nullptr || !output->IsConnected()) {
        return S_OK;
    }
    // A copy: the output's type may change on the streaming thread while another thread asks.
    CMediaType output_type;
    if (FAILED(output->ConnectionMediaType(&output_type))) {
        return S_OK;  // disconnected meanwhile: nothing to transform into
    }
    return m_pTransformFilter->CheckTransform(mtIn, &output_type);
}

HRESULT CTransformInputPin::SetMediaType(const CMediaType* mt) {
    // The filter's hook is told only after the base class has accepted the type, so it does not
    // hear of a type the pin refused.
    const HRESULT hr = CBaseInputPin::SetMediaType(mt);
    if (FAILED(hr)) {
        return hr;
    }
    return m_pTransformFilter->SetMediaType(PINDIR_INPUT, mt);
}

// CTransformOutputPin

CTransformOutputPin::CTransformOutputPin(LPCTSTR pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr,
                                         LPCWSTR pName)
    : CBaseOutputPin(pObjectName, pTransformFilter, &pTransformFilter->m_csFilter, phr, pName),
      m_pTransformFilter(pTransformFilter),
      m_pPosition(nullptr) {}

// Deleted directly and not released: the pass-through was created with the pin's owner as its
// outer object, so references to it count on that owner.
CTransformOutputPin::~CTransformOutputPin() {
    delete m_pPosition;
}

STDMETHODIMP CTransformOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (IsEqualIID(riid, IID_IMediaSeeking)) {
        // Its own lock, not the filter lock: a renderer's seeking pass-through asks for this
        // inside its EndOfStream, on the thread that holds the streaming lock.
        CAutoLock lock(&m_csPosition);
        // Created at the first request and kept for the pin's lifetime, so later queries get the
        // same object. The lock keeps two threads from each creating one.
        if (m_pPosition == nullptr) {
            HRESULT hr = S_OK;
            // The input pin exists whenever this one does: GetPin makes them together.
            m_pPosition = new (std::nothrow)
                CSeekingPassThru(NAME("output pin seeking"), GetOwner(), &hr, m_pTransformFilter->m_pInput);
            if (m_pPosition == nullptr) {
                *ppv = nullptr;
                return E_OUTOFMEMORY;
            }
        }
        // Must be the non-delegating query. The ordinary one is routed to the owner and would lead
        // back into this method.
        return m_pPosition->NonDelegatingQueryInterface(riid, ppv);
    }
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CTransformOutputPin::QueryId(LPWSTR* Id) {
    return copy_id(L"Out", Id);
}

STDMETHODIMP CTransformOutputPin::Notify(IBaseFilter*, Quality q) {
    const HRESULT hr = m_pTransformFilter->AlterQuality(q);
    // S_FALSE means the filter did not deal with the message. Other results, errors included, are
    // final and are not passed upstream.
    if (hr != S_FALSE) {
        return hr;
    }
    // Upstream handles it: the peer of our input pin, if it listens.
    CTransformInputPin* input = m_pTransformFilter->m_pInput;
    IPin* upstream = input != nullptr ? input->GetConnected() : nullptr;
    if (upstream == nullptr) {
        return VFW_E_NOT_FOUND;
    }
    IQualityControl* control = nullptr;
    if (FAILED(upstream->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&control))) ||
        control == nullptr) {
        return VFW_E_NOT_FOUND;
    }
    // This filter is named as the sender, because to the upstream pin the message comes from here.
    const HRESULT passed = control->Notify(m_pTransformFilter, q);
    control->Release();
    return passed;
}

HRESULT CTransformOutputPin::CheckConnect(IPin* pPin) {
    const HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pPin);
    if (FAILED(hr)) {
        return hr;
    }
    return CBaseOutputPin::CheckConnect(pPin);
}

HRESULT CTransformOutputPin::BreakConnect() {
    m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
    return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* pReceivePin) {
    const HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, pReceivePin);
    if (FAILED(hr)) {
        return hr;
    }
    return CBaseOutputPin::CompleteConnect(pReceivePin);
}

HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* mtOut) {
    if (mtOut == nullptr) {
        return E_POINTER;
    }
    CTransformInputPin* input = m_pTransformFilter->m_pInput;
    // An output type can be judged only against an input type, so the input has to be connected
    // first.
    if (input == nullptr || !input->IsConnected()) {
        return E_INVALIDARG;
    }
    // A copy: a sample may change the input's type on the streaming thread meanwhile.
    CMediaType input_type;
    if (FAILED(input->ConnectionMediaType(&input_type))) {
        return E_INVALIDARG;
    }
    return m_pTransformFilter->CheckTransform(&input_type, mtOut);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* pmt) {
    const HRESULT hr = CBaseOutputPin::SetMediaType(pmt);
    if (FAILED(hr)) {
        return hr;
    }
    return m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, pmt);
}

HRESULT CTransformOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
    CTransformInputPin* input = m_pTransformFilter->m_pInput;
    // What the filter can offer depends on its input, so an unconnected input gives an empty list
    // and not an error.
    if (input == nullptr || !input->IsConnected()) {
        return VFW_S_NO_MORE_ITEMS;
    }
    return m_pTransformFilter->GetMediaType(iPosition, pMediaType);
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) {
    return m_pTransformFilter->DecideBufferSize(pAlloc, pProp);
}

// CTransformFilter

CTransformFilter::CTransformFilter(LPCTSTR pName, LPUNKNOWN pUnk, REFCLSID clsid)
    : CBaseFilter(pName, pUnk, &m_csFilter, clsid),
      m_bEOSDelivered(false),
      m_bSampleSkipped(false),
      m_bQualityChanged(false),
      m_bStreaming(false),
      m_pInput(nullptr),
      m_pOutput(nullptr) {}

// The filter owns both pins. They may still be null if GetPin was never called, which delete
// accepts.
CTransformFilter::~CTransformFilter() {
    delete m_pInput;
    m_pInput = nullptr;
    delete m_pOutput;
    m_pOutput = nullptr;
}

// Goes through GetPin, so it also creates the pins if needed. The comparison is case-sensitive:
// "in" gives a null *ppPin and VFW_E_NOT_FOUND. A pin that is found carries a reference for the
// caller.
STDMETHODIMP CTransformFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
    if (Id == nullptr || ppPin == nullptr) {
        return E_POINTER;
    }
    CBasePin* pin = nullptr;
    if (lstrcmpW(Id, L"In") == 0) {
        pin = GetPin(0);
    } else if (lstrcmpW(Id, L"Out") == 0) {
        pin = GetPin(1);
    }
    *ppPin = pin;
    if (pin == nullptr) {
        return VFW_E_NOT_FOUND;
    }
    pin->AddRef();
    return S_OK;
}

STDMETHODIMP CTransformFilter::Stop() {
    return com_guard([&]() -> HRESULT {
        CAutoLock filter_lock(&m_csFilter);
        if (m_State == State_Stopped) {
            return S_OK;
        }
        // Decommitting first makes a Receive that waits for a buffer fail at once, so taking
        // the receive lock below cannot wait forever.
        if (m_pInput != nullptr && m_pInput->IsConnected()) {
            m_pInput->Inactive();
        }
        // Once this is held, no Receive or EndOfStream is running in the filter, so StopStreaming
        // may free what Transform uses.
        CAutoLock receive_lock(&m_csReceive);
        if (m_pOutput != nullptr && m_pOutput->IsConnected()) {
            m_pOutput->Inactive();
        }
        HRESULT hr = S_OK;
        // Set only after StartStreaming has succeeded, so the two hooks stay paired. A filter
        // paused with one pin unconnected never started streaming and skips this.
        if (m_bStreaming) {
            m_bStreaming = false;
            hr = StopStreaming();
        }
        // The filter counts as stopped even when StopStreaming failed; the error is still returned
        // to the caller.
        m_State = State_Stopped;
        m_bEOSDelivered = false;
        return hr;
    });
}

STDMETHODIMP CTransformFilter::Pause() {
    return com_guard([&]() -> HRESULT {
        bool deliver_end_of_stream = false;
        {
            CAutoLock filter_lock(&m_csFilter);
            if (m_State == State_Paused) {
                return S_OK;
            }
            const bool input_connected = m_pInput != nullptr && m_pInput->IsConnected();
            const bool output_connected = m_pOutput != nullptr && m_pOutput->IsConnected();
            // Only the step from stopped, with both pins connected, starts streaming; going from
            // running to paused leaves it as it is. It comes before CBaseFilter::Pause activates
            // the pins, so the filter is prepared when the first sample arrives.
            if (m_State == State_Stopped && input_connected && output_connected) {
                CAutoLock receive_lock(&m_csReceive);
                m_bEOSDelivered = false;
                m_bSampleSkipped = false;
                const HRESULT hr = StartStreaming();
                if (FAILED(hr)) {
                    return hr;
                }
                m_bStreaming = true;
            }
            // Read before the base call, because that call changes m_State. The clean-up below
            // then undoes only a start from stopped; a failed step from running leaves streaming
            // on.
            const bool was_stopped = m_State == State_Stopped;
            const HRESULT hr = CBaseFilter::Pause();
            if (FAILED(hr)) {
                if (m_bStreaming && was_stopped) {
                    CAutoLock receive_lock(&m_csReceive);
                    m_bStreaming = false;
                    StopStreaming();
                }
                if (was_stopped) {
                    // Pins activated before the one that failed are deactivated again.
                    if (input_connected) {
                        m_pInput->Inactive();
                    }
                    if (output_connected) {
                        m_pOutput->Inactive();
                    }
                }
                return hr;
            }
            // Nothing will ever arrive through an unconnected input: tell downstream at once
            // so the graph can complete.
            if (!input_connected && output_connected && !m_bEOSDelivered) {
                // Keeps the notice to one per run: the first Pause sends it, Run followed by Pause
                // finds the flag set and sends nothing, and Stop clears it for the next start.
                m_bEOSDelivered = true;
                deliver_end_of_stream = true;
            }
        }
        // Outside the filter lock: the renderer may call back into the output pin.
        if (deliver_end_of_stream) {
            m_pOutput->DeliverEndOfStream();
        }
        return S_OK;
    });
}

int CTransformFilter::GetPinCount() {
    return 2;
}

// Creates the pins on first use, both or neither. If the output pin fails, the input pin is
// deleted as well, so the next call starts over and the other methods do not find an input without
// an output.
CBasePin* CTransformFilter::GetPin(int n) {
    if (m_pInput == nullptr) {
        HRESULT hr = S_OK;
        m_pInput = new (std::nothrow) CTransformInputPin(NAME("Transform input pin"), this, &hr, L"XForm In");
        if (m_pInput == nullptr || FAILED(hr)) {
            delete m_pInput;
            m_pInput = nullptr;
            return nullptr;
        }
        m_pOutput = new (std::nothrow) CTransformOutputPin(NAME("Transform output pin"), this, &hr, L"XForm Out");
        if (m_pOutput == nullptr || FAILED(hr)) {
            delete m_pOutput;
            m_pOutput = nullptr;
            delete m_pInput;
            m_pInput = nullptr;
            return nullptr;
        }
    }
    return created_pin(n);
}

// Index 0 is the input and 1 the output; other values give null. It creates nothing, so it also
// returns null before GetPin has made the pins.
CBasePin* CTransformFilter::created_pin(int n) const {
    return n == 0 ? static_cast<CBasePin*>(m_pInput) : n == 1 ? static_cast<CBasePin*>(m_pOutput) : nullptr;
}

// A derived filter that overrides neither this nor Receive fails at its first media sample, and
// the error goes back upstream.
HRESULT CTransformFilter::Transform(IMediaSample*, IMediaSample*) {
    return E_UNEXPECTED;
}

// Expects m_csReceive to be held and the input pin's base class Receive to have accepted the
// sample: the sample properties and m_bSampleSkipped are used here without further locking.
HRESULT CTransformFilter::Receive(IMediaSample* pSample) {
    if (pSample == nullptr) {
        return E_POINTER;
    }
    // Samples of another stream are not for Transform; they go downstream as they came, without an
    // output buffer.
    if (m_pInput->SampleProps()->dwStreamId != AM_STREAM_MEDIA) {
        return m_pOutput->Deliver(pSample);
    }
    IMediaSample* out = nullptr;
    HRESULT hr = InitializeOutputSample(pSample, &out);
    if (FAILED(hr)) {
        return hr;
    }
    // The buffer goes back to its allocator even when Transform throws.
    struct ReturnToAllocator {
        IMediaSample* sample;
        ~ReturnToAllocator() { sample->Release(); }
    } return_on_exit{out};
    hr = Transform(pSample, out);
    // With any result other than S_OK or S_FALSE, the buffer is released undelivered, the skip
    // mark stays as it was and the error is returned.
    if (hr == S_OK) {
        hr = m_pOutput->Deliver(out);
        // Cleared whatever the delivery returned, since the mark is already on this sample. If
        // Transform gives S_FALSE, S_OK, S_OK, the second sample goes out marked discontinuous and
        // the third does not, unless its input was.
        m_bSampleSkipped = false;
    } else if (hr == S_FALSE) {
        // A skipped sample is no error; the next delivered one is marked discontinuous.
        m_bSampleSkipped = true;
        hr = S_OK;
    }
    return hr;
}

// Called by Pause with both locks held, before the pins are activated. A failure makes Pause
// return with the filter still stopped.
HRESULT CTransformFilter::StartStreaming() {
    return S_OK;
}

// Called with both locks held, so no sample is in progress, and only after a StartStreaming that
// succeeded.
HRESULT CTransformFilter::StopStreaming() {
    return S_OK;
}

// The default leaves quality messages to the upstream filter, because the output pin's Notify
// forwards on S_FALSE.
HRESULT CTransformFilter::AlterQuality(Quality) {
    return S_FALSE;
}

HRESULT CTransformFilter::SetMediaType(PIN_DIRECTION, const CMediaType*) {
    return S_OK;
}

// S_OK lets the pin go on to its base class check; an override returns a failure code to refuse
// the connection.
HRESULT CTransformFilter::CheckConnect(PIN_DIRECTION, IPin*) {
    return S_OK;
}

HRESULT CTransformFilter::BreakConnect(PIN_DIRECTION) {
    return S_OK;
}

HRESULT CTransformFilter::CompleteConnect(PIN_DIRECTION, IPin*) {
    return S_OK;
}

HRESULT CTransformFilter::EndOfStream() {
    if (m_pOutput == nullptr) {
        return E_UNEXPECTED;
    }
    m_bEOSDelivered = true;
    return m_pOutput->DeliverEndOfStream();
}

// Reached from the input pin without m_csReceive, possibly during a Receive, so an override must
// not touch state that this lock guards.
HRESULT CTransformFilter::BeginFlush() {
    if (m_pOutput == nullptr) {
        return E_UNEXPECTED;
    }
    return m_pOutput->DeliverBeginFlush();
}

HRESULT CTransformFilter::EndFlush() {
    if (m_pOutput == nullptr) {
        return E_UNEXPECTED;
    }
    return m_pOutput->DeliverEndFlush();
}

HRESULT CTransformFilter::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    if (m_pOutput == nullptr) {
        return E_UNEXPECTED;
    }
    return m_pOutput->DeliverNewSegment(tStart, tStop, dRate);
}

// On success *ppOutSample carries one reference that the caller must release; on failure it is
// null. The skip mark is read here but cleared in Receive.
HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* pSample, IMediaSample** ppOutSample) {
    if (pSample == nullptr || ppOutSample == nullptr) {
        return E_POINTER;
    }
    *ppOutSample = nullptr;
    AM_SAMPLE2_PROPERTIES* const props = m_pInput->SampleProps();
    const bool has_start = (props->dwSampleFlags & AM_SAMPLE_TIMEVALID) != 0;
    // A stop time counts only together with a start time; a sample flagged with a stop alone is
    // treated as untimed.
    const bool has_stop = has_start && (props->dwSampleFlags & AM_SAMPLE_STOPVALID) != 0;

    // Hints for the allocator that add up: a sample that is no splice point and follows a skipped
    // one sets both flags.
    DWORD flags = m_bSampleSkipped ? AM_GBF_PREVFRAMESKIPPED : 0;
    if ((props->dwSampleFlags & AM_SAMPLE_SPLICEPOINT) == 0) {
        flags |= AM_GBF_NOTASYNCPOINT;
    }
    IMediaSample* out = nullptr;
    // May wait for a free buffer while m_csReceive is held, which is why flushing must not need
    // that lock.
    HRESULT hr = m_pOutput->GetDeliveryBuffer(&out, has_start ? &props->tStart : nullptr,
                                              has_stop ? &props->tStop : nullptr, flags);
    if (FAILED(hr)) {
        return hr;
    }
    if (out == nullptr) {
        return E_UNEXPECTED;
    }

    // A buffer may come back from a foreign allocator with properties of its last use:
    // every property copied here is written, set or cleared.
    REFERENCE_TIME start = props->tStart;
    REFERENCE_TIME stop = props->tStop;
    out->SetTime(has_start ? &start : nullptr, has_stop ? &stop : nullptr);
    out->SetSyncPoint((props->dwSampleFlags & AM_SAMPLE_SPLICEPOINT) != 0);
    out->SetPreroll((props->dwSampleFlags & AM_SAMPLE_PREROLL) != 0);
    out->SetDiscontinuity(m_bSampleSkipped || (props->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) != 0);

    IMediaSample2* out2 = nullptr;
    if (SUCCEEDED(out->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&out2))) && out2 != nullptr) {
        AM_SAMPLE2_PROPERTIES out_props;
        // Covers the fields before the media type pointer, 36 bytes in a 32-bit build and 40 in a
        // 64-bit one. The type and buffer pointers stay out of the exchange, so the output sample
        // keeps its own.
        constexpr DWORD kSettable = offsetof(AM_SAMPLE2_PROPERTIES, pMediaType);
        hr = out2->GetProperties(kSettable, reinterpret_cast<BYTE*>(&out_props));
        // The flags are written back only when they differ. The other fields return as just read,
        // so the times and marks set above are kept.
        if (SUCCEEDED(hr) && out_props.dwTypeSpecificFlags != props->dwTypeSpecificFlags) {
            out_props.cbData = kSettable;
            out_props.dwTypeSpecificFlags = props->dwTypeSpecificFlags;
            out2->SetProperties(kSettable, reinterpret_cast<const BYTE*>(&out_props));
        }
        out2->Release();
    }

    // Media times are not among the sample properties, so they are read from the sample itself. If
    // it has none, they are cleared on the output so that a reused buffer does not show old ones.
    LONGLONG media_start = 0;
    LONGLONG media_stop = 0;
    if (pSample->GetMediaTime(&media_start, &media_stop) == S_OK) {
        out->SetMediaTime(&media_start, &media_stop);
    } else {
        out->SetMediaTime(nullptr, nullptr);
    }
    *ppOutSample = out;
    return S_OK;
}
