/*
 * Reports both ends of a build, the diagnostics of its source and the file it made, and returns
 * false on failure so that a command can turn the result into its exit status.
 */
#include "tools/built_file.h"

#include <cstdio>

#include "files/output.h"
#include "tools/command.h"

namespace tools {

bool write_built_file(const std::string& path, const std::vector<uint8_t>& bytes, const char* command) {
  CommandReport report(command);
  // A failed write returns before the line that claims success.
  if (!files::write_output_file(path, bytes.data(), bytes.size(), report)) return false;
  std::fprintf(path == "-" ? stderr : stdout, "%s: wrote %s (%zu bytes)\n", command,
               path == "-" ? "standard output" : path.c_str(), bytes.size());
  return true;
}

bool report_diagnostics(const notation::Diagnostics& diagnostics) {
  for (const std::string& warning : diagnostics.warnings)
    std::fprintf(stderr, "%s (warning)\n", warning.c_str());
  for (const std::string& error : diagnostics.errors) std::fprintf(stderr, "%s\n", error.c_str());
  return diagnostics.ok();
}

}  // namespace tools
