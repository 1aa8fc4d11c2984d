#include "tools/lib_demo_files.h"

#include "tools/lib_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tools {

std::optional<std::string> read_text_file(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "%s: cannot open: %s\n", path.c_str(), std::strerror(errno));
    return std::nullopt;
  }
  std::string text;
  char block[65536];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) text.append(block, got);
  bool failed = std::ferror(file) != 0;
  int error = errno;
  std::fclose(file);
  if (failed) {
    std::fprintf(stderr, "%s: cannot read: %s\n", path.c_str(), std::strerror(error));
    return std::nullopt;
  }
  return text;
}

std::optional<std::vector<uint8_t>> read_binary_file(const std::string& path) {
  std::optional<std::string> text = read_text_file(path);
  if (!text) return std::nullopt;
  return std::vector<uint8_t>(text->begin(), text->end());
}

bool write_binary_file(const std::string& path, const uint8_t* bytes, size_t size) {
  return write_output_file(path, bytes, size, "orbtool");
}

bool write_built_file(const std::string& path, const std::vector<uint8_t>& bytes, const char* command) {
  if (!write_output_file(path, bytes.data(), bytes.size(), command)) return false;
  std::fprintf(path == "-" ? stderr : stdout, "%s: wrote %s (%zu bytes)\n", command,
               path == "-" ? "standard output" : path.c_str(), bytes.size());
  return true;
}

bool report_diagnostics(const Diagnostics& diagnostics) {
  for (const std::string& warning : diagnostics.warnings)
    std::fprintf(stderr, "%s (warning)\n", warning.c_str());
  for (const std::string& error : diagnostics.errors) std::fprintf(stderr, "%s\n", error.c_str());
  return diagnostics.ok();
}

}  // namespace tools
