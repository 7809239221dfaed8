/*
 * Loads and saves two DWORD values under one per-user registry key. Reading starts from the
 * built-in defaults and replaces a field only after its own value passes the checks, so a bad
 * entry does not disturb the other one.
 */
#include "dsfilter/user_defaults.h"

#include "tarvelo/isonrelsetting.h"

namespace {

bool read_dword(HKEY key, const wchar_t* name, DWORD& value) {
    DWORD type = 0;
    DWORD data = 0;
    DWORD size = sizeof data;
    // Type and size are both checked because the query also succeeds for other kinds of value that
    // fit in four bytes, such as a one-character string. On failure the caller's value stays
    // untouched.
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof data)
        return false;
    value = data;
    return true;
}

}  // namespace

UserDefaults read_user_defaults() {
    UserDefaults defaults;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kUserDefaultsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return defaults;
    DWORD value = 0;
    // A value another program or an older version left that no level has is not taken.
    if (read_dword(key, L"Quality", value) && value <= SONREL_QUALITY_VERY_HIGH) defaults.quality = value;
    if (read_dword(key, L"Dither", value)) defaults.dither = value != 0 ? TRUE : FALSE;
    RegCloseKey(key);
    return defaults;
}

bool write_user_defaults(const UserDefaults& defaults) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kUserDefaultsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    const DWORD quality = defaults.quality;
    const DWORD dither = defaults.dither ? 1 : 0;
    // Dither is not attempted once Quality has failed; the key is closed on either outcome.
    const bool ok =
        RegSetValueExW(key, L"Quality", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&quality), sizeof quality) ==
            ERROR_SUCCESS &&
        RegSetValueExW(key, L"Dither", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dither), sizeof dither) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}
