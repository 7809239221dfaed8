#include "tools/tarvelo-settings/filter_module.h"

#include <cwchar>

#include "tarvelo/isonrelsetting.h"

namespace {

typedef HRESULT(STDAPICALLTYPE* GetClassObjectFunction)(REFCLSID, REFIID, void**);

constexpr wchar_t kModuleFile[] = L"TarveloResampler.ax";

std::wstring beside_program(const wchar_t* file_name) {
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size())));
    const size_t slash = path.find_last_of(L"\\/");
    path.resize(slash == std::wstring::npos ? 0 : slash + 1);
    return path + file_name;
}

std::wstring hresult_text(HRESULT hr) {
    wchar_t text[16];
    std::swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

}  // namespace

HRESULT FilterModule::create(REFCLSID clsid, REFIID iid, void** object) {
    *object = nullptr;
    if (m_module == nullptr) return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, object);
    auto get_class_object = reinterpret_cast<GetClassObjectFunction>(
        reinterpret_cast<void*>(GetProcAddress(m_module, "DllGetClassObject")));
    if (get_class_object == nullptr) return E_NOINTERFACE;
    IClassFactory* factory = nullptr;
    HRESULT hr = get_class_object(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(nullptr, iid, object);
    factory->Release();
    return hr;
}

HRESULT FilterModule::create_filter(IBaseFilter** filter, std::wstring* origin, std::wstring* error) {
    *filter = nullptr;
    const std::wstring beside = beside_program(kModuleFile);
    // LOAD_WITH_ALTERED_SEARCH_PATH: the module's own imports come from its folder, not the
    // current directory.
    m_module = LoadLibraryExW(beside.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    HRESULT hr = create(CLSID_TarveloResampler, IID_IBaseFilter, reinterpret_cast<void**>(filter));
    if (SUCCEEDED(hr)) {
        *origin = m_module != nullptr ? beside : L"the registered filter";
        return hr;
    }
    if (m_module != nullptr) {
        *error = beside + L" does not make the filter (" + hresult_text(hr) + L")";
        return hr;
    }
    *error = hr == REGDB_E_CLASSNOTREG
                 ? L"The filter is neither beside this program (" + beside +
                       L") nor registered. Install Tarvelo Audio Resampler again, or run: regsvr32 TarveloResampler.ax"
                 : L"The registered filter cannot be created (" + hresult_text(hr) + L")";
    return hr;
}

std::vector<IPropertyPage*> FilterModule::create_pages(IBaseFilter* filter, std::wstring* error) {
    std::vector<IPropertyPage*> pages;
    ISpecifyPropertyPages* specify = nullptr;
    CAUUID ids = {0, nullptr};
    if (FAILED(filter->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&specify))) ||
        FAILED(specify->GetPages(&ids))) {
        if (specify != nullptr) specify->Release();
        *error = L"The filter names no property page.";
        return pages;
    }
    for (ULONG i = 0; i < ids.cElems; ++i) {
        IPropertyPage* page = nullptr;
        const HRESULT hr = create(ids.pElems[i], IID_IPropertyPage, reinterpret_cast<void**>(&page));
        if (SUCCEEDED(hr) && page != nullptr) {
            pages.push_back(page);
        } else if (error->empty()) {
            *error = L"A property page of the filter cannot be created (" + hresult_text(hr) + L")";
        }
    }
    CoTaskMemFree(ids.pElems);
    specify->Release();
    return pages;
}
