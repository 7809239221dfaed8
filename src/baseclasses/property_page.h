// IPropertyPage plumbing for a page built from a dialog resource: the page site, the objects
// shown, the dialog's life from Activate to Deactivate, page information, the dirty flag and
// Apply. A derived page supplies only the On... operations.
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <olectl.h>

#include "baseclasses/unknown.h"

class CBasePropertyPage : public IPropertyPage, public CUnknown {
public:
    // DialogId names the dialog template and TitleId the page title's string, both resources
    // of the module (g_hInst, or the program when the layer is linked into one).
    CBasePropertyPage(LPCTSTR pName, LPUNKNOWN pUnk, int DialogId, int TitleId);
    ~CBasePropertyPage() override;

    DECLARE_IUNKNOWN

    // INonDelegatingUnknown
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    // The last release first lets go of the page site and the objects (OnDisconnect), while
    // the derived page still exists.
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    // What a derived page overrides. Each one returns S_OK in the base.
    virtual HRESULT OnConnect(IUnknown* pUnknown);
    virtual HRESULT OnDisconnect();
    virtual HRESULT OnActivate();
    virtual HRESULT OnDeactivate();
    virtual HRESULT OnApplyChanges();
    // Every message of the dialog from WM_INITDIALOG on; TRUE when handled. The base handles
    // none.
    virtual INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

    // IPropertyPage
    STDMETHODIMP SetPageSite(IPropertyPageSite* pPageSite) override;
    STDMETHODIMP Activate(HWND hWndParent, LPCRECT pRect, BOOL bModal) override;
    STDMETHODIMP Deactivate() override;
    STDMETHODIMP GetPageInfo(PROPPAGEINFO* pPageInfo) override;
    STDMETHODIMP SetObjects(ULONG cObjects, IUnknown** ppUnk) override;
    STDMETHODIMP Show(UINT nCmdShow) override;
    STDMETHODIMP Move(LPCRECT pRect) override;
    STDMETHODIMP IsPageDirty() override;
    STDMETHODIMP Apply() override;
    STDMETHODIMP Help(LPCOLESTR pszHelpDir) override;
    STDMETHODIMP TranslateAccelerator(MSG* pMsg) override;

protected:
    HWND m_hwnd;                     // the dialog between Activate and Deactivate, else null
    HWND m_Dlg;                      // the same window, under its documented second name
    IPropertyPageSite* m_pPageSite;  // one reference held while set
    BOOL m_bObjectSet;               // OnConnect succeeded and no OnDisconnect since
    BOOL m_bDirty;                   // read by IsPageDirty and Apply; set by the derived page
    int m_TitleId;
    int m_DialogId;

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
    HRESULT Disconnect();
};
