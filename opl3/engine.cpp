// The fast engine: blocks of up to 128 frames in which no register changes and the vibrato
// holds still. Each slot's envelope runs once over the block, into a track of attenuations or,
// where it holds still, one value folded into the slot's table (moved on at the tremolo's
// steps for a slot with AM). Then the slots' values, in passes: the slots that take their own
// feedback (the only recurrence) up to six side by side, then every other slot after the one
// that modulates it; then the heard slots' rows into the four words by their lateness. In
// rhythm mode, and while the feedback store settles after it, the drum channels and those
// whose feedback the store reroutes go sample by sample. An idle chip gives its last frame
// until a write. It must give exactly what opl3::ReferenceChip gives;
// tests/opl3/engines_test.cpp holds it to that.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <utility>

#include "opl3/chip.h"
#include "opl3/tables.h"

namespace opl3 {

namespace {

constexpr int block_max = 128;
constexpr int silent_level = 504;  // from here on a slot outside attack is held at 511
constexpr int linear_step[4] = {0, 1, 2, 4};
constexpr int rate_instant_first = 60;  // rh = 15
constexpr int rate_none = opl2::tables::rate_none;

// The noise register is linear over its bits, and one that is not empty never becomes so:
// 2^j cycles (18 * 2^j steps) on, it is the XOR of where each of its bits goes in that time.
constexpr uint32_t noise_linear_step(uint32_t n) { return ((n << 1) | (((n >> 22) ^ (n >> 8)) & 1)) & 0x7FFFFF; }
constexpr int noise_jump_powers = 40;
constexpr auto noise_jumps = [] {
  std::array<std::array<uint32_t, 23>, noise_jump_powers> t{};
  for (int b = 0; b < 23; ++b) {
    uint32_t n = uint32_t(1) << b;
    for (int s = 0; s < 18; ++s) n = noise_linear_step(n);
    t[0][b] = n;
  }
  for (int j = 1; j < noise_jump_powers; ++j)
    for (int b = 0; b < 23; ++b) {
      uint32_t out = 0;
      for (uint32_t n = t[j - 1][b]; n; n &= n - 1) out ^= t[j - 1][std::countr_zero(n)];
      t[j][b] = out;
    }
  return t;
}();

uint32_t noise_after(uint32_t n, uint64_t cycles) {
  for (int j = 0; cycles; ++j, cycles >>= 1) {
    if (!(cycles & 1)) continue;
    uint32_t out = 0;
    for (; n; n &= n - 1) out ^= noise_jumps[j][std::countr_zero(n)];
    n = out;
  }
  return n;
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

// Whether a rate steps in any of the cycles [c0, c0 + count).
bool rate_steps(int rate, int64_t c0, int count) {
  if (rate == rate_none) return false;
  int rh = rate >> 2, rl = rate & 3;
  if (rh >= 12) return true;
  // Below 12 a rate steps only in H = 1 cycles (c = 2e + 3, whose counter is e) where the
  // lowest set bit j of e mod 2^13 is 11 - rh, or 12 - rh with rl bit 1, or 13 - rh with rl
  // bit 0: counter values 2^j mod 2^(j + 1).
  int64_t c_hi = c0 + count - 1;
  if (c_hi < 5) return false;
  int64_t e_lo = c0 <= 5 ? 1 : (c0 - 2) / 2, e_hi = (c_hi - 3) / 2;
  for (int j = 11 - rh; j <= 13 - rh; ++j) {
    if ((j == 12 - rh && !(rl & 2)) || (j == 13 - rh && !(rl & 1))) continue;
    int64_t low = int64_t(1) << j, period = low << 1;
    if (e_lo + ((low - e_lo) & (period - 1)) <= e_hi) return true;
  }
  return false;
}

// Tremolo value and vibrato position of cycle c under the references' IC.
uint32_t tremolo_of(int64_t c) {
  uint32_t position = c < 3 ? 0 : uint32_t(((c - 3) / 64) % 210);
  return position <= 105 ? position : 210 - position;
}
uint32_t vibrato_of(int64_t c) { return c < 2 ? 0 : uint32_t((c - 2) / 1024) & 7; }

}  // namespace

// The chip-wide values of one block: the vibrato holds still within it (slot 35, a cycle behind
// the others, has its own at the first sample), the tremolo at the first sample, the noise per
// cycle (read in rhythm mode).
struct Chip::Block {
  int64_t first_cycle;  // slots 0-34 compute cycle first_cycle + i in frame i, slot 35 one less
  int count;
  uint32_t tremolo, tremolo_35;  // at the first sample
  uint32_t vibrato, vibrato_35;
  bool rhythm;
  uint8_t noise_hh[block_max];
  uint8_t noise_sd[block_max];
};

// Per-slot values a block's samples read and make.
struct Chip::Work {
  uint16_t att[slot_count][block_max];  // attenuation in log-sin units, capped at silent_log
  int32_t values[slot_count][block_max];
  // The slots that go sample by sample: the accumulator one increment ahead of the output,
  // and the next sample's phase output.
  uint32_t phase[slot_count];
  uint32_t phase_out[slot_count];
  uint32_t inc[slot_count];
  // The words: [0] the frame before the block's (B and D lag it), [1 + i] frame i's, and
  // [1 + count] what the late slots leave for the next block.
  int32_t words[4][block_max + 2];
};


// Runs slot f's envelope over the block into its track of attenuations; slot 35 runs a cycle
// behind. A slot whose level cannot change (parked at 511, or no step of its rate falls in the
// block and no state change is due) leaves the track alone and returns its attenuation at the
// block's start; the others, and slot 35 (the lagging slot reads its track), return -1.
int Chip::envelope_track(int f, const Block& b, int64_t c0, uint16_t* track, bool& key_on) {
  State& st = state_[f];
  const Params& pa = params_[f];
  auto x8 = [](int level, uint32_t add) {
    return uint16_t(std::min<uint32_t>(std::min<uint32_t>(uint32_t(level) + add, 511) * 8, opl2::tables::silent_log));
  };
  auto att_add = [&pa](uint32_t tremolo) { return pa.att_static + ((tremolo >> pa.am_shift) & pa.am_mask); };
  // The tremolo steps at cycles 3 mod 64, within a block too, and moves the attenuation of a
  // slot with AM. A slot whose level holds still returns its first attenuation all the same
  // (held_attenuation gives the others); slot 35 fills its track.
  const int64_t c_last = c0 + b.count - 1;
  const bool tremolo_moves = pa.am_mask && c_last >= 67 && (c_last - 3) / 64 != (std::max<int64_t>(c0, 66) - 3) / 64;
  const uint32_t add_first = att_add(f == 35 ? b.tremolo_35 : b.tremolo);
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
    if (parked || (!due && (frozen || !rate_steps(rate, c0, b.count)))) {
      if (f != 35) return x8(level, add_first);
      // Constant between the tremolo's steps.
      int i = 0;
      uint32_t add = add_first;
      for (int64_t step = c0 < 67 ? 67 : ((c0 - 3) / 64 + 1) * 64 + 3;; step += 64) {
        int until = int(std::min<int64_t>(b.count, step - c0));
        std::fill(track + i, track + until, x8(level, add));
        if (until == b.count) return -1;
        i = until;
        add = att_add(tremolo_of(step));
      }
    }
  }
  uint32_t add = add_first;
  int64_t next_step = !tremolo_moves ? INT64_MAX : c0 < 67 ? 67 : ((c0 - 3) / 64 + 1) * 64 + 3;
  for (int i = 0; i < b.count; ++i) {
    if (c0 + i == next_step) {
      add = att_add(tremolo_of(next_step));
      next_step += 64;
    }
    track[i] = x8(level, add);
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
  return -1;
}

uint16_t Chip::held_attenuation(int f, uint32_t tremolo) const {
  const Params& pa = params_[f];
  uint32_t att = std::min<uint32_t>(uint32_t(state_[f].level) + pa.att_static + ((tremolo >> pa.am_shift) & pa.am_mask), 511);
  return uint16_t(std::min<uint32_t>(att * 8, opl2::tables::silent_log));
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

// A slot that takes its own feedback: a two-operator channel's modulator or a 4-operator
// voice's op1. Their chains are the engine's only recurrence, so they run side by side. With
// Const the slot's attenuation holds still over the block and is folded into the table. Its
// row keeps the raised values: the slots it modulates read them modulo 1024, which the raise
// leaves alone, and the mix takes the raise off.
struct FeedbackLane {
  uint32_t phase, inc;
  const uint16_t* wave;   // from feedback_wave
  const uint16_t* att;    // the attenuation track
  const uint16_t* table;  // raised_output, moved on by the attenuation with Const
  int32_t* out;
  uint32_t shift;
  int32_t h0, h1;  // the last two values, newest first, raised
};

template <int K, bool Const>
void run_feedback(FeedbackLane* lanes, int first, int end) {
  uint32_t ph[K];
  int32_t h0[K], h1[K];
  for (int k = 0; k < K; ++k) ph[k] = lanes[k].phase, h0[k] = lanes[k].h0, h1[k] = lanes[k].h1;
  for (int i = first; i < end; ++i) {
    for (int k = 0; k < K; ++k) {
      const FeedbackLane& l = lanes[k];
      const uint16_t* wave = l.wave + ((ph[k] >> 9) & 1023);
      ph[k] += l.inc;
      uint32_t w = wave[uint32_t((h0[k] + h1[k]) >> l.shift)];
      uint32_t v = l.table[Const ? w : w + l.att[i]];
      h1[k] = int32_t(v);
      std::swap(h0[k], h1[k]);
      l.out[i] = int32_t(v);
    }
  }
  for (int k = 0; k < K; ++k) lanes[k].phase = ph[k], lanes[k].h0 = h0[k], lanes[k].h1 = h1[k];
}

// In groups of up to six (measured: more chains side by side hide more of each one's latency
// until the registers run out), none of one alone but where there is only one.
template <bool Const>
void run_feedback_lanes(FeedbackLane* lanes, int n, int first, int end) {
  while (n > 0) {
    int k = n >= 12 ? 6 : n > 6 ? (n + 1) / 2 : n;
    switch (k) {
      case 6: run_feedback<6, Const>(lanes, first, end); break;
      case 5: run_feedback<5, Const>(lanes, first, end); break;
      case 4: run_feedback<4, Const>(lanes, first, end); break;
      case 3: run_feedback<3, Const>(lanes, first, end); break;
      case 2: run_feedback<2, Const>(lanes, first, end); break;
      default: run_feedback<1, Const>(lanes, first, end); break;
    }
    lanes += k;
    n -= k;
  }
}

// A slot that takes no feedback: a carrier, or op2-op4 of a 4-operator voice, modulated (or
// not) by the values of the slot before it in the same cycle.
struct PlainLane {
  uint32_t phase, inc;
  const uint16_t* wave;
  const uint16_t* att;
  const int16_t* table;  // signed_output, moved on by the attenuation with Const
  const int32_t* by;     // the modulating slot's values
  int32_t* out;
  uint32_t by_mask;      // all ones when modulated (for a lagging slot)
  int32_t lag;           // for a lagging slot: the modulating value of the sample before the block
};

// With Lag the slot takes its modulator's value of the sample before (slot 35, a cycle behind
// slot 32), by its mask.
template <bool Const, bool Modulated, bool Lag>
void run_plain(PlainLane& l, int first, int end) {
  uint32_t ph = l.phase;
  int32_t before = Lag ? (first == 0 ? l.lag : l.by[first - 1]) : 0;
  for (int i = first; i < end; ++i) {
    uint32_t by = 0;
    if (Lag) {
      by = uint32_t(before) & l.by_mask;
      before = l.by[i];
    } else if (Modulated) {
      by = uint32_t(l.by[i]);
    }
    uint32_t w = l.wave[((ph >> 9) + by) & 1023];
    l.out[i] = l.table[Const ? w : w + l.att[i]];
    ph += l.inc;
  }
  l.phase = ph;
}

// The sum of the listed slots' rows into `sum` (added to it with Add), two rows at a time, less
// `raise` in each sample.
template <bool Add>
void sum_rows(const int32_t (*values)[block_max], const int* slots, int n, int32_t raise, int count, int32_t* sum) {
  int k = 0;
  if (!Add) {
    if (n >= 2) {
      const int32_t *a = values[slots[0]], *b = values[slots[1]];
      for (int i = 0; i < count; ++i) sum[i] = a[i] + b[i] - raise;
      k = 2;
    } else {
      const int32_t* a = values[slots[0]];
      for (int i = 0; i < count; ++i) sum[i] = a[i] - raise;
      k = 1;
    }
  } else if (raise) {
    for (int i = 0; i < count; ++i) sum[i] -= raise;
  }
  for (; k + 2 <= n; k += 2) {
    const int32_t *a = values[slots[k]], *b = values[slots[k + 1]];
    for (int i = 0; i < count; ++i) sum[i] += a[i] + b[i];
  }
  if (k < n)
    for (int i = 0; i < count; ++i) sum[i] += values[slots[k]][i];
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
  // The vibrato steps at cycles 2 mod 1024 (the tremolo's steps, at 3 mod 64, fall within).
  int64_t vibrato_step = c < 1026 ? 1026 : ((c - 2) / 1024 + 1) * 1024 + 2;
  end = std::min(end, vibrato_step);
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
  p.feedback_count = p.plain_count = 0;
  for (int f = 0; f < slot_count; ++f) {
    if (p.generic & slot_bit(f)) continue;
    // A joined pair's op3 is in a modulator's place but takes no feedback.
    const int channel = channel_of_slot(f), pair = pair_of_channel(channel);
    const bool op3 = pair >= 0 && (regs_.four_op >> pair & 1) && is_second_of_pair(channel);
    if (is_modulator_slot(f) && !op3)
      p.feedback[p.feedback_count++] = f;
    else
      p.plain[p.plain_count++] = f;
  }
  for (int d = 0; d < 8; ++d) p.heard_count[d] = p.heard_raised[d] = p.drum_count[d] = 0;
  for (int c = 0; c < 3; ++c) p.both_count[c] = p.both_raised[c] = 0;
  for (int f = 0; f < slot_count; ++f) {
    const Route& r = route_[f];
    bool raised = false;
    for (int k = 0; k < p.feedback_count; ++k) raised |= p.feedback[k] == f;
    if (r.outputs == 3 && !r.doubled) {
      int c = late_ac(f) + late_bd(f);
      p.both[c][p.both_count[c]++] = f;
      p.both_raised[c] += raised;
      continue;
    }
    for (int o = 0; o < 4; ++o) {
      if (!(r.outputs >> o & 1)) continue;
      int d = 2 * o + (o % 2 ? late_bd(f) : late_ac(f));
      if (r.doubled) {
        p.drums[d][p.drum_count[d]++] = f;
      } else {
        p.heard[d][p.heard_count[d]++] = f;
        p.heard_raised[d] += raised;
      }
    }
  }
}

void Chip::run_block(int32_t* quad, int16_t* stereo, int count) {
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
  int constant[slot_count];  // a slot's attenuation where it holds still, else -1
  uint32_t inc[slot_count], inc_first[slot_count];
  bool split = false;  // the first sample needs a phase restart or slot 35's own increment
  for (int f = 0; f < slot_count; ++f) {
    constant[f] = envelope_track(f, b, f == 35 ? cycle_ - 1 : cycle_, w.att[f], key_on[f]);
    inc[f] = params_[f].inc_by_vibrato[b.vibrato];
    inc_first[f] = f == 35 ? params_[f].inc_by_vibrato[b.vibrato_35] : inc[f];
    split |= key_on[f] || inc_first[f] != inc[f];
  }
  // The samples at which the tremolo steps within the block (for slots 0-34).
  int tremolo_steps[3], tremolo_step_count = 0;
  for (int64_t c = cycle_ < 67 ? 67 : ((cycle_ - 3) / 64 + 1) * 64 + 3; c < cycle_ + count; c += 64)
    tremolo_steps[tremolo_step_count++] = int(c - cycle_);
  auto track = [&](int f) {
    if (constant[f] < 0) return;
    int from = 0;
    uint16_t att = uint16_t(constant[f]);
    for (int k = 0; k <= tremolo_step_count; ++k) {
      int to = k < tremolo_step_count ? tremolo_steps[k] : count;
      std::fill(w.att[f] + from, w.att[f] + to, att);
      if (k < tremolo_step_count) att = held_attenuation(f, tremolo_of(cycle_ + to));
      from = to;
    }
    constant[f] = -1;
  };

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

  // The slots that take their own feedback, side by side (those whose attenuation holds still
  // first), then the others, each after the slot that modulates it.
  FeedbackLane feedback[slot_count];
  int feedback_slot[slot_count], held = 0, feedback_count = 0;
  for (int k = 0; k < plan.feedback_count; ++k)
    if (constant[plan.feedback[k]] >= 0) feedback_slot[held++] = plan.feedback[k];
  if (held < 3)
    for (int k = 0; k < held; ++k) track(feedback_slot[k]);
  held = held < 3 ? 0 : held;
  feedback_count = held;
  for (int k = 0; k < plan.feedback_count; ++k)
    if (constant[plan.feedback[k]] < 0) feedback_slot[feedback_count++] = plan.feedback[k];
  for (int k = 0; k < feedback_count; ++k) {
    const int f = feedback_slot[k];
    FeedbackLane& l = feedback[k];
    l.phase = state_[f].phase;
    l.inc = inc_first[f];
    l.shift = fb_shift_of(route_[f].fb_shift);
    l.wave = feedback_wave(params_[f].waveform, l.shift);
    l.att = w.att[f];
    l.table = raised_output.data() + (k < held ? constant[f] : 0);
    l.out = w.values[f];
    l.h0 = state_[f].history[0] + output_raise, l.h1 = state_[f].history[1] + output_raise;
  }
  PlainLane plain[slot_count];
  for (int k = 0; k < plan.plain_count; ++k) {
    const int f = plan.plain[k];
    PlainLane& l = plain[k];
    const int by = route_[f].modulator;
    l.phase = state_[f].phase;
    l.inc = inc_first[f];
    l.wave = tables::wave_offsets[params_[f].waveform].data();
    l.att = w.att[f];
    l.table = signed_output.data() + std::max(0, constant[f]);
    l.out = w.values[f];
    l.by = by >= 0 ? w.values[by] : l.out;
    l.by_mask = by >= 0 ? ~0u : 0;
    l.lag = state_[32].value;
  }
  auto run_fast = [&](int first, int end) {
    run_feedback_lanes<true>(feedback, held, first, end);
    run_feedback_lanes<false>(feedback + held, feedback_count - held, first, end);
    for (int k = 0; k < plan.plain_count; ++k) {
      const int f = plan.plain[k];
      const bool held_still = constant[f] >= 0, modulated = route_[f].modulator >= 0;
      if (f == 35)
        run_plain<false, true, true>(plain[k], first, end);
      else if (held_still)
        modulated ? run_plain<true, true, false>(plain[k], first, end) : run_plain<true, false, false>(plain[k], first, end);
      else
        modulated ? run_plain<false, true, false>(plain[k], first, end) : run_plain<false, false, false>(plain[k], first, end);
    }
  };
  // The block in pieces: the first sample alone where a key-on restarts a phase (at 0 + inc
  // after it) or slot 35 moves on with the block's vibrato; and at each tremolo step the held
  // attenuations of the slots with AM move on.
  int bounds[6], bound_count = 0;
  bounds[bound_count++] = 0;
  if (split && count > 1) bounds[bound_count++] = 1;  // (a block of one frame is that sample)
  for (int k = 0; k < tremolo_step_count; ++k)
    if (tremolo_steps[k] > bounds[bound_count - 1]) bounds[bound_count++] = tremolo_steps[k];
  bounds[bound_count++] = count;
  for (int j = 0; j + 1 < bound_count; ++j) {
    const int from = bounds[j], to = bounds[j + 1];
    run_fast(from, to);
    if (from == 0 && split) {
      for (int k = 0; k < feedback_count; ++k) {
        const int f = feedback_slot[k];
        if (key_on[f]) feedback[k].phase = inc_first[f];
        feedback[k].inc = inc[f];
      }
      for (int k = 0; k < plan.plain_count; ++k) {
        const int f = plan.plain[k];
        if (key_on[f]) plain[k].phase = inc_first[f];
        plain[k].inc = inc[f];
      }
    }
    if (to == count) break;
    bool tremolo_step = false;
    for (int k = 0; k < tremolo_step_count; ++k) tremolo_step |= tremolo_steps[k] == to;
    if (!tremolo_step) continue;
    const uint32_t tremolo = tremolo_of(cycle_ + to);
    for (int k = 0; k < held; ++k)
      if (params_[feedback_slot[k]].am_mask) feedback[k].table = raised_output.data() + held_attenuation(feedback_slot[k], tremolo);
    for (int k = 0; k < plan.plain_count; ++k)
      if (constant[plan.plain[k]] >= 0 && params_[plan.plain[k]].am_mask)
        plain[k].table = signed_output.data() + held_attenuation(plan.plain[k], tremolo);
  }
  for (int k = 0; k < feedback_count; ++k) {
    const int f = feedback_slot[k];
    state_[f].phase = feedback[k].phase & 0x7FFFF;
    state_[f].history[0] = int16_t(feedback[k].h0 - output_raise);
    state_[f].history[1] = int16_t(feedback[k].h1 - output_raise);
  }
  for (int k = 0; k < plan.plain_count; ++k) {
    const int f = plan.plain[k];
    state_[f].phase = plain[k].phase & 0x7FFFF;
    // A modulator's place passes its values through the feedback store even where it takes no
    // feedback.
    if (is_modulator_slot(f)) {
      state_[f].history[1] = count >= 2 ? int16_t(w.values[f][count - 2]) : state_[f].history[0];
      state_[f].history[0] = int16_t(w.values[f][count - 1]);
    }
  }
  for (int f = 0; f < slot_count; ++f)
    if (!(generic & slot_bit(f))) state_[f].value = int16_t(w.values[f][count - 1]);
  for (int k = 0; k < feedback_count; ++k) state_[feedback_slot[k]].value = state_[feedback_slot[k]].history[0];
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
      track(f);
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
  for (int o = 0; o < 4; ++o) {
    w.words[o][0] = o == output_b ? previous_b_ : o == output_d ? previous_d_ : 0;
    w.words[o][1] = late_[o];
    std::fill(w.words[o] + 2, w.words[o] + count + 2, 0);
  }
  for (int c = 0; c < 3; ++c) {
    if (!plan.both_count[c]) continue;
    int32_t sum[block_max];
    sum_rows<false>(w.values, plan.both[c], plan.both_count[c], plan.both_raised[c] * output_raise, count, sum);
    int32_t *a = w.words[output_a] + 1 + (c >= 2), *bw = w.words[output_b] + 1 + (c >= 1);
    for (int i = 0; i < count; ++i) a[i] += sum[i];
    for (int i = 0; i < count; ++i) bw[i] += sum[i];
  }
  for (int d = 0; d < 8; ++d) {
    int32_t* words = w.words[d / 2] + 1 + d % 2;
    if (plan.heard_count[d]) sum_rows<true>(w.values, plan.heard[d], plan.heard_count[d], plan.heard_raised[d] * output_raise, count, words);
    for (int k = 0; k < plan.drum_count[d]; ++k)
      for (int i = 0; i < count; ++i) words[i] += 2 * w.values[plan.drums[d][k]][i];
  }
  if (stereo) {
    for (int i = 0; i < count; ++i) {
      stereo[2 * i] = output_word(w.words[output_a][1 + i]);
      stereo[2 * i + 1] = output_word(w.words[output_b][i]);
    }
  } else {
    for (int i = 0; i < count; ++i) {
      quad[4 * i + output_a] = w.words[output_a][1 + i];
      quad[4 * i + output_b] = w.words[output_b][i];
      quad[4 * i + output_c] = w.words[output_c][1 + i];
      quad[4 * i + output_d] = w.words[output_d][i];
    }
  }
  previous_b_ = w.words[output_b][count];
  previous_d_ = w.words[output_d][count];
  for (int o = 0; o < 4; ++o) late_[o] = w.words[o][count + 1];

  if (regs_.timer_control & 3)
    for (int i = 0; i < count; ++i) timers_.step(regs_, cycle_ + i);
  else
    timers_.stop();
  cycles_without_rhythm_ = b.rhythm ? 0 : std::min(2, cycles_without_rhythm_ + count);
  cycle_ += count;

  idle_ = settled(w, count);
  if (idle_)
    for (int o = 0; o < 4; ++o) idle_words_[o] = w.words[o][count];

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

// Whether the block leaves the chip idle: every slot released at 511 with no phase moving, no
// rhythm mode, nothing landing late, and every slot's value the same in the last three frames
// (so that the late windows hold them too). Then every frame is the last one.
bool Chip::settled(const Work& w, int count) const {
  if (count < 3 || (regs_.bd & 0x20) || cycles_without_rhythm_ < 2) return false;
  for (int f = 0; f < slot_count; ++f) {
    const State& st = state_[f];
    if (st.state != eg_release || st.level != 511 || params_[f].key || !params_[f].still) return false;
  }
  for (int f = 0; f < slot_count; ++f) {
    const int32_t* v = w.values[f];
    if (v[count - 1] != v[count - 2] || v[count - 2] != v[count - 3]) return false;
  }
  if (!(view_of(35) == kept_35_)) return false;
  for (int ch = 0; ch < 3; ++ch)
    if (((regs_.c0[ch] >> 1) & 7) != kept_fb_[ch]) return false;
  return true;
}

void Chip::run_idle(int32_t* quad, int16_t* stereo, size_t count) {
  if (stereo) {
    int16_t a = output_word(idle_words_[output_a]), b = output_word(idle_words_[output_b]);
    for (size_t i = 0; i < count; ++i) stereo[2 * i] = a, stereo[2 * i + 1] = b;
  } else {
    for (size_t i = 0; i < count; ++i) std::copy(idle_words_, idle_words_ + 4, quad + 4 * i);
  }
  if (regs_.timer_control & 3)
    for (size_t i = 0; i < count; ++i) timers_.step(regs_, cycle_ + int64_t(i));
  noise_ = noise_after(noise_, count);
  cycle_ += int64_t(count);
}

}  // namespace opl3
