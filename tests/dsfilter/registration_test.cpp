// Registration of the module in this tree's Wine prefix, read back the way hosts find a filter:
// the registry keys, the filter mapper, the legacy filter category, regsvr32 and
// CoCreateInstance. Every test unregisters in its teardown; a named mutex keeps the tests of
// several processes from registering at the same time.
#include <windows.h>
#include <dshow.h>
#include <ocidl.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dsfilter/module_test_graph.h"
#include "dsfilter/module_test_support.h"
#include "dsfilter/readme_sample.h"
#include "support/registry_lock.h"
#include "tarvelo/isonrelsetting.h"

namespace {

using module_test::ComApartment;
using module_test::FilterModule;
using module_test::release;

// Registers the module through its own exports or through regsvr32, then checks the outcome from
// the reader's side. Small helpers read registry strings, walk the filter category's monikers,
// decode the FilterData blob and query the filter mapper; the tests compare their results.
// RegistrationTest loads the module itself and starts from an unregistered state, while
// RegisteredFilterInAGraph leaves the loading to COM. The registry is shared state, so both
// fixtures hold the lock from before SetUp until after TearDown.
const wchar_t kFilterKey[] = L"CLSID\\{5E2A9C41-7D3B-4F86-B1E0-92C4D7A6F318}";
const wchar_t kPageKey[] = L"CLSID\\{8B47D2E9-16C5-4A0F-9D73-E5F1204BC6A2}";
const wchar_t kQualityPageKey[] = L"CLSID\\{4C1F7A3B-9E25-4D68-8A0B-6F3D2C91E574}";
// The legacy filter category's instances; a registered filter has a subkey here named by its CLSID
// text.
const wchar_t kMapperInstanceKey[] =
    L"CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance";
constexpr DWORD kDoNotUseMerit = 0x200000;

// False means that the key could not be opened for reading, whatever the cause.
bool key_exists(const std::wstring& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

// A REG_SZ value under HKEY_CLASSES_ROOT; "<missing>" when the key or value is not there.
std::wstring string_value(const std::wstring& key_name, const wchar_t* value_name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key_name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return L"<missing>";
    }
    DWORD type = 0;
    DWORD bytes = 0;
    // Stays in place for a value of another type too, so a REG_EXPAND_SZ path would not pass for a
    // REG_SZ one.
    std::wstring text = L"<missing>";
    if (RegQueryValueExW(key, value_name, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
        type == REG_SZ) {
        // The first query gave only the size. Registry strings may be stored without a terminator,
        // so one zero element is added: "Both" with its terminator takes 10 bytes, which gives 5 +
        // 1 elements.
        std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
        if (RegQueryValueExW(key, value_name, nullptr, &type,
                             reinterpret_cast<BYTE*>(buffer.data()), &bytes) == ERROR_SUCCESS) {
            // Assigning from the pointer stops at the first zero, so the padding does not end up
            // in the text.
            text = buffer.data();
        }
    }
    RegCloseKey(key);
    return text;
}

std::wstring module_file_name(HMODULE module) {
    // Room for paths far beyond MAX_PATH, which the deep folder case needs. The returned length
    // excludes the terminator, so the resize leaves just the path; a failure returns 0 and gives
    // an empty string.
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(module, &path[0], static_cast<DWORD>(path.size())));
    return path;
}

std::wstring clsid_text(REFCLSID clsid) {
    // The braced form has 38 characters and a terminator, 39 in all.
    wchar_t text[40] = {};
    StringFromGUID2(clsid, text, 40);
    return text;
}

// What the legacy filter category says about one registered filter.
struct CategoryEntry {
    std::wstring friendly_name;
    std::vector<BYTE> filter_data;
};

// The property bags of the enumerated monikers that name clsid; the caller releases them.
std::vector<IPropertyBag*> bags_naming(IEnumMoniker* monikers, REFCLSID clsid) {
    std::vector<IPropertyBag*> bags;
    IMoniker* moniker = nullptr;
    // Next returns S_FALSE at the end of the list, which a SUCCEEDED test would take for another
    // moniker.
    while (monikers->Next(1, &moniker, nullptr) == S_OK) {
        IPropertyBag* bag = nullptr;
        if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                                             reinterpret_cast<void**>(&bag)))) {
            VARIANT value;
            VariantInit(&value);
            // The comparison is by text, so it relies on the bag holding the same braced
            // upper-case form that StringFromGUID2 writes.
            const bool named = SUCCEEDED(bag->Read(L"CLSID", &value, nullptr)) &&
                               value.vt == VT_BSTR && clsid_text(clsid) == value.bstrVal;
            // Frees the BSTR, so the comparison has to be finished by now.
            VariantClear(&value);
            if (named) {
                // The reference moves to the returned vector; bags that do not match are released
                // at once.
                bags.push_back(bag);
            } else {
                bag->Release();
            }
        }
        moniker->Release();
    }
    return bags;
}

// Every entry of the legacy DirectShow filter category whose CLSID is clsid.
std::vector<CategoryEntry> category_entries(REFCLSID clsid) {
    std::vector<CategoryEntry> entries;
    ICreateDevEnum* devices = nullptr;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                IID_ICreateDevEnum, reinterpret_cast<void**>(&devices)))) {
        // An empty result also means "not registered", which some tests expect. The recorded
        // failure keeps a broken enumerator from passing as that.
        ADD_FAILURE() << "no system device enumerator";
        return entries;
    }
    IEnumMoniker* monikers = nullptr;
    // An empty category yields S_FALSE and a null enumerator, so only S_OK allows monikers to be
    // used.
    if (devices->CreateClassEnumerator(CLSID_LegacyAmFilterCategory, &monikers, 0) == S_OK) {
        for (IPropertyBag* bag : bags_naming(monikers, clsid)) {
            CategoryEntry entry;
            VARIANT value;
            VariantInit(&value);
            if (SUCCEEDED(bag->Read(L"FriendlyName", &value, nullptr)) && value.vt == VT_BSTR) {
                entry.friendly_name = value.bstrVal;
            }
            // Frees the name and resets the variant to empty before it receives the next value.
            VariantClear(&value);
            if (SUCCEEDED(bag->Read(L"FilterData", &value, nullptr)) &&
                value.vt == (VT_ARRAY | VT_UI1)) {
                void* bytes = nullptr;
                if (SUCCEEDED(SafeArrayAccessData(value.parray, &bytes))) {
                    // The blob is read as a one-dimensional byte array, so the first bound is its
                    // size in bytes.
                    const LONG size = value.parray->rgsabound[0].cElements;
                    entry.filter_data.assign(static_cast<BYTE*>(bytes),
                                             static_cast<BYTE*>(bytes) + size);
                    // A locked array cannot be destroyed, so the lock has to go before
                    // VariantClear.
                    SafeArrayUnaccessData(value.parray);
                }
            }
            VariantClear(&value);
            entries.push_back(entry);
            bag->Release();
        }
        monikers->Release();
    }
    devices->Release();
    return entries;
}

// The mapper's serialized REGFILTER2 (version 2): merit, then each pin's flags and types.
struct FilterDataPin {
    DWORD flags = 0;
    std::vector<std::pair<GUID, GUID>> types;  // major, minor
};
struct ParsedFilterData {
    // Set only once every pin has been read. When the data ends early, the fields read so far stay
    // filled in but this remains false.
    bool valid = false;
    DWORD version = 0;
    DWORD merit = 0;
    std::vector<FilterDataPin> pins;
};

// Walks a 16-byte header, then for each pin a 24-byte record, 16 bytes per type and 4 per medium.
// Two pins with one type each and no mediums sit at 16 and 56, their types at 40 and 80, and the
// records end at 96. The GUIDs are not inline: a type holds their offsets from the start of the
// blob.
ParsedFilterData parse_filter_data(const std::vector<BYTE>& data) {
    ParsedFilterData parsed;
    auto dword_at = [&](size_t offset, DWORD* out) {
        // Refuses a read past the end, so a truncated blob ends the parse instead of reading
        // foreign memory.
        if (offset + 4 > data.size()) return false;
        // Copied bytewise because the vector's contents are treated as raw bytes, not as DWORD
        // objects.
        std::memcpy(out, data.data() + offset, 4);
        return true;
    };
    auto guid_at = [&](DWORD offset, GUID* out) {
        if (static_cast<size_t>(offset) + sizeof(GUID) > data.size()) return false;
        std::memcpy(out, data.data() + offset, sizeof(GUID));
        return true;
    };
    DWORD pin_count = 0;
    if (!dword_at(0, &parsed.version) || !dword_at(4, &parsed.merit) || !dword_at(8, &pin_count)) {
        return parsed;
    }
    size_t position = 16;  // version, merit, pin count, reserved
    for (DWORD p = 0; p < pin_count; ++p) {
        FilterDataPin pin;
        DWORD instances = 0, type_count = 0, medium_count = 0, category = 0;
        // The dword at position itself is skipped. Instances and category are read but not kept;
        // reading them confirms that the whole 24-byte record is present.
        if (!dword_at(position + 4, &pin.flags) || !dword_at(position + 8, &instances) ||
            !dword_at(position + 12, &type_count) || !dword_at(position + 16, &medium_count) ||
            !dword_at(position + 20, &category)) {
            return parsed;
        }
        position += 24;
        for (DWORD t = 0; t < type_count; ++t) {
            DWORD major_offset = 0, minor_offset = 0;
            GUID major = {}, minor = {};
            // The first 8 bytes of a type entry are skipped; the next two dwords are the offsets
            // that guid_at follows.
            if (!dword_at(position + 8, &major_offset) || !dword_at(position + 12, &minor_offset) ||
                !guid_at(major_offset, &major) || !guid_at(minor_offset, &minor)) {
                return parsed;
            }
            pin.types.emplace_back(major, minor);
            position += 16;
        }
        // Medium entries are stepped over unread.
        position += 4 * medium_count;
        parsed.pins.push_back(pin);
    }
    parsed.valid = true;
    return parsed;
}

// How many filters the mapper lists for a query, counting only this CLSID.
int mapper_matches(IFilterMapper2* mapper, REFCLSID clsid, DWORD merit, const GUID* input_types,
                   const GUID* output_types, BOOL input_needed = FALSE,
                   BOOL output_needed = FALSE) {
    IEnumMoniker* monikers = nullptr;
    // Type counts are in pairs, so 1 stands for the two GUIDs of an array such as kAudioPcm, and a
    // null array goes with a count of 0. The TRUE asks for an exact match, and the lone FALSE
    // leaves rendering out of the query.
    const HRESULT hr = mapper->EnumMatchingFilters(
        &monikers, 0, TRUE, merit, input_needed, input_types != nullptr ? 1 : 0, input_types,
        nullptr, nullptr, FALSE, output_needed, output_types != nullptr ? 1 : 0, output_types,
        nullptr, nullptr);
    // -1 equals no expected count, so a failed query cannot pass for "no match".
    if (FAILED(hr) || monikers == nullptr) return -1;
    const std::vector<IPropertyBag*> bags = bags_naming(monikers, clsid);
    // Only the count is wanted, but bags_naming handed over a reference for each bag.
    for (IPropertyBag* bag : bags) bag->Release();
    monikers->Release();
    return static_cast<int>(bags.size());
}

// Runs a program of the prefix (regsvr32) and returns its exit code, or -1.
DWORD run_program(std::wstring command_line) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into the command line, so it needs a mutable buffer; taking the
    // string by value provides one. With no application name given, the program is looked up on
    // the search path.
    if (!CreateProcessW(nullptr, &command_line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return static_cast<DWORD>(-1);
    }
    // The registry is read right after this call, so the program must have finished its changes.
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = static_cast<DWORD>(-1);
    GetExitCodeProcess(process.hProcess, &code);
    // The thread handle is opened along with the process handle and has to be closed as well.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

class RegistrationTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(m_apartment.result()));
        ASSERT_TRUE(m_module.loaded()) << "cannot load the filter module beside the test";
        // Whatever an interrupted run left behind goes first.
        ASSERT_EQ(S_OK, m_module.unregister_server());
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IFilterMapper2, reinterpret_cast<void**>(&m_mapper)));
    }
    void TearDown() override {
        // Released here, while COM is still initialised; the apartment member goes only after
        // TearDown.
        release(m_mapper);
        if (m_module.loaded()) {
            // A failure here is reported, since leftover keys would reach the next test.
            EXPECT_EQ(S_OK, m_module.unregister_server());
        }
    }

    // Declared first, so it is taken before the other members exist and given up after they are
    // gone. The unregistering in TearDown thus still happens under the lock, and the module is
    // unloaded before the apartment closes.
    test_support::RegistryLock m_lock;
    ComApartment m_apartment;
    FilterModule m_module;
    IFilterMapper2* m_mapper = nullptr;
};

struct ServerKeyCase {
    const char* name;
    const wchar_t* key;
    // The expected default value of the class key.
    const wchar_t* title;
};

void PrintTo(const ServerKeyCase& c, std::ostream* os) { *os << c.name; }

// The base is already a testing::Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class RegisteredServerKey : public RegistrationTest,
                            public testing::WithParamInterface<ServerKeyCase> {};

TEST_P(RegisteredServerKey, NamesTheClassAndTheModuleAsBothThreadedServer) {
    ASSERT_EQ(S_OK, m_module.register_server());
    const std::wstring key = GetParam().key;
    // A null value name reads the key's default value.
    EXPECT_EQ(GetParam().title, string_value(key, nullptr));
    EXPECT_EQ(module_file_name(m_module.handle()), string_value(key + L"\\InprocServer32", nullptr));
    // "Both" lets COM create the object directly in single-threaded and multithreaded apartments
    // alike.
    EXPECT_EQ(L"Both", string_value(key + L"\\InprocServer32", L"ThreadingModel"));
}

INSTANTIATE_TEST_SUITE_P(
    Classes, RegisteredServerKey,
    testing::Values(ServerKeyCase{"Filter", kFilterKey, L"Tarvelo Audio Resampler"},
                    ServerKeyCase{"PropertyPage", kPageKey, L"Resampler Props"},
                    ServerKeyCase{"QualityPage", kQualityPageKey, L"Resampler Quality"}),
    [](const testing::TestParamInfo<ServerKeyCase>& info) { return info.param.name; });

TEST_F(RegistrationTest, FilterIsInTheLegacyCategoryWithDoNotUseMeritAndTwoPcmPins) {
    ASSERT_EQ(S_OK, m_module.register_server());
    const std::vector<CategoryEntry> entries = category_entries(CLSID_TarveloResampler);
    // Exactly one: a duplicate entry would be as wrong as none.
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ(L"Tarvelo Audio Resampler", entries[0].friendly_name);
    const ParsedFilterData data = parse_filter_data(entries[0].filter_data);
    ASSERT_TRUE(data.valid) << "FilterData of " << entries[0].filter_data.size() << " bytes";
    EXPECT_EQ(kDoNotUseMerit, data.merit);
    ASSERT_EQ(2u, data.pins.size());
    // The output pin first, then the input pin; neither rendered, zero or many.
    EXPECT_EQ(static_cast<DWORD>(REG_PINFLAG_B_OUTPUT), data.pins[0].flags);
    EXPECT_EQ(0u, data.pins[1].flags);
    for (const FilterDataPin& pin : data.pins) {
        ASSERT_EQ(1u, pin.types.size());
        EXPECT_EQ(MEDIATYPE_Audio, pin.types[0].first);
        EXPECT_EQ(MEDIASUBTYPE_PCM, pin.types[0].second);
    }
}

struct MapperQueryCase {
    const char* name;
    DWORD merit;
    const GUID* input_types;   // major, minor; null: any
    const GUID* output_types;  // major, minor; null: any
    BOOL input_needed;
    BOOL output_needed;
    // The number of entries expected for this CLSID alone; other filters the mapper lists do not
    // count.
    int matches;
};

void PrintTo(const MapperQueryCase& c, std::ostream* os) { *os << c.name; }

// Each array is one major and minor pair, laid out as EnumMatchingFilters reads it.
const GUID kAudioPcm[] = {MEDIATYPE_Audio, MEDIASUBTYPE_PCM};
const GUID kAudioFloat[] = {MEDIATYPE_Audio, MEDIASUBTYPE_IEEE_FLOAT};
const GUID kVideoAny[] = {MEDIATYPE_Video, GUID_NULL};

class RegisteredMapperQuery : public RegistrationTest,
                              public testing::WithParamInterface<MapperQueryCase> {};

TEST_P(RegisteredMapperQuery, FindsTheFilterExactlyWhenItsMeritAndPinsMatch) {
    ASSERT_EQ(S_OK, m_module.register_server());
    const MapperQueryCase& c = GetParam();
    EXPECT_EQ(c.matches, mapper_matches(m_mapper, CLSID_TarveloResampler, c.merit, c.input_types,
                                        c.output_types, c.input_needed, c.output_needed));
}

// The merit passed in is a lower bound. AudioPcmBothWays asks at exactly 0x200000 and finds the
// filter, MeritAboveDoNotUse asks at 0x200001 and does not. The other zero cases ask at merit 0,
// so there only the pin types can cause the miss.
INSTANTIATE_TEST_SUITE_P(
    Queries, RegisteredMapperQuery,
    testing::Values(
        MapperQueryCase{"AudioPcmBothWays", kDoNotUseMerit, kAudioPcm, kAudioPcm, TRUE, TRUE, 1},
        MapperQueryCase{"AnyMerit", 0, nullptr, nullptr, FALSE, FALSE, 1},
        MapperQueryCase{"MeritAboveDoNotUse", kDoNotUseMerit + 1, kAudioPcm, nullptr, FALSE, FALSE,
                        0},
        MapperQueryCase{"VideoInput", 0, kVideoAny, nullptr, TRUE, FALSE, 0},
        MapperQueryCase{"VideoOutput", 0, nullptr, kVideoAny, FALSE, TRUE, 0},
        MapperQueryCase{"FloatIsNotRegistered", 0, kAudioFloat, nullptr, TRUE, FALSE, 0}),
    [](const testing::TestParamInfo<MapperQueryCase>& info) { return info.param.name; });

TEST_F(RegistrationTest, RegisteringTwiceLeavesOneFilterEntry) {
    ASSERT_EQ(S_OK, m_module.register_server());
    // The second call meets the first one's keys and must replace them, not fail or add to them.
    ASSERT_EQ(S_OK, m_module.register_server());
    EXPECT_EQ(1u, category_entries(CLSID_TarveloResampler).size());
    EXPECT_EQ(1, mapper_matches(m_mapper, CLSID_TarveloResampler, 0, nullptr, nullptr));
}

TEST_F(RegistrationTest, PropertyPageIsNotAFilter) {
    ASSERT_EQ(S_OK, m_module.register_server());
    EXPECT_TRUE(category_entries(CLSID_TarveloResamplerPropertyPage).empty());
    EXPECT_FALSE(key_exists(std::wstring(kMapperInstanceKey) + L"\\" +
                            clsid_text(CLSID_TarveloResamplerPropertyPage)));
    // The control for the check above: the same key path does exist for the filter, so the page's
    // absence is not due to a misspelt path.
    EXPECT_TRUE(key_exists(std::wstring(kMapperInstanceKey) + L"\\" +
                           clsid_text(CLSID_TarveloResampler)));
}

TEST_F(RegistrationTest, UnregisteringRemovesEveryKeyAndTheMapperEntry) {
    ASSERT_EQ(S_OK, m_module.register_server());
    // Shows that there was something to remove; without it the checks below could pass on a
    // registration that did nothing.
    ASSERT_TRUE(key_exists(kFilterKey));
    ASSERT_EQ(S_OK, m_module.unregister_server());
    EXPECT_FALSE(key_exists(kFilterKey));
    EXPECT_FALSE(key_exists(kPageKey));
    EXPECT_FALSE(key_exists(kQualityPageKey));
    EXPECT_FALSE(key_exists(std::wstring(kMapperInstanceKey) + L"\\" +
                            clsid_text(CLSID_TarveloResampler)));
    EXPECT_TRUE(category_entries(CLSID_TarveloResampler).empty());
    // 0 rather than -1: the mapper still answers, it just no longer lists the filter.
    EXPECT_EQ(0, mapper_matches(m_mapper, CLSID_TarveloResampler, 0, nullptr, nullptr));
}

TEST_F(RegistrationTest, UnregisteringAModuleNeverRegisteredSucceeds) {
    // SetUp has already unregistered once, so both calls below find nothing to remove.
    ASSERT_FALSE(key_exists(kFilterKey));
    EXPECT_EQ(S_OK, m_module.unregister_server());
    EXPECT_EQ(S_OK, m_module.unregister_server());
}

// The filter object's own IAMovieSetup registers nothing: registration is the exports' job.
TEST_F(RegistrationTest, FilterSetupInterfaceLeavesTheRegistryAlone) {
    IAMovieSetup* setup = nullptr;
    ASSERT_EQ(S_OK, m_module.create(CLSID_TarveloResampler, IID_IAMovieSetup,
                                    reinterpret_cast<void**>(&setup)));
    // S_FALSE is a success code, so a caller testing with SUCCEEDED goes on, although nothing was
    // written.
    EXPECT_EQ(S_FALSE, setup->Register());
    EXPECT_FALSE(key_exists(kFilterKey));
    EXPECT_TRUE(category_entries(CLSID_TarveloResampler).empty());
    EXPECT_EQ(S_FALSE, setup->Unregister());
    setup->Release();
}

TEST_F(RegistrationTest, RegisteredClassesAreCreatedByCoCreateInstance) {
    ASSERT_EQ(S_OK, m_module.register_server());
    IBaseFilter* filter = nullptr;
    // Goes through the registry, unlike m_module.create, so the CLSID key and its server path must
    // be usable.
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TarveloResampler, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IBaseFilter, reinterpret_cast<void**>(&filter)));
    CLSID clsid = {};
    EXPECT_EQ(S_OK, filter->GetClassID(&clsid));
    EXPECT_EQ(CLSID_TarveloResampler, clsid);
    ISpecifyPropertyPages* pages = nullptr;
    ASSERT_EQ(S_OK, filter->QueryInterface(IID_ISpecifyPropertyPages,
                                           reinterpret_cast<void**>(&pages)));
    CAUUID page_ids = {};
    ASSERT_EQ(S_OK, pages->GetPages(&page_ids));
    ASSERT_EQ(2u, page_ids.cElems);
    // The pages the filter names are ones the registry can create.
    for (ULONG i = 0; i < page_ids.cElems; ++i) {
        IPropertyPage* page = nullptr;
        // EXPECT rather than ASSERT, so one page that fails does not hide the result of the other
        // or skip the cleanup.
        EXPECT_EQ(S_OK, CoCreateInstance(page_ids.pElems[i], nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IPropertyPage, reinterpret_cast<void**>(&page)));
        release(page);
    }
    // GetPages allocates the array for the caller, who frees it.
    CoTaskMemFree(page_ids.pElems);
    pages->Release();
    filter->Release();
}

// A module in a folder whose name is beyond the ANSI code page, optionally so deep that its
// path is longer than MAX_PATH: the registered server path is the module's exact path.
struct ModulePathCase {
    const char* name;
    int depth;          // folders of about 50 characters below the test's own folder
    bool loadable_by_com;  // the runtime's COM loads servers from paths up to MAX_PATH
};

void PrintTo(const ModulePathCase& c, std::ostream* os) { *os << c.name; }

class RegisteredModulePath : public RegistrationTest,
                             public testing::WithParamInterface<ModulePathCase> {};

TEST_P(RegisteredModulePath, IsTheModulesExactPath) {
    const std::wstring segment =
        L"\\Klang-\u00DCberl\u00E4nge-\u97F3\u9891-\u03A3\u03C7\u03AE\u03BC\u03B1-0123456789abcdef";
    // The depth is part of the name, so the two cases use separate folders.
    std::vector<std::wstring> created = {module_test::path_beside_program(
        (L"registration-" + std::to_wstring(GetParam().depth)).c_str())};
    // Listed from the outermost inwards, because CreateDirectoryW makes only the last folder of a
    // path.
    for (int i = 0; i < GetParam().depth; ++i) created.push_back(created.back() + segment + std::to_wstring(i));
    for (const std::wstring& path : created) {
        // The prefix lifts the MAX_PATH limit, but it requires a full path.
        const std::wstring long_form = L"\\\\?\\" + path;
        ASSERT_TRUE(CreateDirectoryW(long_form.c_str(), nullptr) ||
                    GetLastError() == ERROR_ALREADY_EXISTS);
    }
    const std::wstring copy = created.back() + L"\\TarveloResampler.ax";
    // FALSE lets the copy replace a file left by an interrupted run.
    ASSERT_TRUE(CopyFileW((L"\\\\?\\" + m_module.path()).c_str(), (L"\\\\?\\" + copy).c_str(), FALSE));
    {
        // The inner scope unloads the copy before the deletion below; Windows does not delete the
        // file of a loaded module.
        FilterModule far_module(copy);
        ASSERT_TRUE(far_module.loaded()) << "cannot load the module from its folder";
        // Taken from the loader, not from copy, so the comparison uses the path under which the
        // module is really loaded.
        const std::wstring loaded_path = module_file_name(far_module.handle());
        // MAX_PATH is 260 including the terminator, so 259 characters still fit. This also guards
        // the case table: a short base folder would otherwise turn the long case into an ordinary
        // one.
        EXPECT_EQ(GetParam().loadable_by_com, loaded_path.size() < MAX_PATH);
        ASSERT_EQ(S_OK, far_module.register_server());
        EXPECT_EQ(loaded_path, string_value(std::wstring(kFilterKey) + L"\\InprocServer32", nullptr));
        EXPECT_EQ(loaded_path, string_value(std::wstring(kPageKey) + L"\\InprocServer32", nullptr));
        if (GetParam().loadable_by_com) {
            IBaseFilter* filter = nullptr;
            EXPECT_EQ(S_OK, CoCreateInstance(CLSID_TarveloResampler, nullptr, CLSCTX_INPROC_SERVER,
                                             IID_IBaseFilter, reinterpret_cast<void**>(&filter)));
            release(filter);
        }
        // Done by the copy while it is still loaded; the teardown's second unregistering then
        // finds nothing.
        EXPECT_EQ(S_OK, far_module.unregister_server());
        // COM keeps its own hold on a server it loaded, which would keep the file in use after
        // far_module is gone.
        CoFreeUnusedLibraries();
    }
    DeleteFileW((L"\\\\?\\" + copy).c_str());
    // Innermost first, since RemoveDirectoryW removes only empty folders. Failures are ignored;
    // the next run accepts folders that already exist.
    for (auto path = created.rbegin(); path != created.rend(); ++path) {
        RemoveDirectoryW((L"\\\\?\\" + *path).c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, RegisteredModulePath,
    testing::Values(ModulePathCase{"NonAnsiName", 1, true},
                    ModulePathCase{"LongerThanMaxPath", 5, false}),
    [](const testing::TestParamInfo<ModulePathCase>& info) { return info.param.name; });

// The prefix's own regsvr32, as a user installs the filter.
TEST_F(RegistrationTest, Regsvr32RegistersAndUnregistersTheModule) {
    // Quoted, because the path may contain spaces.
    const std::wstring quoted = L"\"" + m_module.path() + L"\"";
    // /s suppresses the message boxes that would leave the test waiting; the exit code is the only
    // report.
    ASSERT_EQ(0u, run_program(L"regsvr32.exe /s " + quoted));
    EXPECT_EQ(L"Tarvelo Audio Resampler", string_value(kFilterKey, nullptr));
    EXPECT_EQ(m_module.path(), string_value(std::wstring(kFilterKey) + L"\\InprocServer32", nullptr));
    EXPECT_EQ(1u, category_entries(CLSID_TarveloResampler).size());

    ASSERT_EQ(0u, run_program(L"regsvr32.exe /s /u " + quoted));
    EXPECT_FALSE(key_exists(kFilterKey));
    EXPECT_FALSE(key_exists(kPageKey));
    EXPECT_FALSE(key_exists(kQualityPageKey));
    EXPECT_TRUE(category_entries(CLSID_TarveloResampler).empty());
}

// An application that only knows the class id: the filter is registered by regsvr32 and never
// loaded by the test, so COM must find and load it through the registry.
class RegisteredFilterInAGraph : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(m_apartment.result()));
        // Each test runs in a process of its own under ctest, where nothing has loaded it yet.
        m_loaded_before = GetModuleHandleW(m_path.c_str()) != nullptr;
        // The registering happens in another process, so it does not load the module into this
        // one.
        ASSERT_EQ(0u, run_program(L"regsvr32.exe /s \"" + m_path + L"\""));
    }
    void TearDown() override {
        EXPECT_EQ(0u, run_program(L"regsvr32.exe /s /u \"" + m_path + L"\""));
    }

    test_support::RegistryLock m_lock;
    ComApartment m_apartment;
    const std::wstring m_path = module_test::filter_module_path();
    // When true, finding the module loaded later proves nothing about COM, and that check is
    // skipped.
    bool m_loaded_before = false;
};

// The developer guide's application example, run against the registered filter.
TEST_F(RegisteredFilterInAGraph, ReadmeSampleConvertsAGraphBuiltByClassId) {
    module_test::WavGraph graph;
    graph.build({2, 16, 44100, 0}, 44100);
    // A fatal failure inside build() only returns from build(), so the test has to stop itself.
    if (HasFatalFailure()) return;
    IBaseFilter* renderer = graph.add(module_test::kNullRenderer, L"renderer");
    ASSERT_NE(nullptr, renderer);
    IBaseFilter* resampler = nullptr;
    ASSERT_EQ(S_OK, insert_resampler(graph.graph(), graph.parser_output(),
                                     graph.pin(renderer, PINDIR_INPUT), &resampler));
    // Only a module that was absent before can show that CoCreateInstance brought it in.
    if (!m_loaded_before) {
        EXPECT_NE(nullptr, GetModuleHandleW(m_path.c_str())) << "COM loaded the registered module";
    }

    const module_test::Connection output = module_test::connection_of(graph.pin(resampler, PINDIR_OUTPUT));
    ASSERT_TRUE(output.connected);
    // The header is read from these bytes, so they must cover a whole WAVEFORMATEX first.
    ASSERT_GE(output.format.size(), sizeof(WAVEFORMATEX));
    EXPECT_EQ(MEDIASUBTYPE_PCM, output.subtype);
    // The sample changes only depth and rate, so the source's two channels must come through,
    // while 44100 becomes 48000.
    EXPECT_EQ(2, output.header().nChannels);
    EXPECT_EQ(16, output.header().wBitsPerSample);
    EXPECT_EQ(48000u, output.header().nSamplesPerSec);
    ISonrelSetting* settings = nullptr;
    ASSERT_EQ(S_OK, resampler->QueryInterface(IID_ISonrelSetting, reinterpret_cast<void**>(&settings)));
    BOOL regulation = FALSE;
    EXPECT_EQ(S_OK, settings->GetSetting(SONREL_SETTING_PTS_REGULATION, &regulation));
    EXPECT_EQ(TRUE, regulation);
    settings->Release();
    EXPECT_TRUE(graph.run_to_completion());
    // insert_resampler passed its own reference to the caller; the graph holds another for as long
    // as the filter is in it.
    resampler->Release();
}

}  // namespace
