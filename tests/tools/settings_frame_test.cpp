// The settings program's property frame with pages of the test's own: what lights Apply, which
// pages OK and Apply apply, that Cancel and the close box apply nothing, and that every page
// is let go as it was given. Needs a display (Xvfb).
#include <windows.h>
#include <ocidl.h>
#include <shellapi.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/tarvelo-settings/property_frame.h"

namespace {

class FakePage : public IPropertyPage {
public:
    FakePage(const wchar_t* title, SIZE size, HRESULT set_objects_result = S_OK)
        : m_title(title), m_size(size), m_set_objects_result(set_objects_result) {}

    // What the user's change does on a real page: dirty, and the site hears of it.
    void change() {
        m_dirty = true;
        if (m_site != nullptr) m_site->OnStatusChange(PROPPAGESTATUS_DIRTY);
    }

    long references() const { return m_references; }
    HRESULT apply_result = S_OK;
    int applies = 0;
    int dirty_questions = 0;
    int activations = 0;
    bool shown = false;
    bool object_set = false;
    bool site_set = false;
    RECT activated_area = {};
    HWND window = nullptr;

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IPropertyPage) {
            *out = static_cast<IPropertyPage*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_references); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--m_references); }

    // IPropertyPage
    STDMETHODIMP SetPageSite(IPropertyPageSite* site) override {
        if (m_site != nullptr) m_site->Release();
        m_site = site;
        if (m_site != nullptr) m_site->AddRef();
        site_set = site != nullptr;
        return S_OK;
    }
    STDMETHODIMP Activate(HWND parent, LPCRECT area, BOOL) override {
        ++activations;
        activated_area = *area;
        window = CreateWindowExW(0, L"STATIC", m_title.c_str(), WS_CHILD, area->left, area->top,
                                 area->right - area->left, area->bottom - area->top, parent, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
        return window != nullptr ? S_OK : E_FAIL;
    }
    STDMETHODIMP Deactivate() override {
        DestroyWindow(window);
        window = nullptr;
        return S_OK;
    }
    STDMETHODIMP GetPageInfo(PROPPAGEINFO* info) override {
        info->cb = sizeof *info;
        info->pszTitle = static_cast<LPOLESTR>(CoTaskMemAlloc((m_title.size() + 1) * sizeof(wchar_t)));
        std::wcscpy(info->pszTitle, m_title.c_str());
        info->size = m_size;
        info->pszDocString = nullptr;
        info->pszHelpFile = nullptr;
        info->dwHelpContext = 0;
        return S_OK;
    }
    STDMETHODIMP SetObjects(ULONG count, IUnknown**) override {
        if (count == 0) {
            object_set = false;
            return S_OK;
        }
        object_set = SUCCEEDED(m_set_objects_result);
        return m_set_objects_result;
    }
    STDMETHODIMP Show(UINT command) override {
        shown = command != SW_HIDE;
        ShowWindow(window, static_cast<int>(command));
        return S_OK;
    }
    STDMETHODIMP Move(LPCRECT) override { return S_OK; }
    STDMETHODIMP IsPageDirty() override {
        ++dirty_questions;
        return m_dirty ? S_OK : S_FALSE;
    }
    STDMETHODIMP Apply() override {
        ++applies;
        // A refused apply leaves the page as it was, as a page that checks what it holds does.
        if (SUCCEEDED(apply_result)) m_dirty = false;
        return apply_result;
    }
    STDMETHODIMP Help(LPCOLESTR) override { return E_NOTIMPL; }
    STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }

private:
    std::wstring m_title;
    SIZE m_size;
    HRESULT m_set_objects_result;
    IPropertyPageSite* m_site = nullptr;
    bool m_dirty = false;
    long m_references = 1;
};

// Any object will do: the fake pages do not look at it.
class Object : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
};

class FrameTest : public testing::Test {
protected:
    HWND button(int id) const { return GetDlgItem(m_frame.window(), id); }
    bool apply_lit() const { return IsWindowEnabled(button(PropertyFrame::kApplyButton)) != FALSE; }
    void open() { ASSERT_EQ(S_OK, m_frame.open(&m_object, {&m_format, &m_quality})) << "is a display (Xvfb) available?"; }

    Object m_object;
    FakePage m_format{L"Output Format", {320, 210}};
    FakePage m_quality{L"Quality", {300, 240}};
    PropertyFrame m_frame{L"frame under test"};
};

TEST_F(FrameTest, ShowsTheFirstPageWithApplyGreyAndRoomForTheLargestPage) {
    open();
    ASSERT_TRUE(IsWindowVisible(m_frame.window()));
    EXPECT_EQ(2u, m_frame.page_count());
    EXPECT_TRUE(m_format.site_set && m_format.object_set);
    EXPECT_TRUE(m_quality.site_set && m_quality.object_set);
    EXPECT_EQ(1, m_format.activations);
    EXPECT_TRUE(m_format.shown);
    EXPECT_EQ(0, m_quality.activations) << "a page is activated when it is first shown";
    EXPECT_FALSE(apply_lit());
    const RECT& area = m_format.activated_area;
    EXPECT_GE(area.right - area.left, 320);
    EXPECT_GE(area.bottom - area.top, 240) << "the tallest page fits";
}

TEST_F(FrameTest, ATabShowsItsPageAndHidesTheOther) {
    open();
    m_frame.select_page(1);
    EXPECT_EQ(1, m_quality.activations);
    EXPECT_TRUE(m_quality.shown);
    EXPECT_FALSE(m_format.shown);
    m_frame.select_page(0);
    EXPECT_EQ(1, m_format.activations) << "a page shown again is not activated again";
    EXPECT_TRUE(m_format.shown);
    EXPECT_FALSE(m_quality.shown);
}

TEST_F(FrameTest, APagesDirtyStatusLightsApply) {
    open();
    m_format.change();
    EXPECT_TRUE(apply_lit());
}

struct ButtonCase {
    const char* name;
    UINT message;
    WPARAM command;     // for WM_COMMAND
    int format_applies;  // the dirty page
    bool closes;
};

void PrintTo(const ButtonCase& c, std::ostream* os) { *os << c.name; }

class FrameButtons : public FrameTest, public testing::WithParamInterface<ButtonCase> {};

// Only the dirty page is applied, after the frame asked each page; Cancel and the close box
// apply nothing, even to a dirty page.
TEST_P(FrameButtons, ApplyOnlyDirtyPagesAndCloseAsTheButtonSays) {
    const ButtonCase& c = GetParam();
    open();
    m_frame.select_page(1);
    m_frame.select_page(0);
    m_format.change();
    const int questions_before = m_quality.dirty_questions;
    PostMessageW(m_frame.window(), c.message, c.command, 0);
    if (c.closes) {
        m_frame.run();  // returns once the frame is done
    } else {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
    EXPECT_EQ(c.format_applies, m_format.applies);
    EXPECT_EQ(0, m_quality.applies) << "a clean page is not applied";
    if (c.format_applies > 0) {
        EXPECT_GT(m_quality.dirty_questions, questions_before) << "every page is asked";
    }
    if (!c.closes) {
        EXPECT_FALSE(apply_lit()) << "nothing is dirty any more";
        EXPECT_TRUE(IsWindowVisible(m_frame.window()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, FrameButtons,
    testing::Values(ButtonCase{"Apply", WM_COMMAND, PropertyFrame::kApplyButton, 1, false},
                    ButtonCase{"Ok", WM_COMMAND, IDOK, 1, true},
                    ButtonCase{"Cancel", WM_COMMAND, IDCANCEL, 0, true},
                    ButtonCase{"CloseBox", WM_CLOSE, 0, 0, true}),
    [](const testing::TestParamInfo<ButtonCase>& info) { return info.param.name; });

// OK does not drop a change a page refused (a typed rate that is none): the frame stays open on
// that page, which says why; once the page takes its change, OK closes.
TEST_F(FrameTest, OkStaysOnAPageThatRefusedItsApply) {
    open();
    m_frame.select_page(1);
    m_quality.change();
    m_frame.select_page(0);
    m_format.change();
    m_quality.apply_result = E_INVALIDARG;
    SendMessageW(m_frame.window(), WM_COMMAND, IDOK, 0);
    EXPECT_FALSE(m_frame.finished());
    EXPECT_EQ(1, m_format.applies);
    EXPECT_EQ(1, m_quality.applies);
    EXPECT_EQ(1u, m_frame.selected_page()) << "the refusing page is shown";
    EXPECT_TRUE(m_quality.shown);
    EXPECT_TRUE(apply_lit());
    m_quality.apply_result = S_OK;
    SendMessageW(m_frame.window(), WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(m_frame.finished());
    EXPECT_EQ(2, m_quality.applies);
    EXPECT_EQ(1, m_format.applies) << "an applied page is not applied again";
}

// A click on the real button reaches the frame as a click does.
TEST_F(FrameTest, ClickingTheApplyButtonApplies) {
    open();
    m_format.change();
    SendMessageW(button(PropertyFrame::kApplyButton), BM_CLICK, 0, 0);
    EXPECT_EQ(1, m_format.applies);
    EXPECT_FALSE(apply_lit());
}

TEST_F(FrameTest, ClosingLetsEveryPageGoAsItWasGiven) {
    open();
    m_frame.select_page(1);
    m_frame.close();
    for (FakePage* page : {&m_format, &m_quality}) {
        EXPECT_EQ(1, page->references());
        EXPECT_FALSE(page->site_set);
        EXPECT_FALSE(page->object_set);
        EXPECT_EQ(nullptr, page->window) << "deactivated";
    }
    EXPECT_FALSE(m_frame.is_open());
}

TEST_F(FrameTest, APageThatRefusesTheObjectIsLeftOut) {
    FakePage refusing(L"Refusing", {100, 100}, E_NOINTERFACE);
    ASSERT_EQ(S_OK, m_frame.open(&m_object, {&refusing, &m_quality}));
    EXPECT_EQ(1u, m_frame.page_count());
    EXPECT_EQ(1, refusing.references());
    EXPECT_FALSE(refusing.site_set);
    EXPECT_EQ(1, m_quality.activations);
}

TEST_F(FrameTest, NoUsablePageIsAFailureThatKeepsNothing) {
    FakePage refusing(L"Refusing", {100, 100}, E_NOINTERFACE);
    EXPECT_EQ(E_FAIL, m_frame.open(&m_object, {&refusing}));
    EXPECT_FALSE(m_frame.is_open());
    EXPECT_EQ(1, refusing.references());
    EXPECT_EQ(E_POINTER, m_frame.open(nullptr, {&m_format}));
}

// A windowed program: started from the Start menu or a player, it must not open a console.
TEST(SettingsProgram, IsAWindowsGuiProgramWithAVersionResource) {
    std::ifstream file(TARVELO_SETTINGS_PATH, std::ios::binary);
    ASSERT_TRUE(file.good()) << TARVELO_SETTINGS_PATH;
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 0x40u);
    const auto header_at = static_cast<size_t>(*reinterpret_cast<const LONG*>(&bytes[0x3C]));
    // The subsystem lies at the same place in 32- and 64-bit optional headers.
    const size_t subsystem_at = header_at + 4 + sizeof(IMAGE_FILE_HEADER) + 68;
    ASSERT_LT(subsystem_at + sizeof(WORD), bytes.size());
    EXPECT_EQ(0, std::memcmp(&bytes[header_at], "PE\0\0", 4));
    EXPECT_EQ(IMAGE_SUBSYSTEM_WINDOWS_GUI, *reinterpret_cast<const WORD*>(&bytes[subsystem_at]));
    DWORD handle = 0;
    EXPECT_GT(GetFileVersionInfoSizeA(TARVELO_SETTINGS_PATH, &handle), 0u);
}

// The Start-menu entry and the uninstall entry show the program's first icon: it has one, drawn
// at 16, 32 and 48 pixels, and the shell can take it out of the file.
TEST(SettingsProgram, CarriesItsIconForTheStartMenuEntry) {
    HMODULE program = LoadLibraryExA(TARVELO_SETTINGS_PATH, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(nullptr, program) << TARVELO_SETTINGS_PATH;
    HRSRC found = FindResourceA(program, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(14));  // RT_GROUP_ICON
    ASSERT_NE(nullptr, found) << "no icon group 1";
    const auto* group = static_cast<const BYTE*>(LockResource(LoadResource(program, found)));
    ASSERT_NE(nullptr, group);
    ASSERT_GE(SizeofResource(program, found), 6u);
    // A group directory: reserved, type 1 (icon), then the count of 14-byte entries, each
    // starting with its width and height (0 meaning 256).
    const WORD type = *reinterpret_cast<const WORD*>(group + 2);
    const WORD count = *reinterpret_cast<const WORD*>(group + 4);
    EXPECT_EQ(1, type);
    ASSERT_EQ(6u + 14u * count, SizeofResource(program, found));
    std::vector<int> widths;
    for (WORD i = 0; i < count; ++i) widths.push_back(group[6 + 14 * i]);
    std::sort(widths.begin(), widths.end());
    EXPECT_EQ((std::vector<int>{16, 32, 48}), widths);
    FreeLibrary(program);
    HICON large = nullptr;
    HICON small = nullptr;
    EXPECT_GE(ExtractIconExA(TARVELO_SETTINGS_PATH, 0, &large, &small, 1), 1u);
    EXPECT_NE(nullptr, large);
    EXPECT_NE(nullptr, small);
    if (large != nullptr) DestroyIcon(large);
    if (small != nullptr) DestroyIcon(small);
}

}  // namespace
