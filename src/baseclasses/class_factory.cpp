/*
 * Serves a module's COM classes from its g_Templates table. DllGetClassObject looks up the class
 * id and wraps the matching entry in a CClassFactory, whose CreateInstance calls the entry's
 * creation function and queries the new object for the requested interface. DllEntryPoint runs the
 * entries' init routines at load and unload, and DllCanUnloadNow weighs server locks and live
 * objects.
 */
#include "baseclasses/class_factory.h"

#include <new>

// The count starts at zero, so whoever creates a factory must add the first reference before
// handing it out.
CClassFactory::CClassFactory(const CFactoryTemplate* pTemplate)
    : CBaseObject(NAME("Class factory")), m_pTemplate(pTemplate), m_cRef(0) {}

STDMETHODIMP CClassFactory::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
        return GetInterface(static_cast<IClassFactory*>(this), ppv);
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CClassFactory::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&m_cRef));
}

STDMETHODIMP_(ULONG) CClassFactory::Release() {
    // The new count is kept in a local because m_cRef is gone once the object deletes itself.
    const LONG remaining = InterlockedDecrement(&m_cRef);
    if (remaining == 0) {
        delete this;
    }
    return static_cast<ULONG>(remaining);
}

STDMETHODIMP CClassFactory::CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    // An aggregated object is reachable only through the outer object; the outer needs the
    // inner's non-delegating unknown and nothing else.
    if (pUnkOuter != nullptr && !IsEqualIID(riid, IID_IUnknown)) {
        return E_NOINTERFACE;
    }
    HRESULT hr = S_OK;
    CUnknown* object = nullptr;
    // Creation runs the class's own constructors; an exception from them must not cross the COM
    // boundary.
    try {
        object = m_pTemplate->CreateInstance(pUnkOuter, &hr);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
    if (object == nullptr) {
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    }
    // A constructor can report failure and still yield an object. No reference has been taken on
    // it yet, so it is deleted rather than released.
    if (FAILED(hr)) {
        delete object;
        return hr;
    }
    // The added reference keeps the object alive through a QueryInterface that fails, so the
    // release below destroys it then.
    object->NonDelegatingAddRef();
    hr = object->NonDelegatingQueryInterface(riid, ppv);
    object->NonDelegatingRelease();
    return hr;
}

STDMETHODIMP CClassFactory::LockServer(BOOL fLock) {
    ModuleLockServer(fLock);
    return S_OK;
}

BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID) {
    switch (ulReason) {
    case DLL_PROCESS_ATTACH:
        DisableThreadLibraryCalls(hInstance);
        g_hInst = hInstance;
        for (int i = 0; i < g_cTemplates; ++i) {
            if (g_Templates[i].m_lpfnInit != nullptr) {
                g_Templates[i].m_lpfnInit(TRUE, g_Templates[i].m_ClsID);
            }
        }
        break;
    case DLL_PROCESS_DETACH:
        for (int i = 0; i < g_cTemplates; ++i) {
            if (g_Templates[i].m_lpfnInit != nullptr) {
                g_Templates[i].m_lpfnInit(FALSE, g_Templates[i].m_ClsID);
            }
        }
        break;
    default:
        break;
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID rClsID, REFIID riid, void** pv) {
    if (pv == nullptr) {
        return E_POINTER;
    }
    *pv = nullptr;
    // Refusing other interfaces here lets the code below hand out the factory without a
    // QueryInterface.
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) {
        return E_NOINTERFACE;
    }
    for (int i = 0; i < g_cTemplates; ++i) {
        if (g_Templates[i].IsClassID(rClsID)) {
            auto* factory = new (std::nothrow) CClassFactory(&g_Templates[i]);
            if (factory == nullptr) {
                return E_OUTOFMEMORY;
            }
            // This is the caller's reference. Without it the caller's Release would take the count
            // from 0 to -1 and the factory would never be deleted.
            factory->AddRef();
            *pv = static_cast<IClassFactory*>(factory);
            return S_OK;
        }
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow() {
    return (ModuleServerLocks() == 0 && CBaseObject::ObjectsActive() == 0) ? S_OK : S_FALSE;
}
