// The fast engine: blocks of frames in which no register changes and the tremolo and vibrato
// hold still, each slot's envelope run once into a track of attenuations (one value when it
// does not move), then the slots' values sample by sample from the tracks. It must give exactly
// what opl3::ReferenceChip gives; tests/opl3/engines_test.cpp holds it to that.
#include <algorithm>
#include <array>
#include <bit>

#include "opl3/chip.h"
#include "opl3/tables.h"

namespace opl3 {

namespace {

constexpr int block_max = 64;
constexpr int silent_level = 504;  // from here on a slot outside attack is held at 511
constexpr int linear_step[4] = {0, 1, 2, 4};
constexpr int rate_instant_first = 60;  // rh = 15
constexpr int rate_none = opl2::tables::rate_none;

// The noise register is linear over its bits, and one that is not empty never becomes so:
// k cycles (18k steps) on, it is the XOR of where each of its bits goes in k cycles.
constexpr uint32_t noise_linear_step(uint32_t n) { return ((n << 1) | (((n >> 22) ^ (n >> 8)) & 1)) & 0x7FFFFF; }
constexpr int noise_jump_max = block_max;
constexpr auto noise_jumps = [] {
  std::array<std::array<uint32_t, 23>, noise_jump_max + 1> t{};
  for (int b = 0; b < 23; ++b) t[0][b] = uint32_t(1) << b;
  for (int k = 1; k <= noise_jump_max; ++k)
    for (int b = 0; b < 23; ++b) {
      uint32_t n = t[k - 1][b];
      for (int s = 0; s < 18; ++s) n = noise_linear_step(n);
      t[k][b] = n;
    }
  return t;
}();

uint32_t noise_after(uint32_t n, int cycles) {
  uint32_t out = 0;
  for (; n; n &= n - 1) out ^= noise_jumps[cycles][std::countr_zero(n)];
  return out;
}

// Cycle c's noise: the register steps 18 times, the hi-hat reading bit 22 after 7 steps and the
// snare after 9. IC holds it at 0 until the first step of cycle 2.
uint32_t noise_cycle(uint32_t noise, int64_t c, uint8_t& hh, uint8_t& sd) {
  if (c >= 3) {
    hh = uint8_t((noise >> 15) & 1);
    sd = uint8_t((noise >> 13) & 1);
    return noise_after(noise, 1);
  }
  for (int k = 1; k <= 18; ++k) {
    noise = (c < 2 || (c == 2 && k == 1)) ? 0 : next_noise(noise);
    if (k == 7) hh = uint8_t((noise >> 22) & 1);
    if (k == 9) sd = uint8_t((noise >> 22) & 1);
  }
  return noise;
}

// The envelope clock that cycle c's slots read: the pair counter of the sample pair before
// (T = max(0, c / 2 - 1)) and H = c mod 2, as a row of the step-code table.
const uint8_t* step_row(int64_t c) {
  uint32_t t = uint32_t(std::max<int64_t>(0, c / 2 - 1));
  uint32_t t13 = t & 0x1FFF;
  int z = t13 ? std::countr_zero(t13) + 1 : 0;
  int row = (int(c & 1) * 4 + int(t & 3)) * opl2::tables::z_values + z;
  return &opl2::tables::step_codes[size_t(row) * opl2::tables::rate_columns];
}

// The samples of cycles [c0, c0 + count) in which a rate steps, sample i in bit i.
uint64_t step_mask(int rate, int64_t c0, int count) {
  if (rate == rate_none) return 0;
  uint64_t all = count == 64 ? ~uint64_t(0) : (uint64_t(1) << count) - 1;
  int rh = rate >> 2, rl = rate & 3;
  if (rh >= 13) return all;
  if (rh == 12) {
    uint64_t bits = 0;
    for (int i = 0; i < count; ++i)
      if (step_row(c0 + i)[rate]) bits |= uint64_t(1) << i;
    return bits;
  }
  // Below 12 a rate steps only in H = 1 cycles (c = 2e + 3, whose counter is e) where the
  // lowest set bit j of e mod 2^13 is 11 - rh, or 12 - rh with rl bit 1, or 13 - rh with rl
  // bit 0: a run of counter values 2^(j + 1) apart.
  int64_t e_lo = c0 <= 5 ? 1 : (c0 - 2) / 2;
  int64_t c_hi = c0 + count - 1;
  if (c_hi < 5) return 0;
  int64_t e_hi = (c_hi - 3) / 2;
  uint64_t bits = 0;
  for (int j = 11 - rh; j <= 13 - rh; ++j) {
    if ((j == 12 - rh && !(rl & 2)) || (j == 13 - rh && !(rl & 1))) continue;
    int64_t low = int64_t(1) << j, period = low << 1;
    for (int64_t e = e_lo + ((low - e_lo) & (period - 1)); e <= e_hi; e += period) {
      int64_t i = 2 * e + 3 - c0;
      if (i >= 0 && i < count) bits |= uint64_t(1) << i;
    }
  }
  return bits;
}

}  // namespace

// The chip-wide values of one block: tremolo and vibrato hold still within it (slot 35, a cycle
// behind the others, has its own), the envelope clock and noise are per cycle.
struct Chip::Block {
  int64_t first_cycle;  // slots 0-34 compute cycle first_cycle + i in frame i, slot 35 one less
  int count;
  uint32_t tremolo, tremolo_35;
  uint32_t vibrato, vibrato_35;
  bool rhythm;
  uint8_t noise_hh[block_max];
  uint8_t noise_sd[block_max];
};

// Per-slot values a block's samples read.
struct Chip::Work {
  uint16_t att[slot_count][block_max];  // attenuation in log-sin units, capped at silent_log
  uint32_t phase[slot_count];           // the accumulator one increment ahead of the output
  uint32_t phase_out[slot_count];       // the next sample's phase output
  uint32_t inc[slot_count];
  int32_t words[4][block_max + 1];      // the frames' words; the last is the next block's
};

namespace {

// Tremolo value and vibrato position of cycle c under the references' IC.
uint32_t tremolo_of(int64_t c) {
  uint32_t position = c < 3 ? 0 : uint32_t(((c - 3) / 64) % 210);
  return position <= 105 ? position : 210 - position;
}
uint32_t vibrato_of(int64_t c) { return c < 2 ? 0 : uint32_t((c - 2) / 1024) & 7; }

}  // namespace

// Runs slot f's envelope over the block into its track of attenuations; slot 35 runs a cycle
// behind. A slot whose level cannot change (parked at 511, or no step of its rate falls in the
// block and no state change is due) fills the track with one value.
void Chip::envelope_track(int f, const Block& b, int64_t c0, uint16_t* track, bool& key_on) {
  State& st = state_[f];
  const Params& pa = params_[f];
  const uint32_t tremolo = f == 35 ? b.tremolo_35 : b.tremolo;
  const uint32_t att_add = pa.att_static + ((tremolo >> pa.am_shift) & pa.am_mask);
  auto x8 = [att_add](int level) {
    return uint16_t(std::min<uint32_t>(std::min<uint32_t>(uint32_t(level) + att_add, 511) * 8, opl2::tables::silent_log));
  };
  int level = st.level;
  uint8_t state = st.state;
  const bool key = pa.key;
  key_on = state == eg_release && key;
  if (!key_on) {
    bool parked = level == 511 && (key ? state == eg_sustain || (state == eg_decay && pa.sustain_band != 31) : state == eg_release);
    bool due = (key ? state == eg_release : state != eg_release) || (state != eg_attack && level >= silent_level) ||
               (state == eg_attack && level == 0) || (state == eg_decay && (level >> 4) == pa.sustain_band);
    int rate = pa.rate[state];
    bool frozen = state == eg_attack && rate >= rate_instant_first && rate != rate_none;
    if (parked || (!due && (frozen || step_mask(rate, c0, b.count) == 0))) {
      std::fill(track, track + b.count, x8(level));
      return;
    }
  }
  for (int i = 0; i < b.count; ++i) {
    track[i] = x8(level);
    const uint8_t* row = step_row(c0 + i);
    bool on = state == eg_release && key;
    int rate = on ? pa.rate[eg_attack] : pa.rate[state];
    int code = row[rate];
    bool instant = rate != rate_none && rate >= rate_instant_first;
    int next = level;
    if (state != eg_attack && level >= silent_level && !on) {
      next = 511;
    } else if (on) {
      if (instant) next = 0;
    } else if (state == eg_attack) {
      if (key && !instant && level != 0 && code != 0) next = level + ((~level) >> (4 - code));
    } else if (state != eg_decay || (level >> 4) != pa.sustain_band) {
      next = level + linear_step[code];
    }
    uint8_t next_state = state;
    if (on)
      next_state = eg_attack;
    else if (!key)
      next_state = eg_release;
    else if (state == eg_attack && level == 0)
      next_state = eg_decay;
    else if (state == eg_decay && (level >> 4) == pa.sustain_band)
      next_state = eg_sustain;
    level = next & 511;
    state = next_state;
  }
  st.level = int16_t(level);
  st.state = state;
}

// Every slot sample by sample, in the chip's order (slot 35 first: it computes the cycle
// before, modulated by slot 32's value of that cycle).
void Chip::run_generic(const Block& b, Work& w) {
  using opl2::tables::signed_output;
  static constexpr int order[slot_count] = {35, 0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                            17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34};
  for (int i = 0; i < b.count; ++i) {
    for (int f : order) {
      const Route& r = route_[f];
      State& st = state_[f];
      uint32_t p = w.phase_out[f];
      w.phase_out[f] = (w.phase[f] >> 9) & 1023;
      w.phase[f] += w.inc[f];
      if (f == 13) p13_ = p;
      uint32_t phase = p;
      auto shared_term = [this](uint32_t p17) {
        auto bit = [](uint32_t x, int k) { return (x >> k) & 1; };
        return (bit(p13_, 2) ^ bit(p13_, 7)) | (bit(p13_, 3) ^ bit(p17, 5)) | (bit(p17, 3) ^ bit(p17, 5));
      };
      switch (r.phase_kind) {
        case phase_hi_hat: {
          uint32_t t = shared_term(p17_);
          phase = (t << 9) | ((t ^ b.noise_hh[i]) ? 0x0D0 : 0x034);
          break;
        }
        case phase_snare: {
          uint32_t b8 = (p13_ >> 8) & 1;
          phase = (b8 << 9) | ((b8 ^ b.noise_sd[i]) << 8);
          break;
        }
        case phase_cymbal:
          phase = (shared_term(p) << 9) | 0x080;
          p17_ = p;
          break;
        default:
          break;
      }
      if (r.modulator >= 0) phase += uint32_t(state_[r.modulator].value);
      if (r.feedback != feedback_none) {
        int32_t sum;
        if (r.feedback == feedback_own) {
          sum = st.history[0] + st.history[1];
        } else {
          const int16_t* q = ring_[f == 13 || f == 31 ? 1 : 0];
          sum = (r.feedback == feedback_ring_h || b.rhythm) ? q[1] + q[3] : q[0] + q[2];
        }
        phase += uint32_t(sum >> r.fb_shift);
      }
      int32_t v = signed_output[tables::wave_offsets[params_[f].waveform][phase & 1023] + w.att[f][i]];
      st.value = int16_t(v);
      if (f == 31 || f == 32) {
        int16_t* q = ring_[f == 31 ? 1 : 0];
        int16_t h = state_[f == 31 ? 13 : 14].value;
        if (b.rhythm) {
          q[3] = q[2], q[2] = q[1], q[1] = q[0], q[0] = int16_t(v);
        } else {
          q[3] = q[1], q[2] = q[0], q[1] = h, q[0] = int16_t(v);
        }
      } else if (is_modulator_slot(f) && f != 13 && f != 14) {
        st.history[1] = st.history[0];
        st.history[0] = int16_t(v);
      }
      if (r.outputs) {
        int32_t out = r.doubled ? 2 * v : v;
        int late_ac = f >= 33 && f != 35, late_bd = f >= 15 && f != 35;
        if (r.outputs & 1) w.words[0][i + late_ac] += out;
        if (r.outputs & 2) w.words[1][i + late_bd] += out;
        if (r.outputs & 4) w.words[2][i + late_ac] += out;
        if (r.outputs & 8) w.words[3][i + late_bd] += out;
      }
    }
  }
}

int Chip::block_length(size_t n) const {
  int64_t c = cycle_;
  int64_t end = c + int64_t(std::min<size_t>(n, block_max));
  // Slot 35 computes the cycle before with the view it had before the frame's writes, and
  // channels 0-2's modulators take FB from then: a block that starts with either changed is
  // one frame long, and so is one at whose start the tremolo or vibrato moves on (slot 35
  // still sees the old value).
  bool late_landing = !(view_of(35) == kept_35_);
  for (int ch = 0; ch < 3; ++ch) late_landing |= ((regs_.c0[ch] >> 1) & 7) != kept_fb_[ch];
  if (late_landing || tremolo_of(c) != tremolo_of(c - 1) || vibrato_of(c) != vibrato_of(c - 1)) return 1;
  // The tremolo steps at cycles 3 mod 64, the vibrato at 2 mod 1024.
  int64_t tremolo_step = c < 67 ? 67 : ((c - 3) / 64 + 1) * 64 + 3;
  int64_t vibrato_step = c < 1026 ? 1026 : ((c - 2) / 1024 + 1) * 1024 + 2;
  end = std::min({end, tremolo_step, vibrato_step});
  // The feedback store takes 2 cycles to settle after rhythm mode ends.
  if (!(regs_.bd & 0x20) && cycles_without_rhythm_ < 2) end = std::min(end, c + 2 - cycles_without_rhythm_);
  return int(std::max<int64_t>(1, end - c));
}

void Chip::run_block(int32_t* quad, int count) {
  if (routes_dirty_) route_all();
  Block b;
  b.first_cycle = cycle_;
  b.count = count;
  b.tremolo = tremolo_of(cycle_);
  b.tremolo_35 = tremolo_of(cycle_ - 1);
  b.vibrato = vibrato_of(cycle_);
  b.vibrato_35 = vibrato_of(cycle_ - 1);
  b.rhythm = regs_.bd & 0x20;

  Work w;
  for (int f = 0; f < slot_count; ++f) {
    bool key_on;
    envelope_track(f, b, f == 35 ? cycle_ - 1 : cycle_, w.att[f], key_on);
    // The phase output of the first sample is the old phase; a key-on restarts the accumulator
    // at 0 + inc.
    uint32_t inc = params_[f].inc_by_vibrato[f == 35 ? b.vibrato_35 : b.vibrato];
    uint32_t phase = state_[f].phase;
    w.inc[f] = inc;
    w.phase_out[f] = phase >> 9;
    w.phase[f] = (key_on ? 0 : phase) + inc;
  }
  for (auto& words : w.words) std::fill(words, words + count + 1, 0);
  for (int o = 0; o < 4; ++o) w.words[o][0] = late_[o];

  if (b.rhythm || cycle_ < 3) {
    for (int i = 0; i < count; ++i) noise_ = noise_cycle(noise_, cycle_ + i, b.noise_hh[i], b.noise_sd[i]);
  } else {
    noise_ = noise_after(noise_, count);
  }

  run_generic(b, w);

  for (int f = 0; f < slot_count; ++f) state_[f].phase = (w.phase[f] - w.inc[f]) & 0x7FFFF;
  for (int i = 0; i < count; ++i) {
    quad[4 * i + output_a] = w.words[output_a][i];
    quad[4 * i + output_b] = i == 0 ? previous_b_ : w.words[output_b][i - 1];
    quad[4 * i + output_c] = w.words[output_c][i];
    quad[4 * i + output_d] = i == 0 ? previous_d_ : w.words[output_d][i - 1];
  }
  previous_b_ = w.words[output_b][count - 1];
  previous_d_ = w.words[output_d][count - 1];
  for (int o = 0; o < 4; ++o) late_[o] = w.words[o][count];

  if (regs_.timer_control & 3)
    for (int i = 0; i < count; ++i) step_timers(cycle_ + i);
  else
    for (int t = 0; t < 2; ++t) timer_counter_[t] = 0, timer_started_[t] = false;
  cycles_without_rhythm_ = b.rhythm ? 0 : std::min(2, cycles_without_rhythm_ + count);
  cycle_ += count;

  // What slot 35 and the modulators of channels 0-2 read from the next frame on.
  View now_35 = view_of(35);
  if (!(now_35 == kept_35_)) {
    kept_35_ = now_35;
    derive(35, kept_35_, params_[35]);
    routes_dirty_ = true;
  }
  for (int ch = 0; ch < 3; ++ch) {
    uint8_t fb = (regs_.c0[ch] >> 1) & 7;
    if (fb != kept_fb_[ch]) {
      kept_fb_[ch] = fb;
      routes_dirty_ = true;
    }
  }
}

}  // namespace opl3
