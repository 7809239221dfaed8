/*
 * Registers or unregisters the classes in g_Templates, both as COM servers in the registry and as
 * filters with the DirectShow filter mapper. AMovieDllRegisterServer2 is the entry and turns
 * exceptions into HRESULTs; register_module orders the work. Registering writes the class keys
 * first and then tells the mapper; unregistering goes the other way and deletes the keys only if
 * the mapper step succeeded. Work stops at the first error that counts, and steps already done are
 * not undone.
 */
#include "baseclasses/registration.h"

#include <new>
#include <vector>

#include "baseclasses/class_factory.h"

namespace {

HRESULT hresult_from_error(DWORD error) {
    // A call that failed without saying why is still a failure.
    return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
}

// Removing something that is not there has reached its goal, so "file not found" (0x80070002)
// passes as success.
bool counts_as_success(HRESULT hr) {
    return SUCCEEDED(hr) || hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

// "CLSID\{xxxxxxxx-...}"
HRESULT clsid_key_name(const CLSID& clsid, std::wstring* name) {
    // A GUID in braces takes 38 characters and a terminator, so 64 is ample.
    wchar_t text[64];
    if (StringFromGUID2(clsid, text, 64) == 0) {
        return E_FAIL;
    }
    *name = L"CLSID\\";
    *name += text;
    return S_OK;
}

// Closes its key at the end of the scope. Copying is barred because two owners would close one
// handle twice, and out() is meant for one open per object, since a second would overwrite the
// first handle unclosed.
class RegistryKey {
public:
    RegistryKey() = default;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey() {
        if (m_key != nullptr) {
            RegCloseKey(m_key);
        }
    }
    HKEY* out() { return &m_key; }
    HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

LONG set_string(HKEY key, const wchar_t* value_name, const std::wstring& text) {
    // The registry wants bytes including the terminator: "Both" gives (4 + 1) * 2 = 10.
    const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(key, value_name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          bytes);
}

HRESULT register_server(const CFactoryTemplate& entry, const std::wstring& module_path) {
    std::wstring key_name;
    HRESULT hr = clsid_key_name(*entry.m_ClsID, &key_name);
    if (FAILED(hr)) {
        return hr;
    }
    // Each step below runs only while status is ERROR_SUCCESS, so the first error is the one
    // returned. A key that was not opened stays null and is not closed.
    RegistryKey clsid_key;
    LONG status = RegCreateKeyExW(HKEY_CLASSES_ROOT, key_name.c_str(), 0, nullptr,
                                  REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, clsid_key.out(),
                                  nullptr);
    if (status == ERROR_SUCCESS) {
        // A null value name writes the key's default value, which is where COM looks for the class
        // name and, under InprocServer32, for the module path.
        status = set_string(clsid_key.get(), nullptr, entry.m_Name != nullptr ? entry.m_Name : L"");
    }
    RegistryKey server_key;
    if (status == ERROR_SUCCESS) {
        status = RegCreateKeyExW(clsid_key.get(), L"InprocServer32", 0, nullptr,
                                 REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, server_key.out(),
                                 nullptr);
    }
    if (status == ERROR_SUCCESS) {
        status = set_string(server_key.get(), nullptr, module_path);
    }
    if (status == ERROR_SUCCESS) {
        // "Both" lets COM create the object directly in a single-threaded or a multithreaded
        // apartment.
        status = set_string(server_key.get(), L"ThreadingModel", L"Both");
    }
    return status == ERROR_SUCCESS ? S_OK : hresult_from_error(static_cast<DWORD>(status));
}

// Deletes key_name under parent with all its subkeys, deepest first. A key that cannot be
// opened is skipped.
void delete_key_tree(HKEY parent, const std::wstring& key_name) {
    {
        // This inner scope closes the key before RegDeleteKeyW below; an open handle would keep
        // the deleted key alive until it was closed.
        RegistryKey key;
        if (RegOpenKeyExW(parent, key_name.c_str(), 0, KEY_READ | KEY_WRITE, key.out()) !=
            ERROR_SUCCESS) {
            return;
        }
        std::vector<std::wstring> children;
        // Key names have at most 255 characters, so 256 holds any with its terminator.
        wchar_t child[256];
        // All names are collected before anything is deleted, because deleting during the
        // enumeration would shift the indexes and skip keys. The length is reset each time because
        // the call replaces it with the name's length.
        for (DWORD index = 0;; ++index) {
            DWORD length = 256;
            if (RegEnumKeyExW(key.get(), index, child, &length, nullptr, nullptr, nullptr,
                              nullptr) != ERROR_SUCCESS) {
                break;
            }
            children.emplace_back(child, length);
        }
        for (const auto& name : children) {
            delete_key_tree(key.get(), name);
        }
    }
    // RegDeleteKeyW refuses a key that still has subkeys, hence the recursion above. Its result is
    // ignored: removal is done as far as possible.
    RegDeleteKeyW(parent, key_name.c_str());
}

void unregister_server(const CFactoryTemplate& entry) {
    std::wstring key_name;
    if (SUCCEEDED(clsid_key_name(*entry.m_ClsID, &key_name))) {
        delete_key_tree(HKEY_CLASSES_ROOT, key_name);
    }
}

// The older mapper has no pin records of its own: each pin and each of its types is
// registered by name under the filter.
HRESULT register_with_old_mapper(const AMOVIESETUP_FILTER& filter, IFilterMapper* mapper,
                                 BOOL bRegister) {
    // Also runs before registering, so that pins of an earlier registration do not remain; its
    // result then does not matter, as the filter may be new.
    HRESULT hr = mapper->UnregisterFilter(*filter.clsID);
    if (!bRegister) {
        return hr;
    }
    hr = mapper->RegisterFilter(*filter.clsID, filter.strName, filter.dwMerit);
    // The order is fixed, as a pin refers to its filter and a type to its pin by name. The first
    // failure ends both loops.
    for (UINT p = 0; SUCCEEDED(hr) && p < filter.nPins; ++p) {
        const AMOVIESETUP_PIN& pin = filter.lpPin[p];
        hr = mapper->RegisterPin(*filter.clsID, pin.strName, pin.bRendered, pin.bOutput,
                                 pin.bZero, pin.bMany,
                                 pin.clsConnectsToFilter != nullptr ? *pin.clsConnectsToFilter
                                                                    : CLSID_NULL,
                                 pin.strConnectsToPin);
        for (UINT t = 0; SUCCEEDED(hr) && t < pin.nMediaTypes; ++t) {
            hr = mapper->RegisterPinType(*filter.clsID, pin.strName,
                                         *pin.lpMediaType[t].clsMajorType,
                                         *pin.lpMediaType[t].clsMinorType);
        }
    }
    return hr;
}

HRESULT register_filters(BOOL bRegister) {
    // The result is kept because only a successful CoInitialize, S_FALSE included, may be paired
    // with CoUninitialize. A failure because the thread already uses another apartment type does
    // not prevent the work below.
    const HRESULT init = CoInitialize(nullptr);
    IFilterMapper2* mapper2 = nullptr;
    IFilterMapper* mapper1 = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IFilterMapper2, reinterpret_cast<void**>(&mapper2));
    if (FAILED(hr)) {
        hr = CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IFilterMapper, reinterpret_cast<void**>(&mapper1));
    }
    // From here exactly one of the two mappers is set, and that one decides the route for each
    // filter.
    if (SUCCEEDED(hr)) {
        for (int i = 0; i < g_cTemplates; ++i) {
            const AMOVIESETUP_FILTER* setup = g_Templates[i].m_pAMovieSetup_Filter;
            // A template without filter data is a plain COM class and needs only its registry
            // keys.
            if (setup == nullptr) {
                continue;
            }
            hr = mapper2 != nullptr ? AMovieSetupRegisterFilter2(setup, mapper2, bRegister)
                                    : register_with_old_mapper(*setup, mapper1, bRegister);
            if (counts_as_success(hr)) {
                hr = S_OK;
            } else {
                break;
            }
        }
    }
    // Both mappers must be released before CoUninitialize, which may unload the library their code
    // lives in.
    if (mapper2 != nullptr) {
        mapper2->Release();
    }
    if (mapper1 != nullptr) {
        mapper1->Release();
    }
    CoFreeUnusedLibraries();
    if (SUCCEEDED(init)) {
        CoUninitialize();
    }
    return hr;
}

HRESULT register_module(BOOL bRegister) {
    std::wstring module_path;
    HRESULT hr = GetModulePath(g_hInst, &module_path);
    if (FAILED(hr)) {
        return hr;
    }
    if (bRegister) {
        for (int i = 0; i < g_cTemplates; ++i) {
            hr = register_server(g_Templates[i], module_path);
            if (FAILED(hr)) {
                return hr;
            }
        }
    }
    // When unregistering, a mapper error leaves the class keys in place, so the removal can be
    // repeated with the classes still registered.
    hr = register_filters(bRegister);
    if (!bRegister && SUCCEEDED(hr)) {
        for (int i = 0; i < g_cTemplates; ++i) {
            unregister_server(g_Templates[i]);
        }
    }
    return hr;
}

}  // namespace

HRESULT GetModulePath(HMODULE module, std::wstring* path, DWORD max_chars) {
    if (path == nullptr) {
        return E_POINTER;
    }
    try {
        // A path that fills the buffer may have been cut: retry with a larger one until the
        // answer is shorter than the buffer, which then holds all of it.
        std::vector<wchar_t> buffer;
        DWORD size = MAX_PATH;
        for (;;) {
            // The buffer doubles from 260 but is capped at max_chars plus the terminator. With
            // max_chars 300 the sizes are 260 and then 301, so a path of 300 characters still fits
            // and a longer one gives ERROR_INSUFFICIENT_BUFFER.
            if (size > max_chars + 1) {
                size = max_chars + 1;
            }
            buffer.resize(size);
            SetLastError(ERROR_SUCCESS);
            const DWORD length = GetModuleFileNameW(module, buffer.data(), size);
            if (length == 0) {
                return hresult_from_error(GetLastError());
            }
            // The length leaves out the terminator when the path fits and equals size when it was
            // cut, so only a smaller value proves it complete. The caller's string is assigned
            // only then.
            if (length < size) {
                path->assign(buffer.data(), length);
                return S_OK;
            }
            if (size == max_chars + 1) {
                return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
            }
            size *= 2;
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT AMovieSetupRegisterFilter2(const AMOVIESETUP_FILTER* pFilter, IFilterMapper2* pMapper,
                                   BOOL bRegister) {
    if (pFilter == nullptr || pMapper == nullptr) {
        return E_POINTER;
    }
    // Any earlier registration is removed first, even when registering. In that case the result is
    // overwritten below, since a new filter has nothing to remove.
    HRESULT hr = pMapper->UnregisterFilter(nullptr, nullptr, *pFilter->clsID);
    if (!bRegister) {
        return counts_as_success(hr) ? S_OK : hr;
    }
    REGFILTER2 description = {};
    // Version 1 selects the cPins and rgPins form of the structure, which takes the setup data's
    // pin array without conversion.
    description.dwVersion = 1;
    description.dwMerit = pFilter->dwMerit;
    description.cPins = pFilter->nPins;
    description.rgPins = pFilter->lpPin;
    // The null category puts the filter in the general DirectShow category, and no moniker is
    // asked for.
    hr = pMapper->RegisterFilter(*pFilter->clsID, pFilter->strName, nullptr, nullptr, nullptr,
                                 &description);
    return counts_as_success(hr) ? S_OK : hr;
}

STDAPI AMovieDllRegisterServer2(BOOL bRegister) {
    // Strings and vectors below may throw, and no exception may leave an exported C function.
    try {
        return register_module(bRegister);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}
