/*
 * Turns an HRESULT into one line of text for error messages. hresult_text looks the code up in a
 * fixed table for its symbolic name, adds the hex value, and appends whatever description the
 * platform has. Any of the lookups may come up empty; the hex value is always present.
 */
#include "tools/tarvelo-graph/hresult_text.h"

#include <dshow.h>
#include <errors.h>

#include <cstdio>

namespace {

// Pairs a code with its printed name; the name points to a string literal and needs no freeing.
struct NamedCode {
    HRESULT code;
    const char* name;
};

// The codes a graph run can meet, by the names DirectShow and COM give them.
const NamedCode kNamedCodes[] = {
    {E_FAIL, "E_FAIL"},
    {E_POINTER, "E_POINTER"},
    {E_INVALIDARG, "E_INVALIDARG"},
    {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
    {E_NOINTERFACE, "E_NOINTERFACE"},
    {E_NOTIMPL, "E_NOTIMPL"},
    {E_UNEXPECTED, "E_UNEXPECTED"},
    {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE"},
    {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG"},
    {VFW_E_INVALIDMEDIATYPE, "VFW_E_INVALIDMEDIATYPE"},
    {VFW_E_NOT_CONNECTED, "VFW_E_NOT_CONNECTED"},
    {VFW_E_RUNTIME_ERROR, "VFW_E_RUNTIME_ERROR"},
    {VFW_E_NOT_STOPPED, "VFW_E_NOT_STOPPED"},
    {VFW_E_TYPE_NOT_ACCEPTED, "VFW_E_TYPE_NOT_ACCEPTED"},
    {VFW_E_NO_ACCEPTABLE_TYPES, "VFW_E_NO_ACCEPTABLE_TYPES"},
    {VFW_E_ALREADY_CONNECTED, "VFW_E_ALREADY_CONNECTED"},
    {VFW_E_CANNOT_CONNECT, "VFW_E_CANNOT_CONNECT"},
    {VFW_E_NO_ALLOCATOR, "VFW_E_NO_ALLOCATOR"},
    {VFW_E_WRONG_STATE, "VFW_E_WRONG_STATE"},
    {VFW_E_UNSUPPORTED_STREAM, "VFW_E_UNSUPPORTED_STREAM"},
    {VFW_E_INVALID_FILE_FORMAT, "VFW_E_INVALID_FILE_FORMAT"},
    {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "ERROR_FILE_NOT_FOUND"},
    {HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), "ERROR_MOD_NOT_FOUND"},
    {HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND), "ERROR_PROC_NOT_FOUND"},
};

// Keeps ASCII and replaces the rest with '?', then trims the line end system messages carry:
// "Access is denied.\r\n" becomes "Access is denied."
std::string narrow(const wchar_t* text) {
    std::string result;
    for (; *text != 0; ++text) result += *text < 128 ? static_cast<char>(*text) : '?';
    // System texts name their subject as an insert we do not fill.
    for (size_t at = result.find(" for %1"); at != std::string::npos; at = result.find(" for %1")) result.erase(at, 7);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' ')) {
        result.pop_back();
    }
    return result;
}

// Returns an empty string when neither source knows the code. A DirectShow code that
// AMGetErrorTextW cannot explain still gets a try at the system table.
std::string description(HRESULT hr) {
    wchar_t text[512] = {};
    // DirectShow's own codes live in the interface facility, which the system table lacks.
    if (HRESULT_FACILITY(hr) == FACILITY_ITF && AMGetErrorTextW(hr, text, 512) > 0) return narrow(text);
    // IGNORE_INSERTS is required because no arguments are passed for placeholders in the message.
    if (FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(hr), 0,
                       text, 512, nullptr) > 0) {
        return narrow(text);
    }
    return {};
}

}  // namespace

std::string hresult_text(HRESULT hr) {
    char hex[16];
    // Ten characters and the terminator, so 16 bytes are enough.
    std::snprintf(hex, sizeof(hex), "0x%08lX", static_cast<unsigned long>(hr));
    std::string result;
    for (const NamedCode& named : kNamedCodes) {
        if (named.code == hr) {
            result = std::string(named.name) + " (" + hex + ")";
            break;
        }
    }
    // A code outside the table shows its hex value alone, without parentheses. E_FAIL, which is in
    // it, starts as "E_FAIL (0x80004005)".
    if (result.empty()) result = hex;
    const std::string text = description(hr);
    if (!text.empty()) result += ": " + text;
    return result;
}
