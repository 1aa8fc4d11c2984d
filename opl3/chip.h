// The YMF262 (OPL3) FM chip: 36 operators in two register arrays, 18 two-operator channels of
// which six pairs join into 4-operator voices, rhythm mode, two timers, and four linear 16-bit
// outputs A-D with per-channel enables. Integer only: the same writes before the same samples
// give the same samples on every host.
#pragma once
#include <cstddef>
#include <cstdint>

#include "opl3/registers.h"

namespace opl3 {

// The card's 14.31818 MHz oscillator drives the chip directly; it computes all 36 operators in
// 288 of its clocks: one sample, 49 715.9 Hz, the YM3812's rate at a quarter of the clock.
constexpr uint32_t clock_hz = 14318180;
constexpr uint32_t clocks_per_sample = 288;
// The native rate rounded to whole hertz, for sound files that need an integer rate.
constexpr uint32_t sample_rate_hz = 49716;

// Meter and mute indices: the 18 channels (a 4-operator voice is its first channel's), then
// the 5 rhythm voices, which take the place of channels 6-8 in rhythm mode.
enum Voice : int {
  voice_bass_drum = 18,   // slots 12 and 15
  voice_snare_drum = 19,  // slot 16
  voice_tom_tom = 20,     // slot 14
  voice_top_cymbal = 21,  // slot 17
  voice_hi_hat = 22,      // slot 13
  voice_count = 23,
};

// The outputs, in the order of a frame of generate_sums: A(n), B(n - 1), C(n), D(n - 1). A and
// B are the left and right of a stereo card; B and D lag one sample as the references record
// them (the sample-and-hold after the chip pairs A(n) with B(n)).
enum Output : int { output_a = 0, output_b = 1, output_c = 2, output_d = 3 };

// One step of the rhythm noise generator (a 23-bit LFSR; it steps 18 times per sample).
constexpr uint32_t next_noise(uint32_t noise) {
  uint32_t bit = noise == 0 ? 1 : ((noise >> 22) ^ (noise >> 8)) & 1;
  return ((noise << 1) | bit) & 0x7FFFFF;
}

// An output word: the sum clamped to 16 bits (the chip sends it to its DAC as it is).
constexpr int16_t output_word(int32_t sum) { return int16_t(sum < -32768 ? -32768 : sum > 32767 ? 32767 : sum); }

class Chip {
 public:
  Chip() { reset(); }

  // Power-on: registers 0 (outputs A and B on), every slot in release at full attenuation, the
  // counters where an IC pulse before sample 0 leaves them.
  void reset();

  // Bit 0 of the port is A0 (address 0, data 1), bit 1 is A1 (the second array's address).
  void write(int port, uint8_t value);
  // An address write (A1 = bit 8 of reg) and its data write. A write made after n samples have
  // left the chip is a write at index n: every slot computes cycle n with it.
  void write_register(uint16_t reg, uint8_t value);
  // IRQ, FT1, FT2 in bits 7-5; the other bits read 0 on a YMF262.
  uint8_t read_status() const;

  // Produces n stereo frames at the native rate: A left, B right, as 16-bit words.
  void generate(int16_t* stereo, size_t n);
  // The same with C and D: four words a frame (A, B, C, D; see Output).
  void generate_quad(int16_t* quad, size_t n);
  // The four outputs' sums before the clamp, four a frame.
  void generate_sums(int32_t* quad, size_t n);

  // A register write at index `at` of a generate call: the same as writing it after the first
  // `at` frames of the call.
  struct TimedWrite {
    uint32_t at;
    uint16_t reg;
    uint8_t value;
  };
  // The same as making each write (in order) just before its frame and generating in between.
  // `at` must not decrease; writes at n or later land after the last frame.
  void generate(int16_t* stereo, size_t n, const TimedWrite* writes, size_t count);
  void generate_sums(int32_t* quad, size_t n, const TimedWrite* writes, size_t count);

  // What a voice's heard operators produced in the last cycle computed (drums doubled), before
  // the output enables, whether muted or not.
  int32_t voice_output(int voice) const;
  // A muted voice adds nothing to any output; everything else about the chip goes on unchanged.
  void set_voice_muted(int voice, bool muted);
  bool voice_muted(int voice) const;

  // A slot's envelope attenuation (0 loudest, 511 silent), for meters and tests.
  int envelope_level(int slot) const;
  // The register as the chip holds it (write-only on the chip; readable here for tools).
  uint8_t register_value(uint16_t reg) const { return regs_.value(reg); }
  uint64_t samples_generated() const { return uint64_t(cycle_); }

 private:
  enum EgState : uint8_t { eg_attack = 0, eg_decay = 1, eg_sustain = 2, eg_release = 3 };
  // What a slot reads at its register read: its operator rows and its channel's registers,
  // the first channel's frequency and key in a joined pair.
  struct View {
    uint8_t op[5];
    uint8_t a0, b0, c0;
    bool operator==(const View&) const = default;
  };
  // Values derived from a slot's view and the chip-wide bits (DAM, DVB, NTS, the drum keys);
  // recomputed when a write reaches them.
  struct Params {
    uint32_t inc_by_vibrato[8];  // phase increment at each vibrato position
    uint16_t att_static;         // 4 * TL + KSL term, attenuation units
    uint16_t am_mask;            // all ones when AM is set
    uint8_t rate[4];             // step-table column per EG state; 64 means "no change"
    uint8_t sustain_band;        // SLx: decay ends when level >> 4 equals it
    uint8_t waveform;
    uint8_t am_shift;            // the tremolo value's shift for DAM
    bool key;                    // KEY-ON as the slot sees it, or its drum bit
    bool still;                  // its phase does not move at any vibrato position
  };
  struct State {
    uint32_t phase;  // 19-bit accumulator
    int16_t level;   // 9-bit attenuation, 0 loudest
    uint8_t state;
    int16_t history[2];  // a modulator position's last two values, newest first
    int16_t value;       // the value of the last cycle computed
  };
  // How a slot's value is made and where it goes, from the connection registers.
  struct Route {
    int8_t modulator;     // the slot whose value of the same cycle modulates it, or -1
    uint8_t feedback;     // feedback_none, feedback_own, feedback_ring_h, feedback_ring_m
    uint8_t fb_shift;     // 9 - FB
    uint8_t phase_kind;   // phase_normal, or the hi-hat's, snare's, cymbal's
    uint8_t outputs;      // the output enables A-D in bits 0-3 where heard (0 when muted)
    uint8_t doubled;      // rhythm slots count twice
    uint8_t voice;
    bool heard;
  };
  enum : uint8_t { feedback_none, feedback_own, feedback_ring_h, feedback_ring_m };
  enum : uint8_t { phase_normal, phase_hi_hat, phase_snare, phase_cymbal };
  // Which engine takes each channel in a block, and which slots each word takes (by output
  // and lateness, the drums apart as they count twice); follows from the routes and the
  // feedback store's layout.
  struct Plan {
    bool plain_layout;  // the feedback store's plain layout: no slot goes sample by sample
    uint64_t generic;   // slots that go sample by sample
    int feedback[slot_count];  // slots that take their own feedback (modulators, op1s)
    int feedback_count;
    int plain[slot_count];  // the other slots, in the chip's order
    int plain_count;
    // The heard slots by their lateness in A and C (0 or 1) and in B and D: 0-0, 0-1, 1-1.
    // Those heard on A and B alone go in `both`, added once for the two words; the others by
    // word, 2 * output + late. A feedback slot's values are raised (see engine.cpp), so each
    // list counts them.
    int both[3][slot_count];
    int both_count[3], both_raised[3];
    int heard[8][slot_count];
    int heard_count[8], heard_raised[8];
    int drums[8][6];
    int drum_count[8];
  };
  struct Block;
  struct Work;

  View view_of(int f) const;
  void derive(int f, const View& view, Params& params) const;
  void route_all();
  void make_plan(bool plain_layout);
  // The longest block from cycle_ within n frames.
  int block_length(size_t n) const;
  // Runs count frames (a block), into four sums a frame or, if stereo is set, A and B words.
  void run_block(int32_t* quad, int16_t* stereo, int count);
  void run(size_t n, const TimedWrite* writes, size_t count, int32_t* quad, int16_t* stereo);
  void run_idle(int32_t* quad, int16_t* stereo, size_t count);
  bool settled(const Work& work, int count) const;
  int envelope_track(int f, const Block& block, int64_t first_cycle, uint16_t* track, bool& key_on);
  void run_generic(const Block& block, Work& work, uint64_t slots);
  // A slot's attenuation (x8, capped) at its present level under the given tremolo value.
  uint16_t held_attenuation(int f, uint32_t tremolo) const;

  RegisterFile regs_;
  Params params_[slot_count];
  State state_[slot_count];
  Route route_[slot_count];
  bool routes_dirty_ = true;
  Plan plan_{};
  int64_t cycle_ = 0;  // the cycle the next frame computes
  uint32_t noise_ = 0;
  uint32_t p13_ = 0, p17_ = 0;  // the phases the rhythm bits were last taken from
  // The feedback store's entries that rhythm mode reroutes, for the slot pairs (14, 32) and
  // (13, 31): they feed those four slots; elsewhere a slot's own history is the store's.
  int16_t ring_[2][4] = {};
  int cycles_without_rhythm_ = 2;  // the store's layout is the plain one from 2 on
  // Slot 35 and the FB of channels 0-2 are read before a frame's writes land: what they were.
  View kept_35_{};
  uint8_t kept_fb_[3] = {};
  int32_t late_[4] = {};  // what the last cycle's late slots add to the next frame's words
  int32_t previous_b_ = 0, previous_d_ = 0;
  // Every slot released and silent, no phase moving, rhythm mode off, the values settled: each
  // frame is the last until a write, these words.
  bool idle_ = false;
  int32_t idle_words_[4] = {};
  Timers timers_;
  bool muted_[voice_count] = {};
};

}  // namespace opl3
