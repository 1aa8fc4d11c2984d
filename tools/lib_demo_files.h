// Whole-file reading and writing for orbtool's build commands, reporting failures on stderr.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/lib_bank_format.h"

namespace tools {

std::optional<std::string> read_text_file(const std::string& path);
std::optional<std::vector<uint8_t>> read_binary_file(const std::string& path);
bool write_binary_file(const std::string& path, const uint8_t* bytes, size_t size);

// Prints a source's warnings and errors on stderr; true when there were no errors.
bool report_diagnostics(const Diagnostics& diagnostics);

}  // namespace tools
