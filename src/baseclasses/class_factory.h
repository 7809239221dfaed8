// The in-process server's machinery: the table of classes a module can create (defined by
// each module), the class factory on one entry, and what the exports DllGetClassObject and
// DllCanUnloadNow and the entry point do with the table.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include "baseclasses/unknown.h"

struct AMOVIESETUP_FILTER;

// Creates an object with the aggregating unknown (null when not aggregated); returns its
// non-delegating unknown, or null with a failure in *phr (or E_OUTOFMEMORY if it left *phr).
typedef CUnknown*(CALLBACK* LPFNNewCOMObject)(LPUNKNOWN pUnkOuter, HRESULT* phr);
// Called with TRUE when the module is loaded and FALSE when it is unloaded.
typedef void(CALLBACK* LPFNInitRoutine)(BOOL bLoading, const CLSID* rclsid);

// One class the module serves; an aggregate, so module tables initialise it in braces.
class CFactoryTemplate {
public:
    const WCHAR* m_Name;
    const CLSID* m_ClsID;
    LPFNNewCOMObject m_lpfnNew;
    LPFNInitRoutine m_lpfnInit;                        // may be null
    const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;  // null: not registered as a filter

    BOOL IsClassID(REFCLSID rclsid) const { return IsEqualCLSID(*m_ClsID, rclsid); }
    CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) const { return m_lpfnNew(pUnk, phr); }
};

// Defined by each module: its classes, in lookup and registration order.
extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

class CClassFactory : public IClassFactory, public CBaseObject {
public:
    explicit CClassFactory(const CFactoryTemplate* pTemplate);

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IClassFactory
    STDMETHODIMP CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** ppv) override;
    STDMETHODIMP LockServer(BOOL fLock) override;

    static BOOL IsLocked() { return ModuleServerLocks() > 0; }

private:
    const CFactoryTemplate* const m_pTemplate;
    volatile LONG m_cRef;
};

// The module's entry point (call it from DllMain): records g_hInst and runs the init
// routines at process attach and detach. Always TRUE.
BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID pv);

// DllGetClassObject and DllCanUnloadNow are defined by the layer with their standard
// declarations from <objbase.h>; the module exports them.
