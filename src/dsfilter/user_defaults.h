// The user's defaults for new filters: players create a filter for every file and never ask
// for settings, so the level chosen on the Quality page is kept for the user in
// HKEY_CURRENT_USER\Software\Tarvelo\Audio Resampler ("Quality" and "Dither", DWORDs).
#pragma once

#include <windows.h>

struct UserDefaults {
    DWORD quality = 0;  // SonrelQuality; exact when nothing (or nothing valid) is stored
    BOOL dither = TRUE;
};

// What is stored, each value checked; the built-in defaults for anything missing or invalid.
UserDefaults read_user_defaults();
// Stores both values; false when the key cannot be written.
bool write_user_defaults(const UserDefaults& defaults);

// The key, for tests and the uninstaller's notes.
inline constexpr const wchar_t* kUserDefaultsKey = L"Software\\Tarvelo\\Audio Resampler";
