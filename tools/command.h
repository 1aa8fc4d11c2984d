// orbtool's commands: each cmd_*.cpp registers one subcommand at start-up.
#pragma once
#include <CLI/CLI.hpp>
#include <string>

#include "messages/report.h"

namespace tools {

using CommandSetup = void (*)(CLI::App& app);

// A static CommandRegistration in a command's file adds it to orbtool.
struct CommandRegistration {
  explicit CommandRegistration(CommandSetup setup);
};

void add_registered_commands(CLI::App& app);

// What orbtool exits with; a command's callback sets it.
extern int exit_status;

// The library's messages as a command prints them: on stderr, each on a line of its own after
// the command's name ("orbtool render: "), or after the program's for a call made for the
// program as a whole. Messages of one sort past the first few are counted, and the count is
// said when the report goes (messages::Repeats).
class CommandReport : public messages::Report {
 public:
  explicit CommandReport(std::string command) : printer_(command), repeats_(printer_, 5) {}
  ~CommandReport() override { repeats_.finish(); }
  const char* command() const { return printer_.command.c_str(); }
  // Whether warnings and notes are printed (a render of a batch prints its errors alone: the
  // warnings of many files would bury them). Commands that print a warning themselves ask too.
  static bool errors_only() { return errors_only_; }
  static void set_errors_only(bool on) { errors_only_ = on; }

 protected:
  void take(const messages::Message& message) override { repeats_.say(message); }

 private:
  struct Printer : messages::Report {
    explicit Printer(std::string name) : command(std::move(name)) {}
    void take(const messages::Message& message) override;
    std::string command;
  };
  Printer printer_;
  messages::Repeats repeats_;
  static inline bool errors_only_ = false;
};

}  // namespace tools
