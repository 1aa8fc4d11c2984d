// orbtool's commands: each cmd_*.cpp registers one subcommand at start-up.
#pragma once
#include <CLI/CLI.hpp>

namespace tools {

using CommandSetup = void (*)(CLI::App& app);

// A static CommandRegistration in a command's file adds it to orbtool.
struct CommandRegistration {
  explicit CommandRegistration(CommandSetup setup);
};

void add_registered_commands(CLI::App& app);

// What orbtool exits with; a command's callback sets it.
extern int exit_status;

}  // namespace tools
