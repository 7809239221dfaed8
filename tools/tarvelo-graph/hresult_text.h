// Result codes as a user reads them: the code's name where the system gives it one, its hex
// value, and the platform's description.
#pragma once

#include <windows.h>

#include <string>

// e.g. "VFW_E_TYPE_NOT_ACCEPTED (0x8004022A): This media type is not accepted."
std::string hresult_text(HRESULT hr);
