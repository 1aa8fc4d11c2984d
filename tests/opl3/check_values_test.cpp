// The chip facts' check values: the new waveforms at full level, where each slot's value first
// reaches A and B, whole voices (2- and 4-operator) sample by sample, the noise generator under
// the references' reset and the tremolo's first step. Each scene runs on both models.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "opl3/tables.h"
#include "tests/opl3/chip_fixture.h"

namespace {

using namespace opl3_test;

int32_t full_level(int waveform, uint32_t phase) {
  opl3::tables::WaveEntry e = opl3::tables::wave_entry(waveform, phase);
  if (e.zero) return 0;
  int32_t magnitude = opl2::tables::magnitude[e.log];
  return e.negative ? ~magnitude : magnitude;
}

TEST(Opl3CheckValues, WaveformsFourToSevenAtFullLevel) {
  struct Case {
    int waveform;
    uint32_t phase;
    int32_t value;
  };
  const Case cases[] = {
      {4, 0, 12},    {4, 1, 62},     {4, 32, 1575}, {4, 64, 2896},  {4, 127, 4084}, {4, 128, 4084}, {4, 192, 2880},
      {4, 254, 87},  {4, 255, 37},   {4, 256, -13}, {4, 320, -2897}, {4, 383, -4085}, {4, 511, -38}, {4, 512, 0},
      {4, 1023, 0},  {4, 160, 3766}, {4, 224, 1550}, {4, 250, 288},
      {5, 0, 12},    {5, 255, 37},   {5, 256, 12},  {5, 320, 2896}, {5, 383, 4084}, {5, 511, 37},   {5, 512, 0},
      {7, 0, 4084},  {7, 1, 3998},   {7, 32, 2042}, {7, 64, 1021},  {7, 127, 261},  {7, 128, 255},  {7, 192, 63},
      {7, 254, 16},  {7, 255, 16},   {7, 256, 15},  {7, 320, 3},    {7, 383, 1},    {7, 511, 0},    {7, 512, -1},
      {7, 1023, -4085}, {7, 640, -2}, {7, 896, -262}, {7, 1000, -2483}, {7, 1022, -3999},
      {6, 0, 4084},  {6, 511, 4084}, {6, 512, -4085}, {6, 1023, -4085},
  };
  for (const Case& c : cases) EXPECT_EQ(full_level(c.waveform, c.phase), c.value) << "WS " << c.waveform << " at " << c.phase;
}

// One slot heard alone, keyed at frame 300: the first frames in which A and B show it.
TEST(Opl3CheckValues, EachSlotReachesAAndBInItsWindow) {
  for (int f = 0; f < opl3::slot_count; ++f) {
    const int channel = opl3::channel_of_slot(f);
    const uint16_t array = array_base(channel);
    const int m = modulator_offset(channel);
    const bool heard_is_modulator = opl3::is_modulator_slot(f);
    auto scene = [&](auto& chip) {
      chip.write_register(0x105, 0x01);
      const Operator loud{0x01, 0x00, 0xF0, 0x0F, 0x00}, silent{0x01, 0x00, 0x00, 0x0F, 0x01};
      program_operator(chip, array, m, heard_is_modulator ? loud : silent);
      program_operator(chip, array, m + 3, heard_is_modulator ? silent : loud);
      chip.write_register(uint16_t(array | (0xC0 + channel % 9)), 0x31);
      chip.write_register(uint16_t(array | (0xA0 + channel % 9)), 0x44);
      std::vector<int32_t> out = render(chip, 300);
      chip.write_register(uint16_t(array | (0xB0 + channel % 9)), 0x32);
      std::vector<int32_t> rest = render(chip, 10);
      out.insert(out.end(), rest.begin(), rest.end());
      int first[2] = {-1, -1};
      for (size_t i = 0; i < out.size() / 4; ++i)
        for (int side = 0; side < 2; ++side)
          if (first[side] < 0 && out[4 * i + side] != 0) first[side] = int(i);
      return std::pair{first[0], first[1]};
    };
    auto [fast, plain] = on_both(scene);
    const int left = f <= 32 ? 301 : 302, right = f <= 14 ? 302 : 303;
    EXPECT_EQ(fast, std::pair(left, right)) << "slot " << f;
    EXPECT_EQ(plain, std::pair(left, right)) << "slot " << f;
  }
}

// The YM3812's check voice (modulator TL 16, carrier full, F-number 0x241 block 5) on an OPL3
// channel: the YM3812's channel-3 sequences, on every channel, shifted by the windows.
TEST(Opl3CheckValues, TwoOperatorVoiceOnEveryChannel) {
  const int32_t fb0[16] = {2984, 4084, 2788, -13, -2701, -4021, -3667, -2089, -88, 1713, 2984, 3686, 4008, 4084, 4074, 4074};
  const int32_t fb5[16] = {2984, 3902, -389, -4063, -1915, 1268, 2700, 3066, 3050, 2896, 2620, 2216, 1667, 1078, 213, -637};
  for (int channel = 0; channel < opl3::channel_count; ++channel)
    for (int fb : {0, 5}) {
      const uint16_t array = array_base(channel);
      const int k = channel % 9, m = modulator_offset(channel);
      auto scene = [&](auto& chip) {
        chip.write_register(0x105, 0x01);
        program_operator(chip, array, m, {0x21, 0x10, 0xF0, 0x00, 0x00});
        program_operator(chip, array, m + 3, {0x21, 0x00, 0xF0, 0x00, 0x00});
        chip.write_register(uint16_t(array | (0xC0 + k)), uint8_t(0x30 | fb << 1));
        chip.write_register(uint16_t(array | (0xA0 + k)), 0x41);
        std::vector<int32_t> out = render(chip, 300);
        chip.write_register(uint16_t(array | (0xB0 + k)), 0x36);
        std::vector<int32_t> rest = render(chip, 24);
        out.insert(out.end(), rest.begin(), rest.end());
        return out;
      };
      auto [fast, plain] = on_both(scene);
      const int car = opl3::carrier_slot(channel);
      const int left = car <= 32 ? 301 : 302, right = car <= 14 ? 302 : 303;
      for (int i = 0; i < 16; ++i) {
        const int32_t expected = fb ? fb5[i] : fb0[i];
        EXPECT_EQ(fast[4 * (left + i)], expected) << "channel " << channel << " FB " << fb << " L " << left + i;
        EXPECT_EQ(fast[4 * (right + i) + 1], expected) << "channel " << channel << " FB " << fb << " R " << right + i;
        EXPECT_EQ(plain[4 * (left + i)], expected) << "channel " << channel << " FB " << fb << " L " << left + i;
      }
      EXPECT_EQ(fast[4 * (left - 1)], 0) << "channel " << channel;
    }
}

// Pair 0 joined, op1-op4 TL 16, 0, 16, 0, each algorithm.
TEST(Opl3CheckValues, FourOperatorAlgorithms) {
  const int32_t expected[4][12] = {
      {-2503, 3746, 1713, 1803, 2564, 137, -3151, -4063, -2365, 3050, -3697, 3976},
      {5968, 8168, 5576, -26, -5402, -8042, -7334, -4178, -176, 3426, 5968, 7372},
      {4027, -1188, -3504, 2942, 1175, -3137, -2673, 3808, 2862, 4590, -2542, -3008},
      {768, 641, 2447, 1211, 3654, 2723, 3103, 4975, 4213, 3548, 4431, 5474},
  };
  for (int alg = 0; alg < 4; ++alg) {
    auto scene = [&](auto& chip) {
      chip.write_register(0x105, 0x01);
      chip.write_register(0x104, 0x01);
      const int tl[4] = {16, 0, 16, 0}, offsets[4] = {0x00, 0x03, 0x08, 0x0B};
      for (int op = 0; op < 4; ++op) program_operator(chip, 0, offsets[op], {0x21, uint8_t(tl[op]), 0xF0, 0x00, 0x00});
      chip.write_register(0x0C0, uint8_t(0x30 | (alg >> 1)));
      chip.write_register(0x0C3, uint8_t(0x30 | (alg & 1)));
      chip.write_register(0x0A0, 0x41);
      std::vector<int32_t> out = render(chip, 300);
      chip.write_register(0x0B0, 0x36);
      std::vector<int32_t> rest = render(chip, 13);
      out.insert(out.end(), rest.begin(), rest.end());
      return out;
    };
    auto [fast, plain] = on_both(scene);
    for (int i = 0; i < 12; ++i) {
      EXPECT_EQ(fast[4 * (301 + i)], expected[alg][i]) << "algorithm " << alg << " L " << 301 + i;
      EXPECT_EQ(plain[4 * (301 + i)], expected[alg][i]) << "algorithm " << alg << " L " << 301 + i;
    }
  }
}

// The hi-hat and the snare alone, with the phases they take their bits from held at 0: their
// values follow the noise bit they read, 7 and 9 steps into each cycle.
TEST(Opl3CheckValues, NoiseAsTheDrumsReadIt) {
  const std::string hi_hat = "1111100101011011101100101110111000110100011100101110010101010101";
  const std::string snare = "0011100110100010010011100001001110010100100000110100011010001000";
  struct Drum {
    uint8_t key;
    int offset;
    int32_t one, zero;  // twice the value at phase 0x0D0 / 0x034 (hi-hat), 0x100 / 0x000 (snare)
    const std::string& bits;
  };
  for (const Drum& d : {Drum{0x01, 0x11, 2 * 3912, 2 * 1292, hi_hat}, Drum{0x08, 0x14, 2 * 4084, 2 * 12, snare}}) {
    auto scene = [&](auto& chip) {
      chip.write_register(0x105, 0x01);
      program_operator(chip, 0, d.offset, {0x00, 0x00, 0xF0, 0x00, 0x00});
      chip.write_register(0x0BD, 0x20);
      std::vector<int32_t> out = render(chip, 200);
      chip.write_register(0x0BD, uint8_t(0x20 | d.key));
      std::vector<int32_t> rest = render(chip, 120);
      out.insert(out.end(), rest.begin(), rest.end());
      return out;
    };
    auto [fast, plain] = on_both(scene);
    for (int i = 0; i < 64; ++i) {
      const int32_t expected = d.bits[size_t(i)] == '1' ? d.one : d.zero;
      EXPECT_EQ(fast[4 * (256 + i)], expected) << "drum key " << int(d.key) << " cycle " << 256 + i;
      EXPECT_EQ(plain[4 * (256 + i)], expected) << "drum key " << int(d.key) << " cycle " << 256 + i;
    }
  }
}

// A square wave with AM at full depth: the tremolo value reaches 4 (the first whole unit at
// this depth) in cycle 3 + 4 * 64 = 259, and 8 in 515.
TEST(Opl3CheckValues, TremoloStepsUnderTheReset) {
  auto scene = [](auto& chip) {
    chip.write_register(0x105, 0x01);
    chip.write_register(0x0BD, 0x80);
    program_operator(chip, 0, 0x03, {0x80, 0x00, 0xF0, 0x00, 0x06});
    chip.write_register(0x0C0, 0x30);
    chip.write_register(0x0B0, 0x20);  // F-number 0: the phase stays at 0, the value at +magnitude
    return render(chip, 600);
  };
  auto [fast, plain] = on_both(scene);
  for (int i = 10; i < 600; ++i) {
    const int32_t expected = i < 259 ? 4084 : i < 515 ? 3998 : 3912;
    EXPECT_EQ(fast[4 * i], expected) << "frame " << i;
    EXPECT_EQ(plain[4 * i], expected) << "frame " << i;
  }
}

}  // namespace
