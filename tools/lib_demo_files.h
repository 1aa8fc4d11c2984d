// Whole-file reading and writing for orbtool's build commands, reporting failures on stderr.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/lib_bank_format.h"

namespace tools {

// A whole file; a directory, or a file that does not open or read whole, is reported and gives
// nothing.
std::optional<std::string> read_text_file(const std::string& path);
std::optional<std::vector<uint8_t>> read_binary_file(const std::string& path);
// Writes a file through an OutputFile (see lib_output.h); false, with the reason on stderr,
// when that fails.
bool write_binary_file(const std::string& path, const uint8_t* bytes, size_t size);
// Writes a built file through an OutputFile and says where it went (on stdout, or on stderr
// when the file itself goes to standard output).
bool write_built_file(const std::string& path, const std::vector<uint8_t>& bytes, const char* command);

// Prints a source's warnings and errors on stderr; true when there were no errors.
bool report_diagnostics(const Diagnostics& diagnostics);

}  // namespace tools
