// Imported instruments release on our player as on a chip whose KEY-ON is cleared: the same
// voice played both ways on the chip emulator, for every release rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "convert/bank_import.h"
#include "fm/fm.h"
#include "opl2/chip.h"
#include "platform/cpu.h"
#include "platform/host/devices.h"
#include "platform/host/machine.h"
#include "player/clock.h"

namespace {

constexpr uint64_t osc_per_sample = 288;
constexpr int carrier_slot = 3;  // channel 0's carrier
constexpr uint8_t test_note = 60;
constexpr size_t hold_samples = 25000;  // half a second: the decay has reached the sustain level
constexpr size_t longest_release = 50 * 49716;
constexpr int silent = 511;
constexpr int silence_threshold = 504;  // from here the level is forced to 511

// How the test voice stands when the key is released.
enum class Shape {
  sustaining,  // EG-TYP set: held at -6 dB after a quick decay (SL 2)
  decaying,    // EG-TYP clear: still in a slow decay (rate 1) towards SL 15
};

// A voice that releases at `rate` on both operators; the modulator is muted so that the carrier
// alone is heard.
formats::OplVoice test_voice(int rate, Shape shape) {
  uint8_t character = shape == Shape::sustaining ? 0x21 : 0x01;
  uint8_t attack_decay = shape == Shape::sustaining ? 0xF6 : 0xF1;
  uint8_t sustain = shape == Shape::sustaining ? 0x20 : 0xF0;
  formats::OplVoice v;
  v.modulator = {character, 0x3F, attack_decay, uint8_t(sustain | rate), 0};
  v.carrier = {character, 0x00, attack_decay, uint8_t(sustain | rate), 0};
  v.feedback_connection = 0;
  return v;
}

struct Release {
  size_t samples = 0;  // until the carrier's envelope is silent (or the limit)
  bool fell_silent = false;
};

// Runs a chip until its carrier's envelope is silent or `limit` samples have passed, in blocks
// too short for the fastest rate (4 a sample) to pass the silence threshold unseen.
Release run_release(opl2::Chip& chip, size_t limit) {
  std::vector<int32_t> sums(silence_threshold / 4);
  Release release;
  while (release.samples < limit && chip.envelope_level(carrier_slot) != silent) {
    size_t n = std::max(1, (silence_threshold - chip.envelope_level(carrier_slot)) / 4);
    chip.generate_sums(sums.data(), n);
    release.samples += n;
  }
  release.fell_silent = chip.envelope_level(carrier_slot) == silent;
  return release;
}

// The format's own way: the registers written, KEY-ON set, held, KEY-ON cleared. A sample passes
// after each write, as on a card, where a write takes longer than a sample.
Release release_with_key_on_cleared(const formats::OplVoice& v, uint16_t pitch, size_t limit) {
  opl2::Chip chip;
  int32_t sum = 0;
  auto write = [&](uint8_t reg, uint8_t value) {
    chip.write_register(reg, value);
    chip.generate_sums(&sum, 1);
  };
  write(0x01, 0x20);
  const formats::OplOperator* ops[2] = {&v.modulator, &v.carrier};
  for (int i = 0; i < 2; ++i) {
    uint8_t slot = uint8_t(i * 3);
    write(0x20 + slot, ops[i]->character);
    write(0x40 + slot, ops[i]->scale_level);
    write(0x60 + slot, ops[i]->attack_decay);
    write(0x80 + slot, ops[i]->sustain_release);
    write(0xE0 + slot, ops[i]->waveform);
  }
  write(0xC0, v.feedback_connection);
  write(0xA0, uint8_t(pitch));
  write(0xB0, uint8_t(0x20 | pitch >> 8));
  std::vector<int32_t> held(hold_samples);
  chip.generate_sums(held.data(), held.size());
  chip.write_register(0xB0, uint8_t(pitch >> 8));
  return run_release(chip, limit);
}

// Our player's way, on the virtual PC: the imported record keyed on and off by the FM driver.
class DriverChip : public host::Opl2Sink {
 public:
  void run_until(uint64_t osc) override {
    int32_t sum = 0;
    while (next_osc_ <= osc) {
      chip.generate_sums(&sum, 1);
      next_osc_ += osc_per_sample;
      ++samples;
    }
  }
  void write(uint64_t, uint8_t reg, uint8_t value) override { chip.write_register(reg, value); }
  opl2::Chip chip;
  size_t samples = 0;

 private:
  uint64_t next_osc_ = osc_per_sample;
};

Release release_on_our_player(const notation::InstrumentRecord& record, uint16_t& pitch, size_t limit) {
  host::Machine pc;
  DriverChip sink;
  host::install_machine(&pc);
  pc.opl2.attach(&sink);
  tempo = 70;
  timer_hook();
  // The bank is allocated once per process, as in a run; later machines get the start-up writes.
  if (instrument_bank == nullptr) {
    EXPECT_EQ(fm_init(), 1);
  } else {
    opl_chip_start();
  }
  bend_range = 2;
  std::memcpy(&instrument_bank[0], record.data(), record.size());
  pitch = fnum_table[test_note];
  auto run_for = [&](size_t samples) {
    uint64_t target = pc.now() + samples * osc_per_sample;
    while (pc.now() < target) cpu_halt();
    sink.run_until(pc.now());
  };
  fm_key_on(0, 0, test_note, 127);
  run_for(hold_samples);
  EXPECT_NE(sink.chip.envelope_level(carrier_slot), silent) << "the note does not sound";
  sink.run_until(pc.now());
  size_t key_off_at = sink.samples;
  fm_key_off(0);
  sink.run_until(pc.now());
  // The rest runs on the sink's chip alone: KEY-ON stays set and nothing else is written.
  timer_unhook();
  size_t during = sink.samples - key_off_at;
  Release release = run_release(sink.chip, limit - during);
  release.samples += during;
  return release;
}

TEST(BankRelease, EveryReleaseRateDiesAwayWithin10PercentOfAClearedKeyOn) {
  for (Shape shape : {Shape::sustaining, Shape::decaying}) {
    const char* name = shape == Shape::sustaining ? "sustaining" : "decaying";
    for (int rate = 1; rate <= 15; ++rate) {
      formats::OplVoice voice = test_voice(rate, shape);
      convert::ConversionReport report;
      uint16_t pitch = 0;
      Release ours = release_on_our_player(convert::record_from_voice(voice, report), pitch, longest_release);
      Release theirs = release_with_key_on_cleared(voice, pitch, longest_release);
      ASSERT_TRUE(theirs.fell_silent && ours.fell_silent) << name << " rate " << rate;
      ASSERT_GT(theirs.samples, 0u) << name << " rate " << rate;
      double ratio = double(ours.samples) / double(theirs.samples);
      EXPECT_NEAR(ratio, 1.0, 0.10) << name << " rate " << rate << ": " << ours.samples
                                    << " samples against " << theirs.samples;
      if (std::getenv("ORBELLE_PRINT_RELEASE"))
        std::printf("%-10s release rate %2d: cleared KEY-ON %8zu samples, our key-off %8zu (%.4f)\n", name,
                    rate, theirs.samples, ours.samples, ratio);
    }
  }
}

TEST(BankRelease, RateZeroHoldsBothWays) {
  constexpr size_t five_seconds = 5 * 49716;
  formats::OplVoice voice = test_voice(0, Shape::sustaining);
  convert::ConversionReport report;
  uint16_t pitch = 0;
  Release ours = release_on_our_player(convert::record_from_voice(voice, report), pitch, five_seconds);
  Release theirs = release_with_key_on_cleared(voice, pitch, five_seconds);
  EXPECT_FALSE(ours.fell_silent);
  EXPECT_FALSE(theirs.fell_silent);
  EXPECT_GE(ours.samples, five_seconds);
  EXPECT_GE(theirs.samples, five_seconds);
}

}  // namespace
