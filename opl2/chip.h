// The YM3812 (OPL2) FM chip: 18 operators in 9 channels, rhythm mode, two timers and the
// YM3014B DAC's number format. Integer only: the same writes before the same samples give the
// same samples on every host.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "opl2/landing.h"

namespace opl2 {

namespace lanes {
struct Block;
}

// The master clock of a PC sound card (the ISA oscillator divided by 4) and the 72 clocks in
// which the chip computes all 18 operators once: one sample, 49 715.9 Hz.
constexpr uint32_t clock_hz = 3579545;
constexpr uint32_t clocks_per_sample = 72;
// The native rate rounded to whole hertz, for sound files that need an integer rate.
constexpr uint32_t sample_rate_hz = 49716;
// The chip's output runs this many samples behind its writes: a write at index n can reach the
// sample before n, so every stream starts with one silent sample.
constexpr uint32_t latency_samples = 1;

constexpr int channel_count = 9;
constexpr int slot_count = 18;

// Meter and mute indices: the 9 melodic channels, then the 5 rhythm voices. In rhythm mode the
// drums take the place of channels 6-8, whose melodic indices then carry nothing.
enum Voice : int {
  voice_bass_drum = 9,   // slots 12 and 15
  voice_snare_drum = 10, // slot 16
  voice_tom_tom = 11,    // slot 14
  voice_top_cymbal = 12, // slot 17
  voice_hi_hat = 13,     // slot 13
  voice_count = 14,
};

// One step of the rhythm noise generator (a 23-bit LFSR; it steps 18 times per sample).
uint32_t next_noise(uint32_t noise);
// A clamped sum as the YM3014B reconstructs it: 10 significant bits and a 3-bit exponent.
int16_t dac_output(int32_t sum);
// The same for n sums at once, eight at a time where the host has SSE2.
void dac_output(const int32_t* sums, size_t n, int16_t* out);

// How the engine computes: the scalar path runs on every host; the AVX-512 one (F, BW and VL)
// takes the carriers of several channels into one vector. Every path gives the same samples.
enum class EnginePath : uint8_t { scalar, avx512 };
bool engine_path_supported(EnginePath path);
// The path a new chip takes: the host's best, checked once, unless ORBELLE_CHIP_PATH (scalar,
// avx512) names another that the host has.
EnginePath default_engine_path();

class Chip {
 public:
  Chip() { reset(); }

  // Power-on: all registers 0, every slot in release at full attenuation, the free-running
  // counters where the chip's reference renders start them.
  void reset();

  // Port 0 is the address port, port 1 the data port (only A0 is decoded).
  void write(int port, uint8_t value);
  // Stores one register as a data write after its address would. A write made after n samples
  // have left the chip is a write at index n: it reaches some slots in the sample before (see
  // landing.h), so the chip keeps one sample in hand, and its output starts with one silent
  // sample (`latency_samples`).
  void write_register(uint8_t reg, uint8_t value);
  // The status register: IRQ, FT1, FT2 in bits 7-5; bits 2 and 1 read 1 on a YM3812.
  uint8_t read_status() const;

  // Produces n samples at the native rate, as the DAC reconstructs them.
  void generate(int16_t* out, size_t n);
  // The same samples before the DAC: the voices' sum, unclamped, as dac_output takes it.
  void generate_sums(int32_t* sums, size_t n);

  // A register write at index `at` of a generate call: the same as writing it after the first
  // `at` samples of the call.
  struct TimedWrite {
    uint32_t at;
    uint8_t reg;
    uint8_t value;
  };
  // The same as making each write (in order) just before its sample and generating in between,
  // but a write cuts the work short only for the channel it reaches, so a player's bursts of
  // writes cost little. `at` must not decrease; writes at n or later land after the last sample.
  void generate_sums(int32_t* sums, size_t n, const TimedWrite* writes, size_t count);

  // Limits the work to some channels (bit c for channel c), so that threads can share one
  // chip's work: chips that receive the same writes and whose channel sets cover channels 0-8
  // once produce sums that add up to the whole chip's. Channels 7 and 8 go together, and with 6
  // once rhythm mode turns them into the drums: a chip given 6 without them takes them over
  // (adopt_channels) before a write turns rhythm mode on. Set before the first sample, or to
  // give channels away: a channel left out keeps no state, adds nothing and its voices show 0,
  // and a timed write that reaches only such a channel cuts nothing.
  void compute_only(uint16_t channel_mask);
  // Takes over channels from a chip that received the same writes and computed them up to the
  // same sample: their slots, their last outputs and the landings still due for them. This chip
  // computes them from then on; `from` should then leave them out.
  void adopt_channels(const Chip& from, uint16_t channel_mask);

  // What each voice added to the last sample's sum (before clamping), whether muted or not.
  int32_t voice_output(int voice) const;
  // A muted voice adds nothing to the sum; everything else about the chip goes on unchanged.
  void set_voice_muted(int voice, bool muted);
  bool voice_muted(int voice) const;

  // A slot's envelope attenuation (0 loudest, 511 silent), for meters and tests.
  int envelope_level(int slot) const;

  // The register file as written (write-only on the chip; readable here for tests and tools).
  uint8_t register_value(uint8_t reg) const { return regs_[reg]; }
  uint64_t samples_generated() const { return uint64_t(cycle_ + 1) - (ahead_count_ - ahead_used_); }

  // Pins this chip to a path (tests, benchmarks); one the host lacks changes nothing.
  bool set_engine_path(EnginePath path);
  EnginePath engine_path() const { return path_; }

 private:
  enum EgState : uint8_t { eg_attack = 0, eg_decay = 1, eg_sustain = 2, eg_release = 3 };
  // Shortcuts that change no result: a settled envelope changes only when its rate steps; a
  // parked one (silent for good: released, or keyed and held silent) does not change at all
  // until a register write or a CSM pulse.
  enum EgMode : uint8_t { eg_full = 0, eg_settled = 1, eg_parked = 2 };

  // One operator: values derived from the registers (recomputed on writes), then its state.
  struct Slot {
    uint32_t inc_by_vibrato[8];  // phase increment at each vibrato position
    uint16_t att_static;         // 4*TL + KSL term, attenuation units
    uint16_t am_mask;            // all ones when AM is set
    uint8_t rate[4];             // step-table column per EG state; 64 means "no change"
    uint8_t sustain_band;        // SLx: decay ends when level >> 4 equals it
    uint8_t waveform;
    uint8_t am_shift;            // the tremolo value's shift for this slot's depth (DAM)
    bool key;                    // KEY-ON of the channel as this slot sees it, or its drum bit
    SlotView view;               // the registers as this slot sees them

    uint32_t phase;  // 19-bit accumulator
    int16_t level;   // 9-bit attenuation, 0 loudest
    uint8_t state;
    uint8_t eg_mode;      // eg_full, eg_settled or eg_parked: how much of the EG must run
    uint8_t rate_now;     // rate[state], for a settled envelope
    int16_t feedback[2];  // this slot's last two output values (modulators)
  };

  void update_slot(int slot);
  void update_attenuation(Slot& slot);
  // A write's part that reaches its slots in cycle `cycle`.
  struct PendingLanding {
    int64_t cycle;
    uint32_t slots;
    ViewField field;
    uint8_t bits;
    uint8_t value;
  };
  void land(const PendingLanding& landing);
  // The bus side of a write at index cycle_ + 1 + ahead: the register file, timers, and the
  // landings queued for the slots.
  void accept_write(uint8_t reg, uint8_t value, int64_t ahead);
  // The silent sample in hand at the start.
  int32_t first_sample();
  // The engine runs in blocks of up to block_max samples, slot by slot within a block.
  static constexpr int block_max = 64;
  struct BlockClock;
  struct VoiceRun;
  struct Steady;
  bool steady(const Slot& slot, BlockClock& clk, Steady& out) const;
  // A block; the landings inside it each reach one channel. Returns how many of its first sums
  // it wrote: the rest are 0 (an idle block adds only what the sample before left, to its first).
  int run_block(int32_t* sum, int count);
  // The blocks behind the generate calls; with `out`, the DAC's samples too.
  void render(int32_t* sums, int16_t* out, size_t n, const TimedWrite* writes, size_t count);
  // Samples rendered ahead: a caller that asks for a few samples at a time gets them from a
  // block computed at once. The state the chip had before them is saved; a write, a mute or a
  // look at the state (settle) brings the chip back to the samples its caller has taken.
  void save();
  void restore();
  // Serves up to n samples from those rendered ahead, rendering a block ahead first when the
  // calls keep asking for less than one; returns how many it served.
  size_t serve_ahead(int32_t* sums, int16_t* out, size_t n);
  void settle() {
    quiet_calls_ = 0;
    if (ahead_used_ != ahead_count_) catch_up();
  }
  void catch_up();
  // The state for a const caller: catching up changes nothing the caller can tell, and a chip
  // that was never given samples has none rendered ahead.
  void settle() const { const_cast<Chip*>(this)->settle(); }
  // The longest block from cycle_ within n samples: the tremolo and vibrato hold still, and no
  // landing reaches more than one channel after its first sample.
  int block_length(size_t n) const;
  // An idle chip (every slot it computes parked, nothing pending, the timers stopped) runs in
  // blocks up to the next vibrato step, longer than block_max: the length of one from cycle_
  // within n samples, or 0.
  int idle_length(size_t n) const;
  void run_idle_counters(int count, BlockClock& clk);
  // Renders samples [first, first + count) of the block for channel c alone (channel 6 in
  // rhythm mode: the drums).
  void run_piece(int c, const BlockClock& clk, int first, int count, int32_t* sum);
  void run_counters(int count, BlockClock& clk);
  struct SteadyChannel;
  struct Track;
  struct TrackedChannel;
  enum class ChannelRun { done, steady, tracked };
  // Renders a channel, or describes it for run_steady (in steady) or run_tracked (in tracked,
  // having run its envelopes into the two tracks).
  ChannelRun run_channel(int channel, BlockClock& clk, int32_t* sum, SteadyChannel& steady,
                         TrackedChannel& tracked, Track* tracks);
  template <int K, bool Late, bool Muted>
  void run_steady(const SteadyChannel* const* group, int count, int32_t* sum);
  template <bool Late, bool Muted>
  void run_steady_groups(const SteadyChannel* const* list, int channels, int count, int32_t* sum);
  void run_steady_all(const SteadyChannel* list, int channels, int count, int32_t* sum);
  // Runs a channel's envelopes into its two tracks and describes it for run_tracked.
  void track_channel(int channel, BlockClock& clk, TrackedChannel& tracked, Track* tracks);
  void run_envelope(Slot& slot, BlockClock& clk, Track& track);
  bool parked_channel(int channel, const BlockClock& clk) const;
  void run_parked(int channel, const BlockClock& clk, int32_t* sum);
  void run_parked_modulator(Slot& mod, uint32_t fb, uint32_t inc, int n);
  void run_parked_history(Slot& mod, uint32_t fb, uint32_t start, uint32_t inc, int n);
  void run_short(int channel, const BlockClock& clk, int32_t* sum);
  template <int K, bool Late, bool Plain>
  void run_tracked(const TrackedChannel* group, int count, int32_t* sum);
  void run_tracked_all(const TrackedChannel* list, int channels, int count, int32_t* sum);
  // Steady and tracked channels together in vector lanes (lanes.h), and the drums from their
  // six tracks (or none).
  void run_lanes(const SteadyChannel* steady, int steady_count, const TrackedChannel* tracked, int tracked_count,
                 const Track* drums, const BlockClock& clk, int32_t* sum);
  void lane_drums(const Track* tracks, const BlockClock& clk, lanes::Block& block, uint16_t* rows);
  void end_lane_drums(const lanes::Block& block);
  bool parked_drums(const BlockClock& clk) const;
  bool tracked_drums(const BlockClock& clk) const;
  void end_run(int channel, int32_t f0, int32_t f1, int32_t last, int32_t carry, uint32_t car_phase_out);
  void run_rhythm(BlockClock& clk, int32_t* sum);
  void run_tracked_drums(BlockClock& clk, int32_t* sum);
  void run_parked_drums(const BlockClock& clk, uint32_t fb, int32_t* sum);
  void run_idle_voice(int voice, int count, int32_t* sum);
  void step_timers(int64_t cycle);

  uint8_t regs_[256];
  Slot slots_[slot_count];
  uint8_t address_ = 0;

  // What rendering changes, and so what save() keeps: the slots, the cycle, the landings, the
  // noise, the timers and the voices' outputs. The others change only by the caller's hand.
  //
  // The cycle the next sample computes (the timers run one cycle ahead); -1 is the silent
  // sample in hand at the start. The envelope clock, tremolo and vibrato follow from it.
  int64_t cycle_ = -1;
  std::vector<PendingLanding> pending_;  // in the order of the writes
  uint32_t noise_ = 0;             // 23-bit LFSR
  uint32_t last_p17_ = 0;          // the phase output slot 17 produced last

  // Timers.
  uint32_t timer_counter_[2] = {};
  bool timer_was_started_[2] = {};
  bool timer_flag_[2] = {};
  bool csm_pulse_ = false;

  // Output.
  int32_t voice_out_[voice_count] = {};
  int32_t late_out_[voice_count] = {};
  bool muted_[voice_count] = {};
  uint16_t channels_ = 0x1FF;  // compute_only
  uint32_t computed_slots_ = all_slots;  // the slots of those channels
  mutable uint8_t awake_hint_ = 0;  // a slot that was not parked when idle_length last looked

  // The state before the samples rendered ahead, and those samples.
  struct Ahead {
    Slot slots[slot_count];
    std::vector<PendingLanding> pending;
    int64_t cycle;
    uint32_t noise, last_p17;
    uint32_t timer_counter[2];
    bool timer_was_started[2], timer_flag[2], csm_pulse;
    int32_t voice_out[voice_count], late_out[voice_count];
    static constexpr int max = 2 * block_max;
    int32_t sums[max];
  };
  // Held apart (one element, from the first block rendered ahead on) since most callers never
  // start one; a copy of the chip copies it.
  std::vector<Ahead> ahead_;
  uint8_t ahead_count_ = 0;      // samples rendered ahead
  uint8_t ahead_used_ = 0;       // of which the caller has taken these
  uint8_t quiet_calls_ = 0;      // generate calls since the last write, mute or look at the state
  static constexpr uint8_t patience_min = 2, patience_max = 128;
  uint8_t patience_ = patience_min;  // quiet calls before a block is rendered ahead
  EnginePath path_ = default_engine_path();
};

}  // namespace opl2
