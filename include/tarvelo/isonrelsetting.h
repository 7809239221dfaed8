/* Public interface of the Tarvelo Audio Resampler filter for host applications: the class ids
 * of the filter and its property page, and ISonrelSetting, the filter's settings interface.
 *
 * Self-contained, for C and for C++ of any standard: include it after <windows.h> (or
 * <dshow.h>). Nothing has to be linked: the identifiers are defined here as "select any"
 * constants, so every source file may include the header and the linker keeps one copy (as
 * the platform's own INITGUID definitions do).
 *
 * Threading: the filter is an in-process object of the "Both" threading model; every method
 * of ISonrelSetting may be called on any thread in any filter state. */
#ifndef TARVELO_ISONRELSETTING_H
#define TARVELO_ISONRELSETTING_H

#include <objbase.h>

/* A const object has external linkage in C already; C++ needs it said (and C linkage). */
#ifdef __cplusplus
#define TARVELO_EXTERN_C extern "C"
#else
#define TARVELO_EXTERN_C
#endif

/* Filter: {5E2A9C41-7D3B-4F86-B1E0-92C4D7A6F318} */
TARVELO_EXTERN_C const CLSID DECLSPEC_SELECTANY CLSID_TarveloResampler = {
    0x5E2A9C41, 0x7D3B, 0x4F86, {0xB1, 0xE0, 0x92, 0xC4, 0xD7, 0xA6, 0xF3, 0x18}};

/* Its property page ("Output Format"): {8B47D2E9-16C5-4A0F-9D73-E5F1204BC6A2} */
TARVELO_EXTERN_C const CLSID DECLSPEC_SELECTANY CLSID_TarveloResamplerPropertyPage = {
    0x8B47D2E9, 0x16C5, 0x4A0F, {0x9D, 0x73, 0xE5, 0xF1, 0x20, 0x4B, 0xC6, 0xA2}};

/* Its second property page ("Quality"): {4C1F7A3B-9E25-4D68-8A0B-6F3D2C91E574} */
TARVELO_EXTERN_C const CLSID DECLSPEC_SELECTANY CLSID_TarveloResamplerQualityPage = {
    0x4C1F7A3B, 0x9E25, 0x4D68, {0x8A, 0x0B, 0x6F, 0x3D, 0x2C, 0x91, 0xE5, 0x74}};

/* ISonrelSetting: {D3916F70-2BA8-4E4C-A5D2-7C08E94F1B35} */
TARVELO_EXTERN_C const IID DECLSPEC_SELECTANY IID_ISonrelSetting = {
    0xD3916F70, 0x2BA8, 0x4E4C, {0xA5, 0xD2, 0x7C, 0x08, 0xE9, 0x4F, 0x1B, 0x35}};

/* Setting ids understood by ISonrelSetting. */
enum SonrelSettingId {
    /* BOOL, off in a new filter: keep the delivered audio continuous in time by adding or
     * removing audio where the upstream time stamps jump. */
    SONREL_SETTING_PTS_REGULATION = 1,
    /* One of SonrelQuality: how the rate is converted. A new filter takes the user's default
     * (HKEY_CURRENT_USER\Software\Tarvelo\Audio Resampler, value "Quality"), else exact. */
    SONREL_SETTING_QUALITY = 2,
    /* BOOL: TPDF dither where the high levels write 8 or 16 bits. A new filter takes the
     * user's default (value "Dither"), else on. */
    SONREL_SETTING_DITHER = 3
};

enum SonrelQuality {
    SONREL_QUALITY_EXACT = 0,     /* the filter's defined conversion, byte for byte */
    SONREL_QUALITY_HIGH = 1,      /* 135 dB, linear phase, delay compensated */
    SONREL_QUALITY_VERY_HIGH = 2  /* 150 dB, at the limit of float samples */
};

/* Settings of one filter object. Both methods may be called on any thread in any filter
 * state; a changed regulation setting applies from the next output sample on, a quality or
 * dither setting from the next start of streaming.
 *   SetSetting: S_OK, or E_INVALIDARG for an unknown id or a quality outside SonrelQuality
 *               (nothing changes), or VFW_E_NOT_STOPPED for quality and dither while the
 *               filter is not stopped, or VFW_E_TYPE_NOT_ACCEPTED for SONREL_QUALITY_EXACT
 *               while the pins are connected with (or the output configuration holds) a
 *               rate or channel count only the high levels take (the level stays). Any
 *               non-zero BOOL value is stored as TRUE.
 * The level decides what the pins take: exact the twelve rates 8000 to 192000 Hz and 1 to 8
 * channels; high and very high any rate from 1000 to 768000 Hz and up to 32 channels (above 8
 * kept as they are). Set it before the pins connect.
 *   GetSetting: S_OK with the value (TRUE or FALSE for the BOOL settings), E_POINTER for a
 *               null value pointer, E_INVALIDARG for an unknown id. */
#ifdef __cplusplus

struct ISonrelSetting : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetSetting(DWORD id, BOOL value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSetting(DWORD id, BOOL* value) = 0;
};

#ifdef __CRT_UUID_DECL
__CRT_UUID_DECL(ISonrelSetting, 0xD3916F70, 0x2BA8, 0x4E4C, 0xA5, 0xD2, 0x7C, 0x08, 0xE9, 0x4F, 0x1B,
                0x35)
#endif

#else /* C: the interface as its table of functions */

typedef struct ISonrelSetting ISonrelSetting;

typedef struct ISonrelSettingVtbl {
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(ISonrelSetting* This, REFIID riid, void** object);
    ULONG(STDMETHODCALLTYPE* AddRef)(ISonrelSetting* This);
    ULONG(STDMETHODCALLTYPE* Release)(ISonrelSetting* This);
    HRESULT(STDMETHODCALLTYPE* SetSetting)(ISonrelSetting* This, DWORD id, BOOL value);
    HRESULT(STDMETHODCALLTYPE* GetSetting)(ISonrelSetting* This, DWORD id, BOOL* value);
} ISonrelSettingVtbl;

struct ISonrelSetting {
    const ISonrelSettingVtbl* lpVtbl;
};

#define ISonrelSetting_QueryInterface(This, riid, object) ((This)->lpVtbl->QueryInterface(This, riid, object))
#define ISonrelSetting_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define ISonrelSetting_Release(This) ((This)->lpVtbl->Release(This))
#define ISonrelSetting_SetSetting(This, id, value) ((This)->lpVtbl->SetSetting(This, id, value))
#define ISonrelSetting_GetSetting(This, id, value) ((This)->lpVtbl->GetSetting(This, id, value))

#endif /* __cplusplus */

#undef TARVELO_EXTERN_C

#endif /* TARVELO_ISONRELSETTING_H */
