// The public header from C++11 (built with -std=c++11 -Werror): the filter driven through the
// interface as a C++ class.
#include <windows.h>
#include <dshow.h>

#include "tarvelo/isonrelsetting.h"
#include "dsfilter/public_header_clients.h"

static_assert(__cplusplus == 201103L, "this client must be compiled as C++11");

namespace {

typedef HRESULT(STDAPICALLTYPE* GetClassObject)(REFCLSID, REFIID, void**);

}  // namespace

void cxx11_header_client(void* get_class_object, HeaderClientResult* result) {
    result->clsid = &CLSID_TarveloResampler;
    result->iid = &IID_ISonrelSetting;
    result->language = __cplusplus;
    GetClassObject get = reinterpret_cast<GetClassObject>(get_class_object);
    IClassFactory* factory = nullptr;
    result->create = get(CLSID_TarveloResampler, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(result->create)) return;
    ISonrelSetting* settings = nullptr;
    result->create = factory->CreateInstance(nullptr, IID_ISonrelSetting, reinterpret_cast<void**>(&settings));
    factory->Release();
    if (FAILED(result->create)) return;
    result->set = settings->SetSetting(SONREL_SETTING_PTS_REGULATION, 7);
    result->get = settings->GetSetting(SONREL_SETTING_PTS_REGULATION, &result->value);
    result->unknown_id = settings->SetSetting(99, TRUE);
    settings->Release();
}
