// What the installer test asks of an installed filter, from a program of one architecture:
//   tarvelo_installed_check version FILE...   the version resource of each file, one line each:
//                                             "FILE: FileVersion|ProductName|OriginalFilename"
//   tarvelo_installed_check loaded            the module COM loads for CLSID_TarveloResampler
// Exit status 0 when every answer was had, 1 otherwise (the reason on standard error).
#include <windows.h>
#include <dshow.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tarvelo/isonrelsetting.h"

namespace {

// Keeps the output plain ASCII: each UTF-16 unit from 0x80 up turns into '?', so "é.ax" prints as
// "?.ax", and a character stored as a surrogate pair gives two marks.
std::string narrow(const std::wstring& text) {
    std::string result;
    for (wchar_t c : text) result.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return result;
}

std::wstring version_string(const std::vector<BYTE>& block, const wchar_t* name) {
    // The key picks one language and code page block by name, so a string filed only under another
    // block is reported as missing.
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    wchar_t* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) || value == nullptr) {
        return L"<missing>";
    }
    // value points into block; the return type copies the text, so the result outlives the block.
    return value;
}

int print_versions(int count, wchar_t** files) {
    int status = 0;
    for (int i = 0; i < count; ++i) {
        DWORD handle = 0;
        const DWORD size = GetFileVersionInfoSizeW(files[i], &handle);
        std::vector<BYTE> block(size);
        // A size of 0 ends the condition before the second call. A file that fails is reported and
        // skipped, so later files still print, but status stays 1.
        if (size == 0 || !GetFileVersionInfoW(files[i], 0, size, block.data())) {
            std::fprintf(stderr, "%s: no version resource (error %lu)\n", narrow(files[i]).c_str(),
                         static_cast<unsigned long>(GetLastError()));
            status = 1;
            continue;
        }
        std::printf("%s: %s|%s|%s\n", narrow(files[i]).c_str(), narrow(version_string(block, L"FileVersion")).c_str(),
                    narrow(version_string(block, L"ProductName")).c_str(),
                    narrow(version_string(block, L"OriginalFilename")).c_str());
    }
    return status;
}

int print_loaded_module() {
    // A failed CoInitializeEx must not be paired with CoUninitialize, hence the early return.
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
    IBaseFilter* filter = nullptr;
    const HRESULT hr = CoCreateInstance(CLSID_TarveloResampler, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                        reinterpret_cast<void**>(&filter));
    int status = 1;
    if (FAILED(hr)) {
        std::fprintf(stderr, "CoCreateInstance(CLSID_TarveloResampler) failed: 0x%08lx\n", static_cast<unsigned long>(hr));
    } else {
        // The object's function table lies in the module that made it.
        HMODULE module = nullptr;
        wchar_t path[MAX_PATH] = {};
        // The first word of the object is the table's address, and FROM_ADDRESS takes that address
        // in place of a module name. With UNCHANGED_REFCOUNT the handle needs no FreeLibrary. This
        // has to run before Release(), which may destroy the object.
        if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               *reinterpret_cast<LPCWSTR*>(filter), &module) &&
            GetModuleFileNameW(module, path, MAX_PATH) != 0) {
            std::printf("%s\n", narrow(path).c_str());
            status = 0;
        } else {
            std::fprintf(stderr, "cannot tell the filter's module (error %lu)\n", static_cast<unsigned long>(GetLastError()));
        }
        filter->Release();
    }
    CoUninitialize();
    return status;
}

}  // namespace

// The version command needs at least one file and loaded takes no further argument. Anything else
// prints the usage and returns 2, which sets a wrong call apart from a failed query.
int wmain(int argc, wchar_t** argv) {
    if (argc >= 3 && std::wstring(argv[1]) == L"version") return print_versions(argc - 2, argv + 2);
    if (argc == 2 && std::wstring(argv[1]) == L"loaded") return print_loaded_module();
    std::fprintf(stderr, "usage: tarvelo_installed_check version FILE... | loaded\n");
    return 2;
}
