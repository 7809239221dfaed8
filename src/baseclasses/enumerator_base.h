// The IUnknown of the layer's enumerators (pins, media types): objects of their own, one
// interface, counted references, deleted by their last Release.
#pragma once

#include <windows.h>
#include <unknwn.h>

template <class Interface>
class EnumeratorBase : public Interface {
public:
    EnumeratorBase(const EnumeratorBase&) = delete;
    EnumeratorBase& operator=(const EnumeratorBase&) = delete;

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, m_iid)) {
            *ppv = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }
    STDMETHODIMP_(ULONG) Release() override {
        const LONG remaining = InterlockedDecrement(&m_refs);
        if (remaining == 0) {
            delete this;
        }
        return static_cast<ULONG>(remaining);
    }

protected:
    explicit EnumeratorBase(REFIID iid) : m_iid(iid) {}
    virtual ~EnumeratorBase() = default;

private:
    volatile LONG m_refs = 1;  // the creator's reference
    const IID m_iid;
};
