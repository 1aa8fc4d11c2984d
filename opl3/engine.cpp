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
  const uint32_t att_add = pa.att_static + ((b.tremolo >> pa.am_shift) & pa.am_mask);
  auto x8 = [](int level, uint32_t add) {
    return uint16_t(std::min<uint32_t>(std::min<uint32_t>(uint32_t(level) + add, 511) * 8, opl2::tables::silent_log));
  };
  // Slot 35's first sample is of the cycle before the block's, whose tremolo can differ.
  if (f == 35) track[0] = x8(st.level, pa.att_static + ((b.tremolo_35 >> pa.am_shift) & pa.am_mask));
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
      std::fill(track + (f == 35), track + b.count, x8(level, att_add));
      return;
    }
  }
  for (int i = 0; i < b.count; ++i) {
    if (i > 0 || f != 35) track[i] = x8(level, att_add);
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
void Chip::run_generic(const Block& b, Work& w, uint64_t slots) {
  using opl2::tables::signed_output;
  static constexpr int order[slot_count] = {35, 0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                            17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34};
  int list[slot_count], n = 0;
  for (int f : order)
    if (slots & slot_bit(f)) list[n++] = f;
  for (int i = 0; i < b.count; ++i) {
    for (int k = 0; k < n; ++k) {
      const int f = list[k];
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

namespace {

using opl2::tables::signed_output;

// Where a slot's value goes in a block's words: A and C take slots 33 and 34 a frame late, B
// and D every slot from 15 on; slot 35 computes the cycle before and so is on time in all.
constexpr int late_ac(int f) { return f >= 33 && f != 35; }
constexpr int late_bd(int f) { return f >= 15 && f != 35; }

// A two-operator channel on its way through a block.
struct TwoOpLane {
  const uint16_t* wave_m;
  const uint16_t* wave_c;
  const uint16_t* att_m;
  const uint16_t* att_c;
  uint32_t phase_m, phase_c;  // the accumulators before the sample's increment
  uint32_t inc_m, inc_c;
  int32_t h0, h1;  // the modulator's last two values, newest first
  uint32_t fb_shift;
  int32_t fb_mask;  // all ones with feedback
  int32_t fm_mask;  // all ones when the carrier takes the modulator's value
  int32_t car_out[4], mod_out[4];
  int32_t last_m, last_c;  // the values of the last sample
};

// K channels side by side, so that their feedback chains overlap. With Lag the carrier takes the
// modulator's value of the sample before (slot 35, a cycle behind slot 32).
template <int K, bool Additive, bool CD, bool Lag>
void run_two_op(TwoOpLane* lanes, int first, int end, int32_t* const* car_words, int32_t* const* mod_words) {
  uint32_t pm[K], pc[K];
  int32_t h0[K], h1[K], lm[K], lc[K];
  for (int k = 0; k < K; ++k) {
    pm[k] = lanes[k].phase_m, pc[k] = lanes[k].phase_c;
    h0[k] = lanes[k].h0, h1[k] = lanes[k].h1;
    lm[k] = lanes[k].last_m, lc[k] = lanes[k].last_c;
  }
  for (int i = first; i < end; ++i) {
    int32_t sc[4] = {}, sm[4] = {};
    for (int k = 0; k < K; ++k) {
      const TwoOpLane& l = lanes[k];
      uint32_t m_in = (pm[k] >> 9) + uint32_t(((h0[k] + h1[k]) >> l.fb_shift) & l.fb_mask);
      pm[k] += l.inc_m;
      int32_t vm = signed_output[l.wave_m[m_in & 1023] + l.att_m[i]];
      h1[k] = h0[k];
      h0[k] = vm;
      int32_t by = Lag ? lm[k] : vm;
      lm[k] = vm;
      uint32_t c_in = (pc[k] >> 9) + uint32_t(by & l.fm_mask);
      pc[k] += l.inc_c;
      int32_t vc = signed_output[l.wave_c[c_in & 1023] + l.att_c[i]];
      lc[k] = vc;
      sc[0] += vc & l.car_out[0];
      sc[1] += vc & l.car_out[1];
      if (CD) {
        sc[2] += vc & l.car_out[2];
        sc[3] += vc & l.car_out[3];
      }
      if (Additive) {
        sm[0] += vm & l.mod_out[0];
        sm[1] += vm & l.mod_out[1];
        if (CD) {
          sm[2] += vm & l.mod_out[2];
          sm[3] += vm & l.mod_out[3];
        }
      }
    }
    for (int o = 0; o < (CD ? 4 : 2); ++o) {
      car_words[o][i] += sc[o];
      if (Additive) mod_words[o][i] += sm[o];
    }
  }
  for (int k = 0; k < K; ++k) {
    lanes[k].phase_m = pm[k], lanes[k].phase_c = pc[k];
    lanes[k].h0 = h0[k], lanes[k].h1 = h1[k];
    lanes[k].last_m = lm[k], lanes[k].last_c = lc[k];
  }
}

// A 4-operator voice on its way through a block: op1 with feedback, each of op2-op4 taking the
// value before it where the algorithm says.
struct FourOpLane {
  const uint16_t* wave[4];
  const uint16_t* att[4];
  uint32_t phase[4], inc[4];
  int32_t h0, h1;  // op1's last two values
  int32_t g0, g1;  // op3's, which the feedback store keeps too
  uint32_t fb_shift;
  int32_t fb_mask;
  int32_t by_mask[4];  // [j]: all ones when op j + 1 takes op j's value
  int32_t out[4][4];   // [op][output]
  int32_t last[4];
};

template <int K, bool CD>
void run_four_op(FourOpLane* lanes, int first, int end, int32_t* const* words) {
  uint32_t ph[K][4];
  int32_t h0[K], h1[K], g0[K], g1[K], v[K][4];
  for (int k = 0; k < K; ++k) {
    for (int j = 0; j < 4; ++j) ph[k][j] = lanes[k].phase[j], v[k][j] = lanes[k].last[j];
    h0[k] = lanes[k].h0, h1[k] = lanes[k].h1, g0[k] = lanes[k].g0, g1[k] = lanes[k].g1;
  }
  for (int i = first; i < end; ++i) {
    int32_t s[4] = {};
    for (int k = 0; k < K; ++k) {
      const FourOpLane& l = lanes[k];
      uint32_t in = (ph[k][0] >> 9) + uint32_t(((h0[k] + h1[k]) >> l.fb_shift) & l.fb_mask);
      int32_t v1 = signed_output[l.wave[0][in & 1023] + l.att[0][i]];
      h1[k] = h0[k];
      h0[k] = v1;
      int32_t v2 = signed_output[l.wave[1][((ph[k][1] >> 9) + uint32_t(v1 & l.by_mask[1])) & 1023] + l.att[1][i]];
      int32_t v3 = signed_output[l.wave[2][((ph[k][2] >> 9) + uint32_t(v2 & l.by_mask[2])) & 1023] + l.att[2][i]];
      g1[k] = g0[k];
      g0[k] = v3;
      int32_t v4 = signed_output[l.wave[3][((ph[k][3] >> 9) + uint32_t(v3 & l.by_mask[3])) & 1023] + l.att[3][i]];
      for (int j = 0; j < 4; ++j) ph[k][j] += l.inc[j];
      for (int o = 0; o < (CD ? 4 : 2); ++o)
        s[o] += (v1 & l.out[0][o]) + (v2 & l.out[1][o]) + (v3 & l.out[2][o]) + (v4 & l.out[3][o]);
      v[k][0] = v1, v[k][1] = v2, v[k][2] = v3, v[k][3] = v4;
    }
    for (int o = 0; o < (CD ? 4 : 2); ++o) words[o][i] += s[o];
  }
  for (int k = 0; k < K; ++k) {
    for (int j = 0; j < 4; ++j) lanes[k].phase[j] = ph[k][j], lanes[k].last[j] = v[k][j];
    lanes[k].h0 = h0[k], lanes[k].h1 = h1[k], lanes[k].g0 = g0[k], lanes[k].g1 = g1[k];
  }
}

// Runs lanes that share their words in groups of up to three.
template <bool Additive, bool CD, bool Lag>
void run_two_op_group(TwoOpLane* lanes, int n, int first, int end, int32_t* const* car_words, int32_t* const* mod_words) {
  int k = 0;
  for (; k + 3 <= n; k += 3) run_two_op<3, Additive, CD, Lag>(lanes + k, first, end, car_words, mod_words);
  if (n - k == 2) run_two_op<2, Additive, CD, Lag>(lanes + k, first, end, car_words, mod_words);
  if (n - k == 1) run_two_op<1, Additive, CD, Lag>(lanes + k, first, end, car_words, mod_words);
}

template <bool CD>
void run_four_op_group(FourOpLane* lanes, int n, int first, int end, int32_t* const* words) {
  int k = 0;
  for (; k + 2 <= n; k += 2) run_four_op<2, CD>(lanes + k, first, end, words);
  if (n - k == 1) run_four_op<1, CD>(lanes + k, first, end, words);
}

}  // namespace

int Chip::block_length(size_t n) const {
  int64_t c = cycle_;
  int64_t end = c + int64_t(std::min<size_t>(n, block_max));
  // Slot 35 computes the cycle before with the view it had before the frame's writes, and
  // channels 0-2's modulators take FB from then: a block that starts with either changed is
  // one frame long.
  bool late_landing = !(view_of(35) == kept_35_);
  for (int ch = 0; ch < 3; ++ch) late_landing |= ((regs_.c0[ch] >> 1) & 7) != kept_fb_[ch];
  if (late_landing) return 1;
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
  const uint32_t p13_first = state_[13].phase >> 9;
  bool key_on[slot_count];
  uint32_t inc[slot_count], inc_first[slot_count];
  bool split = false;  // the first sample needs a phase restart or slot 35's own increment
  for (int f = 0; f < slot_count; ++f) {
    envelope_track(f, b, f == 35 ? cycle_ - 1 : cycle_, w.att[f], key_on[f]);
    inc[f] = params_[f].inc_by_vibrato[b.vibrato];
    inc_first[f] = f == 35 ? params_[f].inc_by_vibrato[b.vibrato_35] : inc[f];
    split |= key_on[f] || inc_first[f] != inc[f];
  }
  for (auto& words : w.words) std::fill(words, words + count + 1, 0);
  for (int o = 0; o < 4; ++o) w.words[o][0] = late_[o];

  if (b.rhythm || cycle_ < 3) {
    for (int i = 0; i < count; ++i) noise_ = noise_cycle(noise_, cycle_ + i, b.noise_hh[i], b.noise_sd[i]);
  } else {
    noise_ = noise_after(noise_, count);
  }

  // In rhythm mode, and while the feedback store settles after it, the drum channels and those
  // whose feedback the store reroutes go sample by sample; elsewhere the four slots it reroutes
  // keep their own history, as the store's plain layout has it.
  const bool plain_layout = !b.rhythm && cycles_without_rhythm_ >= 2;
  uint64_t generic = 0;
  if (!plain_layout)
    for (int ch : {6, 7, 8, 16, 17}) generic |= slot_bit(modulator_slot(ch)) | slot_bit(carrier_slot(ch));
  if (plain_layout)
    for (int k = 0; k < 2; ++k) {
      state_[14 - k].history[0] = ring_[k][1], state_[14 - k].history[1] = ring_[k][3];
      state_[32 - k].history[0] = ring_[k][0], state_[32 - k].history[1] = ring_[k][2];
    }
  auto mask = [](bool on) { return on ? int32_t(-1) : 0; };
  auto words_of = [&w](int f, int32_t** out) {
    for (int o = 0; o < 4; ++o) out[o] = w.words[o] + (o % 2 ? late_bd(f) : late_ac(f));
  };

  // The joined pairs, by the lateness of their words (pairs 0-2 in array 0, 3-5 in array 1).
  FourOpLane fours[pair_count];
  int four_slots[pair_count][4];
  int four_count = 0;
  bool four_cd = false;
  for (int p = 0; p < pair_count; ++p) {
    if (!(regs_.four_op >> p & 1)) continue;
    int first = pair_first_channel(p), second = pair_second_channel(p);
    int* ops = four_slots[four_count];
    ops[0] = modulator_slot(first), ops[1] = carrier_slot(first), ops[2] = modulator_slot(second), ops[3] = carrier_slot(second);
    FourOpLane& l = fours[four_count++];
    for (int j = 0; j < 4; ++j) {
      int f = ops[j];
      l.wave[j] = tables::wave_offsets[params_[f].waveform].data();
      l.att[j] = w.att[f];
      l.phase[j] = state_[f].phase;
      l.inc[j] = inc_first[f];
      l.by_mask[j] = mask(route_[f].modulator >= 0);
      for (int o = 0; o < 4; ++o) l.out[j][o] = mask(route_[f].outputs >> o & 1);
      four_cd |= (route_[f].outputs & 0xC) != 0;
      l.last[j] = state_[f].value;
    }
    const Route& r1 = route_[ops[0]];
    l.fb_shift = r1.fb_shift;
    l.fb_mask = mask(r1.feedback != feedback_none);
    l.h0 = state_[ops[0]].history[0], l.h1 = state_[ops[0]].history[1];
    l.g0 = state_[ops[2]].history[0], l.g1 = state_[ops[2]].history[1];
  }
  int first_array_fours = 0;
  while (first_array_fours < four_count && four_slots[first_array_fours][0] < 18) ++first_array_fours;

  // The other channels, in runs alike in the lateness of their words.
  TwoOpLane twos[channel_count];
  int two_channel[channel_count];
  struct Run {
    int begin, end;
    bool additive, cd, lag;
    int32_t* car_words[4];
    int32_t* mod_words[4];
  } runs[channel_count];
  int run_count = 0, two_count = 0;
  {
    TwoOpLane lanes[channel_count];
    int keys[channel_count], channels[channel_count], n = 0;
    for (int ch = 0; ch < channel_count; ++ch) {
      int pair = pair_of_channel(ch);
      int m = modulator_slot(ch), c = carrier_slot(ch);
      if ((pair >= 0 && (regs_.four_op >> pair & 1)) || (generic & slot_bit(m))) continue;
      TwoOpLane& l = lanes[n];
      const Route &rm = route_[m], &rc = route_[c];
      l.wave_m = tables::wave_offsets[params_[m].waveform].data();
      l.wave_c = tables::wave_offsets[params_[c].waveform].data();
      l.att_m = w.att[m];
      l.att_c = w.att[c];
      l.phase_m = state_[m].phase, l.phase_c = state_[c].phase;
      l.inc_m = inc_first[m], l.inc_c = inc_first[c];
      l.h0 = state_[m].history[0], l.h1 = state_[m].history[1];
      l.fb_shift = rm.fb_shift;
      l.fb_mask = mask(rm.feedback != feedback_none);
      l.fm_mask = mask(rc.modulator >= 0);
      for (int o = 0; o < 4; ++o) l.car_out[o] = mask(rc.outputs >> o & 1), l.mod_out[o] = mask(rm.outputs >> o & 1);
      l.last_m = state_[m].value, l.last_c = state_[c].value;
      bool additive = rm.outputs != 0, cd = ((rm.outputs | rc.outputs) & 0xC) != 0;
      keys[n] = late_ac(c) | late_bd(c) << 1 | additive << 2 | (additive ? late_bd(m) << 3 : 0) | cd << 4 | (ch == 17) << 5;
      channels[n++] = ch;
    }
    bool taken[channel_count] = {};
    for (int i = 0; i < n; ++i) {
      if (taken[i]) continue;
      Run& r = runs[run_count++];
      r.begin = two_count;
      for (int j = i; j < n; ++j) {
        if (taken[j] || keys[j] != keys[i]) continue;
        taken[j] = true;
        twos[two_count] = lanes[j];
        two_channel[two_count++] = channels[j];
      }
      r.end = two_count;
      r.additive = keys[i] & 4, r.cd = keys[i] & 16, r.lag = keys[i] & 32;
      words_of(carrier_slot(channels[i]), r.car_words);
      words_of(modulator_slot(channels[i]), r.mod_words);
    }
  }

  auto run_fast = [&](int first, int end) {
    for (int k = 0; k < run_count; ++k) {
      const Run& r = runs[k];
      TwoOpLane* lanes = twos + r.begin;
      int n = r.end - r.begin;
      if (r.lag) {
        if (r.cd)
          run_two_op_group<true, true, true>(lanes, n, first, end, r.car_words, r.mod_words);
        else if (r.additive)
          run_two_op_group<true, false, true>(lanes, n, first, end, r.car_words, r.mod_words);
        else
          run_two_op_group<false, false, true>(lanes, n, first, end, r.car_words, r.mod_words);
      } else if (r.cd) {
        if (r.additive)
          run_two_op_group<true, true, false>(lanes, n, first, end, r.car_words, r.mod_words);
        else
          run_two_op_group<false, true, false>(lanes, n, first, end, r.car_words, r.mod_words);
      } else if (r.additive) {
        run_two_op_group<true, false, false>(lanes, n, first, end, r.car_words, r.mod_words);
      } else {
        run_two_op_group<false, false, false>(lanes, n, first, end, r.car_words, r.mod_words);
      }
    }
    for (int part = 0; part < 2; ++part) {
      int from = part ? first_array_fours : 0, to = part ? four_count : first_array_fours;
      if (from == to) continue;
      int32_t* words[4];
      words_of(part ? 18 : 0, words);
      if (four_cd)
        run_four_op_group<true>(fours + from, to - from, first, end, words);
      else
        run_four_op_group<false>(fours + from, to - from, first, end, words);
    }
  };
  if (split) {
    // The first sample on its own: a key-on restarts the accumulator at 0 + inc after it, and
    // slot 35 moves on with the block's vibrato.
    run_fast(0, 1);
    for (int k = 0; k < two_count; ++k) {
      int m = modulator_slot(two_channel[k]), c = carrier_slot(two_channel[k]);
      TwoOpLane& l = twos[k];
      if (key_on[m]) l.phase_m = inc_first[m];
      if (key_on[c]) l.phase_c = inc_first[c];
      l.inc_m = inc[m], l.inc_c = inc[c];
    }
    for (int k = 0; k < four_count; ++k)
      for (int j = 0; j < 4; ++j)
        if (key_on[four_slots[k][j]]) fours[k].phase[j] = inc_first[four_slots[k][j]];
  }
  run_fast(split ? 1 : 0, count);

  for (int k = 0; k < two_count; ++k) {
    int m = modulator_slot(two_channel[k]), c = carrier_slot(two_channel[k]);
    const TwoOpLane& l = twos[k];
    state_[m].phase = l.phase_m & 0x7FFFF, state_[c].phase = l.phase_c & 0x7FFFF;
    state_[m].history[0] = int16_t(l.h0), state_[m].history[1] = int16_t(l.h1);
    state_[m].value = int16_t(l.last_m), state_[c].value = int16_t(l.last_c);
  }
  for (int k = 0; k < four_count; ++k) {
    const FourOpLane& l = fours[k];
    for (int j = 0; j < 4; ++j) {
      state_[four_slots[k][j]].phase = l.phase[j] & 0x7FFFF;
      state_[four_slots[k][j]].value = int16_t(l.last[j]);
    }
    state_[four_slots[k][0]].history[0] = int16_t(l.h0), state_[four_slots[k][0]].history[1] = int16_t(l.h1);
    state_[four_slots[k][2]].history[0] = int16_t(l.g0), state_[four_slots[k][2]].history[1] = int16_t(l.g1);
  }
  if (plain_layout) {
    // The store's plain layout again, and the hi-hat's phase bits of the last cycle.
    for (int k = 0; k < 2; ++k) {
      ring_[k][1] = state_[14 - k].history[0], ring_[k][3] = state_[14 - k].history[1];
      ring_[k][0] = state_[32 - k].history[0], ring_[k][2] = state_[32 - k].history[1];
    }
  }

  if (generic) {
    for (int f = 0; f < slot_count; ++f) {
      if (!(generic & slot_bit(f))) continue;
      uint32_t phase = state_[f].phase;
      w.inc[f] = inc[f];
      w.phase_out[f] = phase >> 9;
      w.phase[f] = (key_on[f] ? 0 : phase) + inc_first[f];
    }
    run_generic(b, w, generic);
    for (int f = 0; f < slot_count; ++f)
      if (generic & slot_bit(f)) state_[f].phase = (w.phase[f] - w.inc[f]) & 0x7FFFF;
  } else {
    p13_ = key_on[13] && count == 1 ? p13_first : ((state_[13].phase - inc[13]) >> 9) & 1023;
  }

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
