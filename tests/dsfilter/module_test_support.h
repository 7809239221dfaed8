// The filter module as the tests meet it: TarveloResampler.ax loaded from beside the test
// program (the build copies it there), its four exports, and a few COM helpers.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <unknwn.h>

#include <string>

#include <gtest/gtest.h>

namespace module_test {

// Full path of a file next to the running test program.
inline std::wstring path_beside_program(const wchar_t* file_name) {
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    path.resize(length);
    const size_t slash = path.find_last_of(L"\\/");
    path.resize(slash == std::wstring::npos ? 0 : slash + 1);
    return path + file_name;
}

inline std::wstring filter_module_path() {
    return path_beside_program(L"TarveloResampler.ax");
}

typedef HRESULT(STDAPICALLTYPE* GetClassObjectFunction)(REFCLSID, REFIID, void**);
typedef HRESULT(STDAPICALLTYPE* NoArgumentFunction)();

// One LoadLibrary reference to the module for the object's lifetime.
class FilterModule {
public:
    explicit FilterModule(const std::wstring& path = filter_module_path())
        : m_path(path), m_module(LoadLibraryW(path.c_str())) {
        if (m_module != nullptr) {
            m_get_class_object = reinterpret_cast<GetClassObjectFunction>(
                reinterpret_cast<void*>(GetProcAddress(m_module, "DllGetClassObject")));
            m_can_unload_now = reinterpret_cast<NoArgumentFunction>(
                reinterpret_cast<void*>(GetProcAddress(m_module, "DllCanUnloadNow")));
            m_register = reinterpret_cast<NoArgumentFunction>(
                reinterpret_cast<void*>(GetProcAddress(m_module, "DllRegisterServer")));
            m_unregister = reinterpret_cast<NoArgumentFunction>(
                reinterpret_cast<void*>(GetProcAddress(m_module, "DllUnregisterServer")));
        }
    }
    FilterModule(const FilterModule&) = delete;
    FilterModule& operator=(const FilterModule&) = delete;
    ~FilterModule() {
        if (m_module != nullptr) FreeLibrary(m_module);
    }

    bool loaded() const {
        return m_module != nullptr && m_get_class_object != nullptr &&
               m_can_unload_now != nullptr && m_register != nullptr && m_unregister != nullptr;
    }
    HMODULE handle() const { return m_module; }
    const std::wstring& path() const { return m_path; }

    HRESULT get_class_object(REFCLSID clsid, REFIID iid, void** out) const {
        return m_get_class_object(clsid, iid, out);
    }
    HRESULT can_unload_now() const { return m_can_unload_now(); }
    HRESULT register_server() const { return m_register(); }
    HRESULT unregister_server() const { return m_unregister(); }

    // A new object of one of the module's classes, through its class factory.
    HRESULT create(REFCLSID clsid, REFIID iid, void** out) const {
        *out = nullptr;
        IClassFactory* factory = nullptr;
        HRESULT hr = get_class_object(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
        if (FAILED(hr)) return hr;
        hr = factory->CreateInstance(nullptr, iid, out);
        factory->Release();
        return hr;
    }

private:
    std::wstring m_path;
    HMODULE m_module;
    GetClassObjectFunction m_get_class_object = nullptr;
    NoArgumentFunction m_can_unload_now = nullptr;
    NoArgumentFunction m_register = nullptr;
    NoArgumentFunction m_unregister = nullptr;
};

// COM for the test's thread, apartment-threaded as a dialog host is.
class ComApartment {
public:
    ComApartment() : m_hr(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment() {
        if (SUCCEEDED(m_hr)) CoUninitialize();
    }
    HRESULT result() const { return m_hr; }

private:
    HRESULT m_hr;
};

// The reference count of an object, read without changing it.
inline ULONG reference_count(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

template <typename T>
void release(T*& object) {
    if (object != nullptr) {
        object->Release();
        object = nullptr;
    }
}

}  // namespace module_test
