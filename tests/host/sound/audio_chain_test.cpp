// The chain from the chip to an output: the chip's pitch survives the conversion, the output
// does not depend on how the chip's samples arrive, stereo repeats mono, and the tail lets the
// chip sound on until it falls silent (or 5 s have passed).
#include <gtest/gtest.h>

#include "platform/host/machine.h"
#include "platform/host/sound/audio_chain.h"
#include "platform/host/sound/chip_sound.h"
#include "tests/host/sound/sound_test_support.h"

namespace {

using sound::AudioChain;
using sound_test::CollectingOutput;

// A machine whose OPL2 device drives the chip into a chain.
struct ChipOnMachine {
  explicit ChipOnMachine(sound::SampleOutput& output) : chain(output), feed(sound_test::into(chain)) {
    host::install_machine(&pc);
    pc.opl2.attach(&feed);
  }
  void write(uint8_t reg, uint8_t value) {
    pc.out(0x388, reg);
    pc.out(0x389, value);
  }
  void play_for_ms(uint64_t ms) {
    pc.scheduler.advance_by(host::osc_hz * ms / 1000);
    pc.opl2.catch_up(pc.now());
  }
  void note_on(uint8_t release) {
    for (auto w : sound_test::sine_note_on(release)) write(w.reg, w.value);
  }
  void note_off() { write(sound_test::sine_note_off.reg, sound_test::sine_note_off.value); }

  host::Machine pc;
  AudioChain chain;
  host::Opl2ChipSink feed;
};

TEST(AudioChain, ChipToneComesOutAtItsPitch) {
  for (int rate : {44100, 48000, sound::chip_rate_whole_hz}) {
    SCOPED_TRACE(rate);
    CollectingOutput out(rate, 1);
    ChipOnMachine chip(out);
    chip.note_on(0);
    chip.play_for_ms(1000);
    chip.chain.finish();
    ASSERT_EQ(chip.chain.error(), "");
    EXPECT_NEAR(double(out.samples.size()), rate * double(chip.chain.chip_samples()) / sound::chip_rate_hz, 1.0);
    // The first 50 ms hold the attack; after that the tone is steady.
    EXPECT_NEAR(sound_test::measured_frequency_hz(out.samples, rate, size_t(rate / 20)), sound_test::sine_note_hz, 0.01);
  }
}

TEST(AudioChain, OutputDoesNotDependOnHowChipSamplesArrive) {
  // A live run hands the chain its samples in other pieces than a render: the output must not
  // change by a single sample.
  std::vector<int16_t> chip_samples = sound_test::sine(1234.5, sound::chip_rate_hz, 20000, 9000);
  for (size_t i = 0; i < chip_samples.size(); i += 101) chip_samples[i] = 0;
  auto through_chain = [&](size_t piece, int channels) {
    CollectingOutput out(44100, channels);
    AudioChain chain(out);
    for (size_t at = 0; at < chip_samples.size(); at += piece) {
      chain.add(chip_samples.data() + at, std::min(piece, chip_samples.size() - at));
    }
    chain.finish();
    return out.samples;
  };
  std::vector<int16_t> reference = through_chain(1, 1);
  EXPECT_EQ(through_chain(255, 1), reference);
  EXPECT_EQ(through_chain(3000, 1), reference);
  std::vector<int16_t> stereo = through_chain(77, 2);
  ASSERT_EQ(stereo.size(), 2 * reference.size());
  for (size_t i = 0; i < reference.size(); ++i) {
    if (stereo[2 * i] != reference[i] || stereo[2 * i + 1] != reference[i]) {
      ADD_FAILURE() << "stereo frame " << i << " differs from the mono sample";
      break;
    }
  }
}

// Without the card's high-pass (--dac), the DAC's own values.
TEST(AudioChain, ChipsOwnRatePassesTheChipsSamplesThrough) {
  CollectingOutput out(sound::chip_rate_whole_hz, 1);
  AudioChain chain(out);
  chain.set_dc_filter(false);
  std::vector<int16_t> samples = {5, -5, 0, 4084, -4085, 0, 0};
  chain.add(samples.data(), samples.size());
  EXPECT_TRUE(out.samples.empty());  // still gathering a block
  chain.finish();
  EXPECT_EQ(out.samples, samples);
  EXPECT_EQ(chain.silent_run(), 2u);
  EXPECT_EQ(chain.chip_samples(), 7u);
}

TEST(AudioChain, LevelScalesClipsAndFadesToSilence) {
  struct Case {
    sound::Level level;
    std::vector<int16_t> in, out;
    uint64_t clipped;
  } cases[] = {
      {{0.5, UINT64_MAX, 0}, {1000, -1000, 3, 0}, {500, -500, 2, 0}, 0},  // halves round to even
      {{4.0, UINT64_MAX, 0}, {8000, 9000, -9000, -8192}, {32000, 32767, -32768, -32768}, 2},
      // A fade over samples 2..5: 4/4 at its first sample, down by a quarter each, then silence.
      {{1.0, 2, 4}, {800, 800, 800, 800, 800, 800, 800, 800}, {800, 800, 800, 600, 400, 200, 0, 0}, 0},
      {{2.0, 1, 2}, {100, 100, 100, 100}, {200, 200, 100, 0}, 0},
  };
  for (const Case& c : cases) {
    for (bool one_by_one : {false, true}) {
      CollectingOutput out(sound::chip_rate_whole_hz, 1);
      AudioChain chain(out);
      chain.set_dc_filter(false);
      chain.set_level(c.level);
      if (one_by_one) {
        for (int16_t sample : c.in) chain.add(sample);
      } else {
        chain.add(c.in.data(), c.in.size());
      }
      chain.finish();
      EXPECT_EQ(out.samples, c.out) << c.level.gain;
      EXPECT_EQ(chain.clipped_samples(), c.clipped) << c.level.gain;
    }
  }
}

// The card's coupling: a DC offset goes, the music stays, and what is left of a step dies away to
// exact silence, which the tail counts.
TEST(AudioChain, TheHighPassTakesTheOffsetOffAndKeepsTheMusic) {
  const size_t second = size_t(sound::chip_rate_hz);
  auto through = [&](const std::vector<int16_t>& in) {
    CollectingOutput out(sound::chip_rate_whole_hz, 1);
    AudioChain chain(out);
    chain.add(in.data(), in.size());
    uint64_t silent = chain.silent_run();
    chain.finish();
    return std::pair{out.samples, silent};
  };
  auto peak = [](const std::vector<int16_t>& samples, size_t from) {
    int most = 0;
    for (size_t i = from; i < samples.size(); ++i) most = std::max(most, std::abs(int(samples[i])));
    return most;
  };
  // A 440 Hz tone on an offset of 5000: the offset is gone within a second, the tone is whole.
  std::vector<int16_t> tone = sound_test::sine(440, sound::chip_rate_hz, 2 * second, 8000);
  for (int16_t& s : tone) s = int16_t(s + 5000);
  auto [out, silent] = through(tone);
  double mean = 0;
  for (size_t i = second; i < out.size(); ++i) mean += out[i];
  mean /= double(out.size() - second);
  EXPECT_LT(std::abs(mean), 2.0);
  EXPECT_NEAR(peak(out, second), 8000, 8000 * 0.002);
  // At the corner, 5 Hz, a tone keeps 1/sqrt(2) of its amplitude.
  std::vector<int16_t> low = sound_test::sine(5, sound::chip_rate_hz, 4 * second, 8000);
  EXPECT_NEAR(peak(through(low).first, 2 * second), 8000 / std::sqrt(2.0), 8000 * 0.02);
  // An offset held for a second and then gone: the step back dies away to 0 within 0.35 s.
  std::vector<int16_t> step(second, 6000);
  step.resize(2 * second, 0);
  auto [settled, run] = through(step);
  EXPECT_EQ(settled[0], 5996);  // the first sample passes almost whole: no filter starts late
  EXPECT_GT(run, second - size_t(0.35 * sound::chip_rate_hz));
  EXPECT_LT(run, second - size_t(0.2 * sound::chip_rate_hz));
}

TEST(AudioChain, AFadedOutTailCountsAsSilence) {
  CollectingOutput out(sound::chip_rate_whole_hz, 1);
  AudioChain chain(out);
  chain.set_level({1.0, 0, 3});
  std::vector<int16_t> loud(10, 1000);
  chain.add(loud.data(), loud.size());
  EXPECT_EQ(chain.silent_run(), 7u);
}

// The samples since the last non-zero one.
uint64_t trailing_silence(const std::vector<int16_t>& samples) {
  uint64_t run = 0;
  for (auto it = samples.rbegin(); it != samples.rend() && *it == 0; ++it) ++run;
  return run;
}

TEST(AudioChainTail, EndsAfterAHundredMillisecondsOfSilence) {
  // A released note fades within the tail; the tail stops once 100 ms have been silent.
  CollectingOutput out(sound::chip_rate_whole_hz, 1);
  ChipOnMachine chip(out);
  chip.note_on(9);
  chip.play_for_ms(200);
  chip.note_off();
  uint64_t before = chip.chain.chip_samples();
  uint64_t tail = sound::run_tail(chip.feed, chip.pc.now(), chip.chain);
  chip.chain.finish();
  EXPECT_EQ(chip.chain.chip_samples() - before, tail);
  EXPECT_LT(tail, sound::tail_limit_samples);
  uint64_t silence = trailing_silence(out.samples);
  EXPECT_GE(silence, sound::tail_silence_samples);
  EXPECT_LE(silence, sound::tail_silence_samples + 1);
  // The release itself was heard: the tail is longer than its silence.
  EXPECT_GT(tail, silence + 100);
}

TEST(AudioChainTail, StopsAfterFiveSecondsOfANoteThatNeverFades) {
  CollectingOutput out(sound::chip_rate_whole_hz, 1);
  ChipOnMachine chip(out);
  chip.note_on(0);  // release rate 0: the note is held as long as the chip runs
  chip.play_for_ms(10);
  uint64_t tail = sound::run_tail(chip.feed, chip.pc.now(), chip.chain);
  EXPECT_GE(tail, sound::tail_limit_samples);
  EXPECT_LE(tail, sound::tail_limit_samples + 1);
  EXPECT_LT(chip.chain.silent_run(), 10u);
}

TEST(AudioChainTail, AChipThatIsAlreadySilentAddsOnlyWhatTheSilenceLacks) {
  struct Case {
    uint64_t silent_ms;
    uint64_t expected_tail;
  };
  for (Case c : {Case{0, sound::tail_silence_samples}, Case{50, sound::tail_silence_samples - 2486},
                 Case{200, 0}}) {
    SCOPED_TRACE(c.silent_ms);
    CollectingOutput out(sound::chip_rate_whole_hz, 1);
    ChipOnMachine chip(out);
    chip.play_for_ms(c.silent_ms);
    uint64_t tail = sound::run_tail(chip.feed, chip.pc.now(), chip.chain);
    EXPECT_NEAR(double(tail), double(c.expected_tail), 1.0);
    EXPECT_GE(chip.chain.silent_run(), sound::tail_silence_samples);
  }
}

TEST(AudioChainTail, ASinkThatRendersNothingEndsTheTailAtOnce) {
  CollectingOutput out(sound::chip_rate_whole_hz, 1);
  AudioChain chain(out);
  host::Opl2RegisterFile not_a_chip;
  EXPECT_EQ(sound::run_tail(not_a_chip, 1000, chain), 0u);
}

TEST(ChipSound, LongHaltsRenderTheChipBeforeTheClockMoves) {
  // Live playback paces the machine with render_until: a halt until the PC's own 18.2 Hz timer
  // (55 ms away) first renders the chip up to that moment, so that the card is fed while the
  // processor sleeps.
  CollectingOutput out(48000, 1);
  sound::ChipSound sound(out);
  host::Machine pc;
  host::install_machine(&pc);
  pc.opl2.attach(&sound.sink());
  uint64_t due_seen = 0, rendered_seen = 0, clock_seen = 0;
  pc.pacer = [&](uint64_t osc) {
    sound.render_until(osc);
    due_seen = osc;
    rendered_seen = sound.chain().chip_samples();
    clock_seen = pc.now();
  };
  uint64_t due = pc.scheduler.next_due();
  ASSERT_GT(due, host::osc_hz / 20);
  pc.halt();
  EXPECT_EQ(due_seen, due);
  EXPECT_LT(clock_seen, due);
  // Every sample due before the halt's end (sample k is due at 288 k).
  EXPECT_EQ(rendered_seen, (due + host::osc_per_opl_sample - 1) / host::osc_per_opl_sample);
}

TEST(ChipSound, FinishRunsTheTailAndEndsTheStream) {
  CollectingOutput out(44100, 1);
  sound::ChipSound sound(out);
  host::Machine pc;
  pc.opl2.attach(&sound.sink());
  for (auto w : sound_test::sine_note_on(9)) {
    pc.out(0x388, w.reg);
    pc.out(0x389, w.value);
  }
  uint64_t end_osc = pc.now() + host::osc_hz / 10;
  uint64_t tail = sound.finish(end_osc);
  // The note is still keyed: the tail runs to its limit, and all of it reaches the output.
  EXPECT_NEAR(double(tail), double(sound::tail_limit_samples), 1.0);
  double chip_samples = double(sound.chain().chip_samples());
  EXPECT_NEAR(chip_samples, double(end_osc / host::osc_per_opl_sample + sound::tail_limit_samples), 2.0);
  EXPECT_NEAR(double(out.samples.size()), chip_samples * 44100 / sound::chip_rate_hz, 1.0);
  EXPECT_EQ(sound.read_status(end_osc) & 0x06, 0x06);  // a YM3812's status, from the chip
}

}  // namespace
