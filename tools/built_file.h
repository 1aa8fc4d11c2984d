// What orbtool's build commands print: a source's diagnostics, and where a built file went.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "notation/bank_format.h"

namespace tools {

// Writes a built file through an OutputFile and says where it went (on stdout, or on stderr
// when the file itself goes to standard output).
bool write_built_file(const std::string& path, const std::vector<uint8_t>& bytes, const char* command);

// Prints a source's warnings and errors on stderr; true when there were no errors.
bool report_diagnostics(const notation::Diagnostics& diagnostics);

}  // namespace tools
