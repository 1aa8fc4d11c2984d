#include "tools/lib_demo_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace tools {

std::optional<std::string> read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot open: %s\n", path.c_str(), std::strerror(errno));
    return std::nullopt;
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<std::vector<uint8_t>> read_binary_file(const std::string& path) {
  std::optional<std::string> text = read_text_file(path);
  if (!text) return std::nullopt;
  return std::vector<uint8_t>(text->begin(), text->end());
}

bool write_binary_file(const std::string& path, const uint8_t* bytes, size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "%s: cannot create: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  bool written = std::fwrite(bytes, 1, size, file) == size;
  bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    std::fprintf(stderr, "%s: cannot write: %s\n", path.c_str(), std::strerror(errno));
    std::remove(path.c_str());
    return false;
  }
  return true;
}

bool report_diagnostics(const Diagnostics& diagnostics) {
  for (const std::string& warning : diagnostics.warnings)
    std::fprintf(stderr, "%s (warning)\n", warning.c_str());
  for (const std::string& error : diagnostics.errors) std::fprintf(stderr, "%s\n", error.c_str());
  return diagnostics.ok();
}

}  // namespace tools
