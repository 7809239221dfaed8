// COM identity for every object of the layer: reference counting, aggregation through an
// outer unknown, and the module-wide counts DllCanUnloadNow answers from.
#pragma once

#include <windows.h>
#include <unknwn.h>

// Debug names of objects cost nothing in the binaries: they are never stored.
#ifndef NAME
#define NAME(text) TEXT(text)
#endif

// The object's own IUnknown. Its vtable has the shape of IUnknown's, so an object that is
// not aggregated hands it out as its IUnknown; an aggregated one delegates to the outer.
struct INonDelegatingUnknown {
    virtual STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
    virtual STDMETHODIMP_(ULONG) NonDelegatingAddRef() = 0;
    virtual STDMETHODIMP_(ULONG) NonDelegatingRelease() = 0;
};
typedef INonDelegatingUnknown* PNDUNKNOWN;

// Every live object of the layer is counted here, so the module stays loaded while any
// filter, pin, page or factory it created exists.
class CBaseObject {
public:
    explicit CBaseObject(LPCTSTR pName);
    CBaseObject(const CBaseObject&) = delete;
    CBaseObject& operator=(const CBaseObject&) = delete;
    virtual ~CBaseObject();

    static LONG ObjectsActive();
};

class CUnknown : public INonDelegatingUnknown, public CBaseObject {
public:
    // pUnk is the aggregating object's IUnknown, or null for an object of its own.
    CUnknown(LPCTSTR pName, LPUNKNOWN pUnk);
    // The form with a result pointer writes nothing to it: construction cannot fail.
    CUnknown(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
    ~CUnknown() override;

    // The IUnknown every interface of this object delegates to: the outer object when
    // aggregated, else this object's non-delegating unknown.
    LPUNKNOWN GetOwner() const { return m_pUnknown; }

    // INonDelegatingUnknown
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

protected:
    volatile LONG m_cRef;  // references through the non-delegating unknown

private:
    const LPUNKNOWN m_pUnknown;  // never null
};

// Stores pUnk in *ppv with a reference added: the answer of a successful QueryInterface.
HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv);

// IClassFactory::LockServer counts here; DllCanUnloadNow answers S_OK only when this and
// CBaseObject::ObjectsActive() are both zero.
void ModuleLockServer(BOOL lock);
LONG ModuleServerLocks();

// The module's instance handle, recorded by DllEntryPoint at process attach: registration
// takes the module's path from it, property pages load their dialogs from it. Null in a
// program that links the layer directly (its resources are the executable's).
extern HINSTANCE g_hInst;

// The IUnknown methods of an interface implemented by a CUnknown-derived class: all three
// go to the owner, so aggregation and identity hold for every interface.
#define DECLARE_IUNKNOWN                                                        \
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) {                      \
        return GetOwner()->QueryInterface(riid, ppv);                           \
    }                                                                           \
    STDMETHODIMP_(ULONG) AddRef() { return GetOwner()->AddRef(); }              \
    STDMETHODIMP_(ULONG) Release() { return GetOwner()->Release(); }
