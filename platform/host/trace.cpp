#include "platform/host/trace.h"

#include <cinttypes>

namespace host {

Trace::Trace() { line("# orbelle port trace 1\n# clock 14318180\n"); }

Trace::Trace(std::FILE* file) : file_(file) { line("# orbelle port trace 1\n# clock 14318180\n"); }

Trace::~Trace() { flush(); }

void Trace::line(const char* s) {
  if (file_)
    std::fputs(s, file_);
  else
    text += s;
}

void Trace::flush_reads() {
  if (!run_open_) return;
  char buf[64];
  if (run_count_ > 1)
    std::snprintf(buf, sizeof buf, "%" PRIu64 " in %04x %02x *%" PRIu64 "\n", run_osc_, run_port_, run_value_,
                  run_count_);
  else
    std::snprintf(buf, sizeof buf, "%" PRIu64 " in %04x %02x\n", run_osc_, run_port_, run_value_);
  line(buf);
  run_open_ = false;
}

void Trace::flush() {
  flush_reads();
  if (file_) std::fflush(file_);
}

void Trace::out(uint64_t osc, uint16_t port, uint8_t value) {
  flush_reads();
  char buf[48];
  std::snprintf(buf, sizeof buf, "%" PRIu64 " out %04x %02x\n", osc, port, value);
  line(buf);
}

void Trace::in(uint64_t osc, uint16_t port, uint8_t value) {
  if (run_open_ && run_port_ == port && run_value_ == value) {
    ++run_count_;
    return;
  }
  flush_reads();
  run_open_ = true;
  run_osc_ = osc;
  run_port_ = port;
  run_value_ = value;
  run_count_ = 1;
}

void Trace::interrupt_enter(uint64_t osc, uint8_t vector, bool program) {
  flush_reads();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%" PRIu64 " int %02x enter %s\n", osc, vector, program ? "program" : "system");
  line(buf);
}

void Trace::interrupt_leave(uint64_t osc, uint8_t vector) {
  flush_reads();
  char buf[48];
  std::snprintf(buf, sizeof buf, "%" PRIu64 " int %02x leave\n", osc, vector);
  line(buf);
}

void Trace::key(uint64_t osc, uint8_t value) {
  flush_reads();
  char buf[48];
  std::snprintf(buf, sizeof buf, "%" PRIu64 " key %02x\n", osc, value);
  line(buf);
}

}  // namespace host
