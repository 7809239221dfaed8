// The property page hosted the way a property frame hosts it, by the test itself: a page
// site of the test's own, a parent window, and the page made by the module's class factory.
// Needs a display (Xvfb).
#pragma once

#include <windows.h>
#include <dshow.h>
#include <ocidl.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dsfilter/module_test_support.h"
#include "dsfilter/property_page_test_doubles.h"
#include "tarvelo/isonrelsetting.h"

namespace page_test {

using module_test::ComApartment;
using module_test::FilterModule;

// These are the control IDs in the page's dialog; activate() asserts that both exist before a test
// relies on them.
inline constexpr int kBitsBox = 1001;
inline constexpr int kRateBox = 1002;

inline const std::vector<std::wstring> kBitsTexts = {L"8", L"16", L"24", L"32 (float)"};
inline const std::vector<std::wstring> kRateTexts = {L"8000 Hz",  L"11025 Hz", L"16000 Hz", L"22050 Hz",
                                              L"24000 Hz", L"32000 Hz", L"44100 Hz", L"48000 Hz",
                                              L"88200 Hz", L"96000 Hz", L"176400 Hz", L"192000 Hz"};

inline LRESULT CALLBACK host_window_procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

// A top-level window of the test's own that the page's dialog becomes a child of.
inline HWND create_host_window() {
    // The static local registers the class once per process, because registering the same name
    // again would fail. A failed registration is remembered as 0, and each later call then returns
    // null.
    static const ATOM window_class = [] {
        WNDCLASSW description = {};
        description.lpfnWndProc = host_window_procedure;
        description.hInstance = GetModuleHandleW(nullptr);
        description.lpszClassName = L"TarveloPageHost";
        return RegisterClassW(&description);
    }();
    if (window_class == 0) return nullptr;
    return CreateWindowExW(0, L"TarveloPageHost", L"page host", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                           0, 0, 480, 360, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

class PageHostTest : public testing::Test {
protected:
    // The apartment and the module are checked before the first object is created. A failure
    // midway leaves the later members null, which TearDown relies on.
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(m_apartment.result()));
        ASSERT_TRUE(m_module.loaded()) << "cannot load the filter module beside the test";
        ASSERT_EQ(S_OK, m_module.create(CLSID_TarveloResamplerPropertyPage, IID_IPropertyPage,
                                        reinterpret_cast<void**>(&m_page)));
        ASSERT_NE(nullptr, m_page);
        ASSERT_EQ(S_OK, m_page->SetPageSite(&m_site));
        m_host = create_host_window();
        ASSERT_NE(nullptr, m_host) << "no window: is a display (Xvfb) available?";
    }

    // GoogleTest calls this even after SetUp failed fatally, hence the null checks. The order
    // undoes the setup: deactivate, drop the objects, drop the site, release the page, and destroy
    // the parent window last.
    void TearDown() override {
        if (m_page != nullptr) {
            if (m_active) m_page->Deactivate();
            m_page->SetObjects(0, nullptr);
            m_page->SetPageSite(nullptr);
            m_page->Release();
        }
        if (m_host != nullptr) DestroyWindow(m_host);
    }

    // The address of the parameter serves as an array of one pointer, valid only during the call.
    HRESULT connect(IUnknown* object) { return m_page->SetObjects(1, &object); }

    // Activates the page on the host window and finds its dialog.
    void activate() {
        RECT area = {0, 0, 400, 300};
        ASSERT_EQ(S_OK, m_page->Activate(m_host, &area, FALSE));
        // Set as soon as Activate succeeds, so TearDown still deactivates the page when one of the
        // checks below fails.
        m_active = true;
        // The host window is created without children, so its first child is the dialog the page
        // has just made.
        m_dialog = GetWindow(m_host, GW_CHILD);
        ASSERT_NE(nullptr, m_dialog) << "Activate made no dialog window";
        ASSERT_NE(nullptr, GetDlgItem(m_dialog, kBitsBox));
        ASSERT_NE(nullptr, GetDlgItem(m_dialog, kRateBox));
    }

    // If Deactivate fails, the assertion returns before the flag is cleared, and TearDown tries
    // once more.
    void deactivate() {
        ASSERT_EQ(S_OK, m_page->Deactivate());
        m_active = false;
    }

    // Reads the list in its own order. An error count of -1 gives an empty vector, because the
    // loop never starts.
    std::vector<std::wstring> entries(int box) const {
        std::vector<std::wstring> texts;
        const LRESULT count = SendDlgItemMessageW(m_dialog, box, CB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) texts.push_back(entry_text(box, i));
        return texts;
    }

    std::wstring entry_text(int box, LRESULT index) const {
        const LRESULT length = SendDlgItemMessageW(m_dialog, box, CB_GETLBTEXTLEN, index, 0);
        if (length < 0) return L"<none>";
        // The reported length leaves out the terminator that CB_GETLBTEXT writes, so the buffer
        // has one extra character that is cut off afterwards: "24" reports 2, is read into 3 and
        // is resized to 2.
        std::wstring text(static_cast<size_t>(length) + 1, L'\0');
        SendDlgItemMessageW(m_dialog, box, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(&text[0]));
        text.resize(static_cast<size_t>(length));
        return text;
    }

    // The selected entry's text, or "<none>".
    std::wstring shown(int box) const {
        const LRESULT index = SendDlgItemMessageW(m_dialog, box, CB_GETCURSEL, 0, 0);
        return index == CB_ERR ? L"<none>" : entry_text(box, index);
    }

    // What a user's pick in a list does: select the entry, the list notifies its dialog.
    void choose(int box, const std::wstring& text) {
        // A start index of -1 searches the whole list from the top, and the match must cover the
        // whole entry, so "32" would not find "32 (float)".
        const LRESULT index = SendDlgItemMessageW(m_dialog, box, CB_FINDSTRINGEXACT,
                                                  static_cast<WPARAM>(-1),
                                                  reinterpret_cast<LPARAM>(text.c_str()));
        // On a missing entry this leaves only choose(); the calling test carries on, marked as
        // failed.
        ASSERT_NE(CB_ERR, index) << "no entry " << std::string(text.begin(), text.end());
        SendDlgItemMessageW(m_dialog, box, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
        // CB_SETCURSEL does not send CBN_SELCHANGE by itself, so without this call the page would
        // not learn of the pick.
        notify(box, CBN_SELCHANGE);
    }

    // Builds the message a combo box sends its parent: control ID in the low word of wParam,
    // notification code in the high word, control window in lParam. SendMessageW returns only
    // after the dialog has handled it, so a test can check the result at once.
    void notify(int box, WORD code) {
        SendMessageW(m_dialog, WM_COMMAND, MAKEWPARAM(box, code),
                     reinterpret_cast<LPARAM>(GetDlgItem(m_dialog, box)));
    }

    // Members are destroyed in reverse order, so the site goes first, then the module, and the
    // apartment outlives both.
    ComApartment m_apartment;
    FilterModule m_module;
    RecordingPageSite m_site;
    IPropertyPage* m_page = nullptr;
    HWND m_host = nullptr;
    HWND m_dialog = nullptr;
    bool m_active = false;
};

}  // namespace page_test
