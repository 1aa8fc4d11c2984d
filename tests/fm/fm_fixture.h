// A virtual PC with the chip's writes recorded, and the interrupt flag at each of them.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fm/fm.h"
#include "platform/host/machine.h"

namespace fm_test {

struct ChipWrite {
  uint8_t reg;
  uint8_t value;
  bool interrupts_enabled;
  bool operator==(const ChipWrite& o) const { return reg == o.reg && value == o.value; }
};

inline std::ostream& operator<<(std::ostream& os, const ChipWrite& w) {
  char text[32];
  std::snprintf(text, sizeof text, "{0x%02X, 0x%02X}", w.reg, w.value);
  return os << text;
}

class RecordingSink : public host::Opl2Sink {
 public:
  explicit RecordingSink(host::Machine& pc) : pc_(pc) {}
  void write(uint64_t, uint8_t reg, uint8_t value) override {
    writes.push_back({reg, value, pc_.interrupt_flag});
  }
  std::vector<ChipWrite> writes;

 private:
  host::Machine& pc_;
};

class FmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::install_machine(&pc);
    pc.opl2.attach(&chip);
    pc.opl2.attach(&registers);
  }
  // Starts the driver and forgets its start-up writes.
  void start_driver() {
    ASSERT_EQ(fm_init(), 1);
    chip.writes.clear();
  }
  std::vector<ChipWrite> take_writes() {
    std::vector<ChipWrite> w = chip.writes;
    chip.writes.clear();
    return w;
  }
  // The pitch word that the last tick wrote for a voice, KEY-ON bit removed.
  uint16_t written_word(int voice) const {
    return uint16_t(registers.registers[0xA0 + voice] | ((registers.registers[0xB0 + voice] & 0x1F) << 8));
  }

  host::Machine pc;
  RecordingSink chip{pc};
  host::Opl2RegisterFile registers;
};

}  // namespace fm_test
