// Every test that writes class or filter-mapper registrations holds this while it does: all
// test programs of a tree share one Wine prefix, hence one registry and one filter mapper,
// and Wine's mapper deadlocks when two processes register into it at once.
#pragma once

#ifdef _WIN32
#include <windows.h>

namespace test_support {

inline constexpr wchar_t kRegistryLockName[] = L"Local\\TarveloRegistrationTests";

class RegistryLock {
public:
    RegistryLock() : m_mutex(CreateMutexW(nullptr, FALSE, kRegistryLockName)) {
        if (m_mutex != nullptr) WaitForSingleObject(m_mutex, INFINITE);
    }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;
    ~RegistryLock() {
        if (m_mutex != nullptr) {
            ReleaseMutex(m_mutex);
            CloseHandle(m_mutex);
        }
    }

private:
    HANDLE m_mutex;
};

}  // namespace test_support
#endif
