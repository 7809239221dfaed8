/*
 * Tests self-registration on three levels: a probe DLL whose exports write to the real registry
 * and filter mapper, the same DLL with the mapper classes replaced by fakes inside this process,
 * and direct calls of the path and mapper helpers. In the fixture tests SetUp unregisters the
 * probe before the body and TearDown unregisters it afterwards, so each body starts from an empty
 * state. Results are read back from HKEY_CLASSES_ROOT and by counting monikers, so a return code
 * alone does not pass a registration. The fakes live on the stack and ignore reference counts, so
 * each factory must outlive the override that registers it.
 */
#include "baseclasses/registration.h"

#include <gtest/gtest.h>
#include <oleauto.h>

#include <ostream>
#include <string>
#include <vector>

#include "baseclasses/class_factory.h"
#include "baseclasses/testdll_core/probe_classes.h"
#include "support/registry_lock.h"

// This program serves no classes of its own; registration here only reads the module path
// and drives the mapper helpers.
CFactoryTemplate g_Templates[1] = {};
// The array needs one element because C++ has no zero-length arrays; the count of 0 is what tells
// a loop over the table that there are no entries.
int g_cTemplates = 0;

namespace {

// One type serves both exports, as neither takes an argument. The calling convention has to be the
// one STDAPI gives them.
typedef HRESULT(STDAPICALLTYPE* RegisterFn)();

std::wstring clsid_text(const CLSID& clsid) {
    // A class id in registry form takes 38 characters plus the terminator, so it fits and the
    // result of the conversion needs no check.
    wchar_t text[64] = {};
    StringFromGUID2(clsid, text, 64);
    return text;
}

// The name is relative to HKEY_CLASSES_ROOT. For the probe filter it is
// CLSID\{3F0C6E21-8A4D-4B7C-9E15-6D2B0A9C4E71}.
std::wstring clsid_key(const CLSID& clsid) {
    return L"CLSID\\" + clsid_text(clsid);
}

// A failure to open for whatever reason counts as absent, so a key that exists but refuses read
// access gives false too.
bool key_exists(const std::wstring& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

// The REG_SZ value of HKCR\key_name (default value when value_name is null), or "<missing>".
std::wstring read_string(const std::wstring& key_name, const wchar_t* value_name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key_name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return L"<missing>";
    }
    DWORD type = 0;
    DWORD bytes = 0;
    std::wstring text = L"<missing>";
    // Without a buffer the query reports just the type and the size in bytes. A value of another
    // type, such as REG_EXPAND_SZ, stays "<missing>", so comparing the text checks the type as
    // well.
    if (RegQueryValueExW(key, value_name, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
        type == REG_SZ) {
        // Registry strings need not be stored with a terminator. The extra element starts at zero
        // and is not offered to the second query, so it ends the text either way: 10 bytes give 6
        // elements, of which the query may fill 5.
        std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1);
        if (RegQueryValueExW(key, value_name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                             &bytes) == ERROR_SUCCESS) {
            text = buffer.data();
        }
    }
    RegCloseKey(key);
    return text;
}

// Meant for failure messages and recorded call texts. Each UTF-16 unit outside ASCII becomes a
// question mark, so a surrogate pair gives two.
std::string narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) {
        out += c < 128 ? static_cast<char>(c) : '?';
    }
    return out;
}

// The class id a filter moniker names, read from its property bag.
CLSID moniker_class(IMoniker* moniker) {
    // This value stays when the moniker has no property bag or no string under CLSID, so such an
    // entry matches no probe class and is simply not counted.
    CLSID clsid = CLSID_NULL;
    IPropertyBag* bag = nullptr;
    if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                                         reinterpret_cast<void**>(&bag)))) {
        VARIANT value;
        // Initialising first makes the VariantClear below valid even when the read fails; after a
        // successful read it frees the string.
        VariantInit(&value);
        if (SUCCEEDED(bag->Read(L"CLSID", &value, nullptr)) && value.vt == VT_BSTR) {
            CLSIDFromString(value.bstrVal, &clsid);
        }
        VariantClear(&value);
        bag->Release();
    }
    return clsid;
}

// Walks from the enumerator's current position to its end, so an enumerator can be counted once.
// The caller keeps ownership of it, while each moniker from Next belongs to the loop and is
// released there.
int count_monikers_of(IEnumMoniker* monikers, const CLSID& clsid) {
    int found = 0;
    IMoniker* moniker = nullptr;
    while (monikers->Next(1, &moniker, nullptr) == S_OK) {
        if (IsEqualCLSID(moniker_class(moniker), clsid)) {
            ++found;
        }
        moniker->Release();
    }
    return found;
}

// Entries for clsid that the mapper matches with at least min_merit, an Audio/PCM input and
// an Audio/PCM output.
int mapper_matches(const CLSID& clsid, DWORD min_merit) {
    IFilterMapper2* mapper = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFilterMapper2, reinterpret_cast<void**>(&mapper)))) {
        // -1 means that the mapper could not be asked, as opposed to 0 for asked and not found. No
        // test expects -1, so a broken mapper cannot pass for an empty one.
        return -1;
    }
    const GUID pcm_audio[2] = {MEDIATYPE_Audio, MEDIASUBTYPE_PCM};
    IEnumMoniker* monikers = nullptr;
    int found = -1;
    // The type arrays hold pairs of major type and subtype, so a count of 1 covers both GUIDs.
    // Exact matching is off, so other installed filters may be returned as well; the count by
    // class id sorts them out.
    if (SUCCEEDED(mapper->EnumMatchingFilters(&monikers, 0, FALSE, min_merit, TRUE, 1, pcm_audio,
                                              nullptr, nullptr, FALSE, TRUE, 1, pcm_audio, nullptr,
                                              nullptr)) &&
        monikers != nullptr) {
        found = count_monikers_of(monikers, clsid);
        monikers->Release();
    }
    mapper->Release();
    return found;
}

// Entries for clsid in the legacy filter category.
int category_entries(const CLSID& clsid) {
    ICreateDevEnum* devices = nullptr;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                IID_ICreateDevEnum, reinterpret_cast<void**>(&devices)))) {
        return -1;
    }
    IEnumMoniker* monikers = nullptr;
    int found = 0;
    // An empty category gives S_FALSE and a null enumerator. That is a success code, so the
    // comparison has to be with S_OK to keep the null pointer from being used.
    if (devices->CreateClassEnumerator(CLSID_LegacyAmFilterCategory, &monikers, 0) == S_OK) {
        found = count_monikers_of(monikers, clsid);
        monikers->Release();
    }
    devices->Release();
    return found;
}

class ProbeRegistrationTest : public ::testing::Test {
protected:
    // An ASSERT that fails here ends the set-up and skips the test body, but TearDown still runs.
    // That is why the handle and the function pointers start as null and are tested there.
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        m_module = LoadLibraryW(kProbeModuleFile);
        ASSERT_NE(m_module, nullptr);
        m_register = module_export<RegisterFn>(m_module, "DllRegisterServer");
        m_unregister = module_export<RegisterFn>(m_module, "DllUnregisterServer");
        ASSERT_NE(m_register, nullptr);
        ASSERT_NE(m_unregister, nullptr);
        // Asked of the loaded module instead of being built from the file name, so the expected
        // server path holds wherever the DLL was found.
        ASSERT_EQ(GetModulePath(m_module, &m_module_path), S_OK);
        ASSERT_EQ(m_unregister(), S_OK);  // a clean start, whatever an earlier run left
    }

    void TearDown() override {
        // Unregistering runs code inside the module and creates the mapper through COM, so it has
        // to come before both FreeLibrary and CoUninitialize.
        if (m_unregister != nullptr) {
            EXPECT_EQ(m_unregister(), S_OK);
        }
        if (m_module != nullptr) {
            FreeLibrary(m_module);
        }
        CoUninitialize();
    }

    // As a member it is constructed before SetUp and destroyed after TearDown, so the registry
    // work at both ends falls within its lifetime.
    test_support::RegistryLock m_lock;
    HMODULE m_module = nullptr;
    RegisterFn m_register = nullptr;
    RegisterFn m_unregister = nullptr;
    std::wstring m_module_path;
};

TEST_F(ProbeRegistrationTest, RegisterWritesOneServerKeyPerTemplate) {
    ASSERT_EQ(m_register(), S_OK);
    struct Server {
        const CLSID* clsid;
        const wchar_t* name;
    } const servers[] = {{&kProbeFilterClass, kProbeFilterName}, {&kProbePageClass, kProbePageName}};
    for (const auto& server : servers) {
        const std::wstring key = clsid_key(*server.clsid);
        EXPECT_EQ(read_string(key, nullptr), server.name) << narrow(key);
        EXPECT_EQ(read_string(key + L"\\InprocServer32", nullptr), m_module_path) << narrow(key);
        EXPECT_EQ(read_string(key + L"\\InprocServer32", L"ThreadingModel"), L"Both") << narrow(key);
    }
    // The throwing class is the last entry of the probe's table, so its key shows that
    // registration went through to the end.
    EXPECT_TRUE(key_exists(clsid_key(kProbeThrowingClass) + L"\\InprocServer32"));
}

TEST_F(ProbeRegistrationTest, FilterIsInTheMapperWithItsMeritAndPins) {
    ASSERT_EQ(m_register(), S_OK);
    // The minimum merit is inclusive, so two calls pin the value down: the entry is found at
    // 0x200000 and no longer at 0x200001.
    EXPECT_EQ(mapper_matches(kProbeFilterClass, kProbeFilterMerit), 1);
    // Nothing above its merit: the merit is exactly the setup's.
    EXPECT_EQ(mapper_matches(kProbeFilterClass, kProbeFilterMerit + 1), 0);
    EXPECT_EQ(category_entries(kProbeFilterClass), 1);
    // An entry without setup data is a COM server only.
    EXPECT_EQ(category_entries(kProbePageClass), 0);
}

// The second run must replace the first entry, which works because registration asks the mapper to
// remove the filter before adding it.
TEST_F(ProbeRegistrationTest, RegisteringTwiceLeavesOneEntry) {
    ASSERT_EQ(m_register(), S_OK);
    ASSERT_EQ(m_register(), S_OK);
    EXPECT_EQ(category_entries(kProbeFilterClass), 1);
    EXPECT_EQ(mapper_matches(kProbeFilterClass, kProbeFilterMerit), 1);
}

TEST_F(ProbeRegistrationTest, UnregisterRemovesKeysAndMapperEntry) {
    ASSERT_EQ(m_register(), S_OK);
    // Checked before the removal, so that the zero further down proves an entry went away and not
    // that none was ever made.
    ASSERT_EQ(category_entries(kProbeFilterClass), 1);
    ASSERT_EQ(m_unregister(), S_OK);
    // Lists the whole probe table, including the classes whose creation fails: they have server
    // keys like the others.
    const CLSID* classes[] = {&kProbeFilterClass, &kProbePageClass, &kProbeRefusingClass,
                              &kProbeSilentClass, &kProbeHalfBuiltClass, &kProbeThrowingClass};
    for (const CLSID* clsid : classes) {
        EXPECT_FALSE(key_exists(clsid_key(*clsid))) << narrow(clsid_key(*clsid));
    }
    EXPECT_EQ(category_entries(kProbeFilterClass), 0);
    // With 0 as the minimum an entry of whatever merit would match, so a leftover with a changed
    // merit would show as well.
    EXPECT_EQ(mapper_matches(kProbeFilterClass, 0), 0);
}

TEST_F(ProbeRegistrationTest, UnregisteringANeverRegisteredModuleSucceeds) {
    // SetUp has already unregistered once. This confirms that both calls below meet missing keys
    // and a missing mapper entry.
    ASSERT_FALSE(key_exists(clsid_key(kProbeFilterClass)));
    EXPECT_EQ(m_unregister(), S_OK);
    EXPECT_EQ(m_unregister(), S_OK);
}

TEST_F(ProbeRegistrationTest, RegisteredFilterIsCreatedThroughTheRegistry) {
    ASSERT_EQ(m_register(), S_OK);
    IPersist* persist = nullptr;
    // COM finds the module through the InprocServer32 key just written. The class id asked for
    // afterwards tells which table entry made the object.
    ASSERT_EQ(CoCreateInstance(kProbeFilterClass, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist,
                               reinterpret_cast<void**>(&persist)),
              S_OK);
    CLSID made = CLSID_NULL;
    EXPECT_EQ(persist->GetClassID(&made), S_OK);
    EXPECT_TRUE(IsEqualCLSID(made, kProbeFilterClass));
    // The object's code lies in the probe DLL, so it must be gone before TearDown closes COM and
    // frees the library.
    persist->Release();
}

// The module path longer than the old 260-character limit is registered whole.
TEST_F(ProbeRegistrationTest, LongModulePathIsRegisteredWhole) {
    std::wstring directory = m_module_path.substr(0, m_module_path.find_last_of(L'\\'));
    // The prefix lifts the MAX_PATH limit for the file calls below. It requires a full path with
    // backslashes, as the path is then no longer normalised.
    std::wstring long_directory = L"\\\\?\\" + directory;
    std::vector<std::wstring> created;
    // Each round adds 47 characters, and CreateDirectoryW makes one level at a time. Starting from
    // 60 characters, the lengths are 107, 154, 201, 248, 295 and 342, which makes six folders. A
    // folder left by an earlier run serves just as well.
    while (long_directory.size() < 300) {
        long_directory += L"\\a-folder-name-that-makes-the-install-path-long";
        CreateDirectoryW(long_directory.c_str(), nullptr);
        created.push_back(long_directory);
    }
    const std::wstring long_module = long_directory + L"\\" + kProbeModuleFile;
    ASSERT_TRUE(CopyFileW(m_module_path.c_str(), long_module.c_str(), FALSE)) << GetLastError();
    HMODULE copy = LoadLibraryW(long_module.c_str());
    ASSERT_NE(copy, nullptr) << GetLastError();
    std::wstring copy_path;
    ASSERT_EQ(GetModulePath(copy, &copy_path), S_OK);
    EXPECT_GT(copy_path.size(), static_cast<size_t>(MAX_PATH));

    // The copy is a module of its own, with its own path. Its own exports have to be used, as
    // those of the first module would write the first path.
    auto register_copy = module_export<RegisterFn>(copy, "DllRegisterServer");
    auto unregister_copy = module_export<RegisterFn>(copy, "DllUnregisterServer");
    ASSERT_EQ(register_copy(), S_OK);
    EXPECT_EQ(read_string(clsid_key(kProbeFilterClass) + L"\\InprocServer32", nullptr), copy_path);
    EXPECT_EQ(unregister_copy(), S_OK);
    // Windows does not delete a file that is loaded as a module, so the copy is unloaded first.
    // The folders then go from the innermost outwards, because RemoveDirectoryW takes only empty
    // ones.
    FreeLibrary(copy);
    DeleteFileW(long_module.c_str());
    for (auto folder = created.rbegin(); folder != created.rend(); ++folder) {
        RemoveDirectoryW(folder->c_str());
    }
}

// A registry write that fails stops registration at that template with the registry's
// error: a volatile key cannot take the non-volatile InprocServer32 subkey.
TEST_F(ProbeRegistrationTest, RegistryFailureStopsAtThatTemplate) {
    HKEY blocker = nullptr;
    // The page class is second in the probe's table. One server is therefore written before the
    // failure, and the refusing class, third, must be left without a key.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, clsid_key(kProbePageClass).c_str(), 0, nullptr,
                              REG_OPTION_VOLATILE, KEY_WRITE, nullptr, &blocker, nullptr),
              ERROR_SUCCESS);
    // Closing the handle leaves the key itself in place; a volatile key lasts until it is deleted
    // or the system restarts.
    RegCloseKey(blocker);

    EXPECT_EQ(m_register(), HRESULT_FROM_WIN32(ERROR_CHILD_MUST_BE_VOLATILE));
    EXPECT_EQ(read_string(clsid_key(kProbeFilterClass) + L"\\InprocServer32", nullptr), m_module_path);
    EXPECT_FALSE(key_exists(clsid_key(kProbePageClass) + L"\\InprocServer32"));
    EXPECT_FALSE(key_exists(clsid_key(kProbeRefusingClass)));
    // The mapper comes after every server: it was not reached.
    EXPECT_EQ(category_entries(kProbeFilterClass), 0);
}

// The older filter mapper, standing in when the current one cannot be created: it records
// the filter, pin and pin type registrations it receives.
class RecordingOldMapper final : public IFilterMapper {
public:
    // One text per recorded call, in the order received, so a test can compare the whole sequence
    // at once.
    std::vector<std::string> calls;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IFilterMapper)) {
            *ppv = static_cast<IFilterMapper*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are constant because the object belongs to the test's stack frame: a Release must
    // not delete it, and its scope alone decides how long it lives.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP RegisterFilter(CLSID clsid, LPCWSTR name, DWORD merit) override {
        // The merit is written in decimal, so 0x200000 appears as 2097152. A wrong class id adds a
        // suffix that makes the comparison of the sequence fail.
        calls.push_back("filter " + narrow(name) + " " + std::to_string(merit) +
                        (IsEqualCLSID(clsid, kProbeFilterClass) ? "" : " wrong class"));
        return S_OK;
    }
    STDMETHODIMP RegisterFilterInstance(CLSID, LPCWSTR, CLSID*) override { return E_NOTIMPL; }
    STDMETHODIMP RegisterPin(CLSID, LPCWSTR, BOOL rendered, BOOL output, BOOL zero, BOOL many,
                             CLSID, LPCWSTR) override {
        // One word stands for all three flags, so a text without it shows that each of them was
        // FALSE.
        calls.push_back(std::string("pin") + (output ? " output" : " input") +
                        (rendered || zero || many ? " flags" : ""));
        return S_OK;
    }
    STDMETHODIMP RegisterPinType(CLSID, LPCWSTR, CLSID major, CLSID minor) override {
        calls.push_back(IsEqualGUID(major, MEDIATYPE_Audio) && IsEqualGUID(minor, MEDIASUBTYPE_PCM)
                            ? "type audio pcm"
                            : "type other");
        return S_OK;
    }
    STDMETHODIMP UnregisterFilter(CLSID) override {
        calls.push_back("unregister");
        // Answers like a mapper that has no such entry, which makes the caller prove that it
        // accepts this code both before registering and when unregistering.
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    STDMETHODIMP UnregisterFilterInstance(CLSID) override { return E_NOTIMPL; }
    STDMETHODIMP UnregisterPin(CLSID, LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP EnumMatchingFilters(IEnumRegFilters**, DWORD, BOOL, CLSID, CLSID, BOOL, BOOL,
                                     CLSID, CLSID) override {
        return E_NOTIMPL;
    }
};

// A class factory registered in this process for a mapper class id: it hands out the given
// object, or fails with the given code.
class MapperFactory final : public IClassFactory {
public:
    // The object is borrowed and not counted, so it must outlive the factory. A null object
    // selects the failure code; with an object the code is not used.
    MapperFactory(IUnknown* object, HRESULT failure) : m_object(object), m_failure(failure) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *ppv = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        *ppv = nullptr;
        // Each creation hands out the same object, so calls made through separate creations end up
        // in one record.
        return m_object != nullptr ? m_object->QueryInterface(riid, ppv) : m_failure;
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }

private:
    IUnknown* m_object;
    HRESULT m_failure;
};

// Puts a factory in front of a mapper class id for this thread's apartment while it lives.
class MapperOverride {
public:
    // COM looks among the class objects registered in the process before it turns to the registry,
    // so creating clsid reaches this factory. Multiple use keeps the registration valid for more
    // than one creation, as when a test registers and then unregisters. A constructor returns
    // nothing, so the outcome is kept for result().
    MapperOverride(const CLSID& clsid, IClassFactory* factory) {
        m_hr = CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                     &m_cookie);
    }
    ~MapperOverride() {
        // The cookie means something only after a successful registration. Revoking lets COM
        // release the factory, which therefore still has to exist.
        if (SUCCEEDED(m_hr)) {
            CoRevokeClassObject(m_cookie);
        }
    }
    HRESULT result() const { return m_hr; }

private:
    DWORD m_cookie = 0;
    HRESULT m_hr;
};

TEST_F(ProbeRegistrationTest, NoMapperAtAllIsTheMappersFailure) {
    // The two codes differ so that the result shows whose failure it is: E_ACCESSDENIED from the
    // current mapper leads on to the old one, whose code comes out.
    MapperFactory refusing_current(nullptr, E_ACCESSDENIED);
    MapperFactory refusing_old(nullptr, CO_E_SERVER_EXEC_FAILURE);
    {
        // The inner scope ends both overrides before TearDown, whose unregistering has to reach
        // the real mapper to succeed. The factories are declared outside it and so outlive them.
        MapperOverride current(CLSID_FilterMapper2, &refusing_current);
        MapperOverride old(CLSID_FilterMapper, &refusing_old);
        ASSERT_EQ(current.result(), S_OK);
        ASSERT_EQ(old.result(), S_OK);
        // The servers are written before the mapper is needed; the failure is the old
        // mapper's, the last one tried.
        EXPECT_EQ(m_register(), CO_E_SERVER_EXEC_FAILURE);
        EXPECT_EQ(read_string(clsid_key(kProbeFilterClass) + L"\\InprocServer32", nullptr),
                  m_module_path);
        // Unregistering without a mapper fails and keeps the servers.
        EXPECT_EQ(m_unregister(), CO_E_SERVER_EXEC_FAILURE);
        EXPECT_TRUE(key_exists(clsid_key(kProbeFilterClass)));
    }
    EXPECT_EQ(category_entries(kProbeFilterClass), 0);
}

TEST_F(ProbeRegistrationTest, OldMapperReceivesTheFilterPinsAndTypes) {
    MapperFactory refusing_current(nullptr, REGDB_E_CLASSNOTREG);
    RecordingOldMapper old_mapper;
    MapperFactory old_factory(&old_mapper, S_OK);
    {
        MapperOverride current(CLSID_FilterMapper2, &refusing_current);
        MapperOverride old(CLSID_FilterMapper, &old_factory);
        ASSERT_EQ(current.result(), S_OK);
        ASSERT_EQ(old.result(), S_OK);
        EXPECT_EQ(m_register(), S_OK);
        // The removal comes first even when nothing was registered. The filter must be known
        // before its pins, and each pin is followed directly by its own type.
        const std::vector<std::string> registered = {
            "unregister", "filter Tarvelo Core Probe Filter 2097152",
            "pin output", "type audio pcm",
            "pin input",  "type audio pcm"};
        EXPECT_EQ(old_mapper.calls, registered);

        old_mapper.calls.clear();
        // Not found counts as success: the servers go as well.
        EXPECT_EQ(m_unregister(), S_OK);
        EXPECT_EQ(old_mapper.calls, std::vector<std::string>{"unregister"});
        EXPECT_FALSE(key_exists(clsid_key(kProbeFilterClass)));
    }
}

TEST(ModulePathTest, PathThatDoesNotFitIsAnErrorNotATruncation) {
    std::wstring full;
    // A null module stands for the running program, so this test needs neither the probe DLL nor
    // the registry.
    ASSERT_EQ(GetModulePath(nullptr, &full), S_OK);
    ASSERT_GT(full.size(), 4u);
    const DWORD length = static_cast<DWORD>(full.size());

    std::wstring exact = L"unchanged";
    // The limit counts characters without the terminator: a path of 50 characters fits a limit of
    // 50 and fails with 49.
    EXPECT_EQ(GetModulePath(nullptr, &exact, length), S_OK);
    EXPECT_EQ(exact, full);

    // The marker text shows that a failed call leaves the caller's string as it was, with no
    // partial path in it.
    std::wstring cut = L"unchanged";
    EXPECT_EQ(GetModulePath(nullptr, &cut, length - 1), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(cut, L"unchanged");
    EXPECT_EQ(GetModulePath(nullptr, nullptr), E_POINTER);
}

TEST(ModulePathTest, ModuleThatIsNotLoadedIsTheSystemsError) {
    std::wstring path = L"unchanged";
    // No module is loaded at an address inside this function's own stack frame.
    const HRESULT hr = GetModulePath(reinterpret_cast<HMODULE>(&path), &path);
    // Which code the system gives is left open; what counts is that it is a failure and that the
    // output is untouched.
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(path, L"unchanged");
}

// A filter mapper that records what it was asked and answers as configured.
class RecordingMapper final : public IFilterMapper2 {
public:
    // The test sets the two results before the call; the other fields are filled in by the calls
    // and read afterwards.
    HRESULT unregister_result = S_OK;
    HRESULT register_result = S_OK;
    int unregister_calls = 0;
    int register_calls = 0;
    bool default_category = false;
    // A shallow copy: the pin pointer inside still refers to the caller's array, so the test can
    // compare it with the address of kPins.
    REGFILTER2 registered = {};
    std::wstring registered_name;

    // Offers no interface at all, which is enough because the test passes the object directly as
    // an IFilterMapper2.
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
        if (ppv != nullptr) {
            *ppv = nullptr;
        }
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateCategory(REFCLSID, DWORD, LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP UnregisterFilter(const CLSID* category, LPCOLESTR instance, REFCLSID filter) override {
        ++unregister_calls;
        EXPECT_EQ(category, nullptr);
        EXPECT_EQ(instance, nullptr);
        EXPECT_TRUE(IsEqualCLSID(filter, kProbeFilterClass));
        return unregister_result;
    }
    STDMETHODIMP RegisterFilter(REFCLSID filter, LPCWSTR name, IMoniker** moniker,
                                const CLSID* category, LPCOLESTR instance,
                                const REGFILTER2* description) override {
        ++register_calls;
        EXPECT_TRUE(IsEqualCLSID(filter, kProbeFilterClass));
        EXPECT_EQ(moniker, nullptr);
        EXPECT_EQ(instance, nullptr);
        // A null category stands for the mapper's default one, the legacy filter category.
        default_category = category == nullptr;
        // Building a std::wstring from a null pointer is undefined, so a missing name becomes an
        // empty one and fails the comparison in the test.
        registered_name = name != nullptr ? name : L"";
        if (description != nullptr) {
            registered = *description;
        }
        return register_result;
    }
    STDMETHODIMP EnumMatchingFilters(IEnumMoniker**, DWORD, BOOL, DWORD, BOOL, DWORD, const GUID*,
                                     const REGPINMEDIUM*, const CLSID*, BOOL, BOOL, DWORD,
                                     const GUID*, const REGPINMEDIUM*, const CLSID*) override {
        return E_NOTIMPL;
    }
};

const AMOVIESETUP_MEDIATYPE kPcmAudio = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
// The name field of AMOVIESETUP_PIN points to non-const characters, so it takes a writable array
// and not a string literal.
wchar_t kPinName[] = L"";
// The third value gives the direction: the first pin is an output and the second an input. Both
// offer the one media type above.
const AMOVIESETUP_PIN kPins[] = {
    {kPinName, FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kPcmAudio},
    {kPinName, FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kPcmAudio},
};
// The 2 is the length of kPins and has to change with it.
const AMOVIESETUP_FILTER kSetup = {&kProbeFilterClass, kProbeFilterName, kProbeFilterMerit, 2, kPins};

// Win32 error 2 wrapped as an HRESULT, 0x80070002.
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// One row sets the mapper's two answers and what must come of them. When do_register is FALSE the
// register result plays no part, as the expected count of 0 shows.
struct MapperCase {
    // Becomes part of the test name, so it must be unique and may hold only letters, digits and
    // underscores.
    const char* name;
    BOOL do_register;
    HRESULT unregister_result;
    HRESULT register_result;
    HRESULT expected;
    int expected_register_calls;
};

// Test names and failure messages show the case by name.
void PrintTo(const MapperCase& c, std::ostream* os) {
    *os << c.name;
}

// The removal result counts only when unregistering: E_FAIL is passed over on the way to
// registering, while E_ACCESSDENIED is returned when removal is all that was asked. Not found
// comes out as S_OK in both directions.
const MapperCase kMapperCases[] = {
    {"Registers", TRUE, S_OK, S_OK, S_OK, 1},
    {"RegistersWhenNothingToReplace", TRUE, kNotFound, S_OK, S_OK, 1},
    {"RegisterNotFoundIsSuccess", TRUE, S_OK, kNotFound, S_OK, 1},
    {"RegisterFailure", TRUE, S_OK, E_ACCESSDENIED, E_ACCESSDENIED, 1},
    {"RegistersAfterFailedRemoval", TRUE, E_FAIL, S_OK, S_OK, 1},
    {"Unregisters", FALSE, S_OK, S_OK, S_OK, 0},
    {"UnregisterNotRegistered", FALSE, kNotFound, S_OK, S_OK, 0},
    {"UnregisterFailure", FALSE, E_ACCESSDENIED, S_OK, E_ACCESSDENIED, 0},
};

class MapperRegistrationTest : public ::testing::TestWithParam<MapperCase> {};

TEST_P(MapperRegistrationTest, RemovesThenRegistersTheSetupData) {
    const MapperCase& c = GetParam();
    RecordingMapper mapper;
    mapper.unregister_result = c.unregister_result;
    mapper.register_result = c.register_result;
    EXPECT_EQ(AMovieSetupRegisterFilter2(&kSetup, &mapper, c.do_register), c.expected);
    // Removal is tried exactly once in both directions, also when a registration follows.
    EXPECT_EQ(mapper.unregister_calls, 1);
    EXPECT_EQ(mapper.register_calls, c.expected_register_calls);
    if (c.expected_register_calls == 1) {
        EXPECT_TRUE(mapper.default_category);
        EXPECT_EQ(mapper.registered_name, kProbeFilterName);
        // Version 1 says that the plain pin array is the valid member of the union in REGFILTER2,
        // which makes the next checks on cPins and rgPins meaningful.
        EXPECT_EQ(mapper.registered.dwVersion, 1u);
        EXPECT_EQ(mapper.registered.dwMerit, kProbeFilterMerit);
        EXPECT_EQ(mapper.registered.cPins, 2u);
        EXPECT_EQ(mapper.registered.rgPins, kPins);
    }
}

// The prefix makes this suite Results/MapperRegistrationTest, separate from the plain test of the
// same name below.
INSTANTIATE_TEST_SUITE_P(Results, MapperRegistrationTest, ::testing::ValuesIn(kMapperCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MapperRegistrationTest, NullArguments) {
    RecordingMapper mapper;
    EXPECT_EQ(AMovieSetupRegisterFilter2(nullptr, &mapper, TRUE), E_POINTER);
    EXPECT_EQ(AMovieSetupRegisterFilter2(&kSetup, nullptr, TRUE), E_POINTER);
    // Both arguments are checked before the mapper is used, so even the call with a valid mapper
    // leaves no trace in it.
    EXPECT_EQ(mapper.unregister_calls + mapper.register_calls, 0);
}

}  // namespace
