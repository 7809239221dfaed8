// A conversion stopped by SIGINT, SIGTERM or SIGHUP must not leave a partial file that reads
// as a complete one: the output file the tool created is removed and the process exits with
// 128 + the signal number, as shells report a signal. A partial standard output is left as it
// is, unpatched (its header still says "streamed").
#pragma once

#include <string>

// Installs the handlers; main calls it once (the in-process tests never do).
void install_signal_cleanup();

// The file to remove on a signal: set once the output is created, cleared once it is
// complete or removed by the tool itself.
void remove_on_signal(const std::string& path);
void keep_on_signal();
