// orbtool: render, play, inspect and build orbelle's files.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/command.h"

namespace tools {

int exit_status = 0;

namespace {
std::vector<CommandSetup>& setups() {
  static std::vector<CommandSetup> list;
  return list;
}
}  // namespace

CommandRegistration::CommandRegistration(CommandSetup setup) { setups().push_back(setup); }

void add_registered_commands(CLI::App& app) {
  for (CommandSetup setup : setups()) setup(app);
}

}  // namespace tools

int main(int argc, char** argv) {
  CLI::App app{"orbtool: render, play, inspect and build orbelle songs"};
  app.set_version_flag("--version", "orbtool " ORBELLE_VERSION);
  app.require_subcommand(1);
  tools::add_registered_commands(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);
    return code == 0 ? 0 : 2;  // a bad command line is status 2
  }
  // What the commands printed must have reached standard output whole (a full disk, a closed
  // pipe): a listing cut short is a failure.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "orbtool: standard output: write failed: %s\n", std::strerror(errno ? errno : EIO));
    return 1;
  }
  return tools::exit_status;
}
