// Where the settings program gets the filter and its pages: the TarveloResampler.ax beside
// the program (the one installed with it, of its own architecture), else the registered
// filter. Everything is created through the module's own class factories, so nothing needs
// to be registered and nothing is registered for the process.
#pragma once

#include <windows.h>
#include <dshow.h>
#include <ocidl.h>

#include <string>
#include <vector>

class FilterModule {
public:
    FilterModule() = default;
    FilterModule(const FilterModule&) = delete;
    FilterModule& operator=(const FilterModule&) = delete;
    // The module stays loaded: COM may still hold its objects until CoUninitialize.
    ~FilterModule() = default;

    // A new, unconnected filter. *origin names the file or "the registered filter"; *error
    // says why none could be made.
    HRESULT create_filter(IBaseFilter** filter, std::wstring* origin, std::wstring* error);
    // The pages the filter names, made by the same module; a page that cannot be made is left
    // out. Each pointer holds one reference for the caller.
    std::vector<IPropertyPage*> create_pages(IBaseFilter* filter, std::wstring* error);

private:
    HRESULT create(REFCLSID clsid, REFIID iid, void** object);

    HMODULE m_module = nullptr;  // null: the registered server is used
};
