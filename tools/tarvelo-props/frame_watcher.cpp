/*
 * Polls the windows of the user-interface thread from a second thread, since that thread is busy
 * inside the modal property frame. Each round of watch() searches for a visible dialog that
 * contains a known page control, records the first sighting, and posts at most one Cancel. The two
 * threads share only the atomic flags, and stop() ends the loop.
 */
#include "tools/tarvelo-props/frame_watcher.h"

#include <chrono>

namespace {

// A control of each page, as laid out in the module's dialog resources: the "Output Format"
// page's bits-per-sample list and the "Quality" page's first level button.
constexpr int kPageControls[] = {1001, 1101};
constexpr auto kPollInterval = std::chrono::milliseconds(50);

struct Search {
    HWND frame = nullptr;
    bool page_visible = false;
};

// EnumChildWindows also visits nested children, so a control is found inside its page. A control
// on a hidden page does not count, because IsWindowVisible looks at the parents too. FALSE ends
// the enumeration.
BOOL CALLBACK find_page_list(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<Search*>(context);
    for (int control : kPageControls) {
        if (GetDlgCtrlID(window) == control && IsWindowVisible(window)) {
            search->page_visible = true;
            return FALSE;
        }
    }
    return TRUE;
}

BOOL CALLBACK find_frame(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<Search*>(context);
    wchar_t class_name[16] = {};
    GetClassNameW(window, class_name, 16);
    // #32770 is the system's window class for dialogs. A longer class name is cut to 15 characters
    // and still cannot match.
    if (IsWindowVisible(window) && std::wstring(class_name) == L"#32770") {
        Search inside;
        EnumChildWindows(window, find_page_list, reinterpret_cast<LPARAM>(&inside));
        if (inside.page_visible) {
            search->frame = window;
            search->page_visible = true;
            return FALSE;
        }
    }
    return TRUE;
}

bool file_exists(const std::wstring& path) {
    return !path.empty() && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

// m_thread is declared last, so the flags and paths that watch() reads are ready when it starts.
FrameWatcher::FrameWatcher(DWORD ui_thread, std::wstring shown_file, std::wstring close_file,
                           int timeout_seconds)
    : m_ui_thread(ui_thread),
      m_shown_file(std::move(shown_file)),
      m_close_file(std::move(close_file)),
      m_timeout_seconds(timeout_seconds),
      m_thread([this] { watch(); }) {}

FrameWatcher::~FrameWatcher() {
    stop();
}

// Can be called again, as the destructor does after an explicit stop, because a joined thread is
// no longer joinable. It may wait for one poll interval.
void FrameWatcher::stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
}

void FrameWatcher::watch() {
    const auto start = std::chrono::steady_clock::now();
    bool close_sent = false;
    while (!m_stop) {
        Search search;
        EnumThreadWindows(m_ui_thread, find_frame, reinterpret_cast<LPARAM>(&search));
        if (search.page_visible && !m_page_shown) {
            m_page_shown = true;
            if (!m_shown_file.empty()) {
                // Only the existence of the file matters, so it is closed empty.
                HANDLE file = CreateFileW(m_shown_file.c_str(), GENERIC_WRITE, 0, nullptr,
                                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
                if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
            }
        }
        // Counted from the start of the watcher, not from the page's appearance; a frame that
        // comes up later is closed on the first poll that finds it.
        const bool time_is_up =
            m_timeout_seconds > 0 &&
            std::chrono::steady_clock::now() - start >= std::chrono::seconds(m_timeout_seconds);
        if (search.frame != nullptr && !close_sent && (file_exists(m_close_file) || time_is_up)) {
            // As if the user pressed Cancel: nothing more is applied.
            PostMessageW(search.frame, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            close_sent = true;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}
