// Class ids of the probe module's factory table, shared by the module and the tests that
// load it. Entry order matches the module's table.
#pragma once

#include <windows.h>

// {3F0C6E21-8A4D-4B7C-9E15-6D2B0A9C4E71}: an aggregatable object, registered as a filter.
const CLSID kProbeFilterClass = {0x3f0c6e21, 0x8a4d, 0x4b7c, {0x9e, 0x15, 0x6d, 0x2b, 0x0a, 0x9c, 0x4e, 0x71}};
// {3F0C6E22-8A4D-4B7C-9E15-6D2B0A9C4E71}: the same object, registered only as a COM server.
const CLSID kProbePageClass = {0x3f0c6e22, 0x8a4d, 0x4b7c, {0x9e, 0x15, 0x6d, 0x2b, 0x0a, 0x9c, 0x4e, 0x71}};
// {3F0C6E23-...}: creation returns null and E_ACCESSDENIED.
const CLSID kProbeRefusingClass = {0x3f0c6e23, 0x8a4d, 0x4b7c, {0x9e, 0x15, 0x6d, 0x2b, 0x0a, 0x9c, 0x4e, 0x71}};
// {3F0C6E24-...}: creation returns null and leaves the result at S_OK.
const CLSID kProbeSilentClass = {0x3f0c6e24, 0x8a4d, 0x4b7c, {0x9e, 0x15, 0x6d, 0x2b, 0x0a, 0x9c, 0x4e, 0x71}};
// {3F0C6E25-...}: creation returns an object together with E_UNEXPECTED.
const CLSID kProbeHalfBuiltClass = {0x3f0c6e25, 0x8a4d, 0x4b7c, {0x9e, 0x15, 0x6d, 0x2b, 0x0a, 0x9c, 0x4e, 0x71}};
// {3F0C6E26-...}: creation throws std::bad_alloc.
const CLSID kProbeThrowingClass = {0x3f0c6e26, 0x8a4d, 0x4b7c, {0x9e, 0x15, 0x6d, 0x2b, 0x0a, 0x9c, 0x4e, 0x71}};

constexpr wchar_t kProbeFilterName[] = L"Tarvelo Core Probe Filter";
constexpr wchar_t kProbePageName[] = L"Tarvelo Core Probe Page";
constexpr DWORD kProbeFilterMerit = 0x200000;
constexpr wchar_t kProbeModuleFile[] = L"tarvelo_core_probe.dll";

// Exported by the probe module: how often the filter entry's init routine ran with TRUE and
// with FALSE, and whether it received the entry's class id each time.
typedef void(WINAPI* ProbeInitCallsFn)(LONG* loading, LONG* unloading, BOOL* right_class);

// An export of a loaded module as the function type it has.
template <typename Function>
Function module_export(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}
