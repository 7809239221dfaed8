// A property frame of our own: one tab per page, OK, Cancel and Apply. Wine's standard frame
// never applies a page and never lights Apply, so a page shown there cannot change anything;
// this frame is the page site Windows' frame is: a page's PROPPAGESTATUS_DIRTY lights Apply,
// Apply and OK apply every page IsPageDirty calls dirty, Cancel closes without applying. OK
// closes only once no page is left dirty: one whose Apply refused stays shown.
#pragma once

#include <windows.h>
#include <ocidl.h>

#include <functional>
#include <string>
#include <vector>

class PropertyFrame : public IPropertyPageSite {
public:
    // The Apply button's id, as in Windows' frame, so scripts find it the same way.
    static constexpr int kApplyButton = 12321;
    static constexpr int kTabs = 12320;

    // Called once per page right after its first activation, with the page's dialog window:
    // where a host sets what its pages start from.
    using PageShown = std::function<void(IPropertyPage* page, HWND page_dialog)>;

    explicit PropertyFrame(std::wstring caption, PageShown page_shown = nullptr);
    PropertyFrame(const PropertyFrame&) = delete;
    PropertyFrame& operator=(const PropertyFrame&) = delete;
    ~PropertyFrame();

    // Gives the pages this site and the object, builds the window and shows the first page.
    // A page that refuses the object is left out; E_FAIL when none is left, or the window
    // cannot be made (no display).
    HRESULT open(IUnknown* object, const std::vector<IPropertyPage*>& pages);
    // Runs the window's messages until OK, Cancel or the close box ends the frame.
    void run();
    // Deactivates and lets go of every page; the window goes.
    void close();

    HWND window() const { return m_window; }
    bool is_open() const { return m_window != nullptr; }
    // OK, Cancel or the close box has ended the frame (run returns).
    bool finished() const { return m_done; }
    size_t page_count() const { return m_pages.size(); }
    // Shows the page at index (a click on its tab).
    void select_page(size_t index);
    size_t selected_page() const { return m_selected; }

    // IUnknown: the frame lives on its owner's stack; the count only checks the balance.
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IPropertyPageSite
    STDMETHODIMP OnStatusChange(DWORD flags) override;
    STDMETHODIMP GetLocaleID(LCID* locale) override;
    STDMETHODIMP GetPageContainer(IUnknown** container) override;
    STDMETHODIMP TranslateAccelerator(MSG* message) override;

private:
    struct Page {
        IPropertyPage* page;  // one reference held
        std::wstring title;
        SIZE size;            // pixels, as the page reports it
        HWND dialog;          // the page's window once activated, else null
    };

    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT on_message(UINT message, WPARAM wParam, LPARAM lParam);
    bool create_window();
    // Applies every dirty page; the Apply button stays lit while one is still dirty.
    void apply_dirty_pages();
    void update_apply_button();
    RECT page_area() const;

    std::wstring m_caption;
    PageShown m_page_shown;
    std::vector<Page> m_pages;
    size_t m_selected = 0;
    HWND m_window = nullptr;
    HWND m_tabs = nullptr;
    bool m_done = false;
    LONG m_references = 0;
};
