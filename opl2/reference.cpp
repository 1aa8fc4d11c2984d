#include "opl2/reference.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "opl2/tables.h"

namespace opl2 {

namespace {

// Where the chip-wide counters start: the noise register 147 458 steps after an empty one.
constexpr uint32_t noise_at_sample_0 = 0x5DEF17;
// The hi-hat reads the noise bit after this many of the cycle's 18 steps, the snare 3 later.
constexpr int noise_steps_before_hi_hat = 13;

// The voice a slot's output belongs to.
int voice_of_slot(int slot, bool rhythm) {
  if (rhythm && slot >= 12) {
    static constexpr int drums[6] = {voice_bass_drum, voice_hi_hat, voice_tom_tom,
                                     voice_bass_drum, voice_snare_drum, voice_top_cymbal};
    return drums[slot - 12];
  }
  return channel_of_slot(slot);
}

uint32_t bit(uint32_t x, int k) { return (x >> k) & 1; }

// The operator: log-sin ROM, attenuation, exponent ROM; negative values invert the magnitude.
int32_t operator_value(uint32_t phase, uint32_t attenuation, int waveform) {
  bool sign = phase & 512, mirror = phase & 256;
  uint32_t i = phase & 255;
  if ((waveform == 1 && sign) || (waveform == 3 && mirror)) return 0;
  if (mirror && waveform != 3) i = 255 - i;
  uint32_t x = std::min<uint32_t>(tables::logsin[i] + 8 * attenuation, 4095);
  int32_t magnitude = ((tables::exponent[255 - (x & 255)] + 1024) * 2) >> (x >> 8);
  return sign && waveform == 0 ? ~magnitude : magnitude;
}

}  // namespace

void ReferenceChip::reset() {
  std::memset(regs_, 0, sizeof regs_);
  address_ = 0;
  for (Slot& slot : slots_) slot = Slot{SlotView{}, 0, 511, release, {0, 0}};
  pending_.clear();
  cycle_ = -1;
  noise_ = noise_at_sample_0;
  last_p17_ = 0;
  csm_pending_ = false;
  for (int t = 0; t < 2; ++t) {
    timer_counter_[t] = 0;
    timer_started_[t] = false;
    timer_flag_[t] = false;
  }
  std::fill(std::begin(late_), std::end(late_), 0);
  std::fill(std::begin(voice_out_), std::end(voice_out_), 0);
}

void ReferenceChip::write(int port, uint8_t value) {
  if ((port & 1) == 0)
    address_ = value;
  else
    write_register(address_, value);
}

void ReferenceChip::write_register(uint8_t reg, uint8_t value) {
  // The bus side: what the register file keeps, and the registers that act at once.
  if (reg >= 0xE0 && !(regs_[0x01] & 0x20)) return;  // waveform writes need WSE
  if (reg == 0x04 && (value & 0x80)) {
    timer_flag_[0] = timer_flag_[1] = false;
    return;
  }
  if (reg == 0x04) {
    if (value & 0x40) timer_flag_[0] = false;
    if (value & 0x20) timer_flag_[1] = false;
  }
  WritePlan plan = plan_write(reg);
  if (reg >= 0xA0 && reg <= 0xCF && reg != 0xBD) {
    int channel = channel_of_offset(reg & 15);
    if (channel >= 0) regs_[(reg & 0xF0) + channel] = value;
  } else if (reg == 0x01 || reg == 0x02 || reg == 0x03 || reg == 0x04 || reg == 0x08 || plan.count > 0) {
    regs_[reg] = value;
  }
  // The slots' side: cycle_ is n - 1 for a write at index n.
  for (int k = 0; k < plan.count; ++k) {
    const Landing& part = plan.parts[k];
    pending_.push_back({cycle_ + part.delay, part.slots, plan.field, part.bits, value});
  }
}

uint8_t ReferenceChip::read_status() const {
  // UNVERIFIED: bits 2 and 1 read 1, as on real chips; the die model's read path leaves them 0.
  uint8_t status = 0x06;
  if (timer_flag_[0]) status |= 0x40;
  if (timer_flag_[1]) status |= 0x20;
  if (timer_flag_[0] || timer_flag_[1]) status |= 0x80;
  return status;
}

void ReferenceChip::generate(int16_t* out, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = dac_output(next_sample());
}

void ReferenceChip::generate_sums(int32_t* sums, size_t n) {
  for (size_t i = 0; i < n; ++i) sums[i] = next_sample();
}

// Sample n: the timers run cycle n (they act where the bus writes them), the slots cycle n - 1,
// whose late-landing writes may come with index n.
int32_t ReferenceChip::next_sample() {
  bool csm = csm_pending_;
  csm_pending_ = step_timers(cycle_ + 1);
  int32_t sum = cycle_ >= 0 ? run_cycle(cycle_, csm) : 0;
  ++cycle_;
  return sum;
}

// Timer 1 counts when the prescaler's low 2 bits roll over, timer 2 the low 4. Returns the CSM
// key pulse of the cycle.
bool ReferenceChip::step_timers(int64_t cycle) {
  bool csm = regs_[0x08] & 0x80;
  bool pulse = false;
  for (int t = 0; t < 2; ++t) {
    if (!(regs_[0x04] & (1 << t))) {
      timer_counter_[t] = 0;
      timer_started_[t] = false;
      continue;
    }
    if (!timer_started_[t]) {
      // The start edge loads the preset (and keys CSM); the count begins at the next tick.
      timer_counter_[t] = regs_[0x02 + t];
      timer_started_[t] = true;
      pulse |= t == 0 && csm;
      continue;
    }
    bool tick = (cycle & (t == 0 ? 3 : 15)) == 0;
    if (tick && ++timer_counter_[t] > 255) {
      timer_counter_[t] = regs_[0x02 + t];
      // UNVERIFIED: a masked flag stays 0 (die model), rather than being set without the IRQ.
      if (!(regs_[0x04] & (0x40 >> t))) timer_flag_[t] = true;
      pulse |= t == 0 && csm;
    }
  }
  return pulse;
}

int32_t ReferenceChip::run_cycle(int64_t cycle, bool csm) {
  // Writes that reach their slots in this cycle, in the order they were made.
  auto due = [cycle](const PendingLanding& p) { return p.cycle <= cycle; };
  for (const PendingLanding& p : pending_) {
    if (!due(p)) continue;
    for (int s = 0; s < slot_count; ++s) {
      if (!(p.slots & slot_bit(s))) continue;
      uint8_t& byte = view_byte(slots_[s].view, p.field);
      byte = uint8_t((byte & ~p.bits) | (p.value & p.bits));
    }
  }
  pending_.erase(std::remove_if(pending_.begin(), pending_.end(), due), pending_.end());

  // Chip-wide counters. The envelope clock of sample pair k is the counter of pair k - 1; the
  // tremolo value changes one sample after the prescaler steps it, the vibrato at once.
  uint32_t t = uint32_t(std::max<int64_t>(0, cycle / 2 - 1));
  bool h = cycle & 1;
  uint32_t t13 = t & 0x1FFF;
  int z = t13 ? std::countr_zero(t13) + 1 : 0;
  uint32_t tremolo_position = cycle == 0 ? 0 : uint32_t(((cycle - 1) / 64) % 210);
  uint32_t tremolo = tremolo_position <= 105 ? tremolo_position : 210 - tremolo_position;
  uint32_t vibrato_position = uint32_t(cycle / 1024) & 7;
  uint32_t noise_hh = 0, noise_sd = 0;
  for (int step = 0; step < 18; ++step) {
    if (step == noise_steps_before_hi_hat) noise_hh = bit(noise_, 22);
    if (step == noise_steps_before_hi_hat + 3) noise_sd = bit(noise_, 22);
    noise_ = next_noise(noise_);
  }

  int32_t now[voice_count] = {};
  int32_t late[voice_count] = {};
  int32_t modulator_value[channel_count] = {};
  uint32_t p13 = 0;
  for (int s = 0; s < slot_count; ++s) {
    Slot& slot = slots_[s];
    const SlotView& v = slot.view;
    int channel = channel_of_slot(s);
    bool carrier = s % 6 >= 3;
    bool rhythm = (v.bd & 0x20) && s >= 12;
    bool additive = v.c0 & 1;
    uint32_t fnum = v.a0 | uint32_t(v.b0 & 3) << 8;
    uint32_t block = (v.b0 >> 2) & 7;
    uint8_t r20 = v.op[0], r40 = v.op[1], r60 = v.op[2], r80 = v.op[3];

    // Envelope: key, rate, step, next state and level.
    bool key = (v.b0 & 0x20) || (rhythm && (v.bd & drum_key_bit(s))) || csm;
    bool key_on = slot.state == release && key;
    uint32_t note_bit = (v.r08 & 0x40) ? bit(fnum, 8) : bit(fnum, 9);
    int ksr = (r20 & 0x10) ? int(2 * block + note_bit) : int(block >> 1);
    int rate_register = 0;
    if (key_on || slot.state == attack)
      rate_register = r60 >> 4;
    else if (slot.state == decay)
      rate_register = r60 & 15;
    else if (slot.state == release || !(r20 & 0x20))
      rate_register = r80 & 15;
    int rate = tables::rate_none;
    if (rate_register != 0) {
      int r = 4 * rate_register + ksr;
      rate = std::min(r >> 2, 15) * 4 + (r & 3);
    }
    int code = tables::step_code(rate, h, int(t & 3), z);
    int sustain_band = (r80 >> 4) == 15 ? 31 : r80 >> 4;
    int level = slot.level;
    bool muted = slot.state != attack && level >= 504 && !key_on;
    bool instant = rate != tables::rate_none && (rate >> 2) == 15;
    int next_level = level;
    if (muted) {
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
    uint32_t f = fnum;
    if (r20 & 0x40) {
      uint32_t d = (fnum >> 7) & 7;
      uint32_t offset = (vibrato_position & 3) == 0 ? 0 : (vibrato_position & 1) ? d >> 1 : d;
      if (!(v.bd & 0x40)) offset >>= 1;
      f = vibrato_position >= 4 ? f - offset : f + offset;
    }
    uint32_t inc = (((f << block) >> 1) * tables::multiplier_x2[r20 & 15]) >> 1;
    uint32_t phase_out = slot.phase >> 9;
    slot.phase = key_on ? inc : (slot.phase + inc) & 0x7FFFF;

    // The operator's phase input: drums substitute theirs, carriers take their modulator,
    // modulators their own feedback.
    uint32_t phase = phase_out;
    if (s == 13) p13 = phase_out;
    auto shared_term = [&](uint32_t p17) {
      return (bit(p13, 2) ^ bit(p13, 7)) | (bit(p13, 3) ^ bit(p17, 5)) | (bit(p17, 3) ^ bit(p17, 5));
    };
    if (rhythm && s == 13) {
      uint32_t r = shared_term(last_p17_);
      phase = (r << 9) | ((r ^ noise_hh) ? 0x0D0 : 0x034);
    } else if (rhythm && s == 16) {
      uint32_t b8 = bit(p13, 8);
      phase = (b8 << 9) | ((b8 ^ noise_sd) << 8);
    } else if (rhythm && s == 17) {
      phase = (shared_term(phase_out) << 9) | 0x100;
    } else if (rhythm && s == 14) {
      // the tom-tom takes no modulation
    } else if (carrier) {
      if (!additive) phase += uint32_t(modulator_value[channel]);
    } else {
      uint32_t fb = (v.c0 >> 1) & 7;
      if (fb) phase += uint32_t((slot.history[0] + slot.history[1]) >> (9 - fb));
    }
    if (s == 17) last_p17_ = phase_out;

    uint32_t ksl_base = uint32_t(std::max(0, int(tables::ksl_by_fnum[fnum >> 6]) - 8 * (8 - int(block))));
    uint32_t ksl_shift = tables::ksl_shift[r40 >> 6];
    uint32_t ksl = ksl_shift == tables::ksl_removed ? 0 : (4 * ksl_base) >> ksl_shift;
    uint32_t am = (r20 & 0x80) ? ((v.bd & 0x80) ? tremolo >> 2 : tremolo >> 4) : 0;
    uint32_t attenuation = std::min<uint32_t>(uint32_t(level) + 4 * (r40 & 63) + ksl + am, 511);
    int32_t value = operator_value(phase & 1023, attenuation, v.op[4] & 3);
    if (!carrier) {
      modulator_value[channel] = value;
      slot.history[1] = slot.history[0];
      slot.history[0] = value;
    }

    // The mix: carriers always; modulators in additive mode; in rhythm mode every drum twice
    // and never the bass drum's modulator. Slots 15-17 reach the next sample.
    bool heard = rhythm ? s != 12 : carrier || additive;
    if (!heard || muted) continue;
    int voice = voice_of_slot(s, rhythm);
    (s >= 15 ? late : now)[voice] += rhythm ? 2 * value : value;
  }

  int32_t sum = 0;
  for (int voice = 0; voice < voice_count; ++voice) {
    voice_out_[voice] = now[voice] + late_[voice];
    late_[voice] = late[voice];
    if (!muted_[voice]) sum += voice_out_[voice];
  }
  return sum;
}

}  // namespace opl2
