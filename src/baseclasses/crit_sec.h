// The filter lock and the receive lock: a recursive critical section that also knows which
// thread holds it, so code can state that a caller holds the lock it relies on.
#pragma once

#include <windows.h>

class CCritSec {
public:
    CCritSec();
    CCritSec(const CCritSec&) = delete;
    CCritSec& operator=(const CCritSec&) = delete;
    ~CCritSec();

    void Lock();
    void Unlock();

private:
    friend BOOL CritCheckIn(const CCritSec* pcCrit);
    friend BOOL CritCheckOut(const CCritSec* pcCrit);

    CRITICAL_SECTION m_CritSec;
    volatile DWORD m_currentOwner;  // thread id of the holder, 0 when free
    DWORD m_lockCount;              // recursion depth; touched only by the holder
};

// TRUE when the calling thread holds the lock (CritCheckIn) or does not (CritCheckOut).
BOOL CritCheckIn(const CCritSec* pcCrit);
BOOL CritCheckOut(const CCritSec* pcCrit);

// Holds a lock for the enclosing scope.
class CAutoLock {
public:
    explicit CAutoLock(CCritSec* plock) : m_pLock(plock) { m_pLock->Lock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;
    ~CAutoLock() { m_pLock->Unlock(); }

private:
    CCritSec* const m_pLock;
};

// Puts value into a pointer that a leaf lock guards and hands back the one it held: the
// caller releases that after the lock is let go, since a last release may run anything.
template <typename T>
T* ExchangeUnderLock(CCritSec* lock, T*& slot, T* value) {
    CAutoLock hold(lock);
    T* previous = slot;
    slot = value;
    return previous;
}
