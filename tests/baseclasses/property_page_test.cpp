/*
 * Drives a property page through IPropertyPage, first by hand inside a plain parent window and
 * then inside the standard OLE frame, and checks results, callback order and reference counts.
 * ProbePage logs its callbacks in a vector that outlives it and can be told to fail or throw;
 * Counted serves as site and as shown object, so a leaked reference stays visible in its count.
 * The full order is site, object, activation, showing, moving and applying, then deactivation and
 * release of object and site.
 */
#include "baseclasses/property_page.h"

#include <olectl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <stdexcept>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "baseclasses/class_factory.h"

namespace {

constexpr int kDialogId = 301;  // property_page_test.rc
// The same number as the dialog does not clash, since strings and dialogs are separate resource
// types.
constexpr int kTitleId = 301;
// An id for which the tests expect no string, so that the title comes back empty.
constexpr int kMissingTitleId = 999;
// Used twice: to send the page a selection change and to recognize the page inside the frame.
constexpr int kComboId = 1001;

// What a derived page's operation does when called.
enum class Outcome { Succeed, Fail, Throw, ThrowBadAlloc };

// The two throwing outcomes check that an exception from a page comes back as an HRESULT and does
// not cross the COM interface.
HRESULT act(Outcome outcome) {
    switch (outcome) {
    case Outcome::Succeed:
        return S_OK;
    case Outcome::Fail:
        return E_ACCESSDENIED;
    case Outcome::Throw:
        throw std::runtime_error("page failure");
    case Outcome::ThrowBadAlloc:
        throw std::bad_alloc();
    }
    // Reached only with a value outside the enumeration.
    return E_UNEXPECTED;
}

// A page that records the calls it receives and holds a reference on its object, like a page
// that keeps an interface of the filter.
class ProbePage : public CBasePropertyPage {
public:
    // The log is borrowed and must outlive the page, because the destructor still writes to it.
    ProbePage(std::vector<std::string>* calls, int title_id = kTitleId)
        : CBasePropertyPage(NAME("Probe page"), nullptr, kDialogId, title_id), m_calls(calls) {}
    ~ProbePage() override { m_calls->push_back("destroyed"); }

    HRESULT OnConnect(IUnknown* object) override {
        m_calls->push_back("connect");
        // The outcome is settled before the reference is taken, so a refused or throwing
        // connection leaves the object's count untouched.
        const HRESULT hr = act(connect);
        if (SUCCEEDED(hr)) {
            m_object = object;
            m_object->AddRef();
        }
        return hr;
    }
    HRESULT OnDisconnect() override {
        m_calls->push_back("disconnect");
        // The reference may be absent, for example after a refused connection, and is cleared once
        // released so that a second call does nothing more.
        if (m_object != nullptr) {
            m_object->Release();
            m_object = nullptr;
        }
        return S_OK;
    }
    HRESULT OnActivate() override {
        // The dialog exists when the page is asked to fill it.
        m_calls->push_back(IsWindow(m_hwnd) ? "activate with window" : "activate without window");
        // The call is logged before it can fail, so the log shows attempts as well as successes.
        return act(activate);
    }
    HRESULT OnDeactivate() override {
        m_calls->push_back("deactivate");
        return act(deactivate);
    }
    HRESULT OnApplyChanges() override {
        m_calls->push_back("apply");
        return act(apply);
    }
    INT_PTR OnReceiveMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_INITDIALOG) {
            m_calls->push_back("init dialog");
        }
        // WM_COMMAND carries the notification code in the high word and the control's id in the
        // low word. Other messages, WM_INITDIALOG included, go on to the base class.
        if (message == WM_COMMAND && HIWORD(wParam) == CBN_SELCHANGE && LOWORD(wParam) == kComboId) {
            // Sets the flag directly; the site is not notified from here.
            m_bDirty = TRUE;
            return TRUE;
        }
        return CBasePropertyPage::OnReceiveMessage(hwnd, message, wParam, lParam);
    }

    // Opens protected state of the base class to the tests.
    HWND window() const { return m_hwnd; }
    BOOL dirty() const { return m_bDirty; }
    IPropertyPageSite* site() const { return m_pPageSite; }

    // What the matching callback does next. A test may change these between calls, for instance to
    // let a failed step succeed on the second try.
    Outcome connect = Outcome::Succeed;
    Outcome activate = Outcome::Succeed;
    Outcome deactivate = Outcome::Succeed;
    Outcome apply = Outcome::Succeed;

private:
    std::vector<std::string>* m_calls;
    // Holds a counted reference from a successful OnConnect until OnDisconnect.
    IUnknown* m_object = nullptr;
};

// A COM object that only counts references: the page site and the object shown.
class Counted : public IPropertyPageSite {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        // Both interfaces are served by the same pointer, and the caller receives a counted
        // reference.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPropertyPageSite)) {
            *ppv = static_cast<IPropertyPageSite*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    // Never deletes, so instances can be fixture members or locals whose count is read after the
    // page is gone.
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    STDMETHODIMP OnStatusChange(DWORD) override { return S_OK; }
    STDMETHODIMP GetLocaleID(LCID* locale) override {
        if (locale == nullptr) {
            return E_POINTER;
        }
        *locale = LOCALE_USER_DEFAULT;
        return S_OK;
    }
    STDMETHODIMP GetPageContainer(IUnknown** container) override {
        if (container != nullptr) {
            *container = nullptr;
        }
        return E_NOTIMPL;
    }
    STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }

    // One reference for the owner. A count of 1 at the end of a test means that the page has given
    // back what it took.
    ULONG refs = 1;
};

class PropertyPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_parent = CreateWindowExW(0, L"STATIC", L"page host", WS_OVERLAPPEDWINDOW, 0, 0, 600, 400,
                                   nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(m_parent, nullptr) << "no display: run under xvfb-run (error " << GetLastError() << ")";
        m_page = new ProbePage(&m_calls);
        // A new page starts with a count of zero. This is the test's own reference; the query
        // below adds a second one for the interface pointer.
        m_page->NonDelegatingAddRef();
        ASSERT_EQ(m_page->NonDelegatingQueryInterface(IID_IPropertyPage,
                                                      reinterpret_cast<void**>(&m_property_page)),
                  S_OK);
    }

    void TearDown() override {
        // The checks are needed because SetUp may have stopped early and because one test releases
        // the page itself and clears both pointers. The page goes before its parent window.
        if (m_property_page != nullptr) {
            m_property_page->Release();
        }
        if (m_page != nullptr) {
            m_page->NonDelegatingRelease();
        }
        if (m_parent != nullptr) {
            DestroyWindow(m_parent);
        }
    }

    // Connects, activates at kRect and checks the window exists.
    void activate() {
        // A failing ASSERT here leaves this helper only, and the calling test carries on. On
        // success the page holds one reference on the site and one on the object.
        ASSERT_EQ(m_property_page->SetPageSite(&m_site), S_OK);
        IUnknown* objects[] = {&m_object};
        ASSERT_EQ(m_property_page->SetObjects(1, objects), S_OK);
        ASSERT_EQ(m_property_page->Activate(m_parent, &kRect, FALSE), S_OK);
        ASSERT_TRUE(IsWindow(m_page->window()));
    }

    // The page's window relative to its parent's client area.
    RECT placement() const {
        RECT rect = {};
        GetWindowRect(m_page->window(), &rect);
        // GetWindowRect answers in screen coordinates. With null as the source window the
        // rectangle is converted from the screen to the parent, treated as its two corner points.
        MapWindowPoints(nullptr, m_parent, reinterpret_cast<POINT*>(&rect), 2);
        return rect;
    }

    // Edges, not a size: the page is 300 wide and 200 high.
    static constexpr RECT kRect = {10, 20, 310, 220};

    HWND m_parent = nullptr;
    std::vector<std::string> m_calls;
    ProbePage* m_page = nullptr;
    IPropertyPage* m_property_page = nullptr;
    Counted m_site;
    Counted m_object;
};

// The tests take the address of kRect, which before C++17 requires this definition outside the
// class.
constexpr RECT PropertyPageTest::kRect;

TEST_F(PropertyPageTest, PageInfoHasTheTitleStringAndTheDialogSize) {
    PROPPAGEINFO info = {};
    // Asked before activation: title and size must be available without an open dialog.
    ASSERT_EQ(m_property_page->GetPageInfo(&info), S_OK);
    ASSERT_NE(info.pszTitle, nullptr);
    EXPECT_EQ(std::wstring(info.pszTitle), L"Probe Page Title");
    EXPECT_EQ(info.cb, sizeof(PROPPAGEINFO));
    EXPECT_EQ(info.pszDocString, nullptr);
    EXPECT_EQ(info.pszHelpFile, nullptr);
    // The caller owns the title and frees it with the COM allocator.
    CoTaskMemFree(info.pszTitle);

    // The template's 195 x 127 dialog units in this font's pixels.
    ASSERT_EQ(m_property_page->Activate(m_parent, &kRect, FALSE), S_OK);
    RECT units = {0, 0, 195, 127};
    // Dialog units depend on the dialog's font, so the conversion needs a live dialog window. That
    // is why the page is activated here, without a site or an object.
    ASSERT_TRUE(MapDialogRect(m_page->window(), &units));
    EXPECT_EQ(info.size.cx, units.right);
    EXPECT_EQ(info.size.cy, units.bottom);
    // Catches a page that reports the raw template units as if they were pixels.
    EXPECT_GT(info.size.cx, 195);
    EXPECT_EQ(m_property_page->Deactivate(), S_OK);

    EXPECT_EQ(m_property_page->GetPageInfo(nullptr), E_POINTER);
}

TEST_F(PropertyPageTest, MissingTitleStringGivesAnEmptyTitle) {
    auto* page = new ProbePage(&m_calls, kMissingTitleId);
    // This page is separate from the fixture's and has this one reference, so the release at the
    // end destroys it.
    page->NonDelegatingAddRef();
    PROPPAGEINFO info = {};
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    // Even without a string the title is an allocated empty one, so a caller can read and free it
    // as usual.
    ASSERT_NE(info.pszTitle, nullptr);
    EXPECT_EQ(std::wstring(info.pszTitle), L"");
    CoTaskMemFree(info.pszTitle);
    page->NonDelegatingRelease();
}

TEST_F(PropertyPageTest, WholeLifeInTheOrderAFrameDrivesIt) {
    activate();
    EXPECT_EQ(GetParent(m_page->window()), m_parent);
    const RECT placed = placement();
    EXPECT_EQ(placed.left, kRect.left);
    EXPECT_EQ(placed.top, kRect.top);
    EXPECT_EQ(placed.right, kRect.right);
    EXPECT_EQ(placed.bottom, kRect.bottom);

    EXPECT_EQ(m_property_page->Show(SW_SHOW), S_OK);
    // The parent is never shown, and a child of a hidden window does not count as visible. The
    // style bit checked next tells what Show itself did.
    EXPECT_TRUE(IsWindowVisible(m_page->window()) || !IsWindowVisible(m_parent));
    EXPECT_TRUE(GetWindowLongW(m_page->window(), GWL_STYLE) & WS_VISIBLE);
    EXPECT_EQ(m_property_page->Show(SW_HIDE), S_OK);
    EXPECT_FALSE(GetWindowLongW(m_page->window(), GWL_STYLE) & WS_VISIBLE);
    EXPECT_EQ(m_property_page->Show(SW_SHOWNORMAL), S_OK);
    EXPECT_TRUE(GetWindowLongW(m_page->window(), GWL_STYLE) & WS_VISIBLE);

    // Again edges: the page ends up 100 wide and 200 high, which tells a correct move from one
    // that takes right and bottom as width and height.
    const RECT moved = {5, 6, 105, 206};
    EXPECT_EQ(m_property_page->Move(&moved), S_OK);
    const RECT after_move = placement();
    EXPECT_EQ(after_move.left, 5);
    EXPECT_EQ(after_move.top, 6);
    EXPECT_EQ(after_move.right, 105);
    EXPECT_EQ(after_move.bottom, 206);

    // A selection change reaches the page through the dialog procedure and makes it dirty.
    EXPECT_EQ(m_property_page->IsPageDirty(), S_FALSE);
    HWND combo = GetDlgItem(m_page->window(), kComboId);
    ASSERT_NE(combo, nullptr);
    // Sends what the combo box would send to its dialog. SendMessageW returns after the message is
    // handled, so the dirty flag can be checked right away.
    SendMessageW(m_page->window(), WM_COMMAND, MAKEWPARAM(kComboId, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(combo));
    EXPECT_EQ(m_property_page->IsPageDirty(), S_OK);
    EXPECT_EQ(m_property_page->Apply(), S_OK);
    EXPECT_EQ(m_property_page->IsPageDirty(), S_FALSE);
    EXPECT_EQ(m_property_page->Apply(), S_OK);  // clean: the page is not asked again

    // Kept because the page forgets its handle on deactivation, and the test must still ask
    // whether that window is gone.
    HWND window = m_page->window();
    EXPECT_EQ(m_property_page->Deactivate(), S_OK);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(m_page->window(), nullptr);
    // A count of zero disconnects the current object.
    EXPECT_EQ(m_property_page->SetObjects(0, nullptr), S_OK);
    EXPECT_EQ(m_object.refs, 1u);
    EXPECT_EQ(m_property_page->SetPageSite(nullptr), S_OK);
    EXPECT_EQ(m_site.refs, 1u);

    // WM_INITDIALOG arrives while the dialog is being created, before OnActivate. Apply was called
    // twice but is listed once, since the second call found nothing to do.
    const std::vector<std::string> expected = {"connect", "init dialog", "activate with window",
                                               "apply", "deactivate", "disconnect"};
    EXPECT_EQ(m_calls, expected);
}

TEST_F(PropertyPageTest, PageSiteIsHeldOnceAndReleased) {
    // Clearing a site that was never set is refused, just like setting one while another is held,
    // so the calls must alternate.
    EXPECT_EQ(m_property_page->SetPageSite(nullptr), E_UNEXPECTED);
    ASSERT_EQ(m_property_page->SetPageSite(&m_site), S_OK);
    EXPECT_EQ(m_site.refs, 2u);
    EXPECT_EQ(m_page->site(), &m_site);
    // The refused call must not take a reference either: the count stays at 2, one for the test
    // and one for the page.
    EXPECT_EQ(m_property_page->SetPageSite(&m_site), E_UNEXPECTED);
    EXPECT_EQ(m_site.refs, 2u);
    EXPECT_EQ(m_property_page->SetPageSite(nullptr), S_OK);
    EXPECT_EQ(m_site.refs, 1u);
    EXPECT_EQ(m_page->site(), nullptr);
}

TEST_F(PropertyPageTest, CallsOutOfOrderAreRefused) {
    const RECT rect = kRect;
    EXPECT_EQ(m_property_page->Show(SW_SHOW), E_UNEXPECTED);
    EXPECT_EQ(m_property_page->Move(&rect), E_UNEXPECTED);
    EXPECT_EQ(m_property_page->Deactivate(), E_UNEXPECTED);
    EXPECT_EQ(m_property_page->Apply(), E_UNEXPECTED);  // nothing to apply to
    // The null rectangle is reported as a bad pointer while the page is still inactive.
    EXPECT_EQ(m_property_page->Activate(m_parent, nullptr, FALSE), E_POINTER);

    activate();
    EXPECT_EQ(m_property_page->Activate(m_parent, &rect, FALSE), E_UNEXPECTED);
    EXPECT_EQ(m_property_page->Move(nullptr), E_POINTER);
    // A page accepts showing and hiding; other show commands are refused even when it is active.
    EXPECT_EQ(m_property_page->Show(SW_MINIMIZE), E_INVALIDARG);
    EXPECT_EQ(m_property_page->Help(L"C:\\"), E_NOTIMPL);
    EXPECT_EQ(m_property_page->TranslateAccelerator(nullptr), E_NOTIMPL);
    EXPECT_EQ(m_property_page->Deactivate(), S_OK);
    // Deactivation puts the page back into its inactive state, so repeating it is an error again.
    EXPECT_EQ(m_property_page->Deactivate(), E_UNEXPECTED);
}

TEST_F(PropertyPageTest, SetObjectsArguments) {
    IUnknown* two[] = {&m_object, &m_object};
    // A page shows one object at a time. This and the two null cases are refused before the page
    // is asked, which the empty log confirms.
    EXPECT_EQ(m_property_page->SetObjects(2, two), E_UNEXPECTED);
    EXPECT_EQ(m_property_page->SetObjects(1, nullptr), E_POINTER);
    IUnknown* none[] = {nullptr};
    EXPECT_EQ(m_property_page->SetObjects(1, none), E_POINTER);
    EXPECT_TRUE(m_calls.empty());

    // A second object replaces the first: the first is let go before the second connects.
    Counted second;
    IUnknown* first_objects[] = {&m_object};
    IUnknown* second_objects[] = {&second};
    ASSERT_EQ(m_property_page->SetObjects(1, first_objects), S_OK);
    ASSERT_EQ(m_property_page->SetObjects(1, second_objects), S_OK);
    EXPECT_EQ(m_object.refs, 1u);
    // One reference from the test and one from the page.
    EXPECT_EQ(second.refs, 2u);
    EXPECT_EQ(m_property_page->SetObjects(0, nullptr), S_OK);
    EXPECT_EQ(second.refs, 1u);
    const std::vector<std::string> expected = {"connect", "disconnect", "connect", "disconnect"};
    EXPECT_EQ(m_calls, expected);
}

// One way for a callback to go wrong and the result the caller of the interface must see.
struct FailureCase {
    const char* name;
    Outcome outcome;
    HRESULT expected;
};

// Test names and failure messages show the case by name.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

// A failure code passes through unchanged, an exception becomes E_FAIL, and running out of memory
// keeps its own code.
const FailureCase kFailureCases[] = {
    {"Fails", Outcome::Fail, E_ACCESSDENIED},
    {"Throws", Outcome::Throw, E_FAIL},
    {"RunsOutOfMemory", Outcome::ThrowBadAlloc, E_OUTOFMEMORY},
};

// The parameters are mixed in because PropertyPageTest already derives from the test base class.
class PropertyPageFailureTest : public PropertyPageTest,
                                public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PropertyPageFailureTest, RefusedConnectionLeavesNoObject) {
    m_page->connect = GetParam().outcome;
    IUnknown* objects[] = {&m_object};
    EXPECT_EQ(m_property_page->SetObjects(1, objects), GetParam().expected);
    EXPECT_EQ(m_object.refs, 1u);
    // Apply needs an object, so this refusal shows that the page did not remember the rejected
    // one.
    EXPECT_EQ(m_property_page->Apply(), E_UNEXPECTED);
}

TEST_P(PropertyPageFailureTest, RefusedActivationLeavesNoWindow) {
    ASSERT_EQ(m_property_page->SetPageSite(&m_site), S_OK);
    m_page->activate = GetParam().outcome;
    EXPECT_EQ(m_property_page->Activate(m_parent, &kRect, FALSE), GetParam().expected);
    EXPECT_EQ(m_page->window(), nullptr);
    // Asks the parent for children, which also finds a dialog that was left open after the page
    // had forgotten its handle.
    EXPECT_EQ(GetWindow(m_parent, GW_CHILD), nullptr);
    EXPECT_EQ(m_property_page->Show(SW_SHOW), E_UNEXPECTED);
}

TEST_P(PropertyPageFailureTest, RefusedDeactivationKeepsTheWindow) {
    activate();
    m_page->deactivate = GetParam().outcome;
    EXPECT_EQ(m_property_page->Deactivate(), GetParam().expected);
    // The page stays active after a refused deactivation, so the same call can be repeated once
    // the page agrees.
    EXPECT_TRUE(IsWindow(m_page->window()));
    m_page->deactivate = Outcome::Succeed;
    EXPECT_EQ(m_property_page->Deactivate(), S_OK);
}

TEST_P(PropertyPageFailureTest, FailedApplyKeepsThePageDirty) {
    activate();
    SendMessageW(m_page->window(), WM_COMMAND, MAKEWPARAM(kComboId, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(GetDlgItem(m_page->window(), kComboId)));
    ASSERT_EQ(m_property_page->IsPageDirty(), S_OK);
    m_page->apply = GetParam().outcome;
    EXPECT_EQ(m_property_page->Apply(), GetParam().expected);
    // The changes were not taken over, so the flag must survive for another attempt; it is cleared
    // only by the Apply that succeeds.
    EXPECT_EQ(m_property_page->IsPageDirty(), S_OK);
    m_page->apply = Outcome::Succeed;
    EXPECT_EQ(m_property_page->Apply(), S_OK);
    EXPECT_EQ(m_property_page->IsPageDirty(), S_FALSE);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, PropertyPageFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A frame that releases the page without undoing what it set up leaks nothing: the last
// release disconnects, closes the window and lets go of the site.
TEST_F(PropertyPageTest, LastReleaseCleansUpAnActivePage) {
    // Counted while the fixture's page is alive, so one object fewer is expected once it has been
    // destroyed.
    const LONG objects_before = CBaseObject::ObjectsActive();
    activate();
    HWND window = m_page->window();
    m_property_page->Release();
    // Cleared, as is m_page below, so that TearDown does not release the page again.
    m_property_page = nullptr;
    EXPECT_EQ(m_page->NonDelegatingRelease(), 0u);
    m_page = nullptr;
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(m_object.refs, 1u);
    EXPECT_EQ(m_site.refs, 1u);
    EXPECT_EQ(CBaseObject::ObjectsActive(), objects_before - 1);
    ASSERT_FALSE(m_calls.empty());
    EXPECT_EQ(m_calls.back(), "destroyed");
    // Once the base destructor runs, a virtual call no longer reaches ProbePage. Since "destroyed"
    // is the last entry and "disconnect" is present, the object was let go before destruction
    // began.
    EXPECT_NE(std::find(m_calls.begin(), m_calls.end(), "disconnect"), m_calls.end());
}

TEST_F(PropertyPageTest, AnswersIPropertyPageWithTheObjectsIdentity) {
    IUnknown* through_page = nullptr;
    ASSERT_EQ(m_property_page->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&through_page)), S_OK);
    // The interface may be served by another part of the object, but its IUnknown must be the one
    // the page names as owner.
    EXPECT_EQ(through_page, m_page->GetOwner());
    through_page->Release();
    // Starts as a non-null value, so the check below proves that a failed query clears the output.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(m_property_page->QueryInterface(IID_IPropertyPage2, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(m_property_page->QueryInterface(IID_IPropertyPage, nullptr), E_POINTER);
}

// The standard property frame hosts a page of the layer: it creates it through a class
// factory, connects it, activates and shows its dialog inside the frame, and on Cancel
// deactivates, disconnects and releases it.
std::vector<std::string> g_frame_page_calls;

// {5B0E7A32-2C4F-4D8E-A1B6-3E9D0C7F5A48}
const CLSID kFramePageClass = {0x5b0e7a32, 0x2c4f, 0x4d8e, {0xa1, 0xb6, 0x3e, 0x9d, 0x0c, 0x7f, 0x5a, 0x48}};

// The signature leaves no room for a log pointer, hence the global log. If memory runs out the
// result is null and not an exception.
CUnknown* WINAPI create_frame_page(LPUNKNOWN, HRESULT*) {
    return new (std::nothrow) ProbePage(&g_frame_page_calls);
}

// Carries the result out of the window enumerations through their LPARAM. Both handles stay null
// until a page is found.
struct FrameFinder {
    HWND frame = nullptr;
    HWND page = nullptr;
};

BOOL CALLBACK find_page_in(HWND child, LPARAM param) {
    auto* finder = reinterpret_cast<FrameFinder*>(param);
    // GetDlgItem looks at direct children, so the window that contains the combo box is the page.
    // The id check keeps the combo box itself from being taken for it if a window inside it has
    // the same id.
    if (GetDlgItem(child, kComboId) != nullptr && GetDlgCtrlID(child) != kComboId) {
        finder->page = child;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK find_frame(HWND window, LPARAM param) {
    auto* finder = reinterpret_cast<FrameFinder*>(param);
    // Visits nested children too, so the page is found however deep the frame places it. Returning
    // FALSE below ends the search at the first match.
    EnumChildWindows(window, find_page_in, param);
    if (finder->page != nullptr) {
        finder->frame = window;
        return FALSE;
    }
    return TRUE;
}

TEST(PropertyFrameTest, StandardFrameHostsThePage) {
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    g_frame_page_calls.clear();
    const CFactoryTemplate entry = {L"Frame page", &kFramePageClass, create_frame_page, nullptr, nullptr};
    auto* factory = new CClassFactory(&entry);
    // The test's own reference, given back after the class is unregistered.
    factory->AddRef();
    DWORD cookie = 0;
    // Registers the class for this process, so the frame can create the page by its class id
    // without a registry entry.
    ASSERT_EQ(CoRegisterClassObject(kFramePageClass, factory, CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie),
              S_OK);

    // Watches the frame from another thread, then cancels it.
    const DWORD ui_thread = GetCurrentThreadId();
    std::atomic<bool> page_seen{false};
    std::atomic<bool> page_visible{false};
    std::atomic<bool> page_is_child_of_frame{false};
    std::thread watcher([&] {
        HWND frame = nullptr;
        // At most 200 rounds of 50 ms, so the wait gives up after about 10 seconds and cannot hang
        // the test run.
        for (int attempt = 0; attempt < 200; ++attempt) {
            Sleep(50);
            // Fresh in each round, so a handle from an earlier round is not mistaken for a new
            // find.
            FrameFinder finder;
            EnumThreadWindows(ui_thread, find_frame, reinterpret_cast<LPARAM>(&finder));
            if (finder.frame == nullptr) {
                continue;
            }
            frame = finder.frame;
            page_seen = true;
            page_is_child_of_frame = GetAncestor(finder.page, GA_ROOT) == finder.frame;
            // The frame activates the page before it shows it: wait for the showing.
            if (IsWindowVisible(finder.page)) {
                page_visible = true;
                break;
            }
        }
        if (frame != nullptr) {
            // Posted as if Cancel had been clicked, so the frame's own message loop handles it on
            // the UI thread. It is also sent when the page was found but never became visible,
            // which lets the test fail and not hang.
            PostMessageW(frame, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        } else {
            // No frame found: end whatever modal loop is running so the test can report it.
            PostThreadMessageW(ui_thread, WM_QUIT, 0, 0);
        }
    });

    Counted object;
    IUnknown* objects[] = {&object};
    CLSID pages[] = {kFramePageClass};
    // Modal: the call returns once the frame is closed, which is why the watching and cancelling
    // happen on the other thread.
    const HRESULT hr = OleCreatePropertyFrame(nullptr, 0, 0, L"Probe Frame", 1, objects, 1, pages,
                                              LOCALE_USER_DEFAULT, 0, nullptr);
    // The watcher uses local variables by reference, so it must end before they are read or go out
    // of scope.
    watcher.join();
    EXPECT_EQ(hr, S_OK);
    EXPECT_TRUE(page_seen) << "the frame never showed the page";
    EXPECT_TRUE(page_visible);
    EXPECT_TRUE(page_is_child_of_frame);

    // The class is unregistered and the factory released while COM is still initialized.
    CoRevokeClassObject(cookie);
    factory->Release();
    OleUninitialize();

    EXPECT_EQ(object.refs, 1u);
    auto seen = [](const char* call) {
        return std::find(g_frame_page_calls.begin(), g_frame_page_calls.end(), call) !=
               g_frame_page_calls.end();
    };
    // Checks that these calls happened at all, without fixing their number or order, which are up
    // to the frame. Only the final entry is pinned down below.
    for (const char* call : {"connect", "activate with window", "deactivate", "disconnect", "destroyed"}) {
        EXPECT_TRUE(seen(call)) << call;
    }
    ASSERT_FALSE(g_frame_page_calls.empty());
    EXPECT_EQ(g_frame_page_calls.back(), "destroyed");
}

}  // namespace
