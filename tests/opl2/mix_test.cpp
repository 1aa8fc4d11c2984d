// The output: per-voice values, mute, the late output window of slots 15-17, clipping and the
// DAC, register decoding, and determinism.
#include <gtest/gtest.h>

#include <vector>

#include "tests/opl2/chip_fixture.h"

namespace {

using namespace opl2_test;

const Operator loud_mod{0x21, 0x10, 0xF2, 0x14, 0};
const Operator loud_car{0x21, 0x00, 0xF2, 0x14, 0};

void play_channel(opl2::Chip& chip, int channel, uint32_t fnum, uint8_t c0 = 0x06) {
  program_operator(chip, modulator_offset(channel), loud_mod);
  program_operator(chip, carrier_offset(channel), loud_car);
  chip.write_register(uint8_t(0xC0 + channel), c0);
  key_on(chip, channel, fnum, 4);
}

TEST(Opl2Mix, OutputIsTheDacOfTheUnmutedVoiceSum) {
  opl2::Chip chip;
  for (int c = 0; c < 9; ++c) play_channel(chip, c, 0x150 + 37 * uint32_t(c), uint8_t(c & 1));
  chip.set_voice_muted(4, true);
  int16_t s;
  for (int n = 0; n < 5000; ++n) {
    chip.generate(&s, 1);
    int32_t sum = 0;
    for (int v = 0; v < opl2::voice_count; ++v)
      if (v != 4) sum += chip.voice_output(v);
    ASSERT_EQ(s, opl2::dac_output(sum)) << n;
  }
  EXPECT_NE(chip.voice_output(4), 0);  // a muted voice still shows on its meter
}

TEST(Opl2Mix, MutingAVoiceRemovesExactlyItsSound) {
  opl2::Chip both, muted, alone;
  play_channel(both, 3, 0x244);
  play_channel(both, 5, 0x1A3);
  play_channel(muted, 3, 0x244);
  play_channel(muted, 5, 0x1A3);
  muted.set_voice_muted(3, true);
  play_channel(alone, 5, 0x1A3);
  EXPECT_EQ(render(muted, 4000), render(alone, 4000));
  EXPECT_NE(render(both, 4000), render(alone, 4000));
  // The rhythm voices mute one by one.
  opl2::Chip drums, quiet;
  for (opl2::Chip* chip : {&drums, &quiet}) {
    for (int c = 6; c < 9; ++c) play_channel(*chip, c, 0x200);
    for (int c = 6; c < 9; ++c) chip->write_register(uint8_t(0xB0 + c), 0x12);
    chip->write_register(0xBD, 0x3F);
  }
  for (int v = opl2::voice_bass_drum; v < opl2::voice_count; ++v) quiet.set_voice_muted(v, true);
  std::vector<int16_t> silence = render(quiet, 2000);
  EXPECT_EQ(silence, std::vector<int16_t>(2000, 0));
  EXPECT_NE(render(drums, 2000), silence);
  EXPECT_TRUE(quiet.voice_muted(opl2::voice_hi_hat));
}

TEST(Opl2Mix, CarriersOfChannelsSixToEightSoundOneSampleLate) {
  // Keyed and held silent in attack (attack rate 0, half sine), then given an attack rate by a
  // write at index 100, which every carrier here computes with from cycle 100 on: two attack
  // steps later (511, 383, 287) it sounds, in cycle 102, which leaves the chip as sample 103,
  // or 104 from slots 15-17.
  auto first_sound = [](int channel) {
    opl2::Chip chip;
    single_carrier(chip, channel, Operator{0x21, 0x00, 0x00, 0x00, 1});
    key_on(chip, channel, 512, 1);
    std::vector<int32_t> v = render_voice(chip, channel, 100);
    chip.write_register(uint8_t(0x60 + carrier_offset(channel)), 0xE0);
    std::vector<int32_t> after = render_voice(chip, channel, 10);
    v.insert(v.end(), after.begin(), after.end());
    for (int n = 0; n < int(v.size()); ++n)
      if (v[size_t(n)] != 0) return n;
    return -1;
  };
  for (int c : {3, 4, 5}) EXPECT_EQ(first_sound(c), 103) << c;
  for (int c : {6, 7, 8}) EXPECT_EQ(first_sound(c), 104) << c;
}

TEST(Opl2Mix, NineLoudChannelsClip) {
  opl2::Chip chip;
  for (int c = 0; c < 9; ++c) single_carrier(chip, c, Operator{0x21, 0x00, 0xF0, 0x00, 2});  // absolute sine
  render(chip, 2);  // the operator registers of channels 0-2 land a sample late
  for (int c = 0; c < 9; ++c) key_on(chip, c, 512, 1);
  // Keyed at index 2, every carrier reaches phase 256 in the same sample: channels 6-8 are
  // keyed a cycle early and heard a cycle late.
  std::vector<int16_t> out = render(chip, 1024);
  EXPECT_EQ(out[257], 32704);  // 9 * 4084 clamps, then loses its low 6 bits
}

TEST(Opl2Mix, RegisterDecoding) {
  opl2::Chip chip;
  // Unused operator offsets and addresses below 0x20 store nothing.
  for (int reg : {0x26, 0x27, 0x2E, 0x36, 0x3F, 0x00, 0x05, 0x09, 0x1F}) chip.write_register(uint8_t(reg), 0xAA);
  for (int reg : {0x26, 0x27, 0x2E, 0x36, 0x3F, 0x00, 0x05, 0x09, 0x1F}) EXPECT_EQ(chip.register_value(uint8_t(reg)), 0) << reg;
  // UNVERIFIED choice under test: channel offsets 9-B alias channels 0-2, E-F channels 0-1, C-D
  // are ignored.
  chip.write_register(0xA9, 0x11);
  chip.write_register(0xBB, 0x22);
  chip.write_register(0xCE, 0x33);
  chip.write_register(0xAC, 0x44);
  EXPECT_EQ(chip.register_value(0xA0), 0x11);
  EXPECT_EQ(chip.register_value(0xB2), 0x22);
  EXPECT_EQ(chip.register_value(0xC0), 0x33);
  EXPECT_EQ(chip.register_value(0xAC), 0x00);
  // Ports: an address write selects, data writes go to it.
  chip.write(0, 0x45);
  chip.write(1, 0x3F);
  EXPECT_EQ(chip.register_value(0x45), 0x3F);
}

TEST(Opl2Mix, RendersAreDeterministicAndResetRestoresPowerOn) {
  auto scene = [](opl2::Chip& chip) {
    chip.write_register(0xBD, 0xC0);
    for (int c = 0; c < 9; ++c) {
      Operator mod = loud_mod, car = loud_car;
      mod.r20 = uint8_t(0xE1 + c % 3);
      car.waveform = uint8_t(c & 3);
      chip.write_register(0x01, 0x20);
      program_operator(chip, modulator_offset(c), mod);
      program_operator(chip, carrier_offset(c), car);
      chip.write_register(uint8_t(0xC0 + c), uint8_t(c << 1 | (c & 1)));
      key_on(chip, c, 0x180 + 41 * uint32_t(c), uint32_t(2 + c % 5));
    }
    std::vector<int16_t> out = render(chip, 6000);
    for (int c = 0; c < 9; c += 2) key_off(chip, c);
    std::vector<int16_t> tail = render(chip, 6000);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
  };
  opl2::Chip a, b;
  std::vector<int16_t> first = scene(a);
  EXPECT_EQ(first, scene(b));
  a.reset();
  EXPECT_EQ(a.samples_generated(), 0u);
  EXPECT_EQ(scene(a), first);
  opl2::Chip copy = b;  // the state is a plain value
  EXPECT_EQ(render(copy, 3000), render(b, 3000));
  // So is a chip that has samples rendered ahead of its caller, which a write takes back.
  for (int i = 0; i < 5; ++i) render(b, 1);
  opl2::Chip ahead = b;
  for (opl2::Chip* chip : {&ahead, &b}) key_off(*chip, 1);
  EXPECT_EQ(render(ahead, 3000), render(b, 3000));
}

}  // namespace
