/* Clients of the public header written in other languages than the tests' C++17: each drives
 * a filter made by the module's class object through the header's declarations alone. */
#ifndef TARVELO_PUBLIC_HEADER_CLIENTS_H
#define TARVELO_PUBLIC_HEADER_CLIENTS_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What one client saw. */
struct HeaderClientResult {
    HRESULT create;      /* the class object, then CreateInstance for IID_ISonrelSetting */
    HRESULT set;         /* SetSetting(SONREL_SETTING_PTS_REGULATION, 7) */
    HRESULT get;         /* GetSetting(SONREL_SETTING_PTS_REGULATION, &value) */
    BOOL value;
    HRESULT unknown_id;  /* SetSetting(99, TRUE) */
    const GUID* clsid;   /* &CLSID_TarveloResampler as the client's unit sees it */
    const GUID* iid;     /* &IID_ISonrelSetting */
    long language;       /* __STDC_VERSION__ or __cplusplus of the client's unit */
};

/* get_class_object is the module's DllGetClassObject. */
void c99_header_client(void* get_class_object, struct HeaderClientResult* result);
void cxx11_header_client(void* get_class_object, struct HeaderClientResult* result);
/* Another C unit that includes the header: the program must still hold one definition. */
const GUID* c99_second_unit_clsid(void);

#ifdef __cplusplus
}
#endif

#endif
