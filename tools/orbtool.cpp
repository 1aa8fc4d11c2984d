// orbtool: render, play, inspect and build orbelle's files.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <vector>

#include "files/output.h"
#include "messages/text.h"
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

namespace tools {
namespace {

// The subcommand the words chose, deepest first: "bank build" is build's.
const CLI::App* chosen_command(const CLI::App& app) {
  const CLI::App* command = &app;
  for (;;) {
    std::vector<const CLI::App*> chosen = command->get_subcommands([](const CLI::App*) { return true; });
    const CLI::App* next = nullptr;
    for (const CLI::App* sub : chosen)
      if (sub->parsed()) next = sub;
    if (!next) return command;
    command = next;
  }
}

std::string command_path(const CLI::App* command) {
  std::string path;
  for (const CLI::App* at = command; at; at = at->get_parent())
    path = at->get_parent() ? " " + at->get_name() + path : "orbtool" + path;
  return path;
}

std::string did_you_mean(const std::string& word, const std::vector<std::string>& candidates) {
  std::string nearest = messages::nearest_spelling(word, candidates);
  return nearest.empty() ? "" : "; did you mean " + nearest + "?";
}

}  // namespace

// What went wrong on the command line, in words, with the nearest valid spelling of a word
// that is not known.
std::string explain_parse_error(const CLI::App& app, const CLI::ParseError& error, int argc, char** argv) {
  const CLI::App* command = chosen_command(app);
  std::string where = command_path(command);
  std::string help = "\n(" + where + " --help lists what it takes)";
  std::vector<std::string> commands;
  for (const CLI::App* sub : command->get_subcommands([](const CLI::App*) { return true; }))
    commands.push_back(sub->get_name());
  // The words after the command's own name.
  std::vector<std::string> after;
  bool past_command = command == &app;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if (past_command) after.push_back(word);
    else past_command = word == command->get_name();
  }
  auto known = [](const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  // The word after the command, where a command of its own was wanted, that names none.
  if (!commands.empty()) {
    for (const std::string& word : after) {
      if (word.empty() || word[0] == '-') continue;
      if (!known(commands, word)) return where + ": " + word + " is not a command" + did_you_mean(word, commands) + help;
      break;
    }
  }
  if (dynamic_cast<const CLI::ExtrasError*>(&error)) {
    std::vector<std::string> options;
    for (const CLI::Option* option : command->get_options()) {
      for (const std::string& name : option->get_lnames()) options.push_back("--" + name);
      for (const std::string& name : option->get_snames()) options.push_back("-" + name);
    }
    // The words after the command that it did not take.
    for (const std::string& word : after) {
      if (word.size() > 1 && word[0] == '-') {
        std::string name = word.substr(0, word.find('='));
        if (!known(options, name)) return where + ": " + name + " is not an option" + did_you_mean(name, options) + help;
      }
    }
  }
  if (dynamic_cast<const CLI::RequiredError*>(&error) && !commands.empty() && command->get_subcommands().empty()) {
    std::string names;
    for (const std::string& name : commands) names += (names.empty() ? "" : ", ") + name;
    return where + ": a command is needed: " + names + help;
  }
  return where + ": " + messages::plain_range_message(error.what()) + help;
}

}  // namespace tools

int main(int argc, char** argv) {
  CLI::App app{"orbtool: render, play, inspect and build orbelle songs"};
  app.set_version_flag("--version", "orbtool " ORBELLE_VERSION);
  app.require_subcommand(1);
  tools::add_registered_commands(app);
  int status = 0;
  try {
    app.parse(argc, argv);
    status = tools::exit_status;
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() != 0) {
      std::fprintf(stderr, "%s\n", tools::explain_parse_error(app, e, argc, argv).c_str());
      return 2;  // a bad command line is status 2
    }
    status = app.exit(e);  // --help, --version
  }
  // What the commands printed must have reached standard output whole (a full disk, a closed
  // pipe): a listing cut short, or help that never arrived, is a failure.
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout) || !std::cout.flush()) {
    int error = errno ? errno : files::probe_write_error(stdout);
    std::fprintf(stderr, "orbtool: standard output: write failed: %s\n", files::write_failure(error).c_str());
    return 1;
  }
  return status;
}
