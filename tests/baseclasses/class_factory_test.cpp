/*
 * Loads a probe module and drives its exported COM entry points through function pointers,
 * checking class lookup, object creation, aggregation and module lifetime. The fixture loads the
 * module before each test and frees it afterwards. DllCanUnloadNow ties the checks together: it
 * must answer S_FALSE while a factory, object or server lock exists and S_OK once they are gone. A
 * test therefore has to release what it obtained before the fixture frees the module, because the
 * objects' code lives there.
 */
#include "baseclasses/class_factory.h"

#include <gtest/gtest.h>
#include <objidl.h>

#include <ostream>
#include <string>

#include "baseclasses/testdll_core/probe_classes.h"

namespace {

// The calling convention belongs to the pointer type and must match the exports: on 32-bit x86 a
// mismatch would corrupt the stack.
typedef HRESULT(STDAPICALLTYPE* GetClassObjectFn)(REFCLSID, REFIID, void**);
typedef HRESULT(STDAPICALLTYPE* CanUnloadNowFn)();

// The probe module loaded for one test, unloaded after it.
class ProbeModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_module = LoadLibraryW(kProbeModuleFile);
        ASSERT_NE(m_module, nullptr) << "cannot load the probe module, error " << GetLastError();
        m_get_class_object = module_export<GetClassObjectFn>(m_module, "DllGetClassObject");
        m_can_unload_now = module_export<CanUnloadNowFn>(m_module, "DllCanUnloadNow");
        ASSERT_NE(m_get_class_object, nullptr);
        ASSERT_NE(m_can_unload_now, nullptr);
        // The later S_OK checks are only meaningful from this starting point: an object already
        // alive would be mistaken for a leak by the test.
        ASSERT_EQ(m_can_unload_now(), S_OK) << "the probe module starts with live objects";
    }

    void TearDown() override {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so the handle can still be
        // null here.
        if (m_module != nullptr) {
            FreeLibrary(m_module);
        }
    }

    // Hands the caller one reference to release. The check inside is EXPECT because ASSERT cannot
    // be used in a function that returns a value; callers assert on the pointer instead, which
    // stays null if the lookup stored nothing.
    IClassFactory* factory_for(const CLSID& clsid) {
        IClassFactory* factory = nullptr;
        EXPECT_EQ(m_get_class_object(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
                  S_OK);
        return factory;
    }

    HMODULE m_module = nullptr;
    GetClassObjectFn m_get_class_object = nullptr;
    CanUnloadNowFn m_can_unload_now = nullptr;
};

TEST_F(ProbeModuleTest, GetClassObjectAnswersByTableEntryAndInterface) {
    struct Case {
        const CLSID* clsid;
        const IID* iid;
        HRESULT expected;
    } const cases[] = {
        {&kProbeFilterClass, &IID_IClassFactory, S_OK},
        {&kProbePageClass, &IID_IUnknown, S_OK},
        {&kProbeThrowingClass, &IID_IClassFactory, S_OK},
        {&kProbeFilterClass, &IID_IPersist, E_NOINTERFACE},
        {&IID_IPersist, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
        // The interface is checked before the table.
        {&IID_IPersist, &IID_IStream, E_NOINTERFACE},
    };
    for (const auto& c : cases) {
        // Starting from a non-null value shows that a refused call stores null itself; with
        // nullptr here the check would pass even if the call left the variable untouched.
        void* out = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(m_get_class_object(*c.clsid, *c.iid, &out), c.expected);
        if (c.expected == S_OK) {
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(m_can_unload_now(), S_FALSE);  // the factory is a live object
            static_cast<IUnknown*>(out)->Release();
        } else {
            EXPECT_EQ(out, nullptr);
        }
        // Holds for both branches: a granted factory has just been released, and a refused request
        // must not have left one behind.
        EXPECT_EQ(m_can_unload_now(), S_OK);
    }
    EXPECT_EQ(m_get_class_object(kProbeFilterClass, IID_IClassFactory, nullptr), E_POINTER);
}

TEST_F(ProbeModuleTest, FactoryCreatesTheEntrysObject) {
    const CLSID* classes[] = {&kProbeFilterClass, &kProbePageClass};
    for (const CLSID* clsid : classes) {
        IClassFactory* factory = factory_for(*clsid);
        ASSERT_NE(factory, nullptr);
        IPersist* persist = nullptr;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPersist, reinterpret_cast<void**>(&persist)),
                  S_OK);
        // The factory goes first so that the S_FALSE further down can be put down to the created
        // object and nothing else.
        factory->Release();
        CLSID made = CLSID_NULL;
        EXPECT_EQ(persist->GetClassID(&made), S_OK);
        EXPECT_TRUE(IsEqualCLSID(made, *clsid));
        EXPECT_EQ(m_can_unload_now(), S_FALSE);  // the object alone keeps the module
        // Zero means CreateInstance handed over exactly one reference; a surplus one would keep
        // the object, and with it the module, alive.
        EXPECT_EQ(persist->Release(), 0u);
        EXPECT_EQ(m_can_unload_now(), S_OK);
    }
}

TEST_F(ProbeModuleTest, FactoryQueryInterface) {
    IClassFactory* factory = factory_for(kProbeFilterClass);
    ASSERT_NE(factory, nullptr);
    IUnknown* unknown = nullptr;
    EXPECT_EQ(factory->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    // COM identity: asking for IUnknown must give the same pointer value for the same object.
    EXPECT_EQ(unknown, static_cast<IUnknown*>(factory));
    unknown->Release();
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(factory->QueryInterface(IID_IPersist, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(factory->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    // Reaches zero only if the successful query was balanced by its Release and the two refused
    // ones took no reference.
    EXPECT_EQ(factory->Release(), 0u);
    EXPECT_EQ(m_can_unload_now(), S_OK);
}

struct CreationCase {
    const char* name;
    const CLSID* clsid;
    bool aggregate;
    const IID* iid;
    HRESULT expected;
};

// Test names and failure messages show the case by name.
void PrintTo(const CreationCase& c, std::ostream* os) {
    *os << c.name;
}

// The aggregated row asks for IPersist, which this same class supplies when created alone. It is
// still refused, because under aggregation COM lets the creator request only IUnknown.
const CreationCase kCreationCases[] = {
    {"Plain", &kProbeFilterClass, false, &IID_IUnknown, S_OK},
    {"MissingInterface", &kProbeFilterClass, false, &IID_IStream, E_NOINTERFACE},
    {"AggregatedForOtherThanUnknown", &kProbeFilterClass, true, &IID_IPersist, E_NOINTERFACE},
    {"CreationRefuses", &kProbeRefusingClass, false, &IID_IUnknown, E_ACCESSDENIED},
    {"CreationReturnsNothing", &kProbeSilentClass, false, &IID_IUnknown, E_OUTOFMEMORY},
    {"CreationFailsWithObject", &kProbeHalfBuiltClass, false, &IID_IUnknown, E_UNEXPECTED},
    {"CreationThrows", &kProbeThrowingClass, false, &IID_IUnknown, E_OUTOFMEMORY},
};

// Uses WithParamInterface rather than TestWithParam, since the fixture already derives from
// ::testing::Test and a second Test base would be ambiguous.
class ProbeCreationTest : public ProbeModuleTest,
                          public ::testing::WithParamInterface<CreationCase> {};

// Whatever the outcome, nothing is left alive: a failure destroys what was built.
TEST_P(ProbeCreationTest, ResultAndNothingLeftBehind) {
    const CreationCase& c = GetParam();
    IClassFactory* factory = factory_for(*c.clsid);
    ASSERT_NE(factory, nullptr);
    // Any IUnknown serves as an outer object for the refusal checked here.
    IUnknown* outer = c.aggregate ? static_cast<IUnknown*>(factory) : nullptr;
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(factory->CreateInstance(outer, *c.iid, &out), c.expected);
    if (c.expected == S_OK) {
        ASSERT_NE(out, nullptr);
        static_cast<IUnknown*>(out)->Release();
    } else {
        EXPECT_EQ(out, nullptr);
    }
    // Expected for the failing classes as well, so a null out pointer must win over the error
    // their creation would give.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
    factory->Release();
    EXPECT_EQ(m_can_unload_now(), S_OK);
}

// The row's name becomes part of the test name, so the names in the table must be unique and
// purely alphanumeric.
INSTANTIATE_TEST_SUITE_P(Entries, ProbeCreationTest, ::testing::ValuesIn(kCreationCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Server locks belong to the module and not to the factory that took them: two are taken through
// one factory and given back one at a time through factories of another class.
TEST_F(ProbeModuleTest, LockServerAndLiveObjectsKeepTheModule) {
    IClassFactory* factory = factory_for(kProbeFilterClass);
    ASSERT_NE(factory, nullptr);
    IUnknown* object = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory->Release();

    EXPECT_EQ(m_can_unload_now(), S_FALSE);  // object and two locks
    object->Release();
    EXPECT_EQ(m_can_unload_now(), S_FALSE);  // two locks

    factory = factory_for(kProbePageClass);
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory->Release();
    EXPECT_EQ(m_can_unload_now(), S_FALSE);  // one lock, taken through another factory

    factory = factory_for(kProbePageClass);
    ASSERT_NE(factory, nullptr);
    // Brings the lock count from one to zero while this factory is still held, so the S_FALSE that
    // follows comes from the factory alone.
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(m_can_unload_now(), S_FALSE);  // the factory itself
    factory->Release();
    EXPECT_EQ(m_can_unload_now(), S_OK);
}

// The factory hands the outer object the inner's non-delegating unknown: QueryInterface on it
// reaches the inner's interfaces, whose IUnknown methods go to the outer object.
class Aggregator final : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        // The outer answers IUnknown itself. Forwarding this request would expose the inner's
        // non-delegating unknown and give the aggregate two identities.
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        // No AddRef is needed here: the inner takes the reference on the interface it returns, and
        // that call is delegated back to this object's count.
        return inner != nullptr ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    // Only counts and never deletes, because the test keeps this object on its stack.
    STDMETHODIMP_(ULONG) Release() override { return --refs; }

    ULONG refs = 1;
    IUnknown* inner = nullptr;  // the inner's non-delegating unknown, one reference
};

TEST_F(ProbeModuleTest, AggregationThroughTheFactory) {
    IClassFactory* factory = factory_for(kProbeFilterClass);
    ASSERT_NE(factory, nullptr);
    Aggregator outer;
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)),
              S_OK);
    factory->Release();
    ASSERT_NE(outer.inner, nullptr);
    EXPECT_EQ(outer.refs, 1u);  // creating the inner took no reference on the outer

    IPersist* persist = nullptr;
    ASSERT_EQ(outer.QueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist)), S_OK);
    // One reference held by the test plus one taken through the inner's IPersist.
    EXPECT_EQ(outer.refs, 2u);
    IUnknown* identity = nullptr;
    ASSERT_EQ(persist->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
    identity->Release();
    persist->Release();
    EXPECT_EQ(outer.refs, 1u);

    EXPECT_EQ(m_can_unload_now(), S_FALSE);
    EXPECT_EQ(outer.inner->Release(), 0u);  // the outer's one reference on the inner
    EXPECT_EQ(m_can_unload_now(), S_OK);
}

TEST_F(ProbeModuleTest, EntryPointRanTheInitRoutineOnLoad) {
    auto calls = module_export<ProbeInitCallsFn>(m_module, "ProbeInitCalls");
    ASSERT_NE(calls, nullptr);
    // The loading count and the class flag start at values the checks reject, so a call that
    // stored nothing would fail the test. The unloading count must be zero because the module is
    // still loaded.
    LONG loading = 0;
    LONG unloading = 0;
    BOOL right_class = FALSE;
    calls(&loading, &unloading, &right_class);
    EXPECT_EQ(loading, 1);
    EXPECT_EQ(unloading, 0);
    EXPECT_TRUE(right_class);
}

}  // namespace
