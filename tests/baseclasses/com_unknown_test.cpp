/*
 * Checks reference counting and identity of objects built on CUnknown, first standing alone and
 * then inside an aggregating outer object. Inner adds one interface and reports its destruction
 * through a flag; Outer owns it through the non-delegating methods and answers IUnknown itself.
 * Inner's ordinary IUnknown calls go to its owner, so the tests read both counts to see where a
 * reference landed. Object and lock totals are compared with their values at the start of the
 * test, not with zero.
 */
#include "baseclasses/unknown.h"

#include <gtest/gtest.h>
#include <objidl.h>

namespace {

// {6C1D2A90-4B7E-4E5F-9A21-0D3C8B5E7F14}: a class id for the persist answers only.
const CLSID kInnerClass = {0x6c1d2a90, 0x4b7e, 0x4e5f, {0x9a, 0x21, 0x0d, 0x3c, 0x8b, 0x5e, 0x7f, 0x14}};

// An object of the layer with one interface of its own.
class Inner : public CUnknown, public IPersist {
public:
    // A null outer makes the object its own owner. The flag must outlive the object, since the
    // destructor writes through the pointer.
    Inner(LPUNKNOWN outer, bool* destroyed) : CUnknown(NAME("Inner"), outer), m_destroyed(destroyed) {}
    ~Inner() override { *m_destroyed = true; }

    DECLARE_IUNKNOWN

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        // A null ppv is left to the base class, which also answers IUnknown and refuses unknown
        // interfaces.
        if (ppv != nullptr && IsEqualIID(riid, IID_IPersist)) {
            return GetInterface(static_cast<IPersist*>(this), ppv);
        }
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    STDMETHODIMP GetClassID(CLSID* pClassID) override {
        if (pClassID == nullptr) {
            return E_POINTER;
        }
        *pClassID = kInnerClass;
        return S_OK;
    }

    // Reads the object's own count directly; AddRef and Release would report the owner's count
    // when aggregated.
    LONG references() const { return m_cRef; }

private:
    bool* m_destroyed;
};

// A plain COM object that aggregates an Inner and exposes its IPersist as its own.
class Outer final : public IUnknown {
public:
    explicit Outer(bool* inner_destroyed) {
        m_inner = new Inner(this, inner_destroyed);
        // A new CUnknown starts with no references, so the outer takes the first one. A plain
        // AddRef would be delegated back to this Outer and leave the inner at zero.
        m_inner->NonDelegatingAddRef();
    }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return m_inner->NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override {
        // The count is kept in a local because the member no longer exists after delete this.
        const ULONG left = --m_refs;
        if (left == 0) {
            // The destructor does not touch the inner, so the outer's single reference has to be
            // given back here.
            m_inner->NonDelegatingRelease();
            delete this;
        }
        return left;
    }

    ULONG references() const { return m_refs; }
    Inner* inner() const { return m_inner; }

private:
    // Private, so that outside code can end the object only through Release.
    ~Outer() = default;
    ULONG m_refs = 1;
    Inner* m_inner;
};

TEST(CUnknownTest, StandaloneObjectIsItsOwnIdentity) {
    const LONG before = CBaseObject::ObjectsActive();
    bool destroyed = false;
    auto* inner = new Inner(nullptr, &destroyed);
    inner->NonDelegatingAddRef();
    EXPECT_EQ(CBaseObject::ObjectsActive(), before + 1);

    IPersist* persist = nullptr;
    ASSERT_EQ(inner->NonDelegatingQueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist)), S_OK);
    IUnknown* identity = nullptr;
    ASSERT_EQ(persist->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, inner->GetOwner());
    EXPECT_EQ(static_cast<void*>(identity), static_cast<void*>(static_cast<PNDUNKNOWN>(inner)));
    // One reference from the test, one for persist and one for identity: with no outer object,
    // delegated calls land on the object's own count.
    EXPECT_EQ(inner->references(), 3);

    CLSID clsid = {};
    EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, kInnerClass));

    identity->Release();
    persist->Release();
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(inner->NonDelegatingRelease(), 0u);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

TEST(CUnknownTest, AggregatedObjectDelegatesIdentityAndCountsToOuter) {
    const LONG before = CBaseObject::ObjectsActive();
    bool destroyed = false;
    auto* outer = new Outer(&destroyed);
    EXPECT_EQ(outer->inner()->GetOwner(), static_cast<IUnknown*>(outer));

    IPersist* persist = nullptr;
    ASSERT_EQ(outer->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist)), S_OK);
    // The reference taken by GetInterface lands on the outer object, not the inner.
    EXPECT_EQ(outer->references(), 2u);
    EXPECT_EQ(outer->inner()->references(), 1);

    IUnknown* identity = nullptr;
    ASSERT_EQ(persist->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, static_cast<IUnknown*>(outer));
    identity->Release();

    // Shows the outer's count through an inner interface: it stands at 2 after identity is
    // released, goes to 3 and back to 2. The next Release leaves 1, which the final outer Release
    // takes to zero, destroying the inner too.
    EXPECT_EQ(persist->AddRef(), 3u);
    EXPECT_EQ(persist->Release(), 2u);
    persist->Release();
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(outer->Release(), 0u);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

TEST(CUnknownTest, QueryInterfaceRefusesUnknownInterfacesAndNullOut) {
    bool destroyed = false;
    auto* inner = new Inner(nullptr, &destroyed);
    inner->NonDelegatingAddRef();

    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(inner->NonDelegatingQueryInterface(IID_IStream, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(inner->NonDelegatingQueryInterface(IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(inner->NonDelegatingQueryInterface(IID_IPersist, nullptr), E_POINTER);
    // None of the refused queries may take a reference, or the single release at the end would not
    // destroy the object.
    EXPECT_EQ(inner->references(), 1);

    EXPECT_EQ(GetInterface(static_cast<IPersist*>(inner), nullptr), E_POINTER);
    EXPECT_EQ(GetInterface(nullptr, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    inner->NonDelegatingRelease();
    EXPECT_TRUE(destroyed);
}

TEST(CUnknownTest, ServerLocksCountUpAndDown) {
    const LONG before = ModuleServerLocks();
    ModuleLockServer(TRUE);
    ModuleLockServer(TRUE);
    EXPECT_EQ(ModuleServerLocks(), before + 2);
    ModuleLockServer(FALSE);
    ModuleLockServer(FALSE);
    EXPECT_EQ(ModuleServerLocks(), before);
}

}  // namespace
