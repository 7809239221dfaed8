// A conversion stopped by SIGINT, SIGTERM or SIGHUP leaves the user's files as they were:
// every temporary output the tool is writing is removed, each says so in one line, and the
// process exits with 128 + the signal number, as shells report a signal. A partial standard
// output is left as it is, unpatched (its header still says "streamed").
#pragma once

#include <string>

// Installs the handlers (and ignores SIGXFSZ: a write past the file size limit is a failed
// write); main calls it once (the in-process tests never do).
void install_signal_cleanup();

// A file to remove on a signal, from just before its creation until it is complete or removed
// by the tool itself, with the line to print then. Batches write several at once; each holds
// its own slot. A slot of -1 holds nothing (the path or line is too long to keep).
int remove_on_signal(const std::string& path, const std::string& line);
void keep_on_signal(int slot);

// A progress line is open on standard error: a signal starts a new line first.
void set_progress_line_open(bool open);
