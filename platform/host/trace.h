// The port trace: a text record of everything the player's code does to the machine.
// The format is documented in docs/TRACE_FORMAT.md.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace host {

class Trace {
 public:
  // Writes into `text` (see below), or into the file when one is given.
  Trace();
  explicit Trace(std::FILE* file);
  ~Trace();
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  void out(uint64_t osc, uint16_t port, uint8_t value);
  void in(uint64_t osc, uint16_t port, uint8_t value);
  void interrupt_enter(uint64_t osc, uint8_t vector, bool program);
  void interrupt_leave(uint64_t osc, uint8_t vector);
  void key(uint64_t osc, uint8_t value);
  // Writes out a pending run of reads; call before reading `text` or closing the file.
  void flush();

  std::string text;

 private:
  void line(const char* s);
  void flush_reads();

  std::FILE* file_ = nullptr;
  // A run of identical reads is held back until something else happens.
  bool run_open_ = false;
  uint64_t run_osc_ = 0;
  uint16_t run_port_ = 0;
  uint8_t run_value_ = 0;
  uint64_t run_count_ = 0;
};

}  // namespace host
