// The YMF262's bus: NEW gating the second array, 0x104, the waveforms' bit 2 and the output
// enables; a data write storing the last array write again under the NEW of that moment; the
// channel offsets that alias; what the status register and timers show.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

#include "opl3/registers.h"
#include "tests/opl3/chip_fixture.h"

namespace {

using opl3::RegisterFile;
using Writes = std::initializer_list<std::pair<uint16_t, uint8_t>>;

// Replays the writes on a freshly reset file, each as an address write followed by its data write.
// The order of the list matters: a 0x105 entry changes how the entries after it are decoded.
RegisterFile after(Writes writes) {
  RegisterFile r;
  r.reset();
  for (auto [reg, value] : writes) {
    r.write_address(reg & 0x100, uint8_t(reg));
    r.write_data(value);
  }
  return r;
}

TEST(Opl3Registers, WritesLandWhereTheBusSends) {
  struct Case {
    const char* what;
    Writes writes;
    std::function<bool(const RegisterFile&)> holds;
  };
  // Some expected values combine bits. 0x3F in the timer control is kept as 0x23, with bits 2 to 4
  // gone. 0x0F at 0x1CD gives 0x3E in c0[4], which is the 0x30 left by the reset plus the FB bits
  // 0x0E, while bit 0 goes to cnt4[4].
  const Case cases[] = {
      {"NEW off: the second array's address reaches the first", {{0x1A0, 0xC5}},
       [](const RegisterFile& r) { return r.a0[0] == 0xC5 && r.a0[9] == 0; }},
      {"NEW on: the second array", {{0x105, 1}, {0x1A0, 0xC5}}, [](const RegisterFile& r) { return r.a0[9] == 0xC5 && r.a0[0] == 0; }},
      {"NEW off: 0x104 is the timer control", {{0x104, 0x3F}},
       [](const RegisterFile& r) { return r.four_op == 0 && r.timer_control == 0x23; }},
      {"NEW on: 0x104 joins the pairs", {{0x105, 1}, {0x104, 0xFF}},
       [](const RegisterFile& r) { return r.four_op == 0x3F && r.timer_control == 0; }},
      {"0x005 is nothing, 0x105 sets NEW whatever NEW is", {{0x005, 1}, {0x105, 1}, {0x105, 0}, {0x105, 1}},
       [](const RegisterFile& r) { return r.new_mode; }},
      {"NEW off: C0 turns A and B on, C and D off", {{0x0C0, 0xC3}}, [](const RegisterFile& r) { return r.c0[0] == 0x33; }},
      {"NEW on: C0 as written", {{0x105, 1}, {0x0C0, 0xC3}}, [](const RegisterFile& r) { return r.c0[0] == 0xC3; }},
      {"NEW off: waveform bit 2 dropped", {{0x0E3, 0x07}}, [](const RegisterFile& r) { return r.op[3][4] == 3; }},
      {"NEW on: waveforms 4-7", {{0x105, 1}, {0x0E3, 0xFF}}, [](const RegisterFile& r) { return r.op[3][4] == 7; }},
      {"0x105 stores the last array write again: waveform 2 becomes 6", {{0x0E3, 0x06}, {0x105, 1}},
       [](const RegisterFile& r) { return r.op[3][4] == 6; }},
      {"and 7 becomes 3", {{0x105, 1}, {0x0E3, 0x07}, {0x105, 0}}, [](const RegisterFile& r) { return r.op[3][4] == 3; }},
      {"and C0's forced outputs go", {{0x0C0, 0x01}, {0x105, 1}}, [](const RegisterFile& r) { return r.c0[0] == 0x01; }},
      {"a system register between leaves the last array write latched", {{0x0E3, 0x06}, {0x004, 0x60}, {0x105, 1}},
       [](const RegisterFile& r) { return r.op[3][4] == 6; }},
      {"0xBD is an address of the array too, storing nothing", {{0x0E3, 0x06}, {0x0BD, 0x20}, {0x105, 1}},
       [](const RegisterFile& r) { return r.op[3][4] == 2 && r.bd == 0x20; }},
      {"NEW off: 0x101, 0x102, 0x108, 0x1BD reach their first-array namesakes",
       {{0x101, 0x11}, {0x102, 0x22}, {0x108, 0x40}, {0x1BD, 0xE0}},
       [](const RegisterFile& r) { return r.test[0] == 0x11 && r.timer_preset[0] == 0x22 && r.nts == 0x40 && r.bd == 0xE0; }},
      {"NEW on: they reach nothing but test register 1", {{0x105, 1}, {0x101, 0x11}, {0x102, 0x22}, {0x108, 0x40}, {0x1BD, 0xE0}},
       [](const RegisterFile& r) { return r.test[1] == 0x11 && r.timer_preset[0] == 0 && r.nts == 0 && r.bd == 0; }},
      {"offsets 9 and A alias channels 7 and 8", {{0x105, 1}, {0x0B9, 0x21}, {0x1AA, 0x44}},
       [](const RegisterFile& r) { return r.b0[7] == 0x21 && r.a0[17] == 0x44; }},
      {"offsets B and F, and C-F of A0 and B0, reach nothing", {{0x0BB, 0x21}, {0x0BF, 0x21}, {0x0AC, 0x55}, {0x0BE, 0x21}},
       [](const RegisterFile& r) {
         for (int c = 0; c < opl3::channel_count; ++c)
           if (r.a0[c] || r.b0[c]) return false;
         return true;
       }},
      {"C0 offsets C-E: FB and the 4-op CNT of channels 3-5 alone", {{0x105, 1}, {0x0C3, 0x50}, {0x1CD, 0x0F}},
       [](const RegisterFile& r) { return r.c0[3] == 0x50 && r.c0[4] == 0x3E && r.cnt4[4] == 1 && r.cnt4[3] == 0; }},
      {"RST clears the flags and stores nothing", {{0x004, 0x41}, {0x004, 0x80}},
       [](const RegisterFile& r) { return r.timer_control == 0x41; }},
      {"holes of the operator rows reach nothing", {{0x026, 0x12}, {0x13F, 0x34}, {0x0F6, 0x01}},
       [](const RegisterFile& r) {
         // Operator offsets run 0 to 5, 8 to 13 and 16 to 21 in each row. The three writes use
         // offsets 6, 31 and 22, which belong to no slot, so every byte must still be 0 from the
         // reset.
         for (int f = 0; f < opl3::slot_count; ++f)
           for (uint8_t v : r.op[f])
             if (v) return false;
         return true;
       }},
  };
  for (const Case& c : cases) EXPECT_TRUE(c.holds(after(c.writes))) << c.what;
}

TEST(Opl3Registers, RegistersReadBackAsHeld) {
  // 0x105 has to come first: with NEW off the second array's addresses would fall to the first,
  // 0x104 would be the timer control and waveform 5 would be stored as 1.
  RegisterFile r = after({{0x105, 1}, {0x104, 0x09}, {0x135, 0x7F}, {0x0A8, 0x12}, {0x1B8, 0x2E}, {0x1C8, 0xF1}, {0x0E0, 0x05}});
  EXPECT_EQ(r.value(0x105), 1);
  EXPECT_EQ(r.value(0x104), 0x09);
  EXPECT_EQ(r.value(0x135), 0x7F);
  EXPECT_EQ(r.value(0x0A8), 0x12);
  EXPECT_EQ(r.value(0x1B8), 0x2E);
  EXPECT_EQ(r.value(0x1C8), 0xF1);
  EXPECT_EQ(r.value(0x0E0), 0x05);
  EXPECT_EQ(r.value(0x0C0), 0x30);  // power-on: A and B on
}

// The status register and the timers, on both models: an idle OPL3 reads 0 (an OPL2 reads
// 0x06); the detection routine sees 0xC0 once timer 1 expires; the periods are (256 - N) * 4
// and (256 - N) * 16 frames; a masked timer leaves its flag at 0.
TEST(Opl3Registers, StatusAndTimers) {
  auto scene = [](auto& chip) {
    std::vector<int> seen;
    seen.push_back(chip.read_status());
    // 0x60 masks both timers and 0x80 clears the flags. They are two writes because one with the
    // RST bit stores nothing.
    chip.write_register(0x004, 0x60);
    chip.write_register(0x004, 0x80);
    seen.push_back(chip.read_status());
    chip.write_register(0x002, 0xFF);
    // With a preset of 0xFF timer 1 overflows every (256 - 255) * 4 = 4 frames, so ten frames are
    // enough. 0x21 starts it with timer 2 masked, and the status then reads 0xC0: the common flag
    // 0x80 plus timer 1's 0x40.
    chip.write_register(0x004, 0x21);
    opl3_test::render(chip, 10);  // 200 us, as Linux waits
    seen.push_back(chip.read_status());
    chip.write_register(0x004, 0x60);
    chip.write_register(0x004, 0x80);
    seen.push_back(chip.read_status());
    // Frames between overflows of timer 1 at 240 and timer 2 at 250, each flag cleared as seen.
    for (int t : {0, 1}) {
      chip.write_register(uint16_t(0x002 + t), t ? 250 : 240);
      chip.write_register(0x004, uint8_t(t ? 0x42 : 0x21));
      // The first overflow only sets last, since the time from the start to it need not be a whole
      // period; the gaps after it are what is kept.
      int last = -1;
      for (int frame = 0; frame < 700; ++frame) {
        opl3_test::render(chip, 1);
        if (chip.read_status() & (t ? 0x20 : 0x40)) {
          if (last >= 0) seen.push_back(frame - last);
          last = frame;
          // Without this reset the flag would stay up and the very next frame would count as
          // another overflow.
          chip.write_register(0x004, 0x80);
        }
      }
      chip.write_register(0x004, 0x00);
    }
    chip.write_register(0x002, 0xFF);
    chip.write_register(0x004, 0x41);  // timer 1 runs masked
    // Forty frames cover several overflows at 4 frames each, so a reading of 0 comes from the mask
    // and not from too short a wait.
    opl3_test::render(chip, 40);
    seen.push_back(chip.read_status());
    return seen;
  };
  auto [fast, plain] = opl3_test::on_both(scene);
  // Four detection readings, ten gaps of (256 - 240) * 4 = 64, six of (256 - 250) * 16 = 96, then
  // the masked reading. The counts depend on the 700 frames: eleven overflows of timer 1 span 640
  // frames and seven of timer 2 span 576.
  const std::vector<int> expected = {0x00, 0x00, 0xC0, 0x00, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 96, 96, 96, 96, 96, 96, 0x00};
  EXPECT_EQ(fast, expected);
  EXPECT_EQ(plain, expected);
}

}  // namespace
