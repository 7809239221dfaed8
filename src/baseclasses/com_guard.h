// Keeps an exception thrown by a derived class's override inside the COM method that called
// it: allocation failures become E_OUTOFMEMORY, anything else E_FAIL.
#pragma once

#include <windows.h>

#include <new>

template <class Body>
HRESULT com_guard(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}
