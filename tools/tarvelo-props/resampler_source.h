// Where the filter comes from: the registered server, or a TarveloResampler.ax file whose two
// classes are then offered to COM for this process only, so the property frame can create
// the page by its class id without anything in the registry.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <string>

class ResamplerSource {
public:
    ResamplerSource() = default;
    ResamplerSource(const ResamplerSource&) = delete;
    ResamplerSource& operator=(const ResamplerSource&) = delete;
    ~ResamplerSource();

    // module_path empty: the registered filter, or when none is registered the module beside
    // this program. *origin says which was used; *error why none could be.
    HRESULT create(const std::wstring& module_path, IBaseFilter** filter, std::string* origin,
                   std::string* error);

private:
    HRESULT load_module(const std::wstring& path, std::string* error);

    HMODULE m_module = nullptr;
    DWORD m_cookies[3] = {0, 0, 0};
    int m_cookie_count = 0;
};
