// The fast engine: blocks of frames in which no register changes and the tremolo and vibrato
// hold still, each slot's envelope run once into a track of attenuations (one value when it
// does not move), then the slots' values sample by sample from the tracks. It must give exactly
// what opl3::ReferenceChip gives; tests/opl3/engines_test.cpp holds it to that.
#include <algorithm>
#include <array>
#include <bit>
#include <utility>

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
  int32_t values[slot_count][block_max];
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
      w.values[f][i] = v;
    }
  }
}

namespace {

using opl2::tables::output_raise;
using opl2::tables::raised_output;
using opl2::tables::signed_output;

// Where a slot's value goes in a block's words: A and C take slots 33 and 34 a frame late, B
// and D every slot from 15 on; slot 35 computes the cycle before and so is on time in all.
constexpr int late_ac(int f) { return f >= 33 && f != 35; }
constexpr int late_bd(int f) { return f >= 15 && f != 35; }

// A modulator's feedback chain sets the pace of its channel, so it is one add, one shift and two
// loads: its values are kept raised by 2^12, so that the sum of the last two is positive and
// 2^13 above the true sum, which the shift (at most 8, or 14 for no feedback, which leaves 0)
// divides exactly; the lane's wave pointer starts that much before the five-period table.
constexpr uint32_t fb_shift_of(uint8_t shift) { return shift ? shift : 14; }
const uint16_t* feedback_wave(int waveform, uint32_t shift) {
  int bias = tables::wide_lead - (shift <= 13 ? (2 * output_raise) >> shift : 0);
  return tables::wide_wave_offsets[waveform].data() + bias;
}

constexpr uint64_t pack_phases(uint32_t low, uint32_t high) { return uint64_t(low) | uint64_t(high) << 32; }

// A two-operator channel on its way through a block. Its two phases share one register: the
// modulator's in the low half, the carrier's in the high; from 19 bits, 64 increments of at
// most 2^20 cannot carry into the high half. The carrier's rows of attenuations and values are
// the modulator's three slots on.
struct TwoOpLane {
  uint64_t phases;
  uint64_t incs;
  const uint16_t* wave_m;  // from feedback_wave
  const uint16_t* wave_c;
  const uint16_t* att;     // the modulator's row
  int32_t* out;            // the modulator's row
  uint32_t fb_shift;
  int32_t fm_mask;  // all ones when the carrier takes the modulator's value (Connect::masked)
  int32_t h0, h1;   // the modulator's last two values, newest first, raised
  int32_t lag;      // the modulator's value (raised) of the sample before, for a lagging carrier
};
constexpr int carrier_row = 3 * block_max;

// How a group's carriers take their modulators: all by FM, none (additive), or by the lanes'
// masks; with lag_last too, and the last lane's carrier takes its modulator's value of the
// sample before (slot 35, a cycle behind slot 32).
enum class Connect { fm, additive, masked, lag_last };

// K channels side by side, so that their feedback chains overlap; their values go to the
// slots' rows of the block.
template <int K, Connect C>
void run_two_op(TwoOpLane* lanes, int first, int end) {
  uint64_t ph[K];
  int32_t h0[K], h1[K];
  int32_t lag = lanes[K - 1].lag;
  for (int k = 0; k < K; ++k) ph[k] = lanes[k].phases, h0[k] = lanes[k].h0, h1[k] = lanes[k].h1;
  for (int i = first; i < end; ++i) {
    for (int k = 0; k < K; ++k) {
      const TwoOpLane& l = lanes[k];
      uint32_t pm = (uint32_t(ph[k]) >> 9) & 1023, pc = uint32_t(ph[k] >> 41);
      ph[k] += l.incs;
      uint32_t vm = raised_output[uint32_t(l.wave_m[pm + uint32_t((h0[k] + h1[k]) >> l.fb_shift)]) + l.att[i]];
      h1[k] = int32_t(vm);
      std::swap(h0[k], h1[k]);
      uint32_t by = vm;
      if (C == Connect::lag_last && k == K - 1) {
        by = uint32_t(lag) & uint32_t(l.fm_mask);
        lag = int32_t(vm);
      } else if (C == Connect::masked || C == Connect::lag_last) {
        by &= uint32_t(l.fm_mask);
      } else if (C == Connect::additive) {
        by = 0;
      }
      int32_t vc = signed_output[uint32_t(l.wave_c[(pc + by) & 1023]) + l.att[carrier_row + i]];
      l.out[i] = int32_t(vm) - output_raise;
      l.out[carrier_row + i] = vc;
    }
  }
  for (int k = 0; k < K; ++k) lanes[k].phases = ph[k], lanes[k].h0 = h0[k], lanes[k].h1 = h1[k];
  lanes[K - 1].lag = lag;
}

template <Connect C>
void run_two_op_group(TwoOpLane* lanes, int n, int first, int end) {
  int k = 0;
  for (; k + 3 <= n; k += 3) run_two_op<3, C>(lanes + k, first, end);
  if (n - k == 2) run_two_op<2, C>(lanes + k, first, end);
  if (n - k == 1) run_two_op<1, C>(lanes + k, first, end);
}

template <Connect C>
void run_two_op_any(TwoOpLane* lanes, int n, int first, int end) {
  if (n == 1) run_two_op<1, C>(lanes, first, end);
  if (n == 2) run_two_op<2, C>(lanes, first, end);
  if (n == 3) run_two_op<3, C>(lanes, first, end);
}

// The lanes in order: whole groups of FM channels and of additive ones, which run without
// masks, then the rest (at most two of each, and channel 17 last if lag) with them.
void run_two_op_lanes(TwoOpLane* lanes, int fm, int additive, int rest, bool lag, int first, int end) {
  run_two_op_group<Connect::fm>(lanes, fm, first, end);
  run_two_op_group<Connect::additive>(lanes + fm, additive, first, end);
  lanes += fm + additive;
  if (rest > 3) {
    int before = rest == 4 ? 2 : rest - 3;
    run_two_op_any<Connect::masked>(lanes, before, first, end);
    lanes += before;
    rest -= before;
  }
  if (lag)
    run_two_op_any<Connect::lag_last>(lanes, rest, first, end);
  else
    run_two_op_any<Connect::masked>(lanes, rest, first, end);
}

// A 4-operator voice on its way through a block: op1 with feedback, each of op2-op4 taking the
// value before it where the algorithm says.
struct FourOpLane {
  uint32_t phase[4], inc[4];
  const uint16_t* wave[4];  // op1's from feedback_wave
  const uint16_t* att[4];
  int32_t* out[4];
  uint32_t fb_shift;
  uint32_t by_mask[4];  // [j]: all ones when op j + 1 takes op j's value
  int32_t h0, h1;      // op1's last two values, raised
};

template <int K>
void run_four_op(FourOpLane* lanes, int first, int end) {
  uint32_t ph[K][4];
  int32_t h0[K], h1[K];
  for (int k = 0; k < K; ++k) {
    for (int j = 0; j < 4; ++j) ph[k][j] = lanes[k].phase[j];
    h0[k] = lanes[k].h0, h1[k] = lanes[k].h1;
  }
  for (int i = first; i < end; ++i) {
    for (int k = 0; k < K; ++k) {
      const FourOpLane& l = lanes[k];
      uint32_t in = ((ph[k][0] >> 9) & 1023) + uint32_t((h0[k] + h1[k]) >> l.fb_shift);
      uint32_t r1 = raised_output[uint32_t(l.wave[0][in]) + l.att[0][i]];
      h1[k] = int32_t(r1);
      std::swap(h0[k], h1[k]);
      uint32_t v1 = r1 - output_raise;
      uint32_t v2 = uint32_t(signed_output[uint32_t(l.wave[1][((ph[k][1] >> 9) + (v1 & l.by_mask[1])) & 1023]) + l.att[1][i]]);
      uint32_t v3 = uint32_t(signed_output[uint32_t(l.wave[2][((ph[k][2] >> 9) + (v2 & l.by_mask[2])) & 1023]) + l.att[2][i]]);
      int32_t v4 = signed_output[uint32_t(l.wave[3][((ph[k][3] >> 9) + (v3 & l.by_mask[3])) & 1023]) + l.att[3][i]];
      for (int j = 0; j < 4; ++j) ph[k][j] += l.inc[j];
      l.out[0][i] = int32_t(v1), l.out[1][i] = int32_t(v2), l.out[2][i] = int32_t(v3), l.out[3][i] = v4;
    }
  }
  for (int k = 0; k < K; ++k) {
    for (int j = 0; j < 4; ++j) lanes[k].phase[j] = ph[k][j];
    lanes[k].h0 = h0[k], lanes[k].h1 = h1[k];
  }
}

void run_four_op_lanes(FourOpLane* lanes, int n, int first, int end) {
  int k = 0;
  for (; k + 2 <= n; k += 2) run_four_op<2>(lanes + k, first, end);
  if (k < n) run_four_op<1>(lanes + k, first, end);
}

// Adds the values of the listed slots to a word, two rows at a time, twice for the drums.
void mix(const int32_t (*values)[block_max], const int* slots, int n, int count, int32_t* words) {
  int k = 0;
  for (; k + 2 <= n; k += 2) {
    const int32_t *a = values[slots[k]], *b = values[slots[k + 1]];
    for (int i = 0; i < count; ++i) words[i] += a[i] + b[i];
  }
  if (k < n)
    for (int i = 0; i < count; ++i) words[i] += values[slots[k]][i];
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

void Chip::make_plan(bool plain_layout) {
  Plan& p = plan_;
  p.plain_layout = plain_layout;
  // In rhythm mode, and while the feedback store settles after it, the drum channels and those
  // whose feedback the store reroutes go sample by sample.
  p.generic = 0;
  if (!plain_layout)
    for (int ch : {6, 7, 8, 16, 17}) p.generic |= slot_bit(modulator_slot(ch)) | slot_bit(carrier_slot(ch));
  p.joined_count = 0;
  for (int pair = 0; pair < pair_count; ++pair)
    if (regs_.four_op >> pair & 1) p.pairs[p.joined_count++] = pair;

  // Whole groups of three FM channels, of three additive ones, then the rest, channel 17
  // (whose carrier lags) last.
  int fm[channel_count], additive[channel_count], fm_count = 0, additive_count = 0;
  p.lag = false;
  for (int ch = 0; ch < channel_count; ++ch) {
    int pair = pair_of_channel(ch);
    if ((pair >= 0 && (regs_.four_op >> pair & 1)) || (p.generic & slot_bit(modulator_slot(ch)))) continue;
    if (ch == 17)
      p.lag = true;
    else if (route_[carrier_slot(ch)].modulator >= 0)
      fm[fm_count++] = ch;
    else
      additive[additive_count++] = ch;
  }
  p.whole_fm = fm_count / 3 * 3, p.whole_additive = additive_count / 3 * 3;
  p.two_count = 0;
  for (int k = 0; k < p.whole_fm; ++k) p.two_channel[p.two_count++] = fm[k];
  for (int k = 0; k < p.whole_additive; ++k) p.two_channel[p.two_count++] = additive[k];
  for (int k = p.whole_fm; k < fm_count; ++k) p.two_channel[p.two_count++] = fm[k];
  for (int k = p.whole_additive; k < additive_count; ++k) p.two_channel[p.two_count++] = additive[k];
  if (p.lag) p.two_channel[p.two_count++] = 17;

  for (int d = 0; d < 8; ++d) p.heard_count[d] = p.drum_count[d] = 0;
  for (int f = 0; f < slot_count; ++f) {
    const Route& r = route_[f];
    for (int o = 0; o < 4; ++o) {
      if (!(r.outputs >> o & 1)) continue;
      int d = 2 * o + (o % 2 ? late_bd(f) : late_ac(f));
      if (r.doubled)
        p.drums[d][p.drum_count[d]++] = f;
      else
        p.heard[d][p.heard_count[d]++] = f;
    }
  }
}

void Chip::run_block(int32_t* quad, int count) {
  // The feedback store keeps its plain layout outside rhythm mode, 2 cycles after it.
  const bool plain_layout = !(regs_.bd & 0x20) && cycles_without_rhythm_ >= 2;
  if (routes_dirty_) {
    route_all();
    make_plan(plain_layout);
  } else if (plan_.plain_layout != plain_layout) {
    make_plan(plain_layout);
  }
  const Plan& plan = plan_;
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

  if (b.rhythm || cycle_ < 3) {
    for (int i = 0; i < count; ++i) noise_ = noise_cycle(noise_, cycle_ + i, b.noise_hh[i], b.noise_sd[i]);
  } else {
    noise_ = noise_after(noise_, count);
  }

  // The four slots whose feedback the store reroutes in rhythm mode keep their own history
  // in its plain layout.
  const uint64_t generic = plan.generic;
  if (plain_layout)
    for (int k = 0; k < 2; ++k) {
      state_[14 - k].history[0] = ring_[k][1], state_[14 - k].history[1] = ring_[k][3];
      state_[32 - k].history[0] = ring_[k][0], state_[32 - k].history[1] = ring_[k][2];
    }
  auto mask = [](bool on) { return on ? int32_t(-1) : 0; };

  // The joined pairs.
  FourOpLane fours[pair_count];
  int four_slots[pair_count][4];
  int four_count = 0;
  for (int k = 0; k < plan.joined_count; ++k) {
    int first = pair_first_channel(plan.pairs[k]), second = pair_second_channel(plan.pairs[k]);
    int* ops = four_slots[four_count];
    ops[0] = modulator_slot(first), ops[1] = carrier_slot(first), ops[2] = modulator_slot(second), ops[3] = carrier_slot(second);
    FourOpLane& l = fours[four_count++];
    for (int j = 0; j < 4; ++j) {
      int f = ops[j];
      l.wave[j] = tables::wave_offsets[params_[f].waveform].data();
      l.att[j] = w.att[f];
      l.out[j] = w.values[f];
      l.phase[j] = state_[f].phase;
      l.inc[j] = inc_first[f];
      l.by_mask[j] = uint32_t(mask(route_[f].modulator >= 0));
    }
    l.fb_shift = fb_shift_of(route_[ops[0]].fb_shift);
    l.wave[0] = feedback_wave(params_[ops[0]].waveform, l.fb_shift);
    l.h0 = state_[ops[0]].history[0] + output_raise, l.h1 = state_[ops[0]].history[1] + output_raise;
  }

  // The other channels, in the plan's order.
  TwoOpLane twos[channel_count];
  const int* two_channel = plan.two_channel;
  const int two_count = plan.two_count;
  const int two_rest = two_count - plan.whole_fm - plan.whole_additive;
  for (int k = 0; k < two_count; ++k) {
    const int ch = two_channel[k], m = modulator_slot(ch), c = carrier_slot(ch);
    TwoOpLane& l = twos[k];
    l.fb_shift = fb_shift_of(route_[m].fb_shift);
    l.wave_m = feedback_wave(params_[m].waveform, l.fb_shift);
    l.wave_c = tables::wave_offsets[params_[c].waveform].data();
    l.att = w.att[m];
    l.out = w.values[m];
    l.phases = pack_phases(state_[m].phase, state_[c].phase);
    l.incs = pack_phases(inc_first[m], inc_first[c]);
    l.h0 = state_[m].history[0] + output_raise, l.h1 = state_[m].history[1] + output_raise;
    l.fm_mask = mask(route_[c].modulator >= 0);
    l.lag = state_[m].value + output_raise;
  }

  run_two_op_lanes(twos, plan.whole_fm, plan.whole_additive, two_rest, plan.lag, 0, split ? 1 : count);
  run_four_op_lanes(fours, four_count, 0, split ? 1 : count);
  if (split) {
    // After the first sample on its own: a key-on restarts the accumulator at 0 + inc, and slot
    // 35 moves on with the block's vibrato.
    for (int k = 0; k < two_count; ++k) {
      int m = modulator_slot(two_channel[k]), c = carrier_slot(two_channel[k]);
      TwoOpLane& l = twos[k];
      uint32_t pm = key_on[m] ? inc_first[m] : uint32_t(l.phases) & 0x7FFFF;
      uint32_t pc = key_on[c] ? inc_first[c] : uint32_t(l.phases >> 32) & 0x7FFFF;
      l.phases = pack_phases(pm, pc);
      l.incs = pack_phases(inc[m], inc[c]);
    }
    for (int k = 0; k < four_count; ++k)
      for (int j = 0; j < 4; ++j)
        if (key_on[four_slots[k][j]]) fours[k].phase[j] = inc_first[four_slots[k][j]];
    run_two_op_lanes(twos, plan.whole_fm, plan.whole_additive, two_rest, plan.lag, 1, count);
    run_four_op_lanes(fours, four_count, 1, count);
  }

  for (int k = 0; k < two_count; ++k) {
    int m = modulator_slot(two_channel[k]), c = carrier_slot(two_channel[k]);
    const TwoOpLane& l = twos[k];
    state_[m].phase = uint32_t(l.phases) & 0x7FFFF, state_[c].phase = uint32_t(l.phases >> 32) & 0x7FFFF;
    state_[m].history[0] = int16_t(l.h0 - output_raise), state_[m].history[1] = int16_t(l.h1 - output_raise);
  }
  for (int k = 0; k < four_count; ++k) {
    const FourOpLane& l = fours[k];
    const int* ops = four_slots[k];
    for (int j = 0; j < 4; ++j) state_[ops[j]].phase = l.phase[j] & 0x7FFFF;
    state_[ops[0]].history[0] = int16_t(l.h0 - output_raise), state_[ops[0]].history[1] = int16_t(l.h1 - output_raise);
    // op3's values pass through the feedback store too.
    if (count >= 2)
      state_[ops[2]].history[1] = int16_t(w.values[ops[2]][count - 2]);
    else
      state_[ops[2]].history[1] = state_[ops[2]].history[0];
    state_[ops[2]].history[0] = int16_t(w.values[ops[2]][count - 1]);
  }
  for (int f = 0; f < slot_count; ++f)
    if (!(generic & slot_bit(f))) state_[f].value = int16_t(w.values[f][count - 1]);
  if (plain_layout) {
    // The store's plain layout again, and the hi-hat's phase bits of the last cycle.
    for (int k = 0; k < 2; ++k) {
      ring_[k][1] = state_[14 - k].history[0], ring_[k][3] = state_[14 - k].history[1];
      ring_[k][0] = state_[32 - k].history[0], ring_[k][2] = state_[32 - k].history[1];
    }
    p13_ = key_on[13] && count == 1 ? p13_first : ((state_[13].phase - inc[13]) >> 9) & 1023;
  } else {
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
  }

  // The heard slots' values into the words, by word and lateness; the drums count twice.
  for (auto& words : w.words) std::fill(words, words + count + 1, 0);
  for (int o = 0; o < 4; ++o) w.words[o][0] = late_[o];
  for (int d = 0; d < 8; ++d) {
    int32_t* words = w.words[d / 2] + d % 2;
    if (plan.heard_count[d]) mix(w.values, plan.heard[d], plan.heard_count[d], count, words);
    for (int k = 0; k < plan.drum_count[d]; ++k)
      for (int i = 0; i < count; ++i) words[i] += 2 * w.values[plan.drums[d][k]][i];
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
