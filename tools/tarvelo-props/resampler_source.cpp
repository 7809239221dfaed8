/*
 * Obtains the resampler filter from COM's registry or from a module file. With no path given,
 * create tries the registered class first and turns to load_module only if COM reports it
 * unregistered. load_module registers the module's class factories for this process, so the filter
 * and its pages can be created by class id. The destructor revokes them, so the object must
 * outlive those creations, and COM must be initialized throughout.
 */
#include "tools/tarvelo-props/resampler_source.h"

#include <cstdio>

#include "tarvelo/isonrelsetting.h"

namespace {

typedef HRESULT(STDAPICALLTYPE* GetClassObjectFunction)(REFCLSID, REFIID, void**);

std::string narrow(const std::wstring& text) {
    std::string result;
    for (wchar_t c : text) result.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return result;
}

// Ten characters and the terminator fit the buffer; E_FAIL gives "0x80004005".
std::string hresult_text(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

std::wstring beside_program(const wchar_t* file_name) {
    std::wstring path(32768, L'\0');
    // The returned length excludes the terminator, so the resize leaves just the path.
    path.resize(GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size())));
    const size_t slash = path.find_last_of(L"\\/");
    // Keeps the separator: C:\bin\tool.exe becomes C:\bin\, ready for the file name.
    path.resize(slash == std::wstring::npos ? 0 : slash + 1);
    return path + file_name;
}

}  // namespace

ResamplerSource::~ResamplerSource() {
    for (int i = 0; i < m_cookie_count; ++i) CoRevokeClassObject(m_cookies[i]);
    // The module stays loaded: COM may still hold objects of it until CoUninitialize.
}

HRESULT ResamplerSource::load_module(const std::wstring& path, std::string* error) {
    m_module = LoadLibraryW(path.c_str());
    if (m_module == nullptr) {
        *error = "cannot load " + narrow(path) + " (error " + std::to_string(GetLastError()) + ")";
        return HRESULT_FROM_WIN32(GetLastError());
    }
    auto get_class_object = reinterpret_cast<GetClassObjectFunction>(
        reinterpret_cast<void*>(GetProcAddress(m_module, "DllGetClassObject")));
    if (get_class_object == nullptr) {
        *error = narrow(path) + " is not a COM server (no DllGetClassObject)";
        return E_FAIL;
    }
    for (const CLSID* clsid : {&CLSID_TarveloResampler, &CLSID_TarveloResamplerPropertyPage, &CLSID_TarveloResamplerQualityPage}) {
        IUnknown* factory = nullptr;
        HRESULT hr = get_class_object(*clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
        if (SUCCEEDED(hr)) {
            hr = CoRegisterClassObject(*clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                       &m_cookies[m_cookie_count]);
            // COM holds its own reference once registration succeeds, so ours is dropped either
            // way.
            factory->Release();
        }
        if (FAILED(hr)) {
            *error = narrow(path) + " does not serve the resampler's classes (" + hresult_text(hr) + ")";
            return hr;
        }
        // Counts only successful registrations: if the second class fails, the count stays 1 and
        // the destructor revokes just the first.
        ++m_cookie_count;
    }
    return S_OK;
}

HRESULT ResamplerSource::create(const std::wstring& module_path, IBaseFilter** filter,
                                std::string* origin, std::string* error) {
    *filter = nullptr;
    std::wstring path = module_path;
    if (path.empty()) {
        const HRESULT hr = CoCreateInstance(CLSID_TarveloResampler, nullptr, CLSCTX_INPROC_SERVER,
                                            IID_IBaseFilter, reinterpret_cast<void**>(filter));
        if (SUCCEEDED(hr)) {
            *origin = "the registered filter";
            return hr;
        }
        // Other failures mean a registration exists but does not work; they are reported rather
        // than hidden by loading another module.
        if (hr != REGDB_E_CLASSNOTREG) {
            *error = "the registered filter cannot be created (" + hresult_text(hr) + ")";
            return hr;
        }
        path = beside_program(L"TarveloResampler.ax");
    }
    HRESULT hr = load_module(path, error);
    if (FAILED(hr)) {
        if (module_path.empty()) {
            *error = "the filter is not registered (run: regsvr32 TarveloResampler.ax) and " + *error;
        }
        return hr;
    }
    // Resolves through the factory load_module has just registered, so no registry entry is
    // needed.
    hr = CoCreateInstance(CLSID_TarveloResampler, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          reinterpret_cast<void**>(filter));
    if (FAILED(hr)) {
        *error = "the filter in " + narrow(path) + " cannot be created (" + hresult_text(hr) + ")";
        return hr;
    }
    *origin = narrow(path);
    return S_OK;
}
