// The chip on the virtual PC: writes land at sample boundaries in osc time, every sample reaches
// the output in order, and status reads see the chip's timers count in virtual time.
#include <gtest/gtest.h>

#include <vector>

#include "platform/host/machine.h"
#include "platform/host/opl2_chip_sink.h"
#include "platform/ports.h"
#include "tests/opl2/chip_fixture.h"

namespace {

using namespace opl2_test;
constexpr uint64_t per_sample = host::Opl2ChipSink::osc_per_sample;

// Channel 3 carrier registers, then a key-on at `key_osc`, through the device as the bus does
// (which catches the sinks up at every access), or with only the writes, which the sink queues.
std::vector<int16_t> keyed_at(uint64_t key_osc, uint64_t end_osc, bool catch_up = true) {
  std::vector<int16_t> out;
  host::Opl2ChipSink sink([&](const int16_t* s, size_t n) { out.insert(out.end(), s, s + n); });
  host::Opl2Device device;
  sink.connect(device);
  auto access = [&](uint16_t port, uint8_t value, uint64_t osc) {
    if (catch_up) device.catch_up(osc);
    device.write(port, value, osc);
  };
  const uint8_t setup[][2] = {{0x01, 0x20}, {0x28, 0x00}, {0x48, 0x3F}, {0xE8, 0x01}, {0x2B, 0x21}, {0x6B, 0xF0}, {0xA3, 0x00}};
  for (auto [reg, value] : setup) {
    access(0x388, reg, 0);
    access(0x389, value, 0);
  }
  access(0x388, 0xB3, key_osc);
  access(0x389, 0x26, key_osc);
  device.catch_up(end_osc);
  return out;
}

TEST(Opl2ChipSink, WritesLandBeforeTheFirstSampleDueAtOrAfterThem) {
  // Sample k is due at k * 288: a write at 2880 is a write at index 10, one at 2881 at index 11.
  std::vector<int16_t> at_boundary = keyed_at(10 * per_sample, 100 * per_sample);
  std::vector<int16_t> just_after = keyed_at(10 * per_sample + 1, 100 * per_sample);
  std::vector<int16_t> just_before = keyed_at(10 * per_sample - 1, 100 * per_sample);
  ASSERT_EQ(at_boundary.size(), 100u);
  EXPECT_EQ(just_before, at_boundary);
  auto first_sound = [](const std::vector<int16_t>& v) {
    for (size_t i = 0; i < v.size(); ++i)
      if (v[i] != 0) return long(i);
    return -1L;
  };
  // Key-on in cycle 10, sound from cycle 11, which leaves the chip a sample later.
  EXPECT_EQ(first_sound(at_boundary), 12);
  EXPECT_EQ(first_sound(just_after), 13);
  // The same as the chip alone with the write between samples 9 and 10.
  opl2::Chip chip;
  single_carrier(chip, 3, Operator{0x21, 0x00, 0xF0, 0x00, 0});
  std::vector<int16_t> direct = render(chip, 10);
  key_on(chip, 3, 0x200, 1);
  std::vector<int16_t> rest = render(chip, 90);
  direct.insert(direct.end(), rest.begin(), rest.end());
  EXPECT_EQ(direct, at_boundary);
  // Queued writes land where they would have.
  EXPECT_EQ(keyed_at(10 * per_sample, 100 * per_sample, false), at_boundary);
  EXPECT_EQ(keyed_at(10 * per_sample + 1, 100 * per_sample, false), just_after);
}

// Whatever looks at the chip sees every write made so far, and the samples before them.
TEST(Opl2ChipSink, TheChipAsSeenHoldsTheQueuedWrites) {
  std::vector<int16_t> out;
  host::Opl2ChipSink sink([&](const int16_t* s, size_t n) { out.insert(out.end(), s, s + n); });
  opl2::Chip chip;
  single_carrier(chip, 3, Operator{0x21, 0x00, 0xF0, 0x00, 0});
  const uint8_t setup[][2] = {{0x01, 0x20}, {0x28, 0x00}, {0x48, 0x3F}, {0xE8, 0x01}, {0x2B, 0x21}, {0x6B, 0xF0}, {0xA3, 0x00}};
  for (auto [reg, value] : setup) sink.write(0, reg, value);
  sink.write(10 * per_sample, 0xB3, 0x26);
  sink.write(300 * per_sample, 0xB3, 0x06);
  EXPECT_EQ(sink.chip().register_value(0xB3), 0x06);
  EXPECT_EQ(out.size(), 300u);
  std::vector<int16_t> direct = render(chip, 10);
  key_on(chip, 3, 0x200, 1);
  std::vector<int16_t> held = render(chip, 290);
  direct.insert(direct.end(), held.begin(), held.end());
  EXPECT_EQ(out, direct);
}

TEST(Opl2ChipSink, DetectionThroughThePortsInVirtualTime) {
  host::Machine pc;
  host::install_machine(&pc);
  std::vector<int16_t> out;
  host::Opl2ChipSink sink([&](const int16_t* s, size_t n) { out.insert(out.end(), s, s + n); });
  sink.connect(pc.opl2);
  auto opl = [](uint8_t reg, uint8_t value) {
    port_out(0x388, reg);
    port_out(0x389, value);
  };
  opl(0x04, 0x60);
  opl(0x04, 0x80);
  EXPECT_EQ(port_in(0x388), 0x06);
  opl(0x02, 0xFF);
  opl(0x04, 0x21);
  // With preset 0xFF the timer overflows within 4 samples (1152 osc) of its start.
  uint64_t started = pc.now();
  while (pc.now() < started + 4 * per_sample) port_in(0x388);
  EXPECT_EQ(port_in(0x388) & 0xE0, 0xC0);
  EXPECT_EQ(sink.samples_rendered(), (pc.now() - 1) / per_sample + 1);
  EXPECT_EQ(out.size(), sink.samples_rendered());
  sink.disconnect(pc.opl2);
  EXPECT_EQ(port_in(0x388), 0x06);  // the device's own answer without a chip
}

// The usual detection routine, polling the status as a driver's delay loop does: the flag shows
// from the first read after the cycle in which timer 1 overflows. Timer 1 ticks at cycles 0 mod
// 4 and its start loads the preset in the start write's cycle (the samples before it).
TEST(Opl2ChipSink, DetectionRoutineSeesTheFlagFromTheCycleAfterTheOverflow) {
  for (uint64_t delay = 0; delay < 6; ++delay) {
    host::Machine pc;
    host::install_machine(&pc);
    host::Opl2ChipSink sink;
    sink.connect(pc.opl2);
    auto opl = [](uint8_t reg, uint8_t value) {
      port_out(0x388, reg);
      port_out(0x389, value);
    };
    for (uint64_t i = 0; i < 7 * delay; ++i) port_in(0x388);  // start the timer at another phase
    opl(0x04, 0x60);
    opl(0x04, 0x80);
    uint8_t before = port_in(0x388);
    EXPECT_EQ(before & 0xE0, 0x00);
    EXPECT_EQ(before & 0x06, 0x06);  // an OPL2
    opl(0x02, 0xFF);
    port_out(0x388, 0x04);
    port_out(0x389, 0x21);
    uint64_t index = host::Opl2ChipSink::samples_due_before(pc.now());
    uint64_t overflow = index - index % 4 + 4;
    uint64_t seen = 0;
    while (seen == 0 && pc.now() < 20 * per_sample + index * per_sample) {
      uint8_t status = port_in(0x388);
      if ((status & 0xE0) == 0xC0) seen = pc.now();
    }
    EXPECT_GT(seen, overflow * per_sample) << "delay " << delay;
    EXPECT_LE(seen, overflow * per_sample + host::Machine::isa_cost_osc) << "delay " << delay;
    opl(0x04, 0x60);
    opl(0x04, 0x80);
    EXPECT_EQ(port_in(0x388), 0x06);
  }
}

TEST(Opl2ChipSink, OnlyDataWritesAndRunningTimersNeedSamplesRendered) {
  host::Machine pc;
  host::install_machine(&pc);
  host::Opl2ChipSink sink;
  sink.connect(pc.opl2);
  port_out(0x388, 0x20);                         // a register select
  for (int i = 0; i < 100; ++i) port_in(0x389);  // the driver's delay reads
  for (int i = 0; i < 100; ++i) port_in(0x388);  // status with both timers stopped
  EXPECT_GT(pc.now(), 9 * per_sample);  // nine samples are due by now
  EXPECT_EQ(sink.samples_rendered(), 0u);
  port_out(0x389, 0x01);  // a data write needs every sample due before it
  EXPECT_EQ(sink.samples_rendered(), (pc.now() - 1) / per_sample + 1);
  port_out(0x388, 0x04);
  port_out(0x389, 0x01);  // timer 1 runs: status reads now bring the chip up to their time
  port_in(0x388);
  EXPECT_EQ(sink.samples_rendered(), (pc.now() - 1) / per_sample + 1);
}

}  // namespace
