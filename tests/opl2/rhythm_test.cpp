// Rhythm mode: the five drums' phases, noise, doubling, output enables and keys.
#include <gtest/gtest.h>

#include <vector>

#include "tests/opl2/chip_fixture.h"

namespace {

using namespace opl2_test;

constexpr uint8_t rhythm_on = 0x20;
constexpr uint8_t all_drums = 0x1F;

// Channels 6-8 programmed with loud, instant operators; MULTs differ so that every slot has its
// own phase.
void program_drum_channels(opl2::Chip& chip, uint8_t c6) {
  const uint8_t mults[6] = {2, 1, 1, 1, 1, 3};  // offsets 0x10..0x15
  for (int i = 0; i < 6; ++i) program_operator(chip, 0x10 + i, Operator{uint8_t(0x20 | mults[i]), 0x00, 0xF0, 0x00, 0});
  chip.write_register(0xC6, c6);
  chip.write_register(0xC7, 0x0E);  // feedback on channels 7 and 8 is ignored by the drums
  chip.write_register(0xC8, 0x0E);
  chip.write_register(0xA6, 0x31);
  chip.write_register(0xB6, 0x15);  // block 5, no KEY-ON: the drum bits key
  chip.write_register(0xA7, 0xA1);
  chip.write_register(0xB7, 0x16);  // F-number 0x2A1, block 5
  chip.write_register(0xA8, 0xC3);
  chip.write_register(0xB8, 0x19);  // F-number 0x1C3, block 6
}

// 10-bit phase generator output of a slot keyed at sample 0 and never retriggered.
uint32_t phase_at(uint32_t n, uint32_t fnum, uint32_t block, uint32_t mult_x2) {
  uint32_t inc = (((fnum << block) >> 1) * mult_x2) >> 1;
  return uint32_t((uint64_t(n) * inc) >> 9) & 1023;
}

TEST(Opl2Rhythm, CheckValuesOfTheDrumPhases) {
  const int checks[][2] = {{0x034, 1292}, {0x0D0, 3912}, {0x234, -1293}, {0x2D0, -3913}, {0x000, 12},
                           {0x100, 4084}, {0x200, -13},  {0x300, -4085}};
  for (auto [phase, value] : checks) EXPECT_EQ(reference_sine(uint32_t(phase)), value) << phase;
}

TEST(Opl2Rhythm, HiHatSnareCymbalAndTomFollowTheirPhaseRules) {
  opl2::Chip chip;
  program_drum_channels(chip, 0x01);
  chip.write_register(0xBD, rhythm_on | all_drums);
  const uint32_t n_samples = 3000;
  std::vector<int32_t> hh(n_samples), sd(n_samples), tc(n_samples), tom(n_samples), bd(n_samples);
  // Value n is cycle n, after the silent sample the chip leaves first.
  render(chip, opl2::latency_samples);
  for (uint32_t n = 0; n < n_samples; ++n) {
    int16_t s;
    chip.generate(&s, 1);
    hh[n] = chip.voice_output(opl2::voice_hi_hat);
    sd[n] = chip.voice_output(opl2::voice_snare_drum);
    tc[n] = chip.voice_output(opl2::voice_top_cymbal);
    tom[n] = chip.voice_output(opl2::voice_tom_tom);
    bd[n] = chip.voice_output(opl2::voice_bass_drum);
    for (int melodic : {6, 7, 8}) ASSERT_EQ(chip.voice_output(melodic), 0);
  }
  // The reference: the noise register from where the chip starts it (147 458 steps after an
  // empty one), stepped 18 times a sample, read at slots 13 and 16.
  uint32_t noise = 0x5DEF17, previous_p17 = 0;
  auto bit = [](uint32_t x, int k) { return (x >> k) & 1; };
  std::vector<int32_t> want_hh(n_samples), want_sd(n_samples), want_tc(n_samples);
  for (uint32_t n = 0; n < n_samples; ++n) {
    for (int i = 0; i < 13; ++i) noise = opl2::next_noise(noise);
    uint32_t noise_hh = bit(noise, 22);
    for (int i = 0; i < 3; ++i) noise = opl2::next_noise(noise);
    uint32_t noise_sd = bit(noise, 22);
    for (int i = 0; i < 2; ++i) noise = opl2::next_noise(noise);
    uint32_t p13 = phase_at(n, 0x2A1, 5, 2);
    uint32_t p17 = phase_at(n, 0x1C3, 6, 6);
    auto r = [&](uint32_t p17_seen) {
      return (bit(p13, 2) ^ bit(p13, 7)) | (bit(p13, 3) ^ bit(p17_seen, 5)) | (bit(p17_seen, 3) ^ bit(p17_seen, 5));
    };
    uint32_t r_hh = r(previous_p17);  // the cymbal bits of the previous cycle
    want_hh[n] = 2 * reference_sine((r_hh << 9) | ((r_hh ^ noise_hh) ? 0x0D0 : 0x034));
    want_sd[n] = 2 * reference_sine((bit(p13, 8) << 9) | ((bit(p13, 8) ^ noise_sd) << 8));
    want_tc[n] = 2 * reference_sine((r(p17) << 9) | 0x100);
    previous_p17 = p17;
  }
  for (uint32_t n = 2; n < n_samples; ++n) {
    ASSERT_EQ(hh[n], want_hh[n]) << n;
    ASSERT_EQ(sd[n], want_sd[n - 1]) << n;  // slots 16 and 17 reach the output a sample late
    ASSERT_EQ(tc[n], want_tc[n - 1]) << n;
    ASSERT_EQ(tom[n], 2 * reference_sine(phase_at(n, 0x1C3, 6, 2))) << n;  // ch8 F-number, no modulation
    // CNT = 1: the bass drum is slot 15 alone; slot 12 is never heard.
    ASSERT_EQ(bd[n], 2 * reference_sine(phase_at(n - 1, 0x131, 5, 2))) << n;
  }
  // The hi-hat uses both of its noise-dependent constants.
  int loud = 0, soft = 0;
  for (int32_t v : hh) (v == 2 * 3912 || v == -2 * 3913 ? loud : soft) += 1;
  EXPECT_GT(loud, 100);
  EXPECT_GT(soft, 100);
}

TEST(Opl2Rhythm, BassDrumIsChannelSixDoubled) {
  // With CNT = 0 the bass drum is channel 6's FM pair, twice as loud.
  opl2::Chip drums, melodic;
  program_drum_channels(drums, 0x0A);  // FB 5, FM
  program_drum_channels(melodic, 0x0A);
  drums.write_register(0xBD, rhythm_on | 0x10);
  melodic.write_register(0xB6, 0x35);  // KEY-ON channel 6
  std::vector<int32_t> bd = render_voice(drums, opl2::voice_bass_drum, 2000);
  std::vector<int32_t> ch6 = render_voice(melodic, 6, 2000);
  for (size_t n = 0; n < bd.size(); ++n) ASSERT_EQ(bd[n], 2 * ch6[n]) << n;
}

TEST(Opl2Rhythm, DrumKeysJoinChannelKeysOnlyInRhythmMode) {
  auto sounding = [](uint8_t bd_register, uint8_t b7) {
    opl2::Chip chip;
    program_drum_channels(chip, 0x01);
    chip.write_register(0xB7, b7);
    chip.write_register(0xBD, bd_register);
    render(chip, 100);
    return std::vector<bool>{chip.envelope_level(13) == 0, chip.envelope_level(16) == 0,
                             chip.envelope_level(14) == 0, chip.envelope_level(17) == 0};
  };
  // KEY-ON of channel 7 keys both the hi-hat and the snare.
  EXPECT_EQ(sounding(rhythm_on, 0x36), (std::vector<bool>{true, true, false, false}));
  EXPECT_EQ(sounding(rhythm_on | 0x01, 0x16), (std::vector<bool>{true, false, false, false}));
  EXPECT_EQ(sounding(rhythm_on | 0x08, 0x16), (std::vector<bool>{false, true, false, false}));
  EXPECT_EQ(sounding(rhythm_on | 0x06, 0x16), (std::vector<bool>{false, false, true, true}));
  EXPECT_EQ(sounding(all_drums, 0x16), (std::vector<bool>{false, false, false, false}));  // RHY off
  // Clearing RHY releases the drums at once.
  opl2::Chip chip;
  program_drum_channels(chip, 0x01);
  for (int offset = 0x10; offset < 0x16; ++offset) chip.write_register(uint8_t(0x80 + offset), 0x0F);
  chip.write_register(0xBD, rhythm_on | all_drums);
  render(chip, 50);
  chip.write_register(0xBD, all_drums);
  render(chip, 2);
  for (int slot = 12; slot < 18; ++slot) EXPECT_GT(chip.envelope_level(slot), 0) << slot;
}

}  // namespace
