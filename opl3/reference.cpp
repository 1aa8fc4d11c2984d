#include "opl3/reference.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "opl3/tables.h"

namespace opl3 {

namespace {

uint32_t bit(uint32_t x, int k) { return (x >> k) & 1; }

// The operator: a waveform's log value plus the attenuation, through the exponent ROM;
// negative values invert the magnitude.
int32_t operator_value(uint32_t phase, uint32_t attenuation, int waveform) {
  tables::WaveEntry e = tables::wave_entry(waveform, phase);
  if (e.zero) return 0;
  uint32_t x = std::min<uint32_t>(e.log + 8 * attenuation, 4095);
  int32_t magnitude = opl2::tables::magnitude[x];
  return e.negative ? ~magnitude : magnitude;
}

// The voice a slot's output belongs to.
int voice_of_slot(int f, bool rhythm, uint8_t four_op) {
  if (rhythm && f >= 12 && f <= 17) {
    static constexpr int drums[6] = {voice_bass_drum, voice_hi_hat, voice_tom_tom,
                                     voice_bass_drum, voice_snare_drum, voice_top_cymbal};
    return drums[f - 12];
  }
  int channel = channel_of_slot(f);
  int pair = pair_of_channel(channel);
  if (pair >= 0 && (four_op >> pair & 1)) return pair_first_channel(pair);
  return channel;
}

}  // namespace

void ReferenceChip::reset() {
  regs_.reset();
  for (Slot& slot : slots_) slot = Slot{0, 511, release};
  cycle_ = 0;
  noise_ = 0;
  p13_ = p17_ = 0;
  std::memset(rings_, 0, sizeof rings_);
  taps_[0] = taps_[1] = 0;
  std::fill(std::begin(values_), std::end(values_), 0);
  std::fill(std::begin(kept_fb_), std::end(kept_fb_), 0);
  kept_35_ = view_of(35);
  std::fill(std::begin(words_), std::end(words_), 0);
  std::fill(std::begin(next_words_), std::end(next_words_), 0);
  previous_b_ = previous_d_ = 0;
  timers_.reset();
  std::fill(std::begin(voice_out_), std::end(voice_out_), 0);
}

void ReferenceChip::write(int port, uint8_t value) {
  if ((port & 1) == 0) {
    regs_.write_address(port & 2, value);
    return;
  }
  RegisterFile::Effect effect = regs_.write_data(value);
  timers_.clear_flags(effect.clear_flags);
}

void ReferenceChip::write_register(uint16_t reg, uint8_t value) {
  write(reg & 0x100 ? 2 : 0, uint8_t(reg));
  write(1, value);
}

uint8_t ReferenceChip::read_status() const { return timers_.status(); }

void ReferenceChip::generate_sums(int32_t* quad, size_t n) {
  for (size_t i = 0; i < n; ++i) run_cycle(quad + 4 * i);
}

void ReferenceChip::generate(int16_t* stereo, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    int32_t quad[4];
    run_cycle(quad);
    stereo[2 * i] = output_word(quad[0]);
    stereo[2 * i + 1] = output_word(quad[1]);
  }
}

ReferenceChip::View ReferenceChip::view_of(int f) const {
  int channel = channel_of_slot(f);
  int pair = pair_of_channel(channel);
  int source = channel;
  if (pair >= 0 && is_second_of_pair(channel) && (regs_.four_op >> pair & 1)) source = channel - 3;
  View v;
  std::memcpy(v.op, regs_.op[f], sizeof v.op);
  v.fnum = uint16_t(regs_.a0[source] | (regs_.b0[source] & 3) << 8);
  v.block = (regs_.b0[source] >> 2) & 7;
  v.key = regs_.b0[source] & 0x20;
  v.c0 = regs_.c0[channel];
  return v;
}

// Under the IC pulse before sample 0, cycle n sees the LFO prescaler at n - 2, the envelope
// clock of the previous sample pair, the tremolo value one sample after its step.
ReferenceChip::Counters ReferenceChip::counters_of(int64_t cycle) {
  Counters c;
  c.eg_counter = uint32_t(std::max<int64_t>(0, cycle / 2 - 1));
  c.eg_half = cycle & 1;
  uint32_t tremolo_position = cycle < 3 ? 0 : uint32_t(((cycle - 3) / 64) % 210);
  c.tremolo = tremolo_position <= 105 ? tremolo_position : 210 - tremolo_position;
  c.vibrato_position = cycle < 2 ? 0 : uint32_t((cycle - 2) / 1024) & 7;
  return c;
}

uint32_t ReferenceChip::envelope_and_phase(int f, const View& v, const Counters& counters, bool drum_key,
                                           uint32_t& attenuation) {
  Slot& slot = slots_[f];
  uint8_t r20 = v.op[0], r40 = v.op[1], r60 = v.op[2], r80 = v.op[3];
  uint32_t fnum = v.fnum, block = v.block;
  // DAM, DVB and NTS are read live at this stage.
  bool deep_tremolo = regs_.bd & 0x80, deep_vibrato = regs_.bd & 0x40, nts = regs_.nts & 0x40;

  // Envelope: key, rate, step, next state and level.
  bool key = v.key || drum_key;
  bool key_on = slot.state == release && key;
  uint32_t note_bit = nts ? bit(fnum, 8) : bit(fnum, 9);
  int ksr = (r20 & 0x10) ? int(2 * block + note_bit) : int(block >> 1);
  int rate_register = 0;
  if (key_on || slot.state == attack)
    rate_register = r60 >> 4;
  else if (slot.state == decay)
    rate_register = r60 & 15;
  else if (slot.state == release || !(r20 & 0x20))
    rate_register = r80 & 15;
  int rate = opl2::tables::rate_none;
  if (rate_register != 0) {
    int r = 4 * rate_register + ksr;
    rate = std::min(r >> 2, 15) * 4 + (r & 3);
  }
  uint32_t t13 = counters.eg_counter & 0x1FFF;
  int z = t13 ? std::countr_zero(t13) + 1 : 0;
  int code = opl2::tables::step_code(rate, counters.eg_half, int(counters.eg_counter & 3), z);
  int sustain_band = (r80 >> 4) == 15 ? 31 : r80 >> 4;
  int level = slot.level;
  // A silent slot outside attack is held at 511, but still heard: there is no mute.
  bool silent = slot.state != attack && level >= 504 && !key_on;
  bool instant = rate != opl2::tables::rate_none && (rate >> 2) == 15;
  int next_level = level;
  if (silent) {
    next_level = 511;
  } else if (key_on) {
    if (instant) next_level = 0;
  } else if (slot.state == attack) {
    if (key && !instant && level != 0 && code != 0) next_level = level + ((~level) >> (4 - code));
  } else if (slot.state != decay || (level >> 4) != sustain_band) {
    static constexpr int linear[4] = {0, 1, 2, 4};
    next_level = level + linear[code];
  }
  EgState next_state = slot.state;
  if (key_on)
    next_state = attack;
  else if (!key)
    next_state = release;
  else if (slot.state == attack && level == 0)
    next_state = decay;
  else if (slot.state == decay && (level >> 4) == sustain_band)
    next_state = sustain;
  slot.level = next_level & 511;
  slot.state = next_state;

  // Phase: the old phase goes out; a key-on restarts the accumulator at 0 + inc.
  uint32_t fv = fnum;
  if (r20 & 0x40) {
    uint32_t p = counters.vibrato_position;
    uint32_t d = (fnum >> 7) & 7;
    uint32_t offset = (p & 3) == 0 ? 0 : (p & 1) ? d >> 1 : d;
    if (!deep_vibrato) offset >>= 1;
    fv = p >= 4 ? fv - offset : fv + offset;
  }
  uint32_t inc = (((fv << block) >> 1) * opl2::tables::multiplier_x2[r20 & 15]) >> 1;
  uint32_t phase_out = slot.phase >> 9;
  slot.phase = key_on ? inc : (slot.phase + inc) & 0x7FFFF;

  // Attenuation from the old level: TL, the key-scale level of the F-number the phase uses,
  // tremolo; clamped to 9 bits.
  uint32_t ksl_base = uint32_t(std::max(0, int(opl2::tables::ksl_by_fnum[fnum >> 6]) - 8 * (8 - int(block))));
  uint32_t ksl_shift = opl2::tables::ksl_shift[r40 >> 6];
  uint32_t ksl = ksl_shift == opl2::tables::ksl_removed ? 0 : (4 * ksl_base) >> ksl_shift;
  uint32_t am = (r20 & 0x80) ? (deep_tremolo ? counters.tremolo >> 2 : counters.tremolo >> 4) : 0;
  attenuation = std::min<uint32_t>(uint32_t(level) + 4 * (r40 & 63) + ksl + am, 511);
  return phase_out;
}

// The feedback store: four rings of nine entries, clocked once per step in the order 35, 0, 1,
// ... 34. Step s first hands slot s + 1 its two feedback values, then moves every entry on; at
// a load step the entry leaving a ring enters the next (the last ring's is dropped) and the
// first ring takes the value slot s - 2 produced in this cycle. The load steps are those where
// a modulator position's value is ready, but the hi-hat's and tom-tom's in rhythm mode.
void ReferenceChip::step_feedback_store(int step, bool rhythm) {
  taps_[0] = rings_[1][5];
  taps_[1] = rings_[3][5];
  bool load = step % 6 >= 2 && step % 6 <= 4 && !(rhythm && (step == 15 || step == 16));
  int16_t leaving[4];
  for (int r = 0; r < 4; ++r) {
    leaving[r] = rings_[r][8];
    std::memmove(&rings_[r][1], &rings_[r][0], 8 * sizeof rings_[r][0]);
  }
  if (load) {
    for (int r = 3; r > 0; --r) rings_[r][0] = leaving[r - 1];
    rings_[0][0] = int16_t(values_[step - 2]);
  } else {
    for (int r = 0; r < 4; ++r) rings_[r][0] = leaving[r];
  }
}

// Slot f's value reaches each output its own channel enables: A and C hold slots 0-32 of this
// cycle and 33-35 of the one before, B and D slots 0-14 of this cycle and 15-35 of the one
// before. `now` says the value belongs to this frame's cycle (slot 35 comes from the one before).
void ReferenceChip::add_output(int f, int32_t value, uint8_t c0, bool now, bool doubled) {
  int32_t v = doubled ? 2 * value : value;
  int voice = voice_of_slot(f, doubled, regs_.four_op);
  voice_now_[voice] += v;
  if (muted_[voice]) return;
  for (int o = 0; o < 4; ++o) {
    if (!(c0 >> (4 + o) & 1)) continue;
    bool late = (o == output_a || o == output_c) ? f >= 33 : f >= 15;
    (now && late ? next_words_ : words_)[o] += v;
  }
}

void ReferenceChip::run_cycle(int32_t* quad) {
  const int64_t n = cycle_;
  timers_.step(regs_, n);
  Counters counters = counters_of(n);
  std::copy(std::begin(next_words_), std::end(next_words_), words_);
  std::fill(std::begin(next_words_), std::end(next_words_), 0);
  std::fill(std::begin(voice_now_), std::end(voice_now_), 0);
  bool rhythm = regs_.bd & 0x20;

  // Slot 35 of the cycle before: its registers were read before this frame's writes landed,
  // its envelope and phase stage comes after them (DAM, DVB, NTS live). (Frame 0's, of cycle
  // -1, sees the power-on registers and changes nothing.)
  {
    uint32_t attenuation;
    uint32_t phase = envelope_and_phase(35, kept_35_, counters_of(n - 1), false, attenuation);
    if (!(kept_35_.c0 & 1)) phase += uint32_t(values_[32]);
    values_[35] = operator_value(phase & 1023, attenuation, kept_35_.op[4] & 7);
    add_output(35, values_[35], kept_35_.c0, false, false);
  }

  // The noise register steps before every second slot step, 18 times a cycle; the hi-hat reads
  // bit 22 after 7 steps, the snare after 9. IC holds it at 0 until the first step of cycle 2.
  uint32_t noise_hh = 0, noise_sd = 0;
  for (int k = 1; k <= 18; ++k) {
    noise_ = (n < 2 || (n == 2 && k == 1)) ? 0 : next_noise(noise_);
    if (k == 7) noise_hh = bit(noise_, 22);
    if (k == 9) noise_sd = bit(noise_, 22);
  }

  step_feedback_store(35, rhythm);
  for (int f = 0; f < 35; ++f) {
    const int channel = channel_of_slot(f);
    const View v = view_of(f);
    const bool drum = rhythm && f >= 12 && f <= 17;
    uint32_t attenuation;
    uint32_t phase_out = envelope_and_phase(f, v, counters, drum && (regs_.bd & drum_key_bit(f)), attenuation);
    if (f == 13) p13_ = phase_out;

    // The phase input: what modulates the slot, and whether it is heard.
    uint32_t phase = phase_out;
    bool heard, feedback = false;
    int modulator = -1;  // the slot whose value of this cycle modulates this one
    const int pair = pair_of_channel(channel);
    if (drum) {
      auto shared_term = [this](uint32_t p17) {
        return (bit(p13_, 2) ^ bit(p13_, 7)) | (bit(p13_, 3) ^ bit(p17, 5)) | (bit(p17, 3) ^ bit(p17, 5));
      };
      heard = f != 12;
      if (f == 12) {
        feedback = true;
      } else if (f == 15) {
        if (!(v.c0 & 1)) modulator = 12;
      } else if (f == 13) {
        uint32_t r = shared_term(p17_);
        phase = (r << 9) | ((r ^ noise_hh) ? 0x0D0 : 0x034);
      } else if (f == 16) {
        uint32_t b8 = bit(p13_, 8);
        phase = (b8 << 9) | ((b8 ^ noise_sd) << 8);
      } else if (f == 17) {
        phase = (shared_term(phase_out) << 9) | 0x080;
        p17_ = phase_out;
      }
      // the tom-tom (14) takes no modulation
    } else if (pair >= 0 && (regs_.four_op >> pair & 1)) {
      // A joined pair: op1 and op2 in the first channel, op3 and op4 in the second.
      const int first = pair_first_channel(pair), second = pair_second_channel(pair);
      const bool cnt1 = regs_.c0[first] & 1, cnt2 = regs_.cnt4[second] & 1, own2 = regs_.c0[second] & 1;
      const bool con = !cnt1 && cnt2;
      if (f == modulator_slot(first)) {
        feedback = true;
        heard = cnt1;
      } else if (f == carrier_slot(first)) {
        if (!cnt1) modulator = f - 3;
        heard = con;
      } else if (f == modulator_slot(second)) {
        if (!con) modulator = carrier_slot(first);
        heard = !con && own2;
      } else {
        if (con || !own2) modulator = f - 3;
        heard = true;
      }
    } else if (is_modulator_slot(f)) {
      feedback = true;
      heard = v.c0 & 1;
    } else {
      if (!(v.c0 & 1)) modulator = f - 3;
      heard = true;
    }
    if (modulator >= 0) phase += uint32_t(values_[modulator]);
    if (feedback) {
      // FB is read 3 steps before the slot's register read: channels 0-2 read it before this
      // frame's writes land.
      uint32_t fb = channel < 3 ? kept_fb_[channel] : (regs_.c0[channel] >> 1) & 7;
      if (fb) phase += uint32_t((int32_t(taps_[0]) + taps_[1]) >> (9 - fb));
    }
    values_[f] = operator_value(phase & 1023, attenuation, v.op[4] & 7);
    if (heard) add_output(f, values_[f], v.c0, true, drum);
    step_feedback_store(f, rhythm);
  }

  quad[output_a] = words_[output_a];
  quad[output_b] = previous_b_;
  quad[output_c] = words_[output_c];
  quad[output_d] = previous_d_;
  previous_b_ = words_[output_b];
  previous_d_ = words_[output_d];
  std::copy(std::begin(voice_now_), std::end(voice_now_), voice_out_);

  // What slot 35 and the channel 0-2 modulators of the next frame read before its writes.
  for (int c = 0; c < 3; ++c) kept_fb_[c] = (regs_.c0[c] >> 1) & 7;
  kept_35_ = view_of(35);
  ++cycle_;
}

}  // namespace opl3
