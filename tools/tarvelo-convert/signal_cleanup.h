// A conversion stopped by SIGINT, SIGTERM or SIGHUP must not leave a partial file that reads
// as a complete one: every output file the tool is writing is removed and the process exits
// with 128 + the signal number, as shells report a signal. A partial standard output is left
// as it is, unpatched (its header still says "streamed").
#pragma once

#include <string>

// Installs the handlers; main calls it once (the in-process tests never do).
void install_signal_cleanup();

// A file to remove on a signal, from its creation until it is complete or removed by the
// tool itself. Batches write several at once; each holds its own slot. A slot of -1 holds
// nothing (no slot was free, or the path is too long to keep).
int remove_on_signal(const std::string& path);
void keep_on_signal(int slot);
