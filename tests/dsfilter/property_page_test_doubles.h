// Stand-ins for what the property page talks to: a filter whose pins it enumerates, pins that
// may carry an IAMStreamConfig, a stream configuration that records every SetFormat, and a
// page site. Each counts its references so a test can see what the page keeps and releases.
#pragma once

#include <windows.h>
#include <dshow.h>
#include <mmreg.h>
#include <ocidl.h>

#include <cstring>
#include <vector>

#include "tarvelo/isonrelsetting.h"

namespace page_test {

// Reference counting without ownership: the test owns every double on its stack.
template <typename Interface>
class Counted : public Interface {
public:
    // A plain increment and not an interlocked one, so the counts are reliable while one thread at
    // a time uses the double.
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_references); }
    // Reaching zero deletes nothing. One release too many shows as a count below the baseline
    // instead of a crash.
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--m_references); }
    long references() const { return m_references; }

protected:
    // Shared part of QueryInterface: on a match it stores the pointer and adds the reference that
    // the caller must release. Otherwise it leaves out untouched, so callers set it to null
    // beforehand.
    bool answer(REFIID iid, REFIID own, void** out) {
        if (iid == IID_IUnknown || iid == own) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return true;
        }
        return false;
    }

private:
    long m_references = 1;
};

// A format block as the page receives it from GetFormat or hands it to SetFormat.
struct RecordedType {
    GUID majortype;
    GUID subtype;
    GUID formattype;
    // Owns a copy of the format block. Its size is whatever was delivered and may be shorter than
    // a header.
    std::vector<BYTE> format;

    // Reads the bytes in place without a length check, so the block must hold at least the 18
    // bytes of a WAVEFORMATEX. The reference dies when format is resized or reassigned.
    const WAVEFORMATEX& header() const {
        return *reinterpret_cast<const WAVEFORMATEX*>(format.data());
    }
    // Needs the full 40 bytes of a WAVEFORMATEXTENSIBLE; a type from plain_type has 18 and must
    // not be read this way.
    const WAVEFORMATEXTENSIBLE& extensible() const {
        return *reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format.data());
    }
};

// Builds a type with a bare WAVEFORMATEX block, which has no channel mask. cbSize stays 0 because
// nothing follows the header.
inline RecordedType plain_type(WORD tag, WORD channels, WORD bits, DWORD rate) {
    WAVEFORMATEX header = {};
    header.wFormatTag = tag;
    header.nChannels = channels;
    header.wBitsPerSample = bits;
    header.nSamplesPerSec = rate;
    // Bytes per frame: 2 channels of 16 bits give 4, and at 44100 Hz that makes 176400 bytes per
    // second. The division truncates, so one channel of 20 bits gives 2.
    header.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    header.nAvgBytesPerSec = header.nBlockAlign * rate;
    // The subtype follows the tag: IEEE float for that tag and PCM for any other.
    RecordedType type = {MEDIATYPE_Audio,
                         tag == WAVE_FORMAT_IEEE_FLOAT ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM,
                         FORMAT_WaveFormatEx,
                         {}};
    type.format.resize(sizeof(header));
    std::memcpy(type.format.data(), &header, sizeof(header));
    return type;
}

// Builds the longer form, whose mask is stored as given and not checked against the channel count.
inline RecordedType extensible_type(WORD channels, WORD bits, DWORD rate, DWORD mask) {
    WAVEFORMATEXTENSIBLE record = {};
    record.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    record.Format.nChannels = channels;
    record.Format.wBitsPerSample = bits;
    record.Format.nSamplesPerSec = rate;
    // Six channels of 24 bits give 18 bytes per frame, or 1728000 bytes per second at 96000 Hz.
    record.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    record.Format.nAvgBytesPerSec = record.Format.nBlockAlign * rate;
    // 40 less 18, so 22 extra bytes follow the plain header.
    record.Format.cbSize = sizeof(record) - sizeof(WAVEFORMATEX);
    record.Samples.wValidBitsPerSample = bits;
    record.dwChannelMask = mask;
    // PCM regardless of the bit depth; a float connection is described with plain_type instead.
    record.SubFormat = MEDIASUBTYPE_PCM;
    RecordedType type = {MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, {}};
    type.format.resize(sizeof(record));
    std::memcpy(type.format.data(), &record, sizeof(record));
    return type;
}

// The output pin's stream configuration as the page sees it.
class RecordingStreamConfig : public Counted<IAMStreamConfig> {
public:
    HRESULT get_format_result = S_OK;  // a failure makes GetFormat hand out nothing
    // The format GetFormat hands out. Tests may replace it at any time, and an accepted SetFormat
    // overwrites it.
    RecordedType current = plain_type(WAVE_FORMAT_PCM, 2, 16, 44100);
    // Returned by SetFormat; a failure also keeps current as it was.
    HRESULT set_format_result = S_OK;
    // Every format passed to SetFormat in call order, refused ones included.
    std::vector<RecordedType> set_calls;
    int get_format_calls = 0;

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        // Answers for IUnknown and IAMStreamConfig alone, so a caller asking it for IBaseFilter
        // gets E_NOINTERFACE.
        return answer(iid, IID_IAMStreamConfig, out) ? S_OK : E_NOINTERFACE;
    }

    // IAMStreamConfig
    STDMETHODIMP SetFormat(AM_MEDIA_TYPE* type) override {
        RecordedType recorded = {type->majortype, type->subtype, type->formattype, {}};
        // Copies the bytes because the block belongs to the caller, who may free it once SetFormat
        // returns.
        recorded.format.assign(type->pbFormat, type->pbFormat + type->cbFormat);
        // Recorded before the result is looked at, so a test can inspect a refused format too.
        set_calls.push_back(recorded);
        // As the filter does: an accepted format is the output's format from now on.
        if (SUCCEEDED(set_format_result)) current = recorded;
        return set_format_result;
    }
    STDMETHODIMP GetFormat(AM_MEDIA_TYPE** out) override {
        // Counted before the failure check, so that failed reads are included.
        ++get_format_calls;
        *out = nullptr;
        if (FAILED(get_format_result)) return get_format_result;
        // The structure and its block are allocated separately with the COM allocator, as
        // IAMStreamConfig requires: the caller owns both and frees them with CoTaskMemFree.
        auto* type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
        // Clears the fields that are not set below, among them pUnk, which the receiver would
        // otherwise try to release.
        std::memset(type, 0, sizeof(*type));
        type->majortype = current.majortype;
        type->subtype = current.subtype;
        type->formattype = current.formattype;
        type->bFixedSizeSamples = TRUE;
        // Takes the real size of the vector, so a block that a test has shortened arrives with its
        // short length.
        type->cbFormat = static_cast<ULONG>(current.format.size());
        type->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(type->cbFormat));
        std::memcpy(type->pbFormat, current.format.data(), type->cbFormat);
        *out = type;
        return S_OK;
    }
    STDMETHODIMP GetNumberOfCapabilities(int*, int*) override { return E_NOTIMPL; }
    STDMETHODIMP GetStreamCaps(int, AM_MEDIA_TYPE**, BYTE*) override { return E_NOTIMPL; }
};

// A pin that does nothing but answer QueryInterface, optionally with a stream configuration.
class StubPin : public Counted<IPin> {
public:
    // Null makes a pin without a stream configuration. The pointer is not counted and must outlive
    // the pin.
    explicit StubPin(RecordingStreamConfig* config = nullptr) : m_config(config) {}

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        // IUnknown is answered here by the pin itself and is never passed on to the configuration.
        if (answer(iid, IID_IPin, out)) return S_OK;
        if (iid == IID_IAMStreamConfig && m_config != nullptr) {
            // The configuration hands out its own pointer and counts the reference itself. A
            // caller that keeps it therefore raises the count of the configuration and leaves that
            // of the pin alone.
            return m_config->QueryInterface(iid, out);
        }
        return E_NOINTERFACE;
    }

    // IPin: never reached by the page.
    STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP Disconnect() override { return E_NOTIMPL; }
    STDMETHODIMP ConnectedTo(IPin**) override { return E_NOTIMPL; }
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryPinInfo(PIN_INFO*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryDirection(PIN_DIRECTION*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryId(LPWSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
    STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP EndOfStream() override { return E_NOTIMPL; }
    STDMETHODIMP BeginFlush() override { return E_NOTIMPL; }
    STDMETHODIMP EndFlush() override { return E_NOTIMPL; }
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return E_NOTIMPL; }

private:
    RecordingStreamConfig* m_config;
};

// Enumerates a fixed list of pins; deletes itself at its last release, as the page expects.
class PinList : public IEnumPins {
public:
    // Keeps the bare pointers without adding references, so the pins must outlive the enumerator.
    // The position lets Clone start in the middle.
    PinList(std::vector<IPin*> pins, size_t position) : m_pins(std::move(pins)), m_position(position) {}
    // Virtual because Release deletes the object and classes may derive from it.
    virtual ~PinList() = default;

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (iid == IID_IUnknown || iid == IID_IEnumPins) {
            *out = static_cast<IEnumPins*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_references); }
    STDMETHODIMP_(ULONG) Release() override {
        // Held in a local variable since the member no longer exists after delete this.
        const long left = --m_references;
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    // IEnumPins
    STDMETHODIMP Next(ULONG wanted, IPin** pins, ULONG* fetched) override {
        // Hands out up to wanted pins from the current position. Asked for one at a time, a list
        // of two pins gives S_OK twice and then S_FALSE with a count of 0; asked for three at once
        // it gives two and S_FALSE.
        ULONG count = 0;
        while (count < wanted && m_position < m_pins.size()) {
            pins[count] = m_pins[m_position++];
            // Each pin handed out carries a reference that the caller must release.
            pins[count]->AddRef();
            ++count;
        }
        // The caller may pass null when the count is of no interest.
        if (fetched != nullptr) *fetched = count;
        return count == wanted ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override {
        // The position may run past the end. Next then hands out nothing, because it tests for
        // less than the size.
        m_position += count;
        return m_position <= m_pins.size() ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override {
        m_position = 0;
        return S_OK;
    }
    // The copy continues from the same position, but is independent afterwards and has a reference
    // count of its own.
    STDMETHODIMP Clone(IEnumPins** out) override {
        *out = new PinList(m_pins, m_position);
        return S_OK;
    }

private:
    std::vector<IPin*> m_pins;
    size_t m_position;
    long m_references = 1;
};

// The filter's settings as far as the page reads them: the conversion level.
class StubSettings : public Counted<ISonrelSetting> {
public:
    BOOL level = SONREL_QUALITY_EXACT;

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        return answer(iid, IID_ISonrelSetting, out) ? S_OK : E_NOINTERFACE;
    }
    STDMETHODIMP SetSetting(DWORD, BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP GetSetting(DWORD id, BOOL* value) override {
        if (id != SONREL_SETTING_QUALITY) return E_INVALIDARG;
        *value = level;
        return S_OK;
    }
};

// A filter that offers its pins and, when given, its settings; nothing else.
class StubFilter : public Counted<IBaseFilter> {
public:
    explicit StubFilter(std::vector<IPin*> pins, StubSettings* settings = nullptr)
        : m_pins(std::move(pins)), m_settings(settings) {}

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (answer(iid, IID_IBaseFilter, out)) return S_OK;
        if (iid == IID_IMediaFilter || iid == IID_IPersist) {
            *out = static_cast<IBaseFilter*>(this);
            AddRef();
            return S_OK;
        }
        if (iid == IID_ISonrelSetting && m_settings != nullptr) return m_settings->QueryInterface(iid, out);
        return E_NOINTERFACE;
    }

    // IBaseFilter: only EnumPins matters to the page.
    STDMETHODIMP EnumPins(IEnumPins** out) override {
        *out = new PinList(m_pins, 0);
        // Each call makes a fresh enumerator at the first pin, and the caller holds its only
        // reference.
        return S_OK;
    }
    STDMETHODIMP GetClassID(CLSID*) override { return E_NOTIMPL; }
    STDMETHODIMP Stop() override { return E_NOTIMPL; }
    STDMETHODIMP Pause() override { return E_NOTIMPL; }
    STDMETHODIMP Run(REFERENCE_TIME) override { return E_NOTIMPL; }
    STDMETHODIMP GetState(DWORD, FILTER_STATE*) override { return E_NOTIMPL; }
    STDMETHODIMP SetSyncSource(IReferenceClock*) override { return E_NOTIMPL; }
    STDMETHODIMP GetSyncSource(IReferenceClock**) override { return E_NOTIMPL; }
    STDMETHODIMP FindPin(LPCWSTR, IPin**) override { return E_NOTIMPL; }
    STDMETHODIMP QueryFilterInfo(FILTER_INFO*) override { return E_NOTIMPL; }
    STDMETHODIMP JoinFilterGraph(IFilterGraph*, LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }

private:
    std::vector<IPin*> m_pins;
    StubSettings* m_settings;
};

// The frame side of a hosted page: records the status changes the page reports.
class RecordingPageSite : public Counted<IPropertyPageSite> {
public:
    // Grows by one entry for each report in order of arrival; tests clear it to ignore what came
    // before.
    std::vector<DWORD> status_changes;

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        return answer(iid, IID_IPropertyPageSite, out) ? S_OK : E_NOINTERFACE;
    }

    // IPropertyPageSite
    STDMETHODIMP OnStatusChange(DWORD flags) override {
        status_changes.push_back(flags);
        return S_OK;
    }
    STDMETHODIMP GetLocaleID(LCID* locale) override {
        if (locale == nullptr) return E_POINTER;
        *locale = LOCALE_USER_DEFAULT;
        return S_OK;
    }
    STDMETHODIMP GetPageContainer(IUnknown** out) override {
        // Clears the result even though the call fails, so that the caller is not left with a
        // stray pointer.
        if (out != nullptr) *out = nullptr;
        return E_NOTIMPL;
    }
    // S_FALSE tells the page that the frame did not use the key.
    STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }
};

}  // namespace page_test
