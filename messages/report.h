// What a library call has to tell its caller: errors, warnings and notes, handed to a report that
// the caller chose. The library never prints; orbtool's commands print each message on stderr
// after the command's name, and a caller that shows them later keeps them (Collect).
#pragma once
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace messages {

enum class Kind {
  error,    // what the call could not do; it gives up
  warning,  // something lost or left out; the call goes on
  note,     // something worth knowing, nothing lost
};

// What a printed message stands after: the command's name ("orbtool render: "), the program's
// alone ("orbtool: "), or nothing (a line of its own, such as a file that names itself first).
enum class Lead { command, program, none };

struct Message {
  Kind kind = Kind::error;
  std::string text;  // whole, as people read it, without a lead or a line end
  Lead lead = Lead::command;
};

class Report {
 public:
  virtual ~Report() = default;
  void error(std::string text, Lead lead = Lead::command) { say({Kind::error, std::move(text), lead}); }
  void warning(std::string text, Lead lead = Lead::command) { say({Kind::warning, std::move(text), lead}); }
  void note(std::string text, Lead lead = Lead::command) { say({Kind::note, std::move(text), lead}); }
  void say(const Message& message);
  // Messages of a kind said so far.
  size_t count(Kind kind) const { return counts_[size_t(kind)]; }

 protected:
  virtual void take(const Message& message) = 0;

 private:
  size_t counts_[3] = {};
};

// Keeps every message in the order said.
class Collect : public Report {
 public:
  const std::vector<Message>& messages() const { return messages_; }
  // The texts of one kind, each ended by a newline: what a caller shows in one piece.
  std::string text(Kind kind) const;

 protected:
  void take(const Message& message) override { messages_.push_back(message); }

 private:
  std::vector<Message> messages_;
};

// Passes every message on to another report with a lead of its own: a call made for the program
// as a whole inside a command's work.
class Relead : public Report {
 public:
  Relead(Report& to, Lead lead) : to_(to), lead_(lead) {}

 protected:
  void take(const Message& message) override { to_.say({message.kind, message.text, lead_}); }

 private:
  Report& to_;
  Lead lead_;
};

// Passes messages on to another report, the first few of each sort only, and counts the rest:
// one slip often repeats down a file or over a folder. Messages are of one sort when their kind
// and their words agree, whatever they say first (a file's name) and whatever numbers and quoted
// words they carry. finish() says how many more of each kind there were.
class Repeats : public Report {
 public:
  explicit Repeats(Report& to, size_t shown = 3) : to_(to), shown_(shown) {}
  ~Repeats() override { finish(); }
  Repeats(const Repeats&) = delete;
  Repeats& operator=(const Repeats&) = delete;
  // "N more errors like the ones above", and so for warnings and notes; then starts afresh.
  void finish();

 protected:
  void take(const Message& message) override;

 private:
  Report& to_;
  size_t shown_;
  std::map<std::string, size_t> seen_;  // by sort
  size_t more_[3] = {};
  Lead lead_[3] = {Lead::command, Lead::command, Lead::command};
};

// A message's text from a printf format.
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace messages
