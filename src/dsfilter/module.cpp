// The in-process COM server: what the module's class factories create and what registration
// writes. The machinery (entry point, DllGetClassObject, DllCanUnloadNow, the registry and
// filter-mapper work) is the base classes'; this file supplies its two tables.
#include <iterator>

#include "baseclasses/streams.h"
#include "dsfilter/property_page.h"
#include "dsfilter/quality_page.h"
#include "dsfilter/resampler.h"
#include "tarvelo/isonrelsetting.h"

namespace {

constexpr wchar_t kFilterName[] = L"Tarvelo Audio Resampler";
constexpr wchar_t kPropertyPageName[] = L"Resampler Props";
constexpr wchar_t kQualityPageName[] = L"Resampler Quality";

// Both pins register one type; the filter mapper only needs to know it is PCM audio.
const AMOVIESETUP_MEDIATYPE kPinMediaType = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};

wchar_t kUnnamedPin[] = L"";

// The output pin is listed first.
const AMOVIESETUP_PIN kFilterPins[] = {
    {kUnnamedPin, FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kPinMediaType},
    {kUnnamedPin, FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kPinMediaType},
};

// Merit "do not use": automatic graph building never picks the filter; applications add it
// by its class id.
const AMOVIESETUP_FILTER kFilterSetup = {
    &CLSID_TarveloResampler, kFilterName, MERIT_DO_NOT_USE,
    static_cast<UINT>(std::size(kFilterPins)), kFilterPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {kFilterName, &CLSID_TarveloResampler, Resampler::CreateInstance, nullptr, &kFilterSetup},
    {kPropertyPageName, &CLSID_TarveloResamplerPropertyPage, PropertyPage::CreateInstance, nullptr,
     nullptr},
    {kQualityPageName, &CLSID_TarveloResamplerQualityPage, QualityPage::CreateInstance, nullptr, nullptr},
};
int g_cTemplates = static_cast<int>(std::size(g_Templates));

STDAPI DllRegisterServer() {
    return AMovieDllRegisterServer2(TRUE);
}

STDAPI DllUnregisterServer() {
    return AMovieDllRegisterServer2(FALSE);
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    return DllEntryPoint(instance, reason, reserved);
}
