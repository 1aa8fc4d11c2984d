// The demo bank as it sounds: every instrument keyed through the FM driver on the virtual PC,
// whose OPL2 feeds the chip emulator, at the demo's tick rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fm/fm.h"
#include "platform/cpu.h"
#include "platform/host/machine.h"
#include "player/clock.h"
#include "tests/notation/demo_sound_fixture.h"

using namespace demo_test;

namespace {

constexpr uint16_t demo_ticks_per_second = 96;  // the demo song's tempo
constexpr uint8_t middle_c = 60;
constexpr uint8_t test_velocity = 100;

// What the tests ask of the bank.
constexpr double sounding_floor_db = -40.0;  // loudest 50 ms of a note at velocity 100
constexpr double silence_db = -90.0;         // what is left at the end of a release
constexpr double loudness_spread_db = 6.0;   // from the melodic instruments' median

struct Note {
  uint8_t instrument;
  uint8_t note;
};

struct Heard {
  double loudness_db;  // over the held part
  double tail_db;      // over the last 100 ms of the release time
};

// Plays the notes nine at a time, one voice each: key-on, held for hold_s, key-off, then
// release_s to fade.
class BankPlayer {
 public:
  explicit BankPlayer(const notation::BankImage& bank) {
    host::install_machine(&pc_);
    pc_.opl2.attach(&recorder_);
    tempo = demo_ticks_per_second;
    timer_hook();
    EXPECT_EQ(fm_init(), 1);
    bend_range = 2;
    std::memcpy(instrument_bank, bank.data(), bank.size());
  }
  ~BankPlayer() { timer_unhook(); }

  // Each note's voice output over `samples` from from_s[i] into a hold of hold_s.
  std::vector<std::vector<int32_t>> held_samples(const std::vector<Note>& notes, double hold_s,
                                                 const std::vector<double>& from_s, size_t samples) {
    std::vector<std::vector<int32_t>> out;
    for (size_t first = 0; first < notes.size(); first += fm_voice_count) {
      size_t count = std::min<size_t>(fm_voice_count, notes.size() - first);
      size_t start = recorder_.voices[0].size();
      for (size_t v = 0; v < count; ++v)
        fm_key_on(notes[first + v].instrument, uint8_t(v), notes[first + v].note, test_velocity);
      run_for(hold_s);
      for (size_t v = 0; v < count; ++v) {
        fm_key_off(uint8_t(v));
        const std::vector<int32_t>& voice = recorder_.voices[v];
        size_t from = std::min(voice.size(), start + seconds_to_samples(from_s[first + v]));
        out.emplace_back(voice.begin() + long(from), voice.begin() + long(std::min(voice.size(), from + samples)));
      }
      run_for(2.0);
    }
    return out;
  }

  std::vector<Heard> play(const std::vector<Note>& notes, double hold_s, double release_s) {
    std::vector<Heard> heard;
    for (size_t first = 0; first < notes.size(); first += fm_voice_count) {
      size_t count = std::min<size_t>(fm_voice_count, notes.size() - first);
      size_t start = recorder_.voices[0].size();
      for (size_t v = 0; v < count; ++v)
        fm_key_on(notes[first + v].instrument, uint8_t(v), notes[first + v].note, test_velocity);
      run_for(hold_s);
      for (size_t v = 0; v < count; ++v) fm_key_off(uint8_t(v));
      run_for(release_s);
      size_t held = seconds_to_samples(std::max(hold_s, 0.5));  // drums sound on after key-off
      size_t end = recorder_.voices[0].size();
      size_t tail = seconds_to_samples(0.1);
      for (size_t v = 0; v < count; ++v)
        heard.push_back({loudness_db(recorder_.voices[v], start, held),
                         rms_db(recorder_.voices[v], end - tail, tail)});
    }
    return heard;
  }

 private:
  void run_for(double seconds) {
    uint64_t target = pc_.now() + uint64_t(seconds * 14318180.0);
    while (pc_.now() < target) cpu_halt();
    recorder_.run_until(pc_.now());
  }

  host::Machine pc_;
  VoiceRecorder recorder_;
};

bool print_levels() { return std::getenv("ORBELLE_PRINT_LEVELS") != nullptr; }

// Magnitudes of the spectrum of `samples` (a power of two of them) under a Hann window.
std::vector<double> spectrum(const std::vector<int32_t>& samples) {
  size_t n = samples.size();
  std::vector<std::complex<double>> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = samples[i] * (0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n)));
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    std::complex<double> step = std::polar(1.0, -2 * M_PI / double(len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w = 1;
      for (size_t k = 0; k < len / 2; ++k, w *= step) {
        std::complex<double> a = x[i + k], b = x[i + k + len / 2] * w;
        x[i + k] = a + b;
        x[i + k + len / 2] = a - b;
      }
    }
  }
  std::vector<double> magnitude(n / 2);
  for (size_t i = 0; i < n / 2; ++i) magnitude[i] = std::abs(x[i]);
  return magnitude;
}

// The pitch a note is heard at: the lowest spectral peak within 20 dB of the strongest, above
// 20 Hz, placed between bins by the peak's parabola. 0 for silence.
double heard_pitch_hz(const std::vector<int32_t>& samples) {
  std::vector<double> m = spectrum(samples);
  double bin_hz = sample_rate_hz / double(samples.size());
  size_t lowest_bin = size_t(20 / bin_hz) + 1;
  double strongest = 0;
  for (size_t i = lowest_bin; i < m.size(); ++i) strongest = std::max(strongest, m[i]);
  if (strongest == 0) return 0;
  for (size_t i = lowest_bin; i + 1 < m.size(); ++i) {
    if (m[i] < strongest * 0.1 || m[i] < m[i - 1] || m[i] < m[i + 1]) continue;
    double a = std::log(m[i - 1] + 1e-9), b = std::log(m[i]), c = std::log(m[i + 1] + 1e-9);
    double offset = 0.5 * (a - c) / (a - 2 * b + c);
    return (double(i) + offset) * bin_hz;
  }
  return 0;
}

double note_hz(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

}  // namespace

TEST(DemoBankSound, EveryMelodicInstrumentSoundsReleasesAndMatchesTheOthersInLoudness) {
  std::vector<Note> notes;
  for (int program = 0; program < 128; ++program) notes.push_back({uint8_t(program), middle_c});
  BankPlayer player(demo_bank());
  std::vector<Heard> heard = player.play(notes, 1.0, 4.0);
  ASSERT_EQ(heard.size(), 128u);

  std::vector<double> loudness;
  for (const Heard& h : heard) loudness.push_back(h.loudness_db);
  std::vector<double> sorted = loudness;
  std::sort(sorted.begin(), sorted.end());
  double median = (sorted[63] + sorted[64]) / 2;
  for (int i = 0; i < 128; ++i) {
    if (print_levels())
      std::printf("instrument %3d  loudness %6.1f dB  (%+5.1f)  tail %6.1f dB\n", i,
                  heard[i].loudness_db, heard[i].loudness_db - median, heard[i].tail_db);
    EXPECT_GT(heard[i].loudness_db, sounding_floor_db) << "instrument " << i << " is too quiet";
    EXPECT_LT(heard[i].tail_db, silence_db) << "instrument " << i << " still sounds 4 s after key-off";
    EXPECT_NEAR(heard[i].loudness_db, median, loudness_spread_db)
        << "instrument " << i << " against the median " << median << " dB";
  }
}

TEST(DemoBankSound, EveryPercussionKeySoundsAndDiesAway) {
  notation::PatchMap map = demo_patch_map();
  std::vector<Note> notes;
  std::vector<int> key_of_note;
  for (int key = 35; key <= 81; ++key) {
    const auto& layers = map.layers[map.drum_program[key]];
    bool any = false;
    for (uint8_t instrument : layers) {
      if (instrument == notation::patch_no_instrument) continue;
      notes.push_back({instrument, map.drum_note[key]});
      key_of_note.push_back(key);
      any = true;
    }
    EXPECT_TRUE(any) << "key " << key << " plays a program with no instrument";
  }
  // A drum grid's half step at the demo's tempo, then time to die away.
  BankPlayer player(demo_bank());
  std::vector<Heard> heard = player.play(notes, 0.0625, 3.0);
  for (size_t i = 0; i < heard.size(); ++i) {
    if (print_levels())
      std::printf("key %2d  loudness %6.1f dB  tail %6.1f dB\n", key_of_note[i],
                  heard[i].loudness_db, heard[i].tail_db);
    EXPECT_GT(heard[i].loudness_db, sounding_floor_db) << "key " << key_of_note[i] << " is too quiet";
    EXPECT_LT(heard[i].tail_db, silence_db) << "key " << key_of_note[i] << " still sounds after 3 s";
  }
}

// Every melodic program sounds at the pitch of the note played, at two pitches: the lowest
// partial within 20 dB of the strongest lies within 60 cents of the note. Sound effects 120-127
// are noise or pitched by design away from the key (a seashore, a gunshot) and are left out.
TEST(DemoBankSound, EveryMelodicProgramSoundsAtThePitchOfItsNote) {
  notation::PatchMap map = demo_patch_map();
  notation::BankImage bank = demo_bank();
  std::vector<Note> notes;
  std::vector<int> program_of;
  std::vector<double> from_s;  // past the attack, and past a pitch sweep
  for (int program = 0; program < 120; ++program)
    for (uint8_t note : {uint8_t(48), uint8_t(72)}) {
      uint8_t instrument = map.layers[program][0];
      const uint8_t* record = bank.data() + instrument * notation::instrument_bytes;
      double sweep_s = record[36] == 32 ? 0 : record[37] / double(demo_ticks_per_second);
      notes.push_back({instrument, note});
      program_of.push_back(program);
      from_s.push_back(0.15 + sweep_s);
    }
  BankPlayer player(bank);
  constexpr size_t window = 32768;  // 0.66 s: bins of 1.5 Hz
  std::vector<std::vector<int32_t>> heard = player.held_samples(notes, 1.5, from_s, window);
  ASSERT_EQ(heard.size(), notes.size());
  for (size_t i = 0; i < notes.size(); ++i) {
    ASSERT_EQ(heard[i].size(), window);
    double hz = heard_pitch_hz(heard[i]);
    double cents = hz > 0 ? 1200 * std::log2(hz / note_hz(notes[i].note)) : -9999;
    if (print_levels())
      std::printf("program %3d note %d: %8.1f Hz, %+7.0f cents\n", program_of[i], notes[i].note, hz, cents);
    EXPECT_NEAR(cents, 0, 60) << "program " << program_of[i] << " at note " << int(notes[i].note) << " sounds at "
                              << hz << " Hz";
  }
}
