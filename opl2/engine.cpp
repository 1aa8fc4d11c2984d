// The fast engine: blocks of samples, channel by channel, with the shortcuts that change no
// sample (parked and settled envelopes, envelope tracks, channels side by side). It must give
// exactly what opl2::ReferenceChip gives; tests/opl2/engines_test.cpp holds it to that.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "opl2/chip.h"
#include "opl2/lanes.h"
#include "opl2/tables.h"

namespace opl2 {

bool engine_path_supported(EnginePath path) {
  switch (path) {
    case EnginePath::scalar: return true;
    case EnginePath::avx512:
#if ORBELLE_OPL2_AVX512
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("bmi2");
#else
      return false;
#endif
  }
  return false;
}

EnginePath default_engine_path() {
  static const EnginePath path = [] {
    const char* pinned = std::getenv("ORBELLE_CHIP_PATH");
    if (pinned && std::strcmp(pinned, "scalar") == 0) return EnginePath::scalar;
    return engine_path_supported(EnginePath::avx512) ? EnginePath::avx512 : EnginePath::scalar;
  }();
  return path;
}

bool Chip::set_engine_path(EnginePath path) {
  if (!engine_path_supported(path)) return false;
  path_ = path;
  return true;
}

namespace {

constexpr int silent_level = 504;  // from here on a slot outside attack is silent and muted
constexpr int linear_step[4] = {0, 1, 2, 4};
constexpr int rate_instant_first = 60;  // rh = 15
constexpr int short_block_max = 3;

// The noise register after 18 steps (one sample), for a register that is not empty: nine steps
// shift in ((n >> 14) ^ n) & 0x1FF, the nine after them ((n >> 5) ^ (n >> 14) ^ n) & 0x1FF.
constexpr uint32_t noise_sample_step(uint32_t n) {
  uint32_t first = ((n >> 14) ^ n) & 0x1FF;
  uint32_t second = ((n >> 5) ^ (n >> 14) ^ n) & 0x1FF;
  return ((n << 18) | (first << 9) | second) & 0x7FFFFF;
}

// The register's steps are linear over its bits, and one that is not empty never becomes so:
// k samples on, it is the XOR of where each of its bits goes in k samples.
constexpr int noise_jump_max = 64;
constexpr auto noise_jumps = [] {
  std::array<std::array<uint32_t, 23>, noise_jump_max + 1> t{};
  for (int b = 0; b < 23; ++b) t[0][b] = uint32_t(1) << b;
  for (int k = 1; k <= noise_jump_max; ++k)
    for (int b = 0; b < 23; ++b) t[k][b] = noise_sample_step(t[k - 1][b]);
  return t;
}();

// What the drums read of the register over a block, for each of its bits alone: bit i of
// noise_reads[b].hh is the hi-hat's read in sample i (bit 9 of the register at the sample's
// start, 13 steps short of bit 22) of a register holding only bit b, .sd the snare's (bit 6).
// A register's reads are the XOR of its bits' reads.
struct NoiseReads {
  uint64_t hh, sd;
};
constexpr auto noise_reads = [] {
  std::array<NoiseReads, 23> t{};
  for (int b = 0; b < 23; ++b)
    for (int i = 0; i < noise_jump_max; ++i) {
      t[b].hh |= uint64_t((noise_jumps[i][b] >> 9) & 1) << i;
      t[b].sd |= uint64_t((noise_jumps[i][b] >> 6) & 1) << i;
    }
  return t;
}();

uint32_t noise_after(uint32_t n, int samples) {
  uint32_t out = 0;
  for (; n; n &= n - 1) out ^= noise_jumps[samples][std::countr_zero(n)];
  return out;
}

// Jumps of 64 << j samples, for the idle chip's long blocks: two jumps composed are one jump.
constexpr int noise_long_jumps_count = 5;  // up to 1024 samples, one vibrato step
constexpr auto noise_long_jumps = [] {
  std::array<std::array<uint32_t, 23>, noise_long_jumps_count> t{};
  t[0] = noise_jumps[noise_jump_max];
  for (int j = 1; j < noise_long_jumps_count; ++j)
    for (int b = 0; b < 23; ++b) {
      uint32_t out = 0;
      for (uint32_t n = t[j - 1][b]; n; n &= n - 1) out ^= t[j - 1][std::countr_zero(n)];
      t[j][b] = out;
    }
  return t;
}();

uint32_t noise_after_long(uint32_t n, int samples) {
  for (int j = noise_long_jumps_count - 1; j >= 0; --j) {
    for (; samples >= (noise_jump_max << j); samples -= noise_jump_max << j) {
      uint32_t out = 0;
      for (; n; n &= n - 1) out ^= noise_long_jumps[j][std::countr_zero(n)];
      n = out;
    }
  }
  return samples ? noise_after(n, samples) : n;
}

}  // namespace

namespace {

struct SlotStep {
  uint32_t phase_out;  // 10-bit phase generator output of this cycle
  int old_level;       // the level the operator uses in this cycle
  bool muted;          // silent outside attack: adds nothing to the mix
};

}  // namespace

// Advances a slot's envelope and phase by one cycle.
[[gnu::always_inline]] static inline SlotStep step_slot(auto& slot, const uint8_t* step_row, bool csm, uint32_t vibrato_position) {
  constexpr uint8_t attack = 0, decay = 1, sustain = 2, release = 3;
  constexpr uint8_t full = 0, settled = 1, parked = 2;
  SlotStep out;
  int level = slot.level;
  out.old_level = level;
  bool key_on = false;
  if (slot.eg_mode == parked && !csm) {
    out.muted = true;
  } else if (slot.eg_mode == settled && !csm && step_row[slot.rate_now] == 0) {
    out.muted = false;
  } else {
    bool key = slot.key || csm;
    uint8_t state = slot.state;
    key_on = state == release && key;
    // UNVERIFIED: the mute follows the forced-silence condition, so the key-on sample of a
    // silent slot is not muted (it can show -1 in the sine's negative half).
    if (level >= silent_level && state != attack && !key_on) {
      out.muted = true;
      level = 511;
      if (!key)
        state = release;
      else if (state == decay && slot.sustain_band == 31)
        state = sustain;
    } else {
      out.muted = false;
      int rate = key_on ? slot.rate[attack] : slot.rate[state];
      int step = step_row[rate];
      uint8_t next = state;
      if (key_on)
        next = attack;
      else if (!key)
        next = release;
      else if (state == attack && level == 0)
        next = decay;
      else if (state == decay && (level >> 4) == slot.sustain_band)
        next = sustain;
      if (key_on) {
        // UNVERIFIED: every rate from 60 up attacks instantly, as the die model does; another
        // reading has 60 and 61 take a few samples on this chip.
        if (rate >= rate_instant_first && rate < tables::rate_none) level = 0;
      } else if (state == attack) {
        // Attack moves by a fraction of the remaining distance: (~L) >> (4 - step).
        if (key && rate < rate_instant_first && level != 0 && step != 0) level += (~level) >> (4 - step);
      } else if (state != decay || (level >> 4) != slot.sustain_band) {
        level += linear_step[step];
      }
      level &= 511;
      state = next;
    }
    slot.level = int16_t(level);
    slot.state = state;
    // What the next cycle needs, with the same key: nothing while silent for good (released at
    // full attenuation, or keyed and held silent outside attack, whatever the rate); only the
    // rate's steps while no state change or forced silence is pending.
    bool pending;
    if (state == release)
      pending = slot.key || level >= silent_level;
    else if (!slot.key)
      pending = true;
    else if (state == attack)
      pending = level == 0;
    else
      pending = level >= silent_level || (state == decay && (level >> 4) == slot.sustain_band);
    slot.rate_now = slot.rate[state];
    if (level == 511 && (state == release ? !slot.key : slot.key && state != attack))
      slot.eg_mode = parked;
    else
      slot.eg_mode = pending ? full : settled;
  }
  uint32_t inc = slot.inc_by_vibrato[vibrato_position];
  out.phase_out = slot.phase >> 9;
  slot.phase = key_on ? inc : (slot.phase + inc) & 0x7FFFF;
  return out;
}

// The operator's 13-bit output for a 10-bit phase and the slot's attenuation.
// UNVERIFIED: negative values are the inverted magnitude (-mag - 1), as the die model has it,
// not the true negative (tables::signed_output).
static inline int32_t operator_value(const auto& slot, uint32_t phase, int level, uint32_t tremolo) {
  uint32_t att = uint32_t(level) + slot.att_static + ((tremolo >> slot.am_shift) & slot.am_mask);
  return tables::signed_output[tables::wave_offsets[slot.waveform][phase & 1023] +
                               std::min(att << 3, tables::silent_log)];
}

// A muted modulator still feeds its carrier and its own feedback; at its attenuation only the
// sine's negative half leaves anything, the -1 of an inverted zero magnitude.
static inline int32_t silent_value(const auto& slot, uint32_t phase) {
  return (slot.waveform == 0 && (phase & 512)) ? -1 : 0;
}

// The chip-wide values of one block of samples: tremolo and vibrato hold still within it (a
// block ends where the tremolo steps), the envelope clock, CSM pulse and noise are per sample.
struct Chip::BlockClock {
  int64_t first_cycle;
  int count;
  uint32_t vibrato_position;
  uint32_t tremolo;  // the tremolo value, 0..105
  bool any_csm;
  bool csm[block_max];
  uint64_t noise_hh;  // bit i: the hi-hat's noise bit in sample i
  uint64_t noise_sd;  // the snare's
  uint64_t step_bits_known = 0;  // bit r: step_bits[r] is filled in
  uint64_t step_bits[tables::rate_none];

  // Samples [first, first + n) of another block, as a block of their own.
  void take_piece(const BlockClock& from, int first, int n) {
    first_cycle = from.first_cycle + first;
    count = n;
    vibrato_position = from.vibrato_position;
    tremolo = from.tremolo;
    std::copy_n(from.csm + first, n, csm);
    noise_hh = from.noise_hh >> first;
    noise_sd = from.noise_sd >> first;
    any_csm = from.any_csm && std::find(csm, csm + n, true) != csm + n;
    step_bits_known = 0;
    rows_filled = false;
  }

  // The step-code row of sample i. Only an envelope run sample by sample reads them, so they
  // are worked out on the first read.
  const uint8_t* const* rows() const {
    if (!rows_filled) fill_rows();
    return step_row;
  }

  // The step-code row of sample i alone: an envelope tracked over a block asks for a row or
  // two, fewer than the block's samples.
  const uint8_t* row(int i) const {
    int64_t cycle = first_cycle + i;
    uint32_t eg_counter = eg_counter_of(cycle);
    uint32_t t13 = eg_counter & 0x1FFF;
    int z = t13 ? std::countr_zero(t13) + 1 : 0;
    int row = (int(cycle & 1) * 4 + int(eg_counter & 3)) * tables::z_values + z;
    return &tables::step_codes[row * tables::rate_columns];
  }

  // The samples of the block in which a rate steps, sample i in bit i.
  uint64_t steps(int rate) {
    if (rate == tables::rate_none) return 0;
    uint64_t known = uint64_t(1) << rate;
    if (!(step_bits_known & known)) {
      step_bits[rate] = find_steps(rate);
      step_bits_known |= known;
    }
    return step_bits[rate];
  }

 private:
  mutable bool rows_filled = false;
  mutable const uint8_t* step_row[block_max];

  // The envelope clock of sample pair k (samples 2k, 2k + 1) is the pair counter of pair k - 1;
  // H is the sample's place in its pair.
  static uint32_t eg_counter_of(int64_t cycle) { return uint32_t(std::max<int64_t>(0, cycle / 2 - 1)); }

  void fill_rows() const {
    auto pair_row_of = [](uint32_t eg_counter) {
      uint32_t t13 = eg_counter & 0x1FFF;
      int z = t13 ? std::countr_zero(t13) + 1 : 0;
      return int(eg_counter & 3) * tables::z_values + z;
    };
    auto put = [this](int i, int row) { step_row[i] = &tables::step_codes[row * tables::rate_columns]; };
    constexpr int second_half = 4 * tables::z_values;  // the rows of H = 1
    int i = 0;
    if (first_cycle & 1) put(i++, second_half + pair_row_of(eg_counter_of(first_cycle)));
    for (; i + 1 < count; i += 2) {
      int row = pair_row_of(eg_counter_of(first_cycle + i));
      put(i, row);
      put(i + 1, second_half + row);
    }
    if (i < count) put(i, pair_row_of(eg_counter_of(first_cycle + i)));
    rows_filled = true;
  }

  // The step codes' rule (tables::step_code) over the block's counter values at once.
  uint64_t find_steps(int rate) const {
    int rh = rate >> 2, rl = rate & 3;
    uint64_t all = count == 64 ? ~uint64_t(0) : (uint64_t(1) << count) - 1;
    if (rh >= 13) return all;
    // The samples with H = 1 (odd cycles).
    uint64_t odd = (first_cycle & 1 ? 0x5555555555555555 : 0xAAAAAAAAAAAAAAAA) & all;
    uint64_t bits = 0;
    if (rh == 12) {
      // Every H = 1 sample, and the H = 0 samples whose t2 the pattern of rl marks.
      constexpr uint8_t marked[4] = {0x0, 0x1, 0x5, 0x7};  // bit t2
      for (int i = first_cycle & 1 ? 1 : 0; i < count; i += 2)
        if ((marked[rl] >> (eg_counter_of(first_cycle + i) & 3)) & 1) bits |= uint64_t(1) << i;
      return bits | odd;
    }
    // Below 12, an H = 1 sample steps where the lowest set bit j of T mod 2^13 (z = j + 1) puts
    // rh + z at 12, or at 13 with rl bit 1 or 14 with rl bit 0: each a run of counter values
    // 2^(j + 1) apart. The H = 1 sample of counter value e is cycle 2e + 3.
    int64_t first_odd = first_cycle | 1, last_odd = (first_cycle + count - 1) - !((first_cycle + count - 1) & 1);
    int64_t first = std::max<int64_t>(1, first_odd / 2 - 1), last = last_odd / 2 - 1;
    for (int z = 12 - rh; z <= std::min(13, 14 - rh); ++z) {
      if ((z == 13 - rh && !(rl & 2)) || (z == 14 - rh && !(rl & 1))) continue;
      int64_t low = int64_t(1) << (z - 1), period = low << 1;
      for (int64_t e = first + ((low - first) & (period - 1)); e <= last; e += period)
        bits |= uint64_t(1) << (2 * e + 3 - first_cycle);
    }
    return bits;
  }
};

// Runs the chip-wide counters over the next count cycles from cycle_ (within one tremolo and
// vibrato step) and records what the slots read in each; the timers run one cycle ahead.
void Chip::run_counters(int count, BlockClock& clk) {
  clk.first_cycle = cycle_;
  clk.count = count;
  // The tremolo value changes one sample after the prescaler steps it, the vibrato at once.
  uint32_t tremolo_position = cycle_ == 0 ? 0 : uint32_t(((cycle_ - 1) / 64) % 210);
  clk.tremolo = tremolo_position <= 105 ? tremolo_position : 210 - tremolo_position;
  clk.vibrato_position = uint32_t(cycle_ / 1024) & 7;
  clk.any_csm = false;
  // Stopped timers only hold their counters at 0.
  bool timers_stopped = (regs_[0x04] & 3) == 0;
  if (timers_stopped) {
    for (int t = 0; t < 2; ++t) {
      timer_counter_[t] = 0;
      timer_was_started_[t] = false;
    }
  }

  // The CSM pulse of each cycle, from the timers' previous one.
  bool csm_pulse = csm_pulse_;
  if (timers_stopped) {
    clk.csm[0] = csm_pulse;
    std::fill(clk.csm + 1, clk.csm + count, false);
    clk.any_csm = csm_pulse;
    csm_pulse = false;
  } else {
    for (int i = 0; i < count; ++i) {
      clk.csm[i] = csm_pulse;
      clk.any_csm |= csm_pulse;
      step_timers(cycle_ + i + 1);
      csm_pulse = csm_pulse_;
    }
  }

  // The noise register steps once per slot; the hi-hat reads bit 22 after 13 steps, the snare
  // after 16. A register that is not empty never becomes so, and k <= 22 steps move bit 22 - k
  // to bit 22, so the reads come straight from the old bits, and a block's from its first
  // sample's register at once. Only the drums read it: a chip that leaves them to another share
  // leaves it alone.
  uint32_t noise = noise_;
  clk.noise_hh = clk.noise_sd = 0;
  if ((channels_ & (1 << 6)) && !(slots_[12].view.bd & 0x20) && noise != 0 && count > short_block_max) {
    // Without the drums nothing reads it this block.
    noise = noise_after(noise, count);
  } else if (channels_ & (1 << 6)) {
    // Sample i's reads, step by step.
    auto one_sample = [&](int i) {
      if (noise == 0) {
        for (int k = 0; k < 13; ++k) noise = next_noise(noise);
        clk.noise_hh |= uint64_t((noise >> 22) & 1) << i;
        for (int k = 13; k < 16; ++k) noise = next_noise(noise);
        clk.noise_sd |= uint64_t((noise >> 22) & 1) << i;
        for (int k = 16; k < 18; ++k) noise = next_noise(noise);
        return;
      }
      clk.noise_hh |= uint64_t((noise >> 9) & 1) << i;
      clk.noise_sd |= uint64_t((noise >> 6) & 1) << i;
      noise = noise_sample_step(noise);
    };
    if (count <= short_block_max) {
      // Step by step, a few samples cost less than the block's reads at once.
      for (int i = 0; i < count; ++i) one_sample(i);
    } else {
      int i = 0;
      if (noise == 0) one_sample(i++);
      uint64_t hh = 0, sd = 0;
      for (uint32_t m = noise; m; m &= m - 1) {
        const NoiseReads& r = noise_reads[size_t(std::countr_zero(m))];
        hh ^= r.hh;
        sd ^= r.sd;
      }
      clk.noise_hh |= hh << i;
      clk.noise_sd |= sd << i;
      noise = noise_after(noise, count - i);
    }
  }
  noise_ = noise;
  csm_pulse_ = csm_pulse;
}

int Chip::idle_length(size_t n) const {
  if (n <= size_t(block_max) || cycle_ < 0 || !pending_.empty() || (regs_[0x04] & 3) || csm_pulse_ || noise_ == 0)
    return 0;
  // A chip that is not idle mostly shows it in the slot that showed it last.
  if ((computed_slots_ >> awake_hint_ & 1) && slots_[awake_hint_].eg_mode != eg_parked) return 0;
  for (uint32_t slots = computed_slots_; slots; slots &= slots - 1) {
    int s = std::countr_zero(slots);
    if (slots_[s].eg_mode != eg_parked) {
      awake_hint_ = uint8_t(s);
      return 0;
    }
  }
  int64_t vibrato_step = (cycle_ / 1024 + 1) * 1024;
  int64_t length = std::min<int64_t>(int64_t(n), vibrato_step - cycle_);
  return length > block_max ? int(length) : 0;
}

// The counters over an idle block: with the timers stopped and every slot parked, nothing
// reads the per-sample values, and only the noise register moves.
void Chip::run_idle_counters(int count, BlockClock& clk) {
  clk.first_cycle = cycle_;
  clk.count = count;
  clk.tremolo = 0;
  clk.vibrato_position = uint32_t(cycle_ / 1024) & 7;
  clk.any_csm = false;
  for (int t = 0; t < 2; ++t) {
    timer_counter_[t] = 0;
    timer_was_started_[t] = false;
  }
  if (channels_ & (1 << 6))
    noise_ = noise_after_long(noise_, count);
}

// A voice's values over a block: what each sample adds now, plus what the previous sample left
// for it (slots 15-17 reach the output one sample late).
struct Chip::VoiceRun {
  int32_t carry;
  int32_t last = 0;
  void emit(int32_t* sum, int i, bool muted, int32_t now, int32_t late) {
    last = now + carry;
    carry = late;
    if (!muted) sum[i] += last;
  }
};

// A slot whose envelope holds still for a whole block: its attenuation is a constant. A parked
// slot is one at full attenuation, which leaves exactly what silent_value does.
struct Chip::Steady {
  const uint16_t* wave;  // tables::wave_offsets of the slot's waveform
  uint32_t att_x8;       // attenuation in log-sin units, capped at tables::silent_log
  uint32_t inc;
  bool audible;          // not muted: adds to the mix
  int32_t value(uint32_t phase) const { return tables::signed_output[wave[phase & 1023] + att_x8]; }
};

bool Chip::steady(const Slot& slot, BlockClock& clk, Steady& out) const {
  if (clk.any_csm) return false;
  out.wave = tables::wave_offsets[slot.waveform].data();
  out.inc = slot.inc_by_vibrato[clk.vibrato_position];
  if (slot.eg_mode == eg_parked) {
    out.att_x8 = tables::silent_log;
    out.audible = false;
    return true;
  }
  if (slot.eg_mode != eg_settled) return false;
  if (clk.steps(slot.rate_now) != 0) return false;
  uint32_t att = std::min<uint32_t>(uint32_t(slot.level) + slot.att_static + ((clk.tremolo >> slot.am_shift) & slot.am_mask), 511);
  out.att_x8 = std::min(att << 3, tables::silent_log);
  out.audible = true;
  return true;
}

// A channel whose envelopes hold still for the block, left for run_steady.
struct Chip::SteadyChannel {
  Steady mod, car;
  int channel;
  uint32_t fb_shift;      // 9 - FB, or (FB 0) one that leaves nothing of a sum below 2^14
  int32_t fm_mask;        // all ones for FM: the modulator offsets the carrier's phase
  int32_t additive_mask;  // all ones when the modulator is heard
  int32_t car_mask;       // all ones when the carrier is heard
  int32_t late_mask;      // all ones when the carrier reaches the output one sample late
  int32_t mix_mask;       // all ones when the voice is not muted
};

// A slot over one block as its envelope leaves it for the operator, sample by sample, and the
// phase it starts from. Only a key-on restarts the phase, and only a landing or a CSM pulse
// keys a slot on: with no pulse in the block, that is at the first sample or not at all.
struct Chip::Track {
  uint32_t phase_first;        // the phase generator's output in the first sample
  uint32_t phase_next;         // the accumulator after the first sample
  uint32_t inc;
  bool all_heard;              // no sample muted
  // Stretches are filled eight samples at a time, past their end: hence the room at the end.
  static constexpr int fill_width = 8;
  uint16_t att_x8[block_max + fill_width];  // attenuation in log-sin units, capped at tables::silent_log
  int16_t heard[block_max + fill_width];    // all ones when the slot is not muted
};

// Runs a slot's envelope and phase over a block without CSM pulses into track. Between the
// steps of a settled envelope's rate, and all through a parked one, the attenuation holds still.
void Chip::run_envelope(Slot& slot, BlockClock& clk, Track& track) {
  uint32_t vib = clk.vibrato_position;
  uint32_t inc = slot.inc_by_vibrato[vib];
  uint32_t att_add = slot.att_static + ((clk.tremolo >> slot.am_shift) & slot.am_mask);
  auto capped = [att_add](int level) {
    return uint16_t(std::min((uint32_t(level) + att_add) << 3, tables::silent_log));
  };
  bool key_on = slot.eg_mode == eg_full && slot.state == eg_release && slot.key;
  track.inc = inc;
  track.phase_first = slot.phase >> 9;
  track.phase_next = key_on ? inc : (slot.phase + inc) & 0x7FFFF;
  track.all_heard = true;
  int n = clk.count;
  for (int i = 0; i < n;) {
    if (slot.eg_mode != eg_full) {
      // A muted parked slot at full attenuation leaves what silent_value does.
      bool parked = slot.eg_mode == eg_parked;
      uint16_t att = parked ? uint16_t(tables::silent_log) : capped(slot.level);
      int16_t heard = parked ? 0 : -1;
      track.all_heard &= !parked;
      uint64_t later_steps = parked ? 0 : clk.steps(slot.rate_now) >> i;
      int end = later_steps ? i + std::countr_zero(later_steps) : n;
      // What a fill writes past the stretch, the samples after it write again.
      for (int j = i; j < end; j += Track::fill_width) {
        std::fill_n(track.att_x8 + j, Track::fill_width, att);
        std::fill_n(track.heard + j, Track::fill_width, heard);
      }
      slot.phase = (slot.phase + uint32_t(end - i) * inc) & 0x7FFFF;
      i = end;
      if (i == n) break;
    }
    SlotStep step = step_slot(slot, clk.row(i), false, vib);
    track.att_x8[i] = step.muted ? uint16_t(tables::silent_log) : capped(step.old_level);
    track.heard[i] = step.muted ? 0 : -1;
    track.all_heard &= !step.muted;
    ++i;
  }
}

// A channel whose envelopes move in the block, left for run_tracked.
struct Chip::TrackedChannel {
  const Track* mod;
  const Track* car;
  const uint16_t* mod_wave;  // tables::wide_wave_offsets of the modulator's waveform
  const uint16_t* car_wave;  // tables::wave_offsets of the carrier's
  int channel;
  uint32_t fb_shift;      // as in SteadyChannel
  int32_t fm_mask;        // all ones for FM: the modulator offsets the carrier's phase
  int32_t additive_mask;  // all ones for AM: the modulator is heard when not muted
  int32_t late_mask;      // all ones when the carrier reaches the output one sample late
  int32_t mix_mask;       // all ones when the voice is not muted
  bool plain;             // FM, not muted, the carrier heard throughout: no masks needed
};

// A parked modulator over n samples. Only the sine leaves anything at full attenuation: -1 in
// its negative half, 0 in the other, and its feedback moves its phase by those values. Only the
// last two values are kept, and after two samples the history holds nothing but 0 and -1, whose
// feedback is 0 or -1: that changes the half only at phases 0 and 512. So a value at any other
// phase is known from the phase alone, and the chain need only run from the last two such
// samples.
[[gnu::always_inline]] inline void Chip::run_parked_modulator(Slot& mod, uint32_t fb, uint32_t inc, int n) {
  uint32_t start = mod.phase;
  mod.phase = (start + uint32_t(n) * inc) & 0x7FFFF;
  if (mod.waveform != 0) {
    mod.feedback[1] = n > 1 ? 0 : mod.feedback[0];
    mod.feedback[0] = 0;
    return;
  }
  // Mostly the last two samples are free: their phases alone give the history.
  if (n >= 4) {
    uint32_t at = start + uint32_t(n - 2) * inc;
    uint32_t before_last = (at & 0x7FFFF) >> 9, last = ((at + inc) & 0x7FFFF) >> 9;
    if (fb == 0 || ((before_last & 511) && (last & 511))) {
      mod.feedback[1] = int16_t((before_last & 512) ? -1 : 0);
      mod.feedback[0] = int16_t((last & 512) ? -1 : 0);
      return;
    }
  }
  run_parked_history(mod, fb, start, inc, n);
}

// The rest of run_parked_modulator: the chain run from the last two samples whose phase alone
// gives their values.
void Chip::run_parked_history(Slot& mod, uint32_t fb, uint32_t start, uint32_t inc, int n) {
  int32_t f0 = mod.feedback[0], f1 = mod.feedback[1];
  auto phase_of = [&](int i) { return ((start + uint32_t(i) * inc) & 0x7FFFF) >> 9; };
  auto value = [&](int i) {
    int32_t feedback = fb ? (f0 + f1) >> (9 - fb) : 0;
    return ((phase_of(i) + uint32_t(feedback)) & 512) ? -1 : 0;
  };
  auto step = [&](int i) {
    int32_t mv = value(i);
    f1 = f0;
    f0 = mv;
  };
  auto free = [&](int i) { return fb == 0 || (phase_of(i) & 511) != 0; };
  auto keep = [&] {
    mod.feedback[0] = int16_t(f0);
    mod.feedback[1] = int16_t(f1);
  };
  // A still phase holds the history where it is.
  if (inc == 0 && f0 == f1 && value(0) == f0) return;
  int i = 0;
  for (; i < n && i < 2; ++i) step(i);
  int k = n - 1;
  if (inc == 0) {
    // A still phase: every sample is like the last. Bound to the feedback at phase 0 or 512,
    // the history settles within 4 samples into a cycle of 1 (phase 0) or 3 (phase 512).
    if (!free(k)) {
      if (n - i > 7) i = n - (4 + (n - i - 4) % 3);
      k = i;
    }
  } else {
    while (k > i && !(free(k) && free(k - 1))) --k;
  }
  if (k > i) {
    f1 = (phase_of(k - 1) & 512) ? -1 : 0;
    f0 = (phase_of(k) & 512) ? -1 : 0;
    i = k + 1;
  }
  for (; i < n; ++i) step(i);
  keep();
}

// A channel over a block of a few samples, sample by sample: register writes come a sample or
// two apart, and describing the channel for run_steady or run_tracked costs more than this.
void Chip::run_short(int c, const BlockClock& clk, int32_t* sum) {
  Slot& mod = slots_[modulator_slot(c)];
  Slot& car = slots_[modulator_slot(c) + 3];
  uint8_t c0 = mod.view.c0;
  uint32_t fb = (c0 >> 1) & 7;
  bool additive = c0 & 1;
  bool late_carrier = c >= 6;
  bool muted = muted_[c];
  uint32_t vib = clk.vibrato_position;
  int n = clk.count;
  VoiceRun voice{late_out_[c]};
  uint32_t trem = clk.tremolo;
  const uint8_t* const* rows = clk.rows();
  for (int i = 0; i < n; ++i) {
    SlotStep ms = step_slot(mod, rows[i], clk.csm[i], vib);
    int32_t feedback = fb ? (mod.feedback[0] + mod.feedback[1]) >> (9 - fb) : 0;
    uint32_t mod_phase = ms.phase_out + uint32_t(feedback);
    int32_t mv = ms.muted ? silent_value(mod, mod_phase) : operator_value(mod, mod_phase, ms.old_level, trem);
    mod.feedback[1] = mod.feedback[0];
    mod.feedback[0] = int16_t(mv);

    SlotStep cs = step_slot(car, rows[i], clk.csm[i], vib);
    int32_t cv = 0;
    if (!cs.muted) cv = operator_value(car, cs.phase_out + (additive ? 0u : uint32_t(mv)), cs.old_level, trem);
    if (c == 8) last_p17_ = cs.phase_out;

    int32_t now = additive && !ms.muted ? mv : 0;
    if (late_carrier)
      voice.emit(sum, i, muted, now, cv);
    else
      voice.emit(sum, i, muted, now + cv, 0);
  }
  voice_out_[c] = voice.last;
  late_out_[c] = voice.carry;
}

[[gnu::always_inline]] inline bool Chip::parked_channel(int c, const BlockClock& clk) const {
  int m = modulator_slot(c);
  return !clk.any_csm && slots_[m].eg_mode == eg_parked && slots_[m + 3].eg_mode == eg_parked;
}

// A melodic channel whose slots are both parked: only the phases and the modulator's feedback
// history move, and the voice shows what the previous sample left for it.
[[gnu::always_inline]] inline void Chip::run_parked(int c, const BlockClock& clk, int32_t* sum) {
  int n = clk.count;
  uint32_t vib = clk.vibrato_position;
  Slot& mod = slots_[modulator_slot(c)];
  Slot& car = slots_[modulator_slot(c) + 3];
  int32_t carry = late_out_[c];
  if (!muted_[c]) sum[0] += carry;
  voice_out_[c] = n > 1 ? 0 : carry;
  late_out_[c] = 0;
  uint32_t car_inc = car.inc_by_vibrato[vib];
  if (c == 8) last_p17_ = ((car.phase + uint32_t(n - 1) * car_inc) & 0x7FFFF) >> 9;
  car.phase = (car.phase + uint32_t(n) * car_inc) & 0x7FFFF;
  run_parked_modulator(mod, (mod.view.c0 >> 1) & 7, mod.inc_by_vibrato[vib], n);
}

// A melodic channel over the block: its voice is added to sum unless muted.
Chip::ChannelRun Chip::run_channel(int c, BlockClock& clk, int32_t* sum, SteadyChannel& deferred,
                                   TrackedChannel& tracked, Track* tracks) {
  Slot& mod = slots_[modulator_slot(c)];
  Slot& car = slots_[modulator_slot(c) + 3];
  uint8_t c0 = mod.view.c0;  // both slots of a channel see FB and CNT change together
  uint32_t fb = (c0 >> 1) & 7;
  bool additive = c0 & 1;
  bool late_carrier = c >= 6;
  bool muted = muted_[c];
  int n = clk.count;

  if (parked_channel(c, clk)) {
    run_parked(c, clk, sum);
    return ChannelRun::done;
  }

  if (n <= short_block_max || clk.any_csm) {
    // A CSM pulse keys slots on anywhere in the block, which the tracks leave out.
    run_short(c, clk, sum);
    return ChannelRun::done;
  }

  if (steady(mod, clk, deferred.mod) && steady(car, clk, deferred.car)) {
    // Neither envelope moves in this block: run_steady renders it beside other such channels.
    deferred.channel = c;
    deferred.fb_shift = fb ? 9 - fb : 14;
    deferred.fm_mask = additive ? 0 : -1;
    deferred.additive_mask = additive && deferred.mod.audible ? -1 : 0;
    deferred.car_mask = deferred.car.audible ? -1 : 0;
    deferred.late_mask = late_carrier ? -1 : 0;
    deferred.mix_mask = muted ? 0 : -1;
    return ChannelRun::steady;
  }

  track_channel(c, clk, tracked, tracks);
  return ChannelRun::tracked;
}

// The envelopes move: their attenuations per sample, then run_tracked beside other such channels.
void Chip::track_channel(int c, BlockClock& clk, TrackedChannel& tracked, Track* tracks) {
  Slot& mod = slots_[modulator_slot(c)];
  Slot& car = slots_[modulator_slot(c) + 3];
  uint8_t c0 = mod.view.c0;
  bool additive = c0 & 1;
  bool muted = muted_[c];
  uint32_t fb = (c0 >> 1) & 7;
  run_envelope(mod, clk, tracks[0]);
  run_envelope(car, clk, tracks[1]);
  tracked.mod = &tracks[0];
  tracked.car = &tracks[1];
  tracked.mod_wave = tables::wide_wave_offsets[mod.waveform].data();
  tracked.car_wave = tables::wave_offsets[car.waveform].data();
  tracked.channel = c;
  tracked.fb_shift = fb ? 9 - fb : 14;
  tracked.fm_mask = additive ? 0 : -1;
  tracked.additive_mask = additive ? -1 : 0;
  tracked.late_mask = c >= 6 ? -1 : 0;
  tracked.mix_mask = muted ? 0 : -1;
  tracked.plain = !additive && !muted && tracks[1].all_heard;
}

// K channels whose envelopes hold still, rendered side by side: each channel's feedback makes
// a chain from one sample to the next, and the chains of different channels overlap.
// Silence for a carrier that is not heard.
constexpr std::array<int16_t, 2 * tables::output_span> silent_row{};

// The pointer as a value in a register: the compiler then indexes it as it stands, rather
// than splitting it into a table and an offset whose add lands on the feedback chain.
template <class T>
[[gnu::always_inline]] static inline T held(T p) {
  asm("" : "+r"(p));
  return p;
}

template <int K, bool Late, bool Muted>
void Chip::run_steady(const SteadyChannel* const* group, int n, int32_t* sum) {
  // The phases kept 13 bits up, so that 32-bit arithmetic wraps them; each slot's output row
  // starts at its attenuation, so that a value is one load from the waveform's entry. Whether
  // the carriers come a sample late and whether the voices are muted is the same for the group.
  // The feedback chain from one sample to the next is what sets the pace. The modulator's
  // values come raised (tables::raised_output), so that the sum of the last two carries 2^13,
  // a multiple of every shift's divisor that keeps the sum positive: the feedback is one shift
  // of one sum, and it indexes the wide table from a start that the phase alone gives. The
  // raise is a multiple of 1024, so the carrier's phase takes the raised value as it is.
  constexpr int32_t raise = tables::output_raise;
  uint32_t mod_phase[K], car_phase[K], mod_inc[K], car_inc[K];
  int32_t f0[K], f1[K], carry[K], last[K] = {};
  const uint16_t* mod_wave[K];
  const uint16_t* car_wave[K];
  const uint16_t* mod_row[K];
  const int16_t* car_row[K];
  uint32_t fb_shift[K];
  int32_t fm_mask[K], additive_mask[K];
  for (int k = 0; k < K; ++k) {
    const SteadyChannel& g = *group[k];
    int c = g.channel;
    const Slot& mod = slots_[modulator_slot(c)];
    const Slot& car = slots_[modulator_slot(c) + 3];
    mod_phase[k] = mod.phase << 13;
    car_phase[k] = car.phase << 13;
    mod_inc[k] = g.mod.inc << 13;
    car_inc[k] = g.car.inc << 13;
    f0[k] = mod.feedback[0] + raise;
    f1[k] = mod.feedback[1] + raise;
    carry[k] = late_out_[c];
    // (2 * raise) >> shift is the feedback's own offset.
    mod_wave[k] = tables::wide_wave_offsets[mod.waveform].data() + tables::wide_lead - ((2 * raise) >> g.fb_shift);
    car_wave[k] = g.car.wave;
    mod_row[k] = held(tables::raised_output.data() + g.mod.att_x8);
    car_row[k] = g.car_mask ? tables::signed_output.data() + g.car.att_x8 : silent_row.data();
    fb_shift[k] = g.fb_shift;
    fm_mask[k] = g.fm_mask;
    additive_mask[k] = g.additive_mask;
  }
  for (int i = 0; i < n; ++i) {
    int32_t mixed = 0;
#pragma GCC unroll 4
    for (int k = 0; k < K; ++k) {
      const uint16_t* wave = held(mod_wave[k] + (mod_phase[k] >> 22));
      size_t feedback = uint32_t(f0[k] + f1[k]) >> fb_shift[k];
      int32_t raised = mod_row[k][wave[feedback]];
      mod_phase[k] += mod_inc[k];
      f1[k] = f0[k];
      f0[k] = raised;
      int32_t cv = car_row[k][car_wave[k][((car_phase[k] >> 22) + uint32_t(raised & fm_mask[k])) & 1023]];
      car_phase[k] += car_inc[k];
      int32_t mv = (raised - raise) & additive_mask[k];
      if constexpr (Late) {
        last[k] = mv + carry[k];
        carry[k] = cv;
      } else {
        last[k] = mv + cv;
      }
      mixed += last[k];
    }
    if (!Muted) sum[i] += mixed;
  }
  if constexpr (!Late) {
    // What a carrier left before it stopped being late reaches the first sample.
    for (int k = 0; k < K; ++k) {
      if (!Muted) sum[0] += carry[k];
      if (n == 1) last[k] += carry[k];
    }
  }
  for (int k = 0; k < K; ++k) {
    int c = group[k]->channel;
    slots_[modulator_slot(c)].phase = mod_phase[k] >> 13;
    slots_[modulator_slot(c) + 3].phase = car_phase[k] >> 13;
    end_run(c, f0[k] - raise, f1[k] - raise, last[k], Late ? carry[k] : 0, (car_phase[k] - car_inc[k]) >> 22);
  }
}

template <bool Late, bool Muted>
void Chip::run_steady_groups(const SteadyChannel* const* list, int channels, int n, int32_t* sum) {
  int k = 0;
  for (; channels - k >= 3; k += 3) run_steady<3, Late, Muted>(list + k, n, sum);
  if (channels - k == 2) run_steady<2, Late, Muted>(list + k, n, sum);
  if (channels - k == 1) run_steady<1, Late, Muted>(list + k, n, sum);
}

// Steady channels side by side, in groups alike in lateness and muting.
void Chip::run_steady_all(const SteadyChannel* list, int channels, int n, int32_t* sum) {
  if (channels == 0) return;
  // Left uninitialised: a clear of the whole table would be a string instruction, slow to start.
  const SteadyChannel* kinds[4][channel_count];
  int counts[4] = {};
  for (int i = 0; i < channels; ++i) {
    int kind = (list[i].late_mask ? 2 : 0) + (list[i].mix_mask ? 0 : 1);
    kinds[kind][counts[kind]++] = &list[i];
  }
  run_steady_groups<false, false>(kinds[0], counts[0], n, sum);
  run_steady_groups<false, true>(kinds[1], counts[1], n, sum);
  run_steady_groups<true, false>(kinds[2], counts[2], n, sum);
  run_steady_groups<true, true>(kinds[3], counts[3], n, sum);
}

#if ORBELLE_OPL2_AVX512
void Chip::run_lanes(const SteadyChannel* steady, int steady_count, const TrackedChannel* tracked, int tracked_count,
                     const Track* drums, const BlockClock& clk, int32_t* sum) {
  int n = clk.count;
  // Only the lanes in use are filled in.
  lanes::Block block;
  block.tracked = block.audible = block.fm = block.additive = block.late = 0;
  block.car_phased = 0;
  block.car_phases = nullptr;
  block.drums = drums != nullptr;
  int melodic = steady_count + tracked_count;
  block.count = melodic + (drums ? 5 : 0);
  block.n = n;
  block.sum = sum;
  int channel[lanes::width];
  for (int k = 0; k < melodic; ++k) {
    uint16_t bit = uint16_t(1 << k);
    int c;
    bool fm, late, mixed;
    if (k < steady_count) {
      const SteadyChannel& g = steady[k];
      c = g.channel;
      const Slot& mod = slots_[modulator_slot(c)];
      const Slot& car = slots_[modulator_slot(c) + 3];
      block.mod_first[k] = uint16_t(mod.phase >> 9);
      block.mod_next[k] = mod.phase + g.mod.inc;
      block.mod_inc[k] = g.mod.inc;
      block.mod_att_x8[k] = uint16_t(g.mod.att_x8);
      block.first[k] = uint16_t(car.phase >> 9);
      block.next[k] = car.phase + g.car.inc;
      block.inc[k] = g.car.inc;
      block.att_x8[k] = uint16_t(g.car.att_x8);
      block.fb_shift[k] = uint8_t(g.fb_shift);
      if (g.car_mask) block.audible |= bit;
      if (g.additive_mask) block.additive |= bit;
      fm = g.fm_mask;
      late = g.late_mask;
      mixed = g.mix_mask;
    } else {
      const TrackedChannel& g = tracked[k - steady_count];
      c = g.channel;
      block.tracked |= bit;
      block.mod_first[k] = uint16_t(g.mod->phase_first);
      block.mod_next[k] = g.mod->phase_next;
      block.mod_inc[k] = g.mod->inc;
      block.mod_att_x8[k] = 0;
      block.mod_track[k] = g.mod->att_x8;
      block.mod_heard[k] = g.mod->heard;
      block.first[k] = uint16_t(g.car->phase_first);
      block.next[k] = g.car->phase_next;
      block.inc[k] = g.car->inc;
      block.att_x8[k] = 0;
      block.track[k] = g.car->att_x8;
      block.heard[k] = g.car->heard;
      block.fb_shift[k] = uint8_t(g.fb_shift);
      if (g.additive_mask) block.additive |= bit;
      fm = g.fm_mask;
      late = g.late_mask;
      mixed = g.mix_mask;
    }
    channel[k] = c;
    const Slot& mod = slots_[modulator_slot(c)];
    block.mod_waveform[k] = mod.waveform;
    block.waveform[k] = slots_[modulator_slot(c) + 3].waveform;
    block.feedback[k][0] = mod.feedback[0];
    block.feedback[k][1] = mod.feedback[1];
    block.carry[k] = int16_t(late_out_[c]);
    if (fm) block.fm |= bit;
    block.car_weight[k] = mixed;
    block.mod_weight[k] = mixed && (block.additive & bit);
    if (late) {
      block.late |= bit;
    } else if (mixed) {
      // What a carrier left before it stopped being late reaches the first sample.
      sum[0] += late_out_[c];
    }
  }
  alignas(64) uint16_t drum_phases[(block_max + 1) * lanes::width];
  if (drums) lane_drums(drums, clk, block, drum_phases);
  lanes::run_block_avx512(block);
  for (int k = 0; k < melodic; ++k) {
    int c = channel[k];
    Slot& mod = slots_[modulator_slot(c)];
    Slot& car = slots_[modulator_slot(c) + 3];
    bool is_tracked = (block.tracked >> k) & 1;
    // A tracked slot's phase has run with its envelope.
    if (!is_tracked) {
      mod.phase = (mod.phase + uint32_t(n) * block.mod_inc[k]) & 0x7FFFF;
      car.phase = (car.phase + uint32_t(n) * block.inc[k]) & 0x7FFFF;
    }
    mod.feedback[0] = block.feedback[k][0];
    mod.feedback[1] = block.feedback[k][1];
    bool heard_mod = ((block.additive >> k) & 1) && (!is_tracked || block.mod_heard[k][n - 1]);
    bool late = (block.late >> k) & 1;
    voice_out_[c] = (heard_mod ? block.mod_last[k] : 0) + (late ? block.before_last[k] : block.last[k]);
    late_out_[c] = late ? block.last[k] : 0;
    if (c == 8) last_p17_ = ((block.next[k] + uint32_t(n - 2) * block.inc[k]) & 0x7FFFF) >> 9;
  }
  if (drums) end_lane_drums(block);
}

// The drums as five lanes after the melody's, from the tracks of slots 12-17 (as
// run_tracked_drums renders them): the bass drum as a channel whose carrier counts twice; the
// snare and top cymbal as carriers heard twice a sample late, the hi-hat and tom-tom (modulator
// slots without feedback) as carriers heard twice at once, none of the four modulated. The
// phases the snare, cymbal and hi-hat take from other slots and the noise go in as rows.
void Chip::lane_drums(const Track* tracks, const BlockClock& clk, lanes::Block& block, uint16_t* rows) {
  int bd = block.count - 5, sd = bd + 1, tc = bd + 2, hh = bd + 3, tom = bd + 4;
  uint8_t c6 = slots_[12].view.c0;
  uint32_t fb = (c6 >> 1) & 7;
  // FB 0's shift leaves nothing of a raised sum.
  constexpr uint32_t no_feedback = 14;
  block.mod_first[bd] = uint16_t(tracks[0].phase_first);
  block.mod_next[bd] = tracks[0].phase_next;
  block.mod_inc[bd] = tracks[0].inc;
  block.mod_att_x8[bd] = 0;
  block.mod_track[bd] = tracks[0].att_x8;
  block.mod_heard[bd] = tracks[0].heard;
  block.mod_waveform[bd] = slots_[12].waveform;
  block.fb_shift[bd] = uint8_t(fb ? 9 - fb : no_feedback);
  block.feedback[bd][0] = slots_[12].feedback[0];
  block.feedback[bd][1] = slots_[12].feedback[1];
  block.mod_weight[bd] = 0;
  if (!(c6 & 1)) block.fm |= uint16_t(1 << bd);
  auto carrier = [&](int k, int slot, const Track& track, int voice, bool late) {
    block.first[k] = uint16_t(track.phase_first);
    block.next[k] = track.phase_next;
    block.inc[k] = track.inc;
    block.att_x8[k] = 0;
    block.track[k] = track.att_x8;
    block.heard[k] = track.heard;
    block.waveform[k] = slots_[slot].waveform;
    // The drums' outputs count twice, and so do the lanes' weights.
    block.car_weight[k] = muted_[voice] ? 0 : 2;
    block.tracked |= uint16_t(1 << k);
    if (late) {
      block.carry[k] = int16_t(late_out_[voice] / 2);
      block.late |= uint16_t(1 << k);
    } else {
      block.carry[k] = 0;
      // What the voice left for the first sample.
      if (!muted_[voice]) block.sum[0] += late_out_[voice];
    }
    if (k == bd) return;
    // No modulator: its part of the lane runs idle.
    block.mod_first[k] = 0;
    block.mod_next[k] = block.mod_inc[k] = 0;
    block.mod_att_x8[k] = 0;
    block.mod_track[k] = track.att_x8;
    block.mod_heard[k] = track.heard;
    block.mod_waveform[k] = 0;
    block.fb_shift[k] = no_feedback;
    block.mod_weight[k] = 0;
  };
  carrier(bd, 15, tracks[3], voice_bass_drum, true);
  carrier(sd, 16, tracks[4], voice_snare_drum, true);
  carrier(tc, 17, tracks[5], voice_top_cymbal, true);
  carrier(hh, 13, tracks[1], voice_hi_hat, false);
  carrier(tom, 14, tracks[2], voice_tom_tom, false);

  const Track &p13 = tracks[1], &p17 = tracks[5];
  lanes::DrumPhases d{clk.count, sd, p13.phase_first, p13.phase_next, p13.inc, p17.phase_first, p17.phase_next, p17.inc,
                      last_p17_, clk.noise_hh, clk.noise_sd};
  last_p17_ = lanes::drum_phases_avx512(d, rows);
  block.car_phases = rows;
  block.car_phased = uint16_t(1 << sd | 1 << tc | 1 << hh);
}

// What the drums' lanes leave for the next block.
void Chip::end_lane_drums(const lanes::Block& block) {
  int bd = block.count - 5, sd = bd + 1, tc = bd + 2, hh = bd + 3, tom = bd + 4;
  slots_[12].feedback[0] = block.feedback[bd][0];
  slots_[12].feedback[1] = block.feedback[bd][1];
  auto late_voice = [&](int k, int voice) {
    voice_out_[voice] = 2 * block.before_last[k];
    late_out_[voice] = 2 * block.last[k];
  };
  late_voice(bd, voice_bass_drum);
  late_voice(sd, voice_snare_drum);
  late_voice(tc, voice_top_cymbal);
  auto now_voice = [&](int k, int slot, int voice) {
    voice_out_[voice] = 2 * block.last[k];
    late_out_[voice] = 0;
    // UNVERIFIED: the hi-hat and tom-tom modulators keep their feedback history running in
    // rhythm mode, though nothing reads it there.
    slots_[slot].feedback[0] = block.value_last[k];
    slots_[slot].feedback[1] = block.value_before_last[k];
  };
  now_voice(hh, 13, voice_hi_hat);
  now_voice(tom, 14, voice_tom_tom);
}
#endif

// K channels whose envelopes move, from their tracks, side by side as in run_steady (the
// phases 13 bits up, the feedback one shift of a raised sum). Whether the carriers come a
// sample late is the same for the group, and whether all are plain (see TrackedChannel), so
// that the loop carries only the masks it needs.
template <int K, bool Late, bool Plain>
void Chip::run_tracked(const TrackedChannel* group, int n, int32_t* sum) {
  constexpr int32_t raise = 1 << 13;
  int32_t f0[K], f1_raised[K], carry[K], last[K] = {};
  uint32_t mod_phase[K], car_phase[K], mod_inc[K], car_inc[K], car_out[K];
  const uint16_t* mod_wave[K];
  for (int k = 0; k < K; ++k) {
    const TrackedChannel& g = group[k];
    const Slot& mod = slots_[modulator_slot(g.channel)];
    f0[k] = mod.feedback[0];
    f1_raised[k] = mod.feedback[1] + raise;
    carry[k] = late_out_[g.channel];
    mod_phase[k] = g.mod->phase_next << 13;
    car_phase[k] = g.car->phase_next << 13;
    mod_inc[k] = g.mod->inc << 13;
    car_inc[k] = g.car->inc << 13;
    mod_wave[k] = g.mod_wave + tables::wide_lead - (raise >> g.fb_shift);
  }
  if constexpr (!Late) {
    // What a carrier left before it stopped being late reaches the first sample.
    for (int k = 0; k < K; ++k) sum[0] += carry[k] & group[k].mix_mask;
  }
  // Sample i with the phase outputs mp and cp.
  auto sample = [&](int i, const uint32_t* mp, const uint32_t* cp) {
    int32_t mixed = 0;
#pragma GCC unroll 4
    for (int k = 0; k < K; ++k) {
      const TrackedChannel& g = group[k];
      size_t feedback = uint32_t(f0[k] + f1_raised[k]) >> g.fb_shift;
      int32_t mv = tables::signed_output[mod_wave[k][mp[k] + feedback] + g.mod->att_x8[i]];
      f1_raised[k] = f0[k] + raise;
      f0[k] = mv;
      if constexpr (Plain) {
        int32_t cv = tables::signed_output[g.car_wave[(cp[k] + uint32_t(mv)) & 1023] + g.car->att_x8[i]];
        if constexpr (Late) {
          last[k] = carry[k];
          carry[k] = cv;
        } else {
          last[k] = cv;
        }
        mixed += last[k];
      } else {
        int32_t cv =
            tables::signed_output[g.car_wave[(cp[k] + uint32_t(mv & g.fm_mask)) & 1023] + g.car->att_x8[i]] &
            g.car->heard[i];
        int32_t heard_mod = mv & g.additive_mask & g.mod->heard[i];
        if constexpr (Late) {
          last[k] = heard_mod + carry[k];
          carry[k] = cv;
        } else {
          last[k] = heard_mod + cv;
        }
        mixed += last[k] & g.mix_mask;
      }
    }
    sum[i] += mixed;
  };
  for (int k = 0; k < K; ++k) {
    mod_wave[k] = held(mod_wave[k]);
    car_out[k] = group[k].car->phase_first;
  }
  {
    uint32_t mp[K];
    for (int k = 0; k < K; ++k) mp[k] = group[k].mod->phase_first;
    sample(0, mp, car_out);
  }
  for (int i = 1; i < n; ++i) {
    uint32_t mp[K];
    for (int k = 0; k < K; ++k) {
      mp[k] = mod_phase[k] >> 22;
      car_out[k] = car_phase[k] >> 22;
      mod_phase[k] += mod_inc[k];
      car_phase[k] += car_inc[k];
    }
    sample(i, mp, car_out);
  }
  for (int k = 0; k < K; ++k) {
    if (!Late && n == 1) last[k] += carry[k];
    end_run(group[k].channel, f0[k], f1_raised[k] - raise, last[k], Late ? carry[k] : 0, car_out[k]);
  }
}

// Tracked channels side by side, in groups alike in lateness and plainness.
void Chip::run_tracked_all(const TrackedChannel* list, int channels, int n, int32_t* sum) {
  const TrackedChannel* kinds[4][channel_count];
  int counts[4] = {};
  for (int i = 0; i < channels; ++i) {
    int kind = (list[i].late_mask ? 2 : 0) + (list[i].plain ? 1 : 0);
    kinds[kind][counts[kind]++] = &list[i];
  }
  auto groups = [&]<bool Late, bool Plain>(const TrackedChannel* const* group, int count) {
    TrackedChannel three[3];
    int k = 0;
    auto run = [&]<int K>() {
      for (int j = 0; j < K; ++j) three[j] = *group[k + j];
      run_tracked<K, Late, Plain>(three, n, sum);
      k += K;
    };
    while (count - k >= 3) run.template operator()<3>();
    if (count - k == 2) run.template operator()<2>();
    if (count - k == 1) run.template operator()<1>();
  };
  groups.template operator()<false, false>(kinds[0], counts[0]);
  groups.template operator()<false, true>(kinds[1], counts[1]);
  groups.template operator()<true, false>(kinds[2], counts[2]);
  groups.template operator()<true, true>(kinds[3], counts[3]);
}

// What a channel's run leaves for the next: the modulator's feedback history, the voice's last
// output and late carry, and (channel 8) the carrier's last phase output for the hi-hat.
void Chip::end_run(int c, int32_t f0, int32_t f1, int32_t last, int32_t carry, uint32_t car_phase_out) {
  Slot& mod = slots_[modulator_slot(c)];
  mod.feedback[0] = int16_t(f0);
  mod.feedback[1] = int16_t(f1);
  voice_out_[c] = last;
  late_out_[c] = carry;
  if (c == 8) last_p17_ = car_phase_out;
}

bool Chip::parked_drums(const BlockClock& clk) const {
  bool all_parked = !clk.any_csm;
  for (int s = 12; s < 18; ++s) all_parked = all_parked && slots_[s].eg_mode == eg_parked;
  return all_parked;
}

// Whether the drums render from their slots' tracks (run_tracked_drums) in this block.
bool Chip::tracked_drums(const BlockClock& clk) const {
  return !clk.any_csm && clk.count > short_block_max && !parked_drums(clk);
}

// The rhythm voices over the block, in place of channels 6-8.
void Chip::run_rhythm(BlockClock& clk, int32_t* sum) {
  uint32_t vib = clk.vibrato_position;
  uint32_t trem = clk.tremolo;
  VoiceRun bd{late_out_[voice_bass_drum]}, sd{late_out_[voice_snare_drum]}, tom{late_out_[voice_tom_tom]};
  VoiceRun tc{late_out_[voice_top_cymbal]}, hh{late_out_[voice_hi_hat]};
  bool bd_muted = muted_[voice_bass_drum], sd_muted = muted_[voice_snare_drum], tom_muted = muted_[voice_tom_tom];
  bool tc_muted = muted_[voice_top_cymbal], hh_muted = muted_[voice_hi_hat];
  Slot& bd_mod = slots_[12];
  Slot& bd_car = slots_[15];
  Slot& hh_slot = slots_[13];
  Slot& sd_slot = slots_[16];
  Slot& tom_slot = slots_[14];
  Slot& tc_slot = slots_[17];
  uint8_t c6 = bd_mod.view.c0;
  uint32_t fb = (c6 >> 1) & 7;
  auto bit = [](uint32_t x, int k) { return (x >> k) & 1; };

  if (parked_drums(clk)) {
    run_parked_drums(clk, fb, sum);
    return;
  }
  if (tracked_drums(clk)) {
    run_tracked_drums(clk, sum);
    return;
  }

  const uint8_t* const* rows = clk.rows();
  for (int i = 0; i < clk.count; ++i) {
    const uint8_t* row = rows[i];
    bool csm = clk.csm[i];
    // Bass drum: channel 6 as usual, but only the carrier is heard, twice.
    {
      SlotStep ms = step_slot(bd_mod, row, csm, vib);
      int32_t feedback = fb ? (bd_mod.feedback[0] + bd_mod.feedback[1]) >> (9 - fb) : 0;
      uint32_t mod_phase = ms.phase_out + uint32_t(feedback);
      int32_t mv = ms.muted ? silent_value(bd_mod, mod_phase) : operator_value(bd_mod, mod_phase, ms.old_level, trem);
      bd_mod.feedback[1] = bd_mod.feedback[0];
      bd_mod.feedback[0] = int16_t(mv);
      SlotStep cs = step_slot(bd_car, row, csm, vib);
      int32_t cv = 0;
      if (!cs.muted) cv = 2 * operator_value(bd_car, cs.phase_out + ((c6 & 1) ? 0u : uint32_t(mv)), cs.old_level, trem);
      bd.emit(sum, i, bd_muted, 0, cv);
    }
    // Hi-hat and snare (channel 7), tom-tom and top cymbal (channel 8): no modulation.
    SlotStep hs = step_slot(hh_slot, row, csm, vib);
    uint32_t p13 = hs.phase_out;
    auto shared_term = [&](uint32_t p17) {
      return (bit(p13, 2) ^ bit(p13, 7)) | (bit(p13, 3) ^ bit(p17, 5)) | (bit(p17, 3) ^ bit(p17, 5));
    };
    {
      uint32_t r = shared_term(last_p17_);
      uint32_t phase = (r << 9) | ((r ^ ((clk.noise_hh >> i) & 1)) ? 0x0D0 : 0x034);
      int32_t v = hs.muted ? silent_value(hh_slot, phase) : operator_value(hh_slot, phase, hs.old_level, trem);
      // UNVERIFIED: the hi-hat and tom-tom modulators keep their feedback history running in
      // rhythm mode, though nothing reads it there.
      hh_slot.feedback[1] = hh_slot.feedback[0];
      hh_slot.feedback[0] = int16_t(v);
      hh.emit(sum, i, hh_muted, hs.muted ? 0 : 2 * v, 0);
    }
    {
      SlotStep ts = step_slot(tom_slot, row, csm, vib);
      int32_t v =
          ts.muted ? silent_value(tom_slot, ts.phase_out) : operator_value(tom_slot, ts.phase_out, ts.old_level, trem);
      tom_slot.feedback[1] = tom_slot.feedback[0];
      tom_slot.feedback[0] = int16_t(v);
      tom.emit(sum, i, tom_muted, ts.muted ? 0 : 2 * v, 0);
    }
    {
      SlotStep ss = step_slot(sd_slot, row, csm, vib);
      uint32_t b8 = bit(p13, 8);
      uint32_t phase = (b8 << 9) | ((b8 ^ ((clk.noise_sd >> i) & 1)) << 8);
      int32_t v = ss.muted ? 0 : 2 * operator_value(sd_slot, phase, ss.old_level, trem);
      sd.emit(sum, i, sd_muted, 0, v);
    }
    {
      SlotStep cs = step_slot(tc_slot, row, csm, vib);
      uint32_t r = shared_term(cs.phase_out);
      last_p17_ = cs.phase_out;
      uint32_t phase = (r << 9) | 0x100;
      int32_t v = cs.muted ? 0 : 2 * operator_value(tc_slot, phase, cs.old_level, trem);
      tc.emit(sum, i, tc_muted, 0, v);
    }
  }
  const VoiceRun* runs[5] = {&bd, &sd, &tom, &tc, &hh};
  for (int k = 0; k < 5; ++k) {
    voice_out_[voice_bass_drum + k] = runs[k]->last;
    late_out_[voice_bass_drum + k] = runs[k]->carry;
  }
}

// The drums from their slots' tracks, as run_rhythm renders them sample by sample.
void Chip::run_tracked_drums(BlockClock& clk, int32_t* sum) {
  // Slots 12-17: bass drum modulator, hi-hat, tom-tom, bass drum carrier, snare, top cymbal.
  Track tracks[6];
  const uint16_t* wave[6];
  uint32_t phase[6], inc[6];
  for (int k = 0; k < 6; ++k) {
    run_envelope(slots_[12 + k], clk, tracks[k]);
    wave[k] = tables::wave_offsets[slots_[12 + k].waveform].data();
    phase[k] = tracks[k].phase_next << 13;
    inc[k] = tracks[k].inc << 13;
  }
  const Track &bd_mod = tracks[0], &hh = tracks[1], &tom = tracks[2], &bd_car = tracks[3], &sd = tracks[4],
              &tc = tracks[5];
  auto value = [](const uint16_t* wave, uint32_t phase, uint16_t att_x8) {
    return int32_t(tables::signed_output[wave[phase & 1023] + att_x8]);
  };
  auto bit = [](uint32_t x, int k) { return (x >> k) & 1; };
  uint8_t c6 = slots_[12].view.c0;
  uint32_t fb = (c6 >> 1) & 7;
  int32_t fm_mask = (c6 & 1) ? 0 : -1;
  int32_t bd0 = slots_[12].feedback[0], bd1 = slots_[12].feedback[1];
  int32_t hh0 = slots_[13].feedback[0], hh1 = slots_[13].feedback[1];
  int32_t tom0 = slots_[14].feedback[0], tom1 = slots_[14].feedback[1];
  uint32_t p17 = last_p17_;
  VoiceRun bd_run{late_out_[voice_bass_drum]}, sd_run{late_out_[voice_snare_drum]}, tom_run{late_out_[voice_tom_tom]};
  VoiceRun tc_run{late_out_[voice_top_cymbal]}, hh_run{late_out_[voice_hi_hat]};
  bool bd_muted = muted_[voice_bass_drum], sd_muted = muted_[voice_snare_drum], tom_muted = muted_[voice_tom_tom];
  bool tc_muted = muted_[voice_top_cymbal], hh_muted = muted_[voice_hi_hat];
  // Sample i with the phase outputs p.
  auto sample = [&](int i, const uint32_t* p) __attribute__((always_inline)) {
    int32_t feedback = fb ? (bd0 + bd1) >> (9 - fb) : 0;
    int32_t mv = value(wave[0], p[0] + uint32_t(feedback), bd_mod.att_x8[i]);
    bd1 = bd0;
    bd0 = mv;
    int32_t cv = 2 * value(wave[3], p[3] + uint32_t(mv & fm_mask), bd_car.att_x8[i]) & bd_car.heard[i];
    bd_run.emit(sum, i, bd_muted, 0, cv);

    uint32_t p13 = p[1];
    auto shared_term = [&](uint32_t p17) {
      return (bit(p13, 2) ^ bit(p13, 7)) | (bit(p13, 3) ^ bit(p17, 5)) | (bit(p17, 3) ^ bit(p17, 5));
    };
    uint32_t r = shared_term(p17);
    int32_t v = value(wave[1], (r << 9) | ((r ^ ((clk.noise_hh >> i) & 1)) ? 0x0D0 : 0x034), hh.att_x8[i]);
    hh1 = hh0;
    hh0 = v;
    hh_run.emit(sum, i, hh_muted, 2 * v & hh.heard[i], 0);

    v = value(wave[2], p[2], tom.att_x8[i]);
    tom1 = tom0;
    tom0 = v;
    tom_run.emit(sum, i, tom_muted, 2 * v & tom.heard[i], 0);

    uint32_t b8 = bit(p13, 8);
    v = 2 * value(wave[4], (b8 << 9) | ((b8 ^ ((clk.noise_sd >> i) & 1)) << 8), sd.att_x8[i]) & sd.heard[i];
    sd_run.emit(sum, i, sd_muted, 0, v);

    r = shared_term(p[5]);
    p17 = p[5];
    v = 2 * value(wave[5], (r << 9) | 0x100, tc.att_x8[i]) & tc.heard[i];
    tc_run.emit(sum, i, tc_muted, 0, v);
  };
  {
    uint32_t p[6];
    for (int k = 0; k < 6; ++k) p[k] = tracks[k].phase_first;
    sample(0, p);
  }
  for (int i = 1; i < clk.count; ++i) {
    uint32_t p[6];
    for (int k = 0; k < 6; ++k) {
      p[k] = phase[k] >> 22;
      phase[k] += inc[k];
    }
    sample(i, p);
  }
  slots_[12].feedback[0] = int16_t(bd0);
  slots_[12].feedback[1] = int16_t(bd1);
  slots_[13].feedback[0] = int16_t(hh0);
  slots_[13].feedback[1] = int16_t(hh1);
  slots_[14].feedback[0] = int16_t(tom0);
  slots_[14].feedback[1] = int16_t(tom1);
  last_p17_ = p17;
  const VoiceRun* runs[5] = {&bd_run, &sd_run, &tom_run, &tc_run, &hh_run};
  for (int k = 0; k < 5; ++k) {
    voice_out_[voice_bass_drum + k] = runs[k]->last;
    late_out_[voice_bass_drum + k] = runs[k]->carry;
  }
}

// The drums over n samples with every slot parked: nothing is heard but what the previous
// sample left; the phases move, and the modulator slots' histories take the last two values
// they would have shown (the hi-hat's and tom-tom's come from their phases alone).
void Chip::run_parked_drums(const BlockClock& clk, uint32_t fb, int32_t* sum) {
  int n = clk.count;
  uint32_t vib = clk.vibrato_position;
  for (int v = voice_bass_drum; v < voice_count; ++v) {
    VoiceRun voice{late_out_[v]};
    voice.emit(sum, 0, muted_[v], 0, 0);
    voice_out_[v] = n > 1 ? 0 : voice.last;
    late_out_[v] = 0;
  }
  Slot& hh = slots_[13];
  Slot& tom = slots_[14];
  Slot& tc = slots_[17];
  auto phase_at = [&](const Slot& slot, int i) {
    return ((slot.phase + uint32_t(i) * slot.inc_by_vibrato[vib]) & 0x7FFFF) >> 9;
  };
  auto bit = [](uint32_t x, int k) { return (x >> k) & 1; };
  auto hh_value = [&](int i) -> int16_t {
    uint32_t p13 = phase_at(hh, i), p17 = i == 0 ? last_p17_ : phase_at(tc, i - 1);
    uint32_t r = (bit(p13, 2) ^ bit(p13, 7)) | (bit(p13, 3) ^ bit(p17, 5)) | (bit(p17, 3) ^ bit(p17, 5));
    return hh.waveform == 0 && r ? -1 : 0;
  };
  auto tom_value = [&](int i) -> int16_t { return tom.waveform == 0 && (phase_at(tom, i) & 512) ? -1 : 0; };
  int16_t hh_last = hh_value(n - 1), tom_last = tom_value(n - 1);
  hh.feedback[1] = n > 1 ? hh_value(n - 2) : hh.feedback[0];
  hh.feedback[0] = hh_last;
  tom.feedback[1] = n > 1 ? tom_value(n - 2) : tom.feedback[0];
  tom.feedback[0] = tom_last;
  last_p17_ = phase_at(tc, n - 1);
  run_parked_modulator(slots_[12], fb, slots_[12].inc_by_vibrato[vib], n);
  for (int s = 13; s < 18; ++s)
    slots_[s].phase = (slots_[s].phase + uint32_t(n) * slots_[s].inc_by_vibrato[vib]) & 0x7FFFF;
}

// A voice that this mode does not compute: it shows only what the previous sample left for it.
void Chip::run_idle_voice(int v, int count, int32_t* sum) {
  VoiceRun voice{late_out_[v]};
  voice.emit(sum, 0, muted_[v], 0, 0);
  voice_out_[v] = count > 1 ? 0 : voice.last;
  late_out_[v] = 0;
}

// A full block as stores the compiler lays out one by one; others out of line, to the C
// library's clear: knowing that a block is short, the compiler would clear it with a string
// instruction, which is slow to start on some hosts.
[[gnu::noinline]] static void clear_short_sums(int32_t* sum, int n) { std::memset(sum, 0, size_t(n) * sizeof *sum); }
static inline void clear_sums(int32_t* sum, int n) {
  if (n != 64) {
    clear_short_sums(sum, n);
    return;
  }
#pragma GCC unroll 64
  for (int i = 0; i < 64; ++i) sum[i] = 0;
}

int Chip::run_block(int32_t* sum, int count) {
  int64_t start = cycle_, end = cycle_ + count;
  // What lands by the first cycle, or only on channels left out, lands now.
  size_t kept = 0;
  for (const PendingLanding& p : pending_) {
    if (p.cycle <= start || !(p.slots & computed_slots_))
      land(p);
    else
      pending_[kept++] = p;
  }
  pending_.resize(kept);

  bool rhythm = slots_[12].view.bd & 0x20;
  auto part_of = [rhythm](int channel) { return rhythm && channel >= 6 ? 6 : channel; };
  // Channels that a landing reaches inside the block (each reaches one; see block_length).
  uint16_t written = 0;
  for (const PendingLanding& p : pending_)
    if (p.cycle < end) written |= uint16_t(1 << part_of(channel_of_slot(std::countr_zero(p.slots))));

  // An idle block (longer than block_max) only lets the voices show what the sample before left
  // them, in its first sample.
  BlockClock clk;
  int heard = count;
  if (count > block_max) {
    run_idle_counters(count, clk);
    heard = 1;
  } else {
    run_counters(count, clk);
  }
  clear_sums(sum, heard);
  int melodic_channels = rhythm ? 6 : 9;
  SteadyChannel steady[channel_count];
  TrackedChannel tracked[channel_count];
  Track tracks[2 * channel_count];
  int steady_count = 0, tracked_count = 0;
  for (int c = 0; c < melodic_channels; ++c) {
    if (!(channels_ & (1 << c)) || (written & (1 << c))) continue;
    if (parked_channel(c, clk)) {
      run_parked(c, clk, sum);
      continue;
    }
    if (count <= short_block_max) {
      run_short(c, clk, sum);
      continue;
    }
    switch (run_channel(c, clk, sum, steady[steady_count], tracked[tracked_count], tracks + 2 * tracked_count)) {
      case ChannelRun::done: break;
      case ChannelRun::steady: ++steady_count; break;
      case ChannelRun::tracked: ++tracked_count; break;
    }
  }
  if (steady_count > 0 && tracked_count > 0 && steady_count + tracked_count <= 3) {
    // Too few channels for two groups: one group of tracks runs their chains side by side,
    // where a steady group and a tracked one would each wait on their own.
    for (int k = 0; k < steady_count; ++k, ++tracked_count)
      track_channel(steady[k].channel, clk, tracked[tracked_count], tracks + 2 * tracked_count);
    steady_count = 0;
  }
  // The drums from their tracks go in the lanes beside the melody, where there are lanes.
  bool drums_in_lanes = false;
#if ORBELLE_OPL2_AVX512
  Track drum_tracks[6];
  if (path_ == EnginePath::avx512 && rhythm && (channels_ & (1 << 6)) && !(written & (1 << 6)) &&
      steady_count + tracked_count + 3 >= lanes::min_count && tracked_drums(clk)) {
    for (int k = 0; k < 6; ++k) run_envelope(slots_[12 + k], clk, drum_tracks[k]);
    drums_in_lanes = true;
  }
  if (path_ == EnginePath::avx512 && steady_count + tracked_count + (drums_in_lanes ? 3 : 0) >= lanes::min_count) {
    run_lanes(steady, steady_count, tracked, tracked_count, drums_in_lanes ? drum_tracks : nullptr, clk, sum);
  } else
#endif
  {
    run_steady_all(steady, steady_count, count, sum);
    if (tracked_count > 0) run_tracked_all(tracked, tracked_count, count, sum);
  }
  if (rhythm && (channels_ & (1 << 6))) {
    for (int c = 6; c < 9; ++c) run_idle_voice(c, count, sum);
    if (!(written & (1 << 6)) && !drums_in_lanes) run_rhythm(clk, sum);
  } else if (channels_ & (1 << 6)) {
    for (int v = voice_bass_drum; v < voice_count; ++v) run_idle_voice(v, count, sum);
  }

  // Each written channel in pieces, its landings between them, in the order of their cycles.
  for (int c = 0; written && c < channel_count; ++c) {
    if (!(written & (1 << c))) continue;
    int at = 0;
    for (;;) {
      int64_t next = end;
      for (const PendingLanding& p : pending_)
        if (part_of(channel_of_slot(std::countr_zero(p.slots))) == c) next = std::min(next, p.cycle);
      if (next >= end) break;
      run_piece(c, clk, at, int(next - start) - at, sum);
      at = int(next - start);
      kept = 0;
      for (const PendingLanding& p : pending_) {
        if (p.cycle == next && part_of(channel_of_slot(std::countr_zero(p.slots))) == c)
          land(p);
        else
          pending_[kept++] = p;
      }
      pending_.resize(kept);
    }
    run_piece(c, clk, at, count - at, sum);
  }
  cycle_ = end;
  return heard;
}

void Chip::run_piece(int c, const BlockClock& clk, int first, int count, int32_t* sum) {
  if (count <= 0) return;
  BlockClock piece;
  piece.take_piece(clk, first, count);
  if (c == 6 && (slots_[12].view.bd & 0x20)) {
    run_rhythm(piece, sum + first);
    return;
  }
  SteadyChannel steady;
  TrackedChannel tracked;
  Track tracks[2];
  switch (run_channel(c, piece, sum + first, steady, tracked, tracks)) {
    case ChannelRun::done: break;
    case ChannelRun::steady: run_steady_all(&steady, 1, count, sum + first); break;
    case ChannelRun::tracked: run_tracked_all(&tracked, 1, count, sum + first); break;
  }
}

}  // namespace opl2
