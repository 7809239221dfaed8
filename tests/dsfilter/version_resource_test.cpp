// Every shipped Windows binary carries the product's version resource, read back with the
// version API as Explorer and support tools read it.
#include <windows.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "dsfilter/module_test_support.h"
#include "tarvelo_version.h"

namespace {

// The name becomes the suffix of the test's name, so it has to be unique and made of letters,
// digits or underscores. The path is the file opened, and the original file name is only compared
// with the resource string.
struct Binary {
    const char* name;
    std::wstring path;
    const wchar_t* original_file_name;
    DWORD file_type;
};

void PrintTo(const Binary& binary, std::ostream* out) { *out << binary.name; }

// Converts one char to one wchar_t without a code page, so it is right for ASCII text only.
std::wstring widen(const char* text) { return std::wstring(text, text + std::char_traits<char>::length(text)); }

// The build tree's path of a tool, as this program sees it through Wine's Z: drive.
std::wstring tree_path(const char* unix_path) { return L"Z:" + widen(unix_path); }

std::vector<Binary> shipped_binaries() {
    return {
        {"Filter", module_test::filter_module_path(), L"TarveloResampler.ax", VFT_DLL},
        {"Graph", tree_path(TARVELO_GRAPH_TOOL_PATH), L"tarvelo-graph.exe", VFT_APP},
        {"Props", tree_path(TARVELO_PROPS_TOOL_PATH), L"tarvelo-props.exe", VFT_APP},
        {"Convert", tree_path(TARVELO_CONVERT_TOOL_PATH), L"tarvelo-convert.exe", VFT_APP},
    };
}

class VersionResource : public testing::TestWithParam<Binary> {
protected:
    void SetUp() override {
        DWORD handle = 0;
        const DWORD size = GetFileVersionInfoSizeW(GetParam().path.c_str(), &handle);
        // A fatal failure in SetUp keeps the test body from running, so the body can rely on a
        // filled m_block.
        ASSERT_NE(0u, size) << "no version resource (error " << GetLastError() << ")";
        m_block.resize(size);
        ASSERT_TRUE(GetFileVersionInfoW(GetParam().path.c_str(), 0, size, m_block.data()));
    }
    std::wstring string_value(const wchar_t* name) {
        // The strings are looked up in the 040904B0 language and code page table alone; one stored
        // only under another table reads as missing.
        const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        wchar_t* value = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(m_block.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) ||
            value == nullptr) {
            // A visible marker instead of an empty string makes a failed comparison readable, and
            // the FileDescription check tests for exactly this text.
            return L"<missing>";
        }
        // Copies up to the terminator, so the result does not depend on m_block, which
        // VerQueryValueW points into.
        return std::wstring(value);
    }
    // Holds the whole version block. Pointers from VerQueryValueW lead into it, so it must not be
    // resized while they are in use.
    std::vector<BYTE> m_block;
};

TEST_P(VersionResource, CarriesTheProductVersionAndNames) {
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(m_block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(static_cast<DWORD>(VS_FFI_SIGNATURE), fixed->dwSignature);
    // Each DWORD packs two 16-bit parts. Version 1.2.3 gives 0x00010002 here and 0x00030000 below,
    // with the fourth part zero.
    const DWORD high = (TARVELO_VERSION_MAJOR << 16) | TARVELO_VERSION_MINOR;
    const DWORD low = static_cast<DWORD>(TARVELO_VERSION_PATCH) << 16;
    EXPECT_EQ(high, fixed->dwFileVersionMS);
    EXPECT_EQ(low, fixed->dwFileVersionLS);
    EXPECT_EQ(high, fixed->dwProductVersionMS);
    EXPECT_EQ(low, fixed->dwProductVersionLS);
    EXPECT_EQ(GetParam().file_type, fixed->dwFileType);

    EXPECT_EQ(widen(TARVELO_VERSION), string_value(L"FileVersion"));
    EXPECT_EQ(widen(TARVELO_VERSION), string_value(L"ProductVersion"));
    EXPECT_EQ(L"Tarvelo Audio Resampler", string_value(L"ProductName"));
    EXPECT_EQ(GetParam().original_file_name, string_value(L"OriginalFilename"));
    EXPECT_NE(std::wstring::npos, string_value(L"LegalCopyright").find(L"Copyright"));
    EXPECT_NE(L"<missing>", string_value(L"FileDescription"));
}

// The generator names each test after its binary, for example
// CarriesTheProductVersionAndNames/Filter, instead of by index.
INSTANTIATE_TEST_SUITE_P(Shipped, VersionResource, testing::ValuesIn(shipped_binaries()),
                         [](const testing::TestParamInfo<Binary>& info) { return std::string(info.param.name); });

}  // namespace
