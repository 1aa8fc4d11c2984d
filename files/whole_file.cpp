/*
 * Reads a file whole into memory, writes one through write_output_file, and tells why a path
 * cannot be read. The binary reader copies what the text reader returns, so both report the same
 * errors. An empty file gives an empty result, not nullopt.
 */
#include "files/whole_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files/output.h"

namespace files {

std::optional<std::string> read_text_file(const std::string& path, messages::Report& report) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    report.error(path + ": cannot open: " + std::strerror(errno), messages::Lead::none);
    return std::nullopt;
  }
  std::string text;
  char block[65536];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) text.append(block, got);
  // fread returns 0 at the end and on an error alike; ferror tells them apart.
  bool failed = std::ferror(file) != 0;
  // Saved here because fclose may change errno.
  int error = errno;
  std::fclose(file);
  if (failed) {
    report.error(path + ": cannot read: " + std::strerror(error), messages::Lead::none);
    return std::nullopt;
  }
  return text;
}

std::optional<std::vector<uint8_t>> read_binary_file(const std::string& path, messages::Report& report) {
  std::optional<std::string> text = read_text_file(path, report);
  if (!text) return std::nullopt;
  return std::vector<uint8_t>(text->begin(), text->end());
}

bool write_binary_file(const std::string& path, const uint8_t* bytes, size_t size, messages::Report& report) {
  messages::Relead program(report, messages::Lead::program);
  return write_output_file(path, bytes, size, program);
}

std::string unreadable_reason(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return std::strerror(errno);
  if (S_ISDIR(status.st_mode)) return "is a directory";
  // Checked before fopen, which would block on a FIFO until a writer came.
  if (!S_ISREG(status.st_mode)) return "not a regular file";
  // stat needs no read permission on the file itself, so opening it is the test.
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return std::strerror(errno);
  std::fclose(file);
  return "";
}

}  // namespace files
