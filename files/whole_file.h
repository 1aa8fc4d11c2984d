// Whole files in and out: read at once, and written through an OutputFile (see output.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "messages/report.h"

namespace files {

// A whole file; one that does not open or read whole is said, naming itself first, and gives
// nothing.
std::optional<std::string> read_text_file(const std::string& path, messages::Report& report);
std::optional<std::vector<uint8_t>> read_binary_file(const std::string& path, messages::Report& report);
// Writes a file through an OutputFile; false, with the reason said for the program as a whole,
// when that fails.
bool write_binary_file(const std::string& path, const uint8_t* bytes, size_t size, messages::Report& report);

// Empty when the path is a file that opens for reading; otherwise why it is not ("is a
// directory", "Permission denied"...). The player's readers would open a directory and read
// nothing from it, and wait on a FIFO.
std::string unreadable_reason(const std::string& path);

}  // namespace files
