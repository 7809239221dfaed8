// A named output as the user sees it: either the file it was before the run or the complete
// new one, never a fragment. The new file is written under a temporary name beside the
// path's final target (through any symlinks, so the links stay) and renamed over the target
// only once it is complete; a failure or a signal removes the temporary file. A device or a
// FIFO cannot be replaced: it is written in place and never removed.
#pragma once

#include <memory>
#include <string>

class OutputFile {
public:
    // Prepares `path` for writing. Nothing, with the reason in `error`, when no file can be
    // created there. With `no_clobber` an existing path is refused at the end as well, so a
    // file that appeared meanwhile is kept.
    static std::unique_ptr<OutputFile> begin(const std::string& path, bool no_clobber, std::string& error);
    ~OutputFile();  // an uncommitted temporary file is removed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The file the writers open: the temporary one, or the device itself.
    const std::string& write_path() const { return m_write_path; }
    // Written under a temporary name (false: a device written in place).
    bool replaces() const { return m_replaces; }
    // Moves the complete file into place, keeping the permission bits of a file it replaces;
    // false with the system's reason when it cannot.
    bool commit(std::string& error);

private:
    OutputFile() = default;
    void discard();

    std::string m_target;      // the final target of the user's path
    std::string m_write_path;
    bool m_replaces = false;
    bool m_target_existed = false;
    bool m_no_clobber = false;
    bool m_pending = false;    // a temporary file of ours exists
    int m_signal_slot = -1;
};
