// What a module registers: its COM servers under HKEY_CLASSES_ROOT\CLSID and its filters with
// the filter mapper, from the factory template table and the filters' setup data.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <string>

// Setup data: the pin and media type records are the filter mapper's own, so they pass to
// IFilterMapper2::RegisterFilter unchanged.
typedef REGPINTYPES AMOVIESETUP_MEDIATYPE;
typedef REGFILTERPINS AMOVIESETUP_PIN;

struct AMOVIESETUP_FILTER {
    const CLSID* clsID;
    const WCHAR* strName;
    DWORD dwMerit;
    UINT nPins;
    const AMOVIESETUP_PIN* lpPin;
};

typedef AMOVIESETUP_MEDIATYPE* PAMOVIESETUP_MEDIATYPE;
typedef AMOVIESETUP_PIN* PAMOVIESETUP_PIN;
typedef AMOVIESETUP_FILTER* PAMOVIESETUP_FILTER;

// TRUE: writes HKCR\CLSID\{clsid} (default value the template's name) with InprocServer32
// (default value the module's full path, ThreadingModel "Both") for every template, then
// registers every template's filter in the legacy filter category, replacing an older entry.
// FALSE: removes the filters from the mapper, then every template's CLSID key tree. A filter
// or key that is not there is no error.
STDAPI AMovieDllRegisterServer2(BOOL bRegister);

// Registers (after removing any earlier entry) or removes one filter through the mapper.
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) from the mapper counts as success.
HRESULT AMovieSetupRegisterFilter2(const AMOVIESETUP_FILTER* pFilter, IFilterMapper2* pMapper,
                                   BOOL bRegister);

// The full path of module, however long, as the wide-character API reports it. A path of
// more than max_chars characters (default: the longest path Windows allows) is an error,
// HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER), never a truncated path.
HRESULT GetModulePath(HMODULE module, std::wstring* path, DWORD max_chars = 32767);
