// Watches the user-interface thread for the property frame: notes when the page is on
// screen (its bits-per-sample list exists and is visible), tells scripts through a file, and
// closes the frame when asked to (a file appears, or the time is up).
#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

class FrameWatcher {
public:
    FrameWatcher(DWORD ui_thread, std::wstring shown_file, std::wstring close_file,
                 int timeout_seconds /* 0: never */);
    FrameWatcher(const FrameWatcher&) = delete;
    FrameWatcher& operator=(const FrameWatcher&) = delete;
    ~FrameWatcher();

    // Stops watching; afterwards page_was_shown() is final.
    void stop();
    bool page_was_shown() const { return m_page_shown; }

private:
    void watch();

    DWORD m_ui_thread;
    std::wstring m_shown_file;
    std::wstring m_close_file;
    int m_timeout_seconds;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_page_shown{false};
    std::thread m_thread;
};
