#include "dsfilter/property_page.h"

#include <array>
#include <cwchar>
#include <cwctype>
#include <iterator>
#include <new>
#include <string>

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

// At the high levels the list goes on with the hi-res rates above the twelve (twice and four
// times 176400 and 192000 Hz); any other whole rate of their range is typed.
constexpr std::array<int32_t, 4> kHiResRates = {352800, 384000, 705600, 768000};
constexpr std::array<int32_t, kSupportedRates.size() + kHiResRates.size()> kHighLevelRates = [] {
    std::array<int32_t, kSupportedRates.size() + kHiResRates.size()> rates = {};
    std::size_t next = 0;
    for (int32_t rate : kSupportedRates) rates[next++] = rate;
    for (int32_t rate : kHiResRates) rates[next++] = rate;
    return rates;
}();
static_assert(kHiResRates.front() > kSupportedRates.back() && kHiResRates.back() <= kHighestAnyRate,
              "the hi-res rates follow the twelve in order and are rates the high levels take");

struct RateList {
    const int32_t* values;
    int count;
};
constexpr RateList rate_list(tarvelo::Quality level) {
    return level == tarvelo::Quality::exact ? RateList{kRateList, kRateCount}
                                            : RateList{kHighLevelRates.data(), static_cast<int>(kHighLevelRates.size())};
}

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

// The controls beyond the template's four, in tab order, in dialog units of the 195 x 127 page.
struct AddedControl {
    int id;  // -1: a label
    const wchar_t* window_class;
    const wchar_t* text;
    DWORD style;
    RECT area;  // left, top, right, bottom
};
constexpr DWORD kCheckBox = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX;
constexpr AddedControl kAddedControls[] = {
    {IDC_USE_FOR_NEW_FILTERS, L"Button", L"Use for new filters", kCheckBox | WS_GROUP, {8, 7, 187, 17}},
    {-1, L"Static", L"Channels:", WS_CHILD | WS_VISIBLE | WS_GROUP | SS_RIGHT, {8, 63, 79, 71}},
    {IDC_CHANNEL_COUNT, L"ComboBox", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST,
     {83, 61, 147, 161}},
    {-1, L"Static", L"The input's:", WS_CHILD | WS_VISIBLE | WS_GROUP | SS_RIGHT, {8, 81, 79, 89}},
    {IDC_BITS_FROM_INPUT, L"Button", L"bits", kCheckBox | WS_GROUP, {83, 80, 113, 90}},
    {IDC_RATE_FROM_INPUT, L"Button", L"rate", kCheckBox, {115, 80, 145, 90}},
    {IDC_CHANNELS_FROM_INPUT, L"Button", L"channels", kCheckBox, {147, 80, 192, 90}},
    {IDC_INTEGER_32_BITS, L"Button", L"32 bits as integer, not float", kCheckBox | WS_GROUP, {83, 93, 192, 103}},
    {IDC_OUTPUT_FORMAT_STATUS, L"Static", L"", WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT, {8, 106, 192, 126}},
};
// The rate list drops down far enough to show all its rates without scrolling: twelve at
// exact, sixteen at the high levels (8 units an entry, and the box itself).
constexpr int kRateListDroppedHeight = 130;           // dialog units
constexpr int kHighLevelRateListDroppedHeight = 160;  // dialog units
// "768000 Hz" and a little more: a longer text is no rate, and is quoted whole in the message.
constexpr int kTypedRateLimit = 16;  // characters

void add_controls(HWND dialog) {
    const auto font = static_cast<WPARAM>(SendMessageW(dialog, WM_GETFONT, 0, 0));
    for (const AddedControl& added : kAddedControls) {
        RECT area = added.area;
        MapDialogRect(dialog, &area);
        HWND control = CreateWindowExW(0, added.window_class, added.text, added.style, area.left, area.top,
                                       area.right - area.left, area.bottom - area.top, dialog,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(added.id)),
                                       GetModuleHandleW(nullptr), nullptr);
        if (control != nullptr) SendMessageW(control, WM_SETFONT, font, FALSE);
    }
}

// The rate box drops its list down to every rate of the level.
void size_rate_list(HWND dialog, tarvelo::Quality level) {
    HWND rates = GetDlgItem(dialog, IDC_SAMPLING_FREQUENCY);
    RECT dropped = {0, 0, 64,
                    level == tarvelo::Quality::exact ? kRateListDroppedHeight : kHighLevelRateListDroppedHeight};
    MapDialogRect(dialog, &dropped);
    RECT now = {};
    GetWindowRect(rates, &now);
    SetWindowPos(rates, nullptr, 0, 0, now.right - now.left, dropped.bottom, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// A rate box of the other kind in the template box's place, tab order and font: a list with an
// edit field at the high levels (CBS_DROPDOWN), the template's plain list at exact. The id
// stays the template's, so hosts find the rate box where they always did.
void replace_rate_box(HWND dialog, bool editable) {
    HWND old_box = GetDlgItem(dialog, IDC_SAMPLING_FREQUENCY);
    if (old_box == nullptr) return;
    RECT area = {};
    GetWindowRect(old_box, &area);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&area), 2);
    const auto font = static_cast<WPARAM>(SendMessageW(old_box, WM_GETFONT, 0, 0));
    DestroyWindow(old_box);
    const DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | (editable ? CBS_DROPDOWN : CBS_DROPDOWNLIST);
    HWND box = CreateWindowExW(0, L"ComboBox", L"", style, area.left, area.top, area.right - area.left,
                               area.bottom - area.top, dialog,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_SAMPLING_FREQUENCY)),
                               GetModuleHandleW(nullptr), nullptr);
    if (box == nullptr) return;
    SendMessageW(box, WM_SETFONT, font, FALSE);
    if (editable) SendMessageW(box, CB_LIMITTEXT, kTypedRateLimit, 0);
    // Tab moves from the bits box to the rate box, as in the template.
    SetWindowPos(box, GetDlgItem(dialog, IDC_BITS_PER_SAMPLE), 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

bool is_editable_box(HWND dialog, int control_id) {
    return (GetWindowLongPtrW(GetDlgItem(dialog, control_id), GWL_STYLE) & 0x3) == CBS_DROPDOWN;
}

std::wstring control_text(HWND dialog, int control_id) {
    wchar_t text[kTypedRateLimit + 8] = {};
    GetDlgItemTextW(dialog, control_id, text, static_cast<int>(std::size(text)));
    return text;
}

// A typed rate as people write one: "47999", "47999 Hz", "352.8k", "44.1 kHz" (any case, spaces
// around). Nothing when the text is no whole number of Hz.
std::optional<int64_t> parse_typed_rate(const std::wstring& text) {
    std::size_t at = 0;
    const auto skip_spaces = [&] {
        while (at < text.size() && std::iswspace(text[at])) ++at;
    };
    const auto is_digit = [&](std::size_t i) { return i < text.size() && text[i] >= L'0' && text[i] <= L'9'; };
    skip_spaces();
    if (!is_digit(at)) return std::nullopt;
    int64_t whole = 0;
    for (; is_digit(at); ++at) {
        if (whole > 100000000) return std::nullopt;  // far beyond any rate; no overflow below
        whole = whole * 10 + (text[at] - L'0');
    }
    std::wstring fraction;
    if (at < text.size() && text[at] == L'.') {
        for (++at; is_digit(at); ++at) fraction += text[at];
    }
    skip_spaces();
    std::wstring unit;
    for (; at < text.size() && !std::iswspace(text[at]); ++at) unit += static_cast<wchar_t>(std::towlower(text[at]));
    skip_spaces();
    if (at != text.size()) return std::nullopt;
    const bool kilo = unit == L"k" || unit == L"khz";
    if (!kilo && !unit.empty() && unit != L"hz") return std::nullopt;
    // The digits below 1 Hz must be zeros: 44.1k is 44100 Hz, 44.1 Hz is no whole rate.
    const std::size_t hz_digits = kilo ? 3 : 0;
    int64_t hz = whole * (kilo ? 1000 : 1);
    int64_t scale = kilo ? 100 : 0;
    for (std::size_t i = 0; i < fraction.size(); ++i) {
        const int digit = fraction[i] - L'0';
        if (i >= hz_digits) {
            if (digit != 0) return std::nullopt;
            continue;
        }
        hz += digit * scale;
        scale /= 10;
    }
    return hz;
}

// The level's name as the Quality page shows it.
const wchar_t* level_label(tarvelo::Quality level) {
    const SettingChoice* choice =
        find_choice(default_setting(DefaultSetting::quality), static_cast<DWORD>(level));
    return choice != nullptr ? choice->label : L"";
}

// The channel list offers the counts of the table; "the input's" is the check box beside it.
const DefaultSettingRow& channel_row() { return default_setting(DefaultSetting::channels); }

void fill_channel_list(HWND dialog) {
    const DefaultSettingRow& row = channel_row();
    for (std::size_t i = 0; i < row.choice_count; ++i) {
        if (row.choices[i].value == 0) continue;
        const LRESULT index = SendDlgItemMessageW(dialog, IDC_CHANNEL_COUNT, CB_ADDSTRING, 0,
                                                  reinterpret_cast<LPARAM>(row.choices[i].label));
        SendDlgItemMessageW(dialog, IDC_CHANNEL_COUNT, CB_SETITEMDATA, static_cast<WPARAM>(index),
                            static_cast<LPARAM>(row.choices[i].value));
    }
}

void select_channels(HWND dialog, int32_t channels) {
    const LRESULT count = SendDlgItemMessageW(dialog, IDC_CHANNEL_COUNT, CB_GETCOUNT, 0, 0);
    LRESULT chosen = CB_ERR;
    for (LRESULT i = 0; i < count; ++i) {
        if (SendDlgItemMessageW(dialog, IDC_CHANNEL_COUNT, CB_GETITEMDATA, static_cast<WPARAM>(i), 0) == channels)
            chosen = i;
    }
    SendDlgItemMessageW(dialog, IDC_CHANNEL_COUNT, CB_SETCURSEL, static_cast<WPARAM>(chosen), 0);
}

// 0 when no count is selected.
int32_t selected_channels(HWND dialog) {
    const LRESULT index = SendDlgItemMessageW(dialog, IDC_CHANNEL_COUNT, CB_GETCURSEL, 0, 0);
    if (index == CB_ERR) return 0;
    return static_cast<int32_t>(SendDlgItemMessageW(dialog, IDC_CHANNEL_COUNT, CB_GETITEMDATA, static_cast<WPARAM>(index), 0));
}

DWORD sample_format_of(int32_t bits, bool integer_32_bits) {
    switch (bits) {
    case 8: return SAMPLE_FORMAT_U8;
    case 16: return SAMPLE_FORMAT_S16;
    case 24: return SAMPLE_FORMAT_S24;
    case 32: return integer_32_bits ? SAMPLE_FORMAT_S32 : SAMPLE_FORMAT_F32;
    default: return SAMPLE_FORMAT_INPUT;
    }
}

int32_t bits_of(DWORD sample_format) {
    switch (sample_format) {
    case SAMPLE_FORMAT_U8: return 8;
    case SAMPLE_FORMAT_S16: return 16;
    case SAMPLE_FORMAT_S24: return 24;
    case SAMPLE_FORMAT_S32:
    case SAMPLE_FORMAT_F32: return 32;
    default: return 0;
    }
}

// Which control a notification is about, and whether a change there is one of the user's.
bool is_choice_button(int id) {
    return id == IDC_BITS_FROM_INPUT || id == IDC_RATE_FROM_INPUT || id == IDC_CHANNELS_FROM_INPUT ||
           id == IDC_INTEGER_32_BITS || id == IDC_USE_FOR_NEW_FILTERS;
}

// The "the input's" box a list's pick clears: a picked value is no longer the input's.
int from_input_box_of(int list_id) {
    switch (list_id) {
    case IDC_BITS_PER_SAMPLE: return IDC_BITS_FROM_INPUT;
    case IDC_SAMPLING_FREQUENCY: return IDC_RATE_FROM_INPUT;
    case IDC_CHANNEL_COUNT: return IDC_CHANNELS_FROM_INPUT;
    default: return 0;
    }
}

constexpr wchar_t kStoredText[] = L"Stored for new filters.";
constexpr wchar_t kStoredWhileRunningText[] =
    L"Stored for new filters. This filter is running: the change takes effect from the next file.";
constexpr wchar_t kRunningText[] =
    L"This filter is running and keeps its format. Tick \"Use for new filters\" to have the change from the next file.";
constexpr wchar_t kNotStoredText[] = L"The default for new filters could not be stored.";
constexpr wchar_t kNoStreamText[] = L"Nothing is connected: the lists show the defaults for new filters.";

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
    if (streamConfig == nullptr) return E_NOINTERFACE;
    // Which rates the page offers follows the filter's level; an object that does not say is
    // shown as the exact level.
    if (FAILED(object->QueryInterface(IID_ISonrelSetting, reinterpret_cast<void**>(&m_settings))))
        m_settings = nullptr;
    return S_OK;
}

HRESULT PropertyPage::OnDisconnect() {
    if (streamConfig != nullptr) {
        streamConfig->Release();
        streamConfig = nullptr;
    }
    if (m_settings != nullptr) {
        m_settings->Release();
        m_settings = nullptr;
    }
    return S_OK;
}

HRESULT PropertyPage::OnActivate() {
    TRACE_SCOPE("PropertyPage::OnActivate");
    if (streamConfig == nullptr) {
        return S_OK;
    }
    fill_list(m_hwnd, IDC_BITS_PER_SAMPLE, kBitsList, kBitsCount, bits_text);
    build_rate_control(read_level());
    add_controls(m_hwnd);
    size_rate_list(m_hwnd, m_level);
    fill_channel_list(m_hwnd);

    WAVEFORMATEXTENSIBLE output = {};
    if (!read_output_format(&activatedBps, &activatedFreq, &output)) {
        TRACE("(): fail to get output format\n");
        activatedBps = 0;
        activatedFreq = 0;
        // A filter with no format yet (the settings program's, or one not yet connected) is
        // about the files to come: the lists show what is stored for them.
        show_defaults(read_user_defaults());
        show_status(kNoStreamText);
        return S_OK;
    }
    show_activated_values();
    select_channels(m_hwnd, output.Format.nChannels);
    set_checked(IDC_INTEGER_32_BITS, output.Format.wBitsPerSample == 32 && !is_float_format(output));
    show_status(format_source_text().c_str());
    return S_OK;
}

HRESULT PropertyPage::OnApplyChanges() {
    TRACE_SCOPE("PropertyPage::OnApplyChanges");
    TRACE("(): start");
    if (streamConfig == nullptr) {
        return S_OK;
    }
    // A typed rate that is none of the level's is said before anything is sent or stored; the
    // page stays dirty, so the person can correct it and apply again.
    const std::optional<int32_t> chosen = chosen_rate();
    if (!chosen) return E_INVALIDARG;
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

    int32_t bps = selected_value(IDC_BITS_PER_SAMPLE, kBitsList, kBitsCount);
    int32_t freq = *chosen;
    // Another count than the output's gets that count's usual speakers.
    const int32_t picked_channels = selected_channels(m_hwnd);
    if (picked_channels != 0 && picked_channels != channels) {
        channels = picked_channels;
        channel_mask = default_channel_mask(picked_channels);
    }
    // With the float flag set only 32 bits become IEEE float; 8, 16 and 24 stay integer PCM.
    bool float_flag = !is_checked(IDC_INTEGER_32_BITS);
    // "The input's" means the input's value where the input says it; otherwise the list's.
    const bool any_from_input = is_checked(IDC_BITS_FROM_INPUT) || is_checked(IDC_RATE_FROM_INPUT) ||
                                is_checked(IDC_CHANNELS_FROM_INPUT);
    if (const std::optional<WAVEFORMATEXTENSIBLE> input = any_from_input ? read_input_format() : std::nullopt) {
        if (is_checked(IDC_BITS_FROM_INPUT)) {
            bps = input->Format.wBitsPerSample;
            float_flag = is_float_format(*input);
        }
        if (is_checked(IDC_RATE_FROM_INPUT)) freq = static_cast<int32_t>(input->Format.nSamplesPerSec);
        if (is_checked(IDC_CHANNELS_FROM_INPUT)) {
            channels = input->Format.nChannels;
            channel_mask = input->Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE ? input->dwChannelMask
                                                                             : default_channel_mask(channels);
        }
    }
    TRACE("(): configured bps = %d, freq = %d\n", static_cast<int>(bps), static_cast<int>(freq));

    const WAVEFORMATEXTENSIBLE format =
        make_extensible_format(float_flag, channels, bps, freq, channel_mask);
    CMediaType candidate;
    // A candidate that cannot be allocated is handled like a refused one.
    const HRESULT hr =
        fill_media_type(format, &candidate) ? streamConfig->SetFormat(&candidate) : E_OUTOFMEMORY;
    TRACE("streamConfig->SetFormat(mt) result = %d\n", static_cast<int>(hr));

    // Stored in any state of the filter, and only when the user asked for it.
    const bool store = is_checked(IDC_USE_FOR_NEW_FILTERS);
    const bool stored = store && write_user_defaults(chosen_defaults(read_user_defaults(), *chosen));
    if (store) {
        show_status(!stored ? kNotStoredText : hr == VFW_E_NOT_STOPPED ? kStoredWhileRunningText : kStoredText);
    } else if (hr == VFW_E_NOT_STOPPED) {
        show_status(kRunningText);
    } else if (SUCCEEDED(hr)) {
        show_status(format_source_text().c_str());
    }
    // The lists keep showing a stored choice; one that went nowhere gives way to the format in force.
    if (FAILED(hr) && !stored) {
        show_current_values();
    } else if (m_level != tarvelo::Quality::exact && *chosen > 0) {
        // A typed rate is shown as the list writes rates ("352.8k" becomes "352800 Hz").
        show_rate(*chosen);
    }
    // S_OK even after a refusal, so the page is no longer dirty and shows what is in force.
    return S_OK;
}

INT_PTR PropertyPage::OnReceiveMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // The Quality page beside this one may have changed the level while this page was hidden:
    // the rate box follows it when the page is shown again.
    if (message == WM_SHOWWINDOW && wParam != FALSE && m_hwnd != nullptr && streamConfig != nullptr &&
        read_level() != m_level) {
        build_rate_control(read_level());
        size_rate_list(m_hwnd, m_level);
    }
    const int control = LOWORD(wParam);
    // At the high levels typing a rate is a pick as well.
    const bool typed_rate = message == WM_COMMAND && HIWORD(wParam) == CBN_EDITCHANGE &&
                            control == IDC_SAMPLING_FREQUENCY && m_level != tarvelo::Quality::exact;
    const bool list_pick = message == WM_COMMAND &&
                           ((HIWORD(wParam) == CBN_SELCHANGE &&
                             (control == IDC_BITS_PER_SAMPLE || control == IDC_SAMPLING_FREQUENCY ||
                              control == IDC_CHANNEL_COUNT)) ||
                            typed_rate);
    const bool button_click = message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED && is_choice_button(control);
    if (list_pick || button_click) {
        if (list_pick) set_checked(from_input_box_of(control), false);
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

bool PropertyPage::read_output_format(int32_t* bits, int32_t* rate, WAVEFORMATEXTENSIBLE* record) const {
    AM_MEDIA_TYPE* current = nullptr;
    const WAVEFORMATEX* header = SUCCEEDED(streamConfig->GetFormat(&current)) ? wave_format_of(current) : nullptr;
    if (header != nullptr) {
        *bits = header->wBitsPerSample;
        *rate = static_cast<int32_t>(header->nSamplesPerSec);
        if (record != nullptr) *record = to_extensible(current->pbFormat, current->cbFormat).value_or(WAVEFORMATEXTENSIBLE{});
    }
    if (current != nullptr) {
        DeleteMediaType(current);
    }
    return header != nullptr;
}

void PropertyPage::show_values(int32_t bits, int32_t rate) {
    select_value(IDC_BITS_PER_SAMPLE, kBitsList, kBitsCount, kBitsFallbackIndex, bits);
    show_rate(rate);
}

void PropertyPage::show_rate(int32_t rate) {
    if (m_level == tarvelo::Quality::exact) {
        select_value(IDC_SAMPLING_FREQUENCY, kRateList, kRateCount, kRateFallbackIndex, rate);
        return;
    }
    // A listed rate is selected; any other is shown as if typed, with no stand-in for it.
    const RateList rates = rate_list(m_level);
    int index = -1;
    for (int i = 0; i < rates.count; ++i)
        if (rates.values[i] == rate) index = i;
    SendDlgItemMessageW(m_hwnd, IDC_SAMPLING_FREQUENCY, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    if (index < 0 && rate > 0) {
        wchar_t text[24];
        rate_text(rate, text);
        SetDlgItemTextW(m_hwnd, IDC_SAMPLING_FREQUENCY, text);
    }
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

void PropertyPage::show_defaults(const UserDefaults& defaults) {
    const int32_t bits = bits_of(defaults.sample_format);
    set_checked(IDC_BITS_FROM_INPUT, bits == 0);
    set_checked(IDC_INTEGER_32_BITS, defaults.sample_format == SAMPLE_FORMAT_S32);
    if (bits != 0) select_value(IDC_BITS_PER_SAMPLE, kBitsList, kBitsCount, kBitsFallbackIndex, bits);
    set_checked(IDC_RATE_FROM_INPUT, defaults.output_rate == 0);
    if (defaults.output_rate != 0) show_rate(static_cast<int32_t>(defaults.output_rate));
    set_checked(IDC_CHANNELS_FROM_INPUT, defaults.channels == 0);
    if (defaults.channels != 0) select_channels(m_hwnd, static_cast<int32_t>(defaults.channels));
}

UserDefaults PropertyPage::chosen_defaults(UserDefaults others, int32_t rate) const {
    const int32_t bits = selected_value(IDC_BITS_PER_SAMPLE, kBitsList, kBitsCount);
    others.sample_format =
        is_checked(IDC_BITS_FROM_INPUT) ? SAMPLE_FORMAT_INPUT : sample_format_of(bits, is_checked(IDC_INTEGER_32_BITS));
    others.output_rate = is_checked(IDC_RATE_FROM_INPUT) || rate <= 0 ? 0 : static_cast<DWORD>(rate);
    others.channels = is_checked(IDC_CHANNELS_FROM_INPUT) ? 0 : static_cast<DWORD>(selected_channels(m_hwnd));
    return others;
}

tarvelo::Quality PropertyPage::read_level() const {
    BOOL level = SONREL_QUALITY_EXACT;
    if (m_settings == nullptr || FAILED(m_settings->GetSetting(SONREL_SETTING_QUALITY, &level))) return tarvelo::Quality::exact;
    const auto quality = static_cast<tarvelo::Quality>(level);
    return is_known_quality(quality) ? quality : tarvelo::Quality::exact;
}

void PropertyPage::build_rate_control(tarvelo::Quality level) {
    // The rate shown so far, to show again in the rebuilt box; none at the first build.
    const bool rebuilding = SendDlgItemMessageW(m_hwnd, IDC_SAMPLING_FREQUENCY, CB_GETCOUNT, 0, 0) > 0;
    const std::optional<int64_t> shown =
        rebuilding ? parse_typed_rate(control_text(m_hwnd, IDC_SAMPLING_FREQUENCY)) : std::nullopt;
    const bool editable = level != tarvelo::Quality::exact;
    // The template's own list serves the exact level; only another kind of box replaces it.
    if (is_editable_box(m_hwnd, IDC_SAMPLING_FREQUENCY) != editable) replace_rate_box(m_hwnd, editable);
    SendDlgItemMessageW(m_hwnd, IDC_SAMPLING_FREQUENCY, CB_RESETCONTENT, 0, 0);
    const RateList rates = rate_list(level);
    fill_list(m_hwnd, IDC_SAMPLING_FREQUENCY, rates.values, rates.count, rate_text);
    m_level = level;
    if (shown && *shown <= kHighestAnyRate) show_rate(static_cast<int32_t>(*shown));
}

std::optional<int32_t> PropertyPage::chosen_rate() {
    if (m_level == tarvelo::Quality::exact) return selected_value(IDC_SAMPLING_FREQUENCY, kRateList, kRateCount);
    const std::wstring text = control_text(m_hwnd, IDC_SAMPLING_FREQUENCY);
    const std::optional<int64_t> typed = parse_typed_rate(text);
    // The input's rate needs nothing typed; a rate typed beside it is not used.
    if (is_checked(IDC_RATE_FROM_INPUT)) return typed && *typed <= kHighestAnyRate ? static_cast<int32_t>(*typed) : -1;
    std::wstring message;
    if (text.find_first_not_of(L" \t") == std::wstring::npos) {
        message = L"Choose or type a sample rate, or tick \"rate\" for the input's.";
    } else if (!typed) {
        message = L"\"" + text + L"\" is not a sample rate: type a whole number of Hz, such as 47999 or 352800.";
    } else if (*typed < kLowestAnyRate || *typed > kHighestAnyRate) {
        message = std::to_wstring(*typed) + L" Hz is outside the rates " + level_label(m_level) + L" takes: " +
                  std::to_wstring(kLowestAnyRate) + L" to " + std::to_wstring(kHighestAnyRate) + L" Hz.";
    } else {
        return static_cast<int32_t>(*typed);
    }
    show_status(message.c_str());
    return std::nullopt;
}

std::optional<WAVEFORMATEXTENSIBLE> PropertyPage::read_input_format() const {
    // The output pin leads to its filter, and the filter to its input pin ("In").
    IPin* output = nullptr;
    if (FAILED(streamConfig->QueryInterface(IID_IPin, reinterpret_cast<void**>(&output))) || output == nullptr)
        return std::nullopt;
    PIN_INFO info = {};
    const HRESULT info_hr = output->QueryPinInfo(&info);
    output->Release();
    if (FAILED(info_hr) || info.pFilter == nullptr) return std::nullopt;
    IPin* input = nullptr;
    const HRESULT find_hr = info.pFilter->FindPin(L"In", &input);
    info.pFilter->Release();
    if (FAILED(find_hr) || input == nullptr) return std::nullopt;
    AM_MEDIA_TYPE connected = {};
    std::optional<WAVEFORMATEXTENSIBLE> record;
    if (SUCCEEDED(input->ConnectionMediaType(&connected))) {
        if (wave_format_of(&connected) != nullptr) record = to_extensible(connected.pbFormat, connected.cbFormat);
        FreeMediaType(connected);
    }
    input->Release();
    return record;
}

std::wstring PropertyPage::format_source_text() const {
    IPin* output = nullptr;
    if (FAILED(streamConfig->QueryInterface(IID_IPin, reinterpret_cast<void**>(&output))) || output == nullptr)
        return L"";
    PIN_INFO info = {};
    const HRESULT info_hr = output->QueryPinInfo(&info);
    output->Release();
    if (FAILED(info_hr) || info.pFilter == nullptr) return L"";
    IResamplerFormatSource* source = nullptr;
    OutputFormatSource why = OutputFormatSource::input;
    WAVEFORMATEXTENSIBLE default_format = {};
    const bool told = SUCCEEDED(info.pFilter->QueryInterface(IID_IResamplerFormatSource,
                                                             reinterpret_cast<void**>(&source))) &&
                      source != nullptr && SUCCEEDED(source->GetFormatSource(&why, &default_format));
    if (source != nullptr) source->Release();
    info.pFilter->Release();
    if (!told) return L"";
    switch (why) {
    case OutputFormatSource::input: return L"In use: the input's format (no default for new filters applies).";
    case OutputFormatSource::user_default: return L"In use: your default for new filters.";
    case OutputFormatSource::default_refused:
        return L"Your default for new filters was refused by the next filter: in use is a format it takes.";
    case OutputFormatSource::application: return L"In use: the format the application chose.";
    }
    return L"";
}

bool PropertyPage::is_checked(int control_id) const {
    return IsDlgButtonChecked(m_hwnd, control_id) == BST_CHECKED;
}

void PropertyPage::set_checked(int control_id, bool checked) {
    if (control_id != 0) CheckDlgButton(m_hwnd, control_id, checked ? BST_CHECKED : BST_UNCHECKED);
}

void PropertyPage::show_status(const wchar_t* text) { SetDlgItemTextW(m_hwnd, IDC_OUTPUT_FORMAT_STATUS, text); }
