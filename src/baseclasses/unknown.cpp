#include "baseclasses/unknown.h"

namespace {

volatile LONG g_objects_active = 0;
volatile LONG g_server_locks = 0;

}  // namespace

HINSTANCE g_hInst = nullptr;

CBaseObject::CBaseObject(LPCTSTR) {
    InterlockedIncrement(&g_objects_active);
}

CBaseObject::~CBaseObject() {
    InterlockedDecrement(&g_objects_active);
}

LONG CBaseObject::ObjectsActive() {
    return InterlockedCompareExchange(&g_objects_active, 0, 0);
}

void ModuleLockServer(BOOL lock) {
    if (lock) {
        InterlockedIncrement(&g_server_locks);
    } else {
        InterlockedDecrement(&g_server_locks);
    }
}

LONG ModuleServerLocks() {
    return InterlockedCompareExchange(&g_server_locks, 0, 0);
}

CUnknown::CUnknown(LPCTSTR pName, LPUNKNOWN pUnk)
    : CBaseObject(pName),
      m_cRef(0),
      // The non-delegating unknown has IUnknown's vtable layout, which makes it usable as
      // this object's identity when nothing aggregates it.
      m_pUnknown(pUnk != nullptr ? pUnk
                                 : reinterpret_cast<LPUNKNOWN>(static_cast<PNDUNKNOWN>(this))) {}

CUnknown::CUnknown(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT*) : CUnknown(pName, pUnk) {}

CUnknown::~CUnknown() = default;

STDMETHODIMP CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (IsEqualIID(riid, IID_IUnknown)) {
        return GetInterface(reinterpret_cast<LPUNKNOWN>(static_cast<PNDUNKNOWN>(this)), ppv);
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingAddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&m_cRef));
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingRelease() {
    const LONG remaining = InterlockedDecrement(&m_cRef);
    if (remaining == 0) {
        // A destructor that takes and drops a reference of its own (through an interface of
        // this object) must not start a second destruction.
        m_cRef = 1;
        delete this;
        return 0;
    }
    return static_cast<ULONG>(remaining);
}

HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = pUnk;
    if (pUnk == nullptr) {
        return E_NOINTERFACE;
    }
    pUnk->AddRef();
    return S_OK;
}
