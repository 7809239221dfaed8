#include "dsfilter/property_page.h"

#include <cwchar>
#include <new>

#include "convert/wave_format.h"
#include "dsfilter/resource.h"
#include "dsfilter/wave_media_type.h"
#include "trace/trace.h"

namespace {

// What the lists offer is exactly what the filter converts: the engine's own tables.
constexpr const int32_t* kBitsList = kSupportedBits.data();
constexpr int kBitsCount = static_cast<int>(kSupportedBits.size());
constexpr const int32_t* kRateList = kSupportedRates.data();
constexpr int kRateCount = static_cast<int>(kSupportedRates.size());

// Shown when the output's value is not in a list: 16 bits and 24000 Hz.
constexpr int kBitsFallbackIndex = 1;
constexpr int kRateFallbackIndex = 4;

// 32 bits is the one width the page applies as IEEE float; the lists say so, and give rates
// their unit.
void bits_text(int32_t bits, wchar_t (&text)[24]) {
    std::swprintf(text, std::size(text), bits == 32 ? L"%d (float)" : L"%d", static_cast<int>(bits));
}

void rate_text(int32_t rate, wchar_t (&text)[24]) {
    std::swprintf(text, std::size(text), L"%d Hz", static_cast<int>(rate));
}

void fill_list(HWND dialog, int control_id, const int32_t* values, int count,
               void (*entry_text)(int32_t, wchar_t (&)[24])) {
    for (int i = 0; i < count; ++i) {
        wchar_t text[24];
        entry_text(values[i], text);
        SendDlgItemMessageW(dialog, control_id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    }
}

}  // namespace

CUnknown* WINAPI PropertyPage::CreateInstance(LPUNKNOWN outer, HRESULT* /*phr*/) {
    return new (std::nothrow) PropertyPage(outer);
}

PropertyPage::PropertyPage(LPUNKNOWN outer)
    : CBasePropertyPage(nullptr, outer, IDD_OUTPUT_FORMAT_PAGE, IDS_OUTPUT_FORMAT_TITLE),
      activatedBps(0),
      activatedFreq(0),
      streamConfig(nullptr) {}

// CBasePropertyPage

// Only a filter one of whose first two pins has IAMStreamConfig can be configured here; for
// anything else the page refuses the object, so no frame shows a page that cannot work.
HRESULT PropertyPage::OnConnect(IUnknown* object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    // A host that connects again without disconnecting gets the page for the newer object.
    OnDisconnect();

    IBaseFilter* filter = nullptr;
    if (FAILED(object->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter))) ||
        filter == nullptr) {
        return E_NOINTERFACE;
    }
    IEnumPins* pins = nullptr;
    if (FAILED(filter->EnumPins(&pins)) || pins == nullptr) {
        filter->Release();
        return E_NOINTERFACE;
    }
    IPin* fetched[2] = {nullptr, nullptr};
    ULONG fetched_count = 0;
    if (FAILED(pins->Next(2, fetched, &fetched_count))) {
        fetched_count = 0;
    }
    for (ULONG i = 0; i < fetched_count && i < 2; ++i) {
        if (fetched[i] == nullptr) {
            continue;
        }
        if (streamConfig == nullptr &&
            FAILED(fetched[i]->QueryInterface(IID_IAMStreamConfig,
                                              reinterpret_cast<void**>(&streamConfig)))) {
            streamConfig = nullptr;
        }
        fetched[i]->Release();
    }
    pins->Release();
    filter->Release();
    return streamConfig != nullptr ? S_OK : E_NOINTERFACE;
}

HRESULT PropertyPage::OnDisconnect() {
    if (streamConfig != nullptr) {
        streamConfig->Release();
        streamConfig = nullptr;
    }
    return S_OK;
}

HRESULT PropertyPage::OnActivate() {
    TRACE_SCOPE("PropertyPage::OnActivate");
    if (streamConfig == nullptr) {
        return S_OK;
    }
    fill_list(m_hwnd, IDC_BITS_PER_SAMPLE, kBitsList, kBitsCount, bits_text);
    fill_list(m_hwnd, IDC_SAMPLING_FREQUENCY, kRateList, kRateCount, rate_text);

    if (!read_output_format(&activatedBps, &activatedFreq)) {
        TRACE("(): fail to get output format\n");
        activatedBps = 0;
        activatedFreq = 0;
        return S_OK;
    }
    show_activated_values();
    return S_OK;
}

HRESULT PropertyPage::OnApplyChanges() {
    TRACE_SCOPE("PropertyPage::OnApplyChanges");
    TRACE("(): start");
    if (streamConfig == nullptr) {
        return S_OK;
    }
    int32_t channels = 2;
    uint32_t channel_mask = 0;
    AM_MEDIA_TYPE* current = nullptr;
    if (SUCCEEDED(streamConfig->GetFormat(&current)) && current != nullptr) {
        TRACE("(): get format from output pin OK\n");
        if (const WAVEFORMATEX* header = wave_format_of(current)) {
            channels = header->nChannels;
            TRACE("(): update original channel to %d\n", static_cast<int>(channels));
            if (const WAVEFORMATEXTENSIBLE* extensible = extensible_format_of(header)) {
                channel_mask = extensible->dwChannelMask;
                TRACE("(): update original_channel_mask to %d\n", static_cast<int>(channel_mask));
            }
        }
        DeleteMediaType(current);
    } else {
        TRACE("(): get format from output pin failed, use original_channel = %d\n",
              static_cast<int>(channels));
    }

    const int32_t bps = selected_value(IDC_BITS_PER_SAMPLE, kBitsList, kBitsCount);
    const int32_t freq = selected_value(IDC_SAMPLING_FREQUENCY, kRateList, kRateCount);
    TRACE("(): configured bps = %d, freq = %d\n", static_cast<int>(bps), static_cast<int>(freq));

    // With the float flag set only 32 bits become IEEE float; 8, 16 and 24 stay integer PCM.
    const WAVEFORMATEXTENSIBLE format =
        make_extensible_format(true, channels, bps, freq, channel_mask);
    CMediaType candidate;
    // A candidate that cannot be allocated is handled like a refused one.
    const HRESULT hr =
        fill_media_type(format, &candidate) ? streamConfig->SetFormat(&candidate) : E_OUTOFMEMORY;
    TRACE("streamConfig->SetFormat(mt) result = %d\n", static_cast<int>(hr));
    if (FAILED(hr)) {
        show_current_values();
    }
    // S_OK even after a refusal, so the page is no longer dirty and shows what is in force.
    return S_OK;
}

INT_PTR PropertyPage::OnReceiveMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND && HIWORD(wParam) == CBN_SELCHANGE &&
        (LOWORD(wParam) == IDC_BITS_PER_SAMPLE || LOWORD(wParam) == IDC_SAMPLING_FREQUENCY)) {
        m_bDirty = TRUE;
        // The frame enables its Apply button only when the page says it is dirty.
        if (m_pPageSite != nullptr) {
            m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
        }
        return TRUE;
    }
    return CBasePropertyPage::OnReceiveMessage(hwnd, message, wParam, lParam);
}

void PropertyPage::select_value(int control_id, const int32_t* values, int count,
                                int fallback_index, int32_t value) {
    int index = fallback_index;
    for (int i = 0; i < count; ++i) {
        if (values[i] == value) {
            index = i;
            break;
        }
    }
    SendDlgItemMessageW(m_hwnd, control_id, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

int32_t PropertyPage::selected_value(int control_id, const int32_t* values, int count) const {
    const LRESULT index = SendDlgItemMessageW(m_hwnd, control_id, CB_GETCURSEL, 0, 0);
    if (index < 0 || index >= count) {
        return -1;
    }
    return values[index];
}

bool PropertyPage::read_output_format(int32_t* bits, int32_t* rate) const {
    AM_MEDIA_TYPE* current = nullptr;
    const WAVEFORMATEX* header = SUCCEEDED(streamConfig->GetFormat(&current)) ? wave_format_of(current) : nullptr;
    if (header != nullptr) {
        *bits = header->wBitsPerSample;
        *rate = static_cast<int32_t>(header->nSamplesPerSec);
    }
    if (current != nullptr) {
        DeleteMediaType(current);
    }
    return header != nullptr;
}

void PropertyPage::show_values(int32_t bits, int32_t rate) {
    select_value(IDC_BITS_PER_SAMPLE, kBitsList, kBitsCount, kBitsFallbackIndex, bits);
    select_value(IDC_SAMPLING_FREQUENCY, kRateList, kRateCount, kRateFallbackIndex, rate);
}

void PropertyPage::show_activated_values() { show_values(activatedBps, activatedFreq); }

void PropertyPage::show_current_values() {
    int32_t bits = 0;
    int32_t rate = 0;
    if (read_output_format(&bits, &rate)) {
        show_values(bits, rate);
    } else {
        show_activated_values();
    }
}
