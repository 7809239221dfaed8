// A module built on the layer alone, so the tests can load, query, lock, register and
// unregister it like any in-process server.
#include <iterator>
#include <new>

#include "baseclasses/streams.h"
#include "baseclasses/testdll_core/probe_classes.h"

namespace {

// The class id is a constructor argument, so one class serves several table entries and GetClassID
// tells which of them made the object. CUnknown does the counting and the aggregation.
class Probe : public CUnknown, public IPersist {
public:
    Probe(LPUNKNOWN outer, const CLSID& clsid) : CUnknown(NAME("Probe"), outer), m_clsid(clsid) {}

    // Sends the IUnknown calls made through IPersist to the owner, which is the outer object when
    // there is one.
    DECLARE_IUNKNOWN

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        // The cast matters, as the IPersist base has its own address within the object. Other
        // interfaces and a null ppv are left to the base class.
        if (ppv != nullptr && IsEqualIID(riid, IID_IPersist)) {
            return GetInterface(static_cast<IPersist*>(this), ppv);
        }
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    STDMETHODIMP GetClassID(CLSID* pClassID) override {
        if (pClassID == nullptr) {
            return E_POINTER;
        }
        *pClassID = m_clsid;
        return S_OK;
    }

private:
    const CLSID m_clsid;
};

// Writes the result only on failure; on success the value the caller put there stands.
CUnknown* WINAPI create_filter(LPUNKNOWN outer, HRESULT* phr) {
    auto* probe = new (std::nothrow) Probe(outer, kProbeFilterClass);
    if (probe == nullptr) {
        *phr = E_OUTOFMEMORY;
    }
    return probe;
}

CUnknown* WINAPI create_page(LPUNKNOWN outer, HRESULT*) {
    return new (std::nothrow) Probe(outer, kProbePageClass);
}

CUnknown* WINAPI create_refusing(LPUNKNOWN, HRESULT* phr) {
    *phr = E_ACCESSDENIED;
    return nullptr;
}

CUnknown* WINAPI create_silent(LPUNKNOWN, HRESULT*) {
    return nullptr;
}

CUnknown* WINAPI create_half_built(LPUNKNOWN outer, HRESULT* phr) {
    *phr = E_UNEXPECTED;
    // The caller gets an object and a failure together, so it has something to dispose of although
    // creation failed.
    return new (std::nothrow) Probe(outer, kProbeHalfBuiltClass);
}

CUnknown* WINAPI create_throwing(LPUNKNOWN, HRESULT*) {
    throw std::bad_alloc();
}

// These start at zero again each time the DLL is loaded, so they cover one load of the module.
LONG g_loading_calls = 0;
LONG g_unloading_calls = 0;
// Starts as TRUE and is only ever cleared, so a single wrong class id stays visible in later
// reads.
BOOL g_init_saw_right_class = TRUE;

void WINAPI init_filter(BOOL loading, const CLSID* clsid) {
    // Both operands are LONG variables, so the conditional yields the variable itself and the
    // increment acts on it.
    ++(loading ? g_loading_calls : g_unloading_calls);
    if (clsid == nullptr || !IsEqualCLSID(*clsid, kProbeFilterClass)) {
        g_init_saw_right_class = FALSE;
    }
}

const AMOVIESETUP_MEDIATYPE kPcmAudio = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
wchar_t kUnnamedPin[] = L"";
// The output comes before the input, the order in which the old mapper is expected to receive
// them.
const AMOVIESETUP_PIN kPins[] = {
    {kUnnamedPin, FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kPcmAudio},
    {kUnnamedPin, FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kPcmAudio},
};
const AMOVIESETUP_FILTER kFilterSetup = {&kProbeFilterClass, kProbeFilterName, kProbeFilterMerit,
                                         static_cast<UINT>(std::size(kPins)), kPins};

}  // namespace

// The tests rely on this order: blocking the second key must leave the first entry registered and
// the third untouched. Only the first entry has setup data, so it alone reaches the filter mapper.
CFactoryTemplate g_Templates[] = {
    {kProbeFilterName, &kProbeFilterClass, create_filter, init_filter, &kFilterSetup},
    {kProbePageName, &kProbePageClass, create_page, nullptr, nullptr},
    {L"Refusing", &kProbeRefusingClass, create_refusing, nullptr, nullptr},
    {L"Silent", &kProbeSilentClass, create_silent, nullptr, nullptr},
    {L"Half built", &kProbeHalfBuiltClass, create_half_built, nullptr, nullptr},
    {L"Throwing", &kProbeThrowingClass, create_throwing, nullptr, nullptr},
};
// Taken from the array, so a new entry is counted without a second edit.
int g_cTemplates = static_cast<int>(std::size(g_Templates));

// The flag alone sets the direction, so both exports walk the same table.
STDAPI DllRegisterServer() {
    return AMovieDllRegisterServer2(TRUE);
}

STDAPI DllUnregisterServer() {
    return AMovieDllRegisterServer2(FALSE);
}

// All three pointers are written without a check and must be valid.
extern "C" void WINAPI ProbeInitCalls(LONG* loading, LONG* unloading, BOOL* right_class) {
    *loading = g_loading_calls;
    *unloading = g_unloading_calls;
    *right_class = g_init_saw_right_class;
}

// Passes each notification on unchanged, so the layer sees both the loading and the unloading of
// the module.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    return DllEntryPoint(instance, reason, reserved);
}
