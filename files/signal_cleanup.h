// Temporary folders that a run ended by a signal (Ctrl-C at a render, a kill) leaves behind
// otherwise: their owners' destructors never run then.
#pragma once
#include <string>

namespace files {

// From now on until forgotten, SIGINT, SIGTERM and SIGHUP remove the folder and everything in it
// before the signal ends the program as it would have.
void remove_on_signal(const std::string& folder);
void forget_on_signal(const std::string& folder);

}  // namespace files
