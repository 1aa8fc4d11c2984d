// What the file-reader fuzz targets share: the virtual PC they read on and the input as a file.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/host/machine.h"
#include "player/clock.h"

namespace fuzz {

// The virtual PC, installed once per process, with the timer hooked as the player has it when
// it reads files.
inline void install_reader_machine() {
  static host::Machine* pc = [] {
    auto* machine = new host::Machine;
    host::install_machine(machine);
    timer_hook();
    return machine;
  }();
  (void)pc;
}

// A file of this process's own for the input, e.g. /tmp/orbelle_song_fuzz_<pid>.sng.
inline std::string input_path(const char* stem, const char* extension) {
  return std::string("/tmp/orbelle_") + stem + "_" + std::to_string(getpid()) + extension;
}

// Writes the input to `path`; false when the file cannot be written.
inline bool write_input(const std::string& path, const uint8_t* data, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  if (size) std::fwrite(data, 1, size, file);
  return std::fclose(file) == 0;
}

}  // namespace fuzz
