/*
 * Wraps a Windows critical section and records its holder, so that a thread can ask whether it is
 * the one inside.
 */
#include "baseclasses/crit_sec.h"

CCritSec::CCritSec() : m_currentOwner(0), m_lockCount(0) {
    InitializeCriticalSection(&m_CritSec);
}

CCritSec::~CCritSec() {
    DeleteCriticalSection(&m_CritSec);
}

void CCritSec::Lock() {
    EnterCriticalSection(&m_CritSec);
    m_currentOwner = GetCurrentThreadId();
    ++m_lockCount;
}

void CCritSec::Unlock() {
    // Only the holder calls Unlock, so the owner fields are written under the lock.
    if (--m_lockCount == 0) {
        // Cleared before leaving, since a later write could wipe out the next holder's id.
        m_currentOwner = 0;
    }
    LeaveCriticalSection(&m_CritSec);
}

BOOL CritCheckIn(const CCritSec* pcCrit) {
    return pcCrit != nullptr && pcCrit->m_currentOwner == GetCurrentThreadId();
}

// Null gives FALSE here and in CritCheckIn alike.
BOOL CritCheckOut(const CCritSec* pcCrit) {
    return pcCrit != nullptr && pcCrit->m_currentOwner != GetCurrentThreadId();
}
