// The module as a COM server, loaded like any in-process server would be: its export table,
// its resources, DllGetClassObject's answers, the class factories and DllCanUnloadNow.
#include <windows.h>
#include <dshow.h>
#include <ocidl.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dsfilter/module_test_support.h"
#include "tarvelo/isonrelsetting.h"

namespace {

using module_test::ComApartment;
using module_test::FilterModule;
using module_test::release;

// Each test gets a fresh apartment and module. A fatal failure in SetUp keeps the test body from
// running, so the bodies use the module without checking again that it loaded.
class ModuleTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(m_apartment.result()));
        ASSERT_TRUE(m_module.loaded()) << "cannot load the filter module beside the test";
    }

    // The caller owns the returned reference and must release it before expecting the module to be
    // unloadable. ASSERT cannot be used in a function that returns a value, so a failure is only
    // recorded here and null comes back; callers assert on the pointer before using it.
    IClassFactory* factory_for(REFCLSID clsid) {
        IClassFactory* factory = nullptr;
        EXPECT_EQ(S_OK, m_module.get_class_object(clsid, IID_IClassFactory,
                                                  reinterpret_cast<void**>(&factory)));
        return factory;
    }

    // Declaration order matters: members are destroyed in reverse, so the module object goes
    // first, while the apartment still exists.
    ComApartment m_apartment;
    FilterModule m_module;
};

// The names in the module's export directory, read from the loaded image.
std::vector<std::string> exported_names(HMODULE module) {
    // A module handle is the address where the image is mapped, so the relative addresses in its
    // headers become pointers by plain addition, with no translation to file offsets.
    const auto* base = reinterpret_cast<const BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& entry =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    std::vector<std::string> names;
    // A zero address means the image has no export directory. The empty list then fails the
    // caller's comparison instead of header bytes being read as a directory.
    if (entry.VirtualAddress == 0) return names;
    const auto* directory =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
    // The name table holds 32-bit offsets from the image base, not pointers, in 64-bit images too.
    // Hence DWORD here and a second addition of base for each name.
    const auto* name_offsets = reinterpret_cast<const DWORD*>(base + directory->AddressOfNames);
    for (DWORD i = 0; i < directory->NumberOfNames; ++i) {
        names.emplace_back(reinterpret_cast<const char*>(base + name_offsets[i]));
    }
    // Functions exported by ordinal alone appear in the function count but not among the names.
    // Four names with five functions would pass the caller's comparison of names and fail only
    // here.
    EXPECT_EQ(directory->NumberOfNames, directory->NumberOfFunctions)
        << "every export has a name";
    return names;
}

TEST_F(ModuleTest, ExportsExactlyTheFourServerEntryPointsUndecorated) {
    std::vector<std::string> names = exported_names(m_module.handle());
    std::sort(names.begin(), names.end());
    const std::vector<std::string> expected = {"DllCanUnloadNow", "DllGetClassObject",
                                               "DllRegisterServer", "DllUnregisterServer"};
    // Whole lists are compared, so an additional export fails as surely as a missing one. So does
    // a decorated name such as _DllCanUnloadNow@0.
    EXPECT_EQ(expected, names);
}

// Reads a dialog template item by item, following the extended template's layout.
class TemplateReader {
public:
    // The bytes are borrowed, not copied, and must outlive the reader.
    TemplateReader(const BYTE* data, size_t size) : m_data(data), m_size(size) {}

    // Copies with memcpy because a DWORD may sit at an address that is only WORD-aligned. A read
    // past the end returns zero, leaves the position alone and sets a flag that stays set: with 10
    // bytes and position 8, a DWORD needs 12, so the result is 0 and the position remains 8. T
    // must be trivially copyable.
    template <typename T>
    T read() {
        T value{};
        if (m_position + sizeof(T) > m_size) {
            m_overrun = true;
            return value;
        }
        std::memcpy(&value, m_data + m_position, sizeof(T));
        m_position += sizeof(T);
        return value;
    }
    // A name or ordinal: 0 (none), 0xFFFF + ordinal, or a zero-terminated UTF-16 string.
    std::wstring read_name_or_ordinal() {
        // The first WORD decides the form. 0xFFFF followed by 130 yields "#130"; any other nonzero
        // value is already the first character of the text, so it seeds the string before the loop
        // reads on to the terminator. A truncated string ends too, since an overrun reads as zero.
        const WORD first = read<WORD>();
        if (first == 0) return L"";
        if (first == 0xFFFF) return L"#" + std::to_wstring(read<WORD>());
        std::wstring text(1, static_cast<wchar_t>(first));
        for (WORD c = read<WORD>(); c != 0 && !m_overrun; c = read<WORD>()) {
            text.push_back(static_cast<wchar_t>(c));
        }
        return text;
    }
    // Rounds up to a multiple of four, counted from the start of the data: 26 becomes 28, and 28
    // stays. The mask is widened before it is inverted so that it covers all bits of size_t. The
    // result may pass the end; the next read catches that.
    void align_to_dword() { m_position = (m_position + 3) & ~static_cast<size_t>(3); }
    bool overrun() const { return m_overrun; }

private:
    const BYTE* m_data;
    size_t m_size;
    size_t m_position = 0;
    bool m_overrun = false;
};

struct DialogItem {
    DWORD style;
    short x, y, cx, cy;
    int id;
    std::wstring window_class;
    std::wstring text;
};

// Predefined classes may be stored by atom or by name; both name the same class.
std::wstring class_name(const std::wstring& stored) {
    if (stored == L"#130") return L"static";
    if (stored == L"#133") return L"combobox";
    std::wstring lower = stored;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::towlower);
    return lower;
}

TEST_F(ModuleTest, PageDialogIsAnExtendedChildTemplateWithTheFourControls) {
    HRSRC resource = FindResourceW(m_module.handle(), MAKEINTRESOURCEW(102), RT_DIALOG);
    ASSERT_NE(nullptr, resource);
    HGLOBAL loaded = LoadResource(m_module.handle(), resource);
    ASSERT_NE(nullptr, loaded);
    // LockResource yields a pointer into the loaded module, so there is nothing to free, and the
    // bytes stay valid while the module is loaded. The resource size sets the reader's limit.
    TemplateReader reader(static_cast<const BYTE*>(LockResource(loaded)),
                          SizeofResource(m_module.handle(), resource));

    EXPECT_EQ(1, reader.read<WORD>()) << "dlgVer";
    EXPECT_EQ(0xFFFF, reader.read<WORD>()) << "signature of an extended template";
    // The reads must follow the template's field order exactly. Values that are not tested are
    // still read, because skipping one would shift everything after it.
    reader.read<DWORD>();  // help id
    EXPECT_EQ(0u, reader.read<DWORD>()) << "extended style";
    // DS_SETFONT matters beyond its looks: the point size, weight, italic, character set and
    // typeface read further down are present in a template only when this style is set.
    EXPECT_EQ(static_cast<DWORD>(WS_CHILD | DS_SETFONT), reader.read<DWORD>());
    const WORD item_count = reader.read<WORD>();
    EXPECT_EQ(0, reader.read<short>());
    EXPECT_EQ(0, reader.read<short>());
    EXPECT_EQ(195, reader.read<short>());
    EXPECT_EQ(127, reader.read<short>());
    EXPECT_EQ(L"", reader.read_name_or_ordinal()) << "menu";
    EXPECT_EQ(L"", reader.read_name_or_ordinal()) << "class";
    EXPECT_EQ(L"", reader.read_name_or_ordinal()) << "no caption of its own";
    EXPECT_EQ(8, reader.read<WORD>()) << "point size";
    reader.read<WORD>();  // weight
    reader.read<BYTE>();  // italic
    reader.read<BYTE>();  // character set
    EXPECT_EQ(L"MS Sans Serif", reader.read_name_or_ordinal());

    const DWORD label = WS_CHILD | WS_VISIBLE | WS_GROUP | SS_RIGHT;
    // Lists without an edit field, wide enough for "192000 Hz" and "32 (float)".
    const DWORD list = WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST;
    const std::vector<DialogItem> expected = {
        {label, 14, 27, 65, 8, -1, L"static", L"Bits Per Sample:"},
        {label, 8, 45, 71, 8, -1, L"static", L"Sampling Frequency:"},
        {list, 83, 25, 64, 65, 1001, L"combobox", L""},
        {list, 83, 43, 64, 65, 1002, L"combobox", L""},
    };
    // Fatal, because the loop below reads as many items as are expected; with another count it
    // would run past the last item or leave some unread.
    ASSERT_EQ(expected.size(), item_count);
    for (const DialogItem& want : expected) {
        SCOPED_TRACE(want.id);
        // Each item starts on a DWORD boundary, while the strings and the WORD count before it can
        // end halfway between two.
        reader.align_to_dword();
        reader.read<DWORD>();  // help id
        EXPECT_EQ(0u, reader.read<DWORD>()) << "extended style";
        EXPECT_EQ(want.style, reader.read<DWORD>());
        EXPECT_EQ(want.x, reader.read<short>());
        EXPECT_EQ(want.y, reader.read<short>());
        EXPECT_EQ(want.cx, reader.read<short>());
        EXPECT_EQ(want.cy, reader.read<short>());
        // The extended template stores ids as DWORDs, so a label's 0xFFFFFFFF becomes -1 after the
        // cast.
        EXPECT_EQ(want.id, static_cast<int>(reader.read<DWORD>()));
        EXPECT_EQ(want.window_class, class_name(reader.read_name_or_ordinal()));
        EXPECT_EQ(want.text, reader.read_name_or_ordinal());
        // A nonzero count would announce that many bytes before the next item. The loop does not
        // step over them, so later mismatches could follow from this one.
        const WORD extra = reader.read<WORD>();
        EXPECT_EQ(0, extra) << "no creation data";
    }
    // Reads past the end return zero, and many expected values are zero, so a truncated template
    // could match in places. This check rules that out.
    EXPECT_FALSE(reader.overrun());
}

TEST_F(ModuleTest, TitleStringIsOutputFormat) {
    wchar_t title[64] = {};
    // The size is in characters, not bytes. The call returns the length copied, and zero when the
    // string does not exist.
    ASSERT_GT(LoadStringW(m_module.handle(), 1, title, 64), 0);
    EXPECT_EQ(std::wstring(L"Output Format"), title);
}

// {00000000-0000-0000-C000-000000000046} is IUnknown; this one belongs to nobody.
const CLSID kForeignClsid = {0x1D0C3B52, 0x6E71, 0x4A0B, {0x9C, 0x11, 0x2F, 0x6A, 0x30, 0x77, 0x58, 0xE4}};

// The name becomes part of the test's name, so it must be unique within the suite and hold only
// letters, digits or underscores.
struct ClassObjectCase {
    const char* name;
    const CLSID* clsid;
    const IID* iid;
    HRESULT result;
};

// Without this overload the framework would print the raw bytes of the struct, which include
// pointers.
void PrintTo(const ClassObjectCase& c, std::ostream* os) { *os << c.name; }

class ModuleClassObject : public ModuleTest, public testing::WithParamInterface<ClassObjectCase> {};

TEST_P(ModuleClassObject, AnswersAsTheTableSays) {
    // A non-null starting value makes it visible whether the call really clears the pointer when
    // it fails.
    void* out = reinterpret_cast<void*>(static_cast<uintptr_t>(0xBAD));
    const HRESULT hr = m_module.get_class_object(*GetParam().clsid, *GetParam().iid, &out);
    EXPECT_EQ(GetParam().result, hr);
    if (SUCCEEDED(hr)) {
        ASSERT_NE(nullptr, out);
        // COM interfaces begin with the IUnknown methods, so the pointer can be released this way
        // whichever interface was asked for.
        static_cast<IUnknown*>(out)->Release();
    } else {
        EXPECT_EQ(nullptr, out) << "out is cleared on failure";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ModuleClassObject,
    testing::Values(
        ClassObjectCase{"FilterFactory", &CLSID_TarveloResampler, &IID_IClassFactory, S_OK},
        ClassObjectCase{"FilterUnknown", &CLSID_TarveloResampler, &IID_IUnknown, S_OK},
        ClassObjectCase{"PageFactory", &CLSID_TarveloResamplerPropertyPage, &IID_IClassFactory, S_OK},
        ClassObjectCase{"PageUnknown", &CLSID_TarveloResamplerPropertyPage, &IID_IUnknown, S_OK},
        ClassObjectCase{"FilterOtherInterface", &CLSID_TarveloResampler, &IID_IBaseFilter,
                        E_NOINTERFACE},
        ClassObjectCase{"PageOtherInterface", &CLSID_TarveloResamplerPropertyPage,
                        &IID_IPropertyPage, E_NOINTERFACE},
        ClassObjectCase{"ForeignClass", &kForeignClsid, &IID_IClassFactory,
                        CLASS_E_CLASSNOTAVAILABLE},
        ClassObjectCase{"NullClass", &CLSID_NULL, &IID_IUnknown, CLASS_E_CLASSNOTAVAILABLE},
        // The interface is checked before the class is looked up.
        ClassObjectCase{"ForeignClassOtherInterface", &kForeignClsid, &IID_IBaseFilter,
                        E_NOINTERFACE}),
    [](const testing::TestParamInfo<ClassObjectCase>& info) { return info.param.name; });

TEST_F(ModuleTest, FactoryAnswersOnlyUnknownAndClassFactory) {
    IClassFactory* factory = factory_for(CLSID_TarveloResampler);
    ASSERT_NE(nullptr, factory);
    IUnknown* unknown = nullptr;
    EXPECT_EQ(S_OK, factory->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)));
    release(unknown);
    IClassFactory* again = nullptr;
    EXPECT_EQ(S_OK, factory->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&again)));
    release(again);
    IBaseFilter* filter = reinterpret_cast<IBaseFilter*>(static_cast<uintptr_t>(0xBAD));
    EXPECT_EQ(E_NOINTERFACE, factory->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter)));
    EXPECT_EQ(nullptr, filter);
    factory->Release();
}

struct CreationCase {
    const char* name;
    const CLSID* clsid;
    const IID* iid;
    HRESULT result;
};

void PrintTo(const CreationCase& c, std::ostream* os) { *os << c.name; }

class ModuleCreation : public ModuleTest, public testing::WithParamInterface<CreationCase> {};

TEST_P(ModuleCreation, CreatesTheTemplatesObjectForTheAskedInterface) {
    IClassFactory* factory = factory_for(*GetParam().clsid);
    ASSERT_NE(nullptr, factory);
    void* out = reinterpret_cast<void*>(static_cast<uintptr_t>(0xBAD));
    const HRESULT hr = factory->CreateInstance(nullptr, *GetParam().iid, &out);
    EXPECT_EQ(GetParam().result, hr);
    if (SUCCEEDED(hr)) {
        ASSERT_NE(nullptr, out);
        EXPECT_EQ(S_FALSE, m_module.can_unload_now());
        static_cast<IUnknown*>(out)->Release();
    } else {
        EXPECT_EQ(nullptr, out);
    }
    // The factory goes before the final check, since an outstanding factory reference keeps the
    // module loaded as well.
    factory->Release();
    // Whatever was made, also for a refused interface, is gone again.
    EXPECT_EQ(S_OK, m_module.can_unload_now());
}

INSTANTIATE_TEST_SUITE_P(
    Objects, ModuleCreation,
    testing::Values(
        CreationCase{"Filter", &CLSID_TarveloResampler, &IID_IBaseFilter, S_OK},
        CreationCase{"FilterSettings", &CLSID_TarveloResampler, &IID_ISonrelSetting, S_OK},
        CreationCase{"FilterPages", &CLSID_TarveloResampler, &IID_ISpecifyPropertyPages, S_OK},
        CreationCase{"FilterNotAPage", &CLSID_TarveloResampler, &IID_IPropertyPage, E_NOINTERFACE},
        CreationCase{"Page", &CLSID_TarveloResamplerPropertyPage, &IID_IPropertyPage, S_OK},
        CreationCase{"PageUnknown", &CLSID_TarveloResamplerPropertyPage, &IID_IUnknown, S_OK},
        CreationCase{"PageNotAFilter", &CLSID_TarveloResamplerPropertyPage, &IID_IBaseFilter,
                     E_NOINTERFACE}),
    [](const testing::TestParamInfo<CreationCase>& info) { return info.param.name; });

TEST_F(ModuleTest, FactoryRefusesANullOutPointer) {
    IClassFactory* factory = factory_for(CLSID_TarveloResampler);
    ASSERT_NE(nullptr, factory);
    EXPECT_EQ(E_POINTER, factory->CreateInstance(nullptr, IID_IBaseFilter, nullptr));
    factory->Release();
}

// An outer object of the test's own: it owns the inner object's non-delegating unknown.
class OuterObject : public IUnknown {
public:
    IUnknown* inner = nullptr;

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown) {
            *out = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return inner != nullptr ? inner->QueryInterface(iid, out) : E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++references); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--references); }
    long references = 1;
};

struct AggregationCase {
    const char* name;
    const CLSID* clsid;
    const IID* delegated;  // an interface of the inner object, reached through the outer
};

void PrintTo(const AggregationCase& c, std::ostream* os) { *os << c.name; }

class ModuleAggregation : public ModuleTest, public testing::WithParamInterface<AggregationCase> {};

TEST_P(ModuleAggregation, InnerObjectDelegatesItsIdentityToTheOuter) {
    IClassFactory* factory = factory_for(*GetParam().clsid);
    ASSERT_NE(nullptr, factory);
    OuterObject outer;
    void* refused = reinterpret_cast<void*>(static_cast<uintptr_t>(0xBAD));
    // An aggregated object may be requested only as IUnknown, because the outer needs the
    // non-delegating one to control the inner's lifetime.
    EXPECT_EQ(E_NOINTERFACE, factory->CreateInstance(&outer, *GetParam().delegated, &refused));
    EXPECT_EQ(nullptr, refused);

    ASSERT_EQ(S_OK, factory->CreateInstance(&outer, IID_IUnknown,
                                            reinterpret_cast<void**>(&outer.inner)));
    factory->Release();
    IUnknown* delegated = nullptr;
    ASSERT_EQ(S_OK, outer.QueryInterface(*GetParam().delegated, reinterpret_cast<void**>(&delegated)));
    IUnknown* identity = nullptr;
    ASSERT_EQ(S_OK, delegated->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)));
    EXPECT_EQ(static_cast<IUnknown*>(&outer), identity);
    identity->Release();
    delegated->Release();
    // Trace: the count starts at 1, the delegated interface raises it to 2, asking that for
    // IUnknown makes it 3, and the two releases bring it back to 1. A reference kept on the inner
    // object instead would break this sum.
    EXPECT_EQ(1, outer.references) << "every reference taken through the inner went to the outer";
    // This reference is on the inner object's own count, so releasing it destroys the inner
    // object; the outer's count plays no part.
    outer.inner->Release();
    EXPECT_EQ(S_OK, m_module.can_unload_now());
}

INSTANTIATE_TEST_SUITE_P(
    Objects, ModuleAggregation,
    testing::Values(AggregationCase{"Filter", &CLSID_TarveloResampler, &IID_IBaseFilter},
                    AggregationCase{"Page", &CLSID_TarveloResamplerPropertyPage, &IID_IPropertyPage}),
    [](const testing::TestParamInfo<AggregationCase>& info) { return info.param.name; });

// What keeps the module loaded, each released in the order the case gives.
enum class Holder { Factory, ServerLock, Filter, Pin, Page };

struct UnloadCase {
    const char* name;
    std::vector<Holder> held;
};

void PrintTo(const UnloadCase& c, std::ostream* os) { *os << c.name; }

class ModuleUnload : public ModuleTest, public testing::WithParamInterface<UnloadCase> {};

TEST_P(ModuleUnload, CanUnloadOnlyAfterEveryHolderIsReleased) {
    // The checks below mean something only from a clean start, as an object left over from
    // elsewhere would also hold the module.
    ASSERT_EQ(S_OK, m_module.can_unload_now()) << "nothing alive at the start";
    std::vector<IUnknown*> objects;
    int locks = 0;
    IClassFactory* factory = factory_for(CLSID_TarveloResampler);
    ASSERT_NE(nullptr, factory);
    for (Holder holder : GetParam().held) {
        IUnknown* object = nullptr;
        switch (holder) {
        case Holder::Factory:
            factory->AddRef();
            object = factory;
            break;
        case Holder::ServerLock:
            // A lock yields no object to release, so it is only counted. Locks are undone after
            // all objects, wherever they stand in the case's list.
            ASSERT_EQ(S_OK, factory->LockServer(TRUE));
            ++locks;
            break;
        case Holder::Filter:
            ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IUnknown,
                                                    reinterpret_cast<void**>(&object)));
            break;
        case Holder::Pin: {
            IBaseFilter* filter = nullptr;
            ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IBaseFilter,
                                                    reinterpret_cast<void**>(&filter)));
            IPin* pin = nullptr;
            ASSERT_EQ(S_OK, filter->FindPin(L"Out", &pin));
            filter->Release();  // the pin alone keeps the filter alive
            object = pin;
            break;
        }
        case Holder::Page:
            ASSERT_EQ(S_OK, m_module.create(CLSID_TarveloResamplerPropertyPage, IID_IUnknown,
                                            reinterpret_cast<void**>(&object)));
            break;
        }
        if (object != nullptr) objects.push_back(object);
    }
    // Drops the working reference so that only the listed holders remain. In the "Factory" case
    // the extra AddRef keeps the factory alive past this point; in "Nothing" both loops are
    // skipped.
    factory->Release();

    for (IUnknown* object : objects) {
        // Checked before each release, so the last object is tested as a sole holder unless locks
        // remain.
        EXPECT_EQ(S_FALSE, m_module.can_unload_now());
        object->Release();
    }
    for (; locks > 0; --locks) {
        EXPECT_EQ(S_FALSE, m_module.can_unload_now());
        // Fetched only after the check above, since a live factory would itself hold the module
        // and hide a lost lock. With two locks the answer is S_FALSE at 2 and again at 1, then
        // S_OK once both are undone.
        IClassFactory* locker = factory_for(CLSID_TarveloResampler);
        ASSERT_NE(nullptr, locker);
        locker->LockServer(FALSE);
        locker->Release();
    }
    EXPECT_EQ(S_OK, m_module.can_unload_now());
}

INSTANTIATE_TEST_SUITE_P(
    Holders, ModuleUnload,
    testing::Values(UnloadCase{"Nothing", {}},
                    UnloadCase{"Factory", {Holder::Factory}},
                    UnloadCase{"ServerLock", {Holder::ServerLock}},
                    UnloadCase{"TwoServerLocks", {Holder::ServerLock, Holder::ServerLock}},
                    UnloadCase{"Filter", {Holder::Filter}},
                    UnloadCase{"PinOfAReleasedFilter", {Holder::Pin}},
                    UnloadCase{"Page", {Holder::Page}},
                    UnloadCase{"Everything",
                               {Holder::Filter, Holder::Page, Holder::ServerLock, Holder::Factory,
                                Holder::Pin}}),
    [](const testing::TestParamInfo<UnloadCase>& info) { return info.param.name; });

}  // namespace
