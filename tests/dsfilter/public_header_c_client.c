/* The public header from C99: the filter driven through the interface's function table. */
#define COBJMACROS
#include <windows.h>
#include <dshow.h>

#include "tarvelo/isonrelsetting.h"
#include "dsfilter/public_header_clients.h"

/* Asks the class object entry point for a factory, creates the filter as ISonrelSetting and stores
   each call's HRESULT in result. A failed creation returns early, so the later fields keep what
   the caller put there. */
typedef HRESULT(STDAPICALLTYPE* GetClassObject)(REFCLSID, REFIID, void**);

void c99_header_client(void* get_class_object, struct HeaderClientResult* result) {
    IClassFactory* factory = NULL;
    ISonrelSetting* settings = NULL;
    GetClassObject get = NULL;
    result->clsid = &CLSID_TarveloResampler;
    result->iid = &IID_ISonrelSetting;
    result->language = __STDC_VERSION__;
    *(void**)&get = get_class_object;
    result->create = get(&CLSID_TarveloResampler, &IID_IClassFactory, (void**)&factory);
    if (FAILED(result->create)) return;
    result->create = IClassFactory_CreateInstance(factory, NULL, &IID_ISonrelSetting, (void**)&settings);
    /* Released before the result is checked, so both outcomes give the factory back. */
    IClassFactory_Release(factory);
    if (FAILED(result->create)) return;
    /* 7 rather than TRUE: the value read back then shows whether non-zero input is normalised. */
    result->set = ISonrelSetting_SetSetting(settings, SONREL_SETTING_PTS_REGULATION, 7);
    result->get = ISonrelSetting_GetSetting(settings, SONREL_SETTING_PTS_REGULATION, &result->value);
    result->unknown_id = ISonrelSetting_SetSetting(settings, 99, TRUE);
    ISonrelSetting_Release(settings);
}
