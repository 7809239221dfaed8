#include "tools/tarvelo-convert/output_file.h"

#include "tools/tarvelo-convert/signal_cleanup.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

// Symlinks are followed as the system follows them; a longer chain is a loop (ELOOP's 40).
constexpr int kMaxLinkHops = 40;

// Where writing to `path` would land: the last link's target, existing or not.
fs::path final_target(const fs::path& path) {
    fs::path current = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(current, ec))) return current;
        const fs::path next = fs::read_symlink(current, ec);
        if (ec) return current;
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    return current;
}

std::atomic<unsigned> g_temporary_count{0};

std::string quoted(const std::string& path) { return "'" + path + "'"; }

}  // namespace

std::unique_ptr<OutputFile> OutputFile::begin(const std::string& path, bool no_clobber, std::string& error) {
    std::unique_ptr<OutputFile> file(new OutputFile);
    file->m_no_clobber = no_clobber;
    const fs::path target = final_target(path);
    file->m_target = target.string();
    std::error_code ec;
    const fs::file_status status = fs::status(target, ec);
    file->m_target_existed = fs::exists(status);
    if (fs::is_directory(status)) {
        error = std::strerror(EISDIR);
        return nullptr;
    }
    if (file->m_target_existed && !fs::is_regular_file(status)) {
        // /dev/null, a FIFO, a terminal: written as they are, as the user asked.
        file->m_write_path = file->m_target;
        return file;
    }
    // A file the user may not write is not replaced behind their back (a rename needs only the
    // folder's permission): refused as writing it in place would be.
#ifdef _WIN32
    if (file->m_target_existed && _access(file->m_target.c_str(), 2) != 0) {
#else
    if (file->m_target_existed && access(file->m_target.c_str(), W_OK) != 0) {
#endif
        error = std::strerror(EACCES);
        return nullptr;
    }
    const std::string base = (target.parent_path() / ("." + target.filename().string() + ".tarvelo-")).string();
    const std::string message =
        "tarvelo-convert: interrupted: " + quoted(path) + " was not written " +
        (file->m_target_existed ? "(the existing file is unchanged)\n" : "(the partial file is removed)\n");
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = base + std::to_string(getpid()) + "-" + std::to_string(g_temporary_count++);
        // Armed before it exists: a signal between the two finds nothing to remove, never a
        // file it does not know.
        const int slot = remove_on_signal(name, message);
        errno = 0;
#ifdef _WIN32
        const int descriptor = _open(name.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
        // 0666 less the umask, as any new file of the user's.
        const int descriptor = open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
#endif
        if (descriptor < 0) {
            const int reason = errno;
            keep_on_signal(slot);
            if (reason == EEXIST) continue;
            error = std::strerror(reason);
            return nullptr;
        }
#ifdef _WIN32
        _close(descriptor);
#else
        close(descriptor);
#endif
        file->m_write_path = name;
        file->m_replaces = true;
        file->m_pending = true;
        file->m_signal_slot = slot;
        return file;
    }
    error = std::strerror(EEXIST);
    return nullptr;
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() {
    if (!m_pending) return;
    m_pending = false;
    std::remove(m_write_path.c_str());
    keep_on_signal(m_signal_slot);
    m_signal_slot = -1;
}

bool OutputFile::commit(std::string& error) {
    if (!m_replaces) return true;
    errno = 0;
    struct stat before {};
    if (m_target_existed && stat(m_target.c_str(), &before) == 0) {
#ifdef _WIN32
        _chmod(m_write_path.c_str(), before.st_mode & (_S_IREAD | _S_IWRITE));
#else
        // The owner first (only root may give a file away; others keep their own): a chown
        // clears the set-id bits the chmod then restores.
        if (chown(m_write_path.c_str(), before.st_uid, before.st_gid) != 0) errno = 0;
        chmod(m_write_path.c_str(), before.st_mode & 07777);
#endif
    }
    int reason = 0;
    std::string reason_text;
    if (m_no_clobber) {
#ifdef _WIN32
        // The C runtime's rename never replaces.
        if (std::rename(m_write_path.c_str(), m_target.c_str()) != 0) reason = errno;
#else
        // A link fails where the name exists: a file that appeared during the run is kept.
        if (link(m_write_path.c_str(), m_target.c_str()) != 0) reason = errno;
        else unlink(m_write_path.c_str());
#endif
    } else {
        std::error_code ec;
        fs::rename(m_write_path, m_target, ec);
        if (ec) reason_text = ec.message();
    }
    if (reason != 0 || !reason_text.empty()) {
        error = reason == EEXIST ? "exists (-n/--no-clobber): nothing written"
                : reason != 0    ? std::string(std::strerror(reason))
                                 : reason_text;
        discard();
        return false;
    }
    m_pending = false;
    keep_on_signal(m_signal_slot);
    m_signal_slot = -1;
    return true;
}
