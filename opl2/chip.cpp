#include "opl2/chip.h"

#include <algorithm>
#include <bit>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "opl2/tables.h"

namespace opl2 {

namespace {

// Where the chip-wide counters start: the noise register 147 458 steps after an empty one.
constexpr uint32_t noise_at_sample_0 = 0x5DEF17;

// Vibrato offset of an F-number at position p (0..7): the top three F-number bits, halved at odd
// positions, none at 0 and 4, negative in the second half, halved again for the shallow depth.
int vibrato_offset(uint32_t fnum, uint32_t position, bool deep) {
  int d = int((fnum >> 7) & 7);
  int raw = (position & 3) == 0 ? 0 : (position & 1) ? d >> 1 : d;
  if (!deep) raw >>= 1;
  return position >= 4 ? -raw : raw;
}

// YM3014B: the clamped sum keeps 10 significant bits; the low (exponent - 1) bits are lost.
// Written without branches or bit scans, so that a block of them vectorises: the magnitude's
// bits smeared downwards, above bit 8, are the bits to clear.
inline int16_t dac_convert(int32_t sum) {
  int32_t c = std::clamp<int32_t>(sum, -32768, 32767);
  int32_t m = c ^ (c >> 31);
  m |= m >> 1;
  m |= m >> 2;
  m |= m >> 4;
  m |= m >> 8;
  return int16_t(c & ~(m >> 9));
}

}  // namespace

uint32_t next_noise(uint32_t noise) {
  // 23-bit LFSR, new bit 0 = bit 22 XOR bit 8; an all-zero register shifts in 1s.
  uint32_t bit = noise == 0 ? 1 : ((noise >> 22) ^ (noise >> 8)) & 1;
  return ((noise << 1) | bit) & 0x7FFFFF;
}

int16_t dac_output(int32_t sum) { return dac_convert(sum); }

void dac_output(const int32_t* sums, size_t n, int16_t* out) {
  size_t i = 0;
#ifdef __SSE2__
  // Eight at a time: packing to 16 bits saturates as the clamp does.
  for (; i + 8 <= n; i += 8) {
    __m128i c = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + i)),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + i + 4)));
    __m128i m = _mm_xor_si128(c, _mm_srai_epi16(c, 15));
    m = _mm_or_si128(m, _mm_srli_epi16(m, 1));
    m = _mm_or_si128(m, _mm_srli_epi16(m, 2));
    m = _mm_or_si128(m, _mm_srli_epi16(m, 4));
    m = _mm_or_si128(m, _mm_srli_epi16(m, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_andnot_si128(_mm_srli_epi16(m, 9), c));
  }
#endif
  for (; i < n; ++i) out[i] = dac_convert(sums[i]);
}

void Chip::reset() {
  std::memset(regs_, 0, sizeof regs_);
  std::memset(slots_, 0, sizeof slots_);
  for (Slot& slot : slots_) {
    slot.level = 511;
    slot.state = eg_release;
  }
  address_ = 0;
  cycle_ = -1;
  pending_.clear();
  noise_ = noise_at_sample_0;
  last_p17_ = 0;
  for (int t = 0; t < 2; ++t) {
    timer_counter_[t] = 0;
    timer_was_started_[t] = false;
    timer_flag_[t] = false;
  }
  csm_pulse_ = false;
  std::fill(std::begin(voice_out_), std::end(voice_out_), 0);
  std::fill(std::begin(late_out_), std::end(late_out_), 0);
  for (int s = 0; s < slot_count; ++s) update_slot(s);
  ahead_count_ = ahead_used_ = 0;
  quiet_calls_ = 0;
  patience_ = patience_min;
}

void Chip::write(int port, uint8_t value) {
  if ((port & 1) == 0)
    address_ = value;
  else
    write_register(address_, value);
}

uint8_t Chip::read_status() const {
  settle();
  // UNVERIFIED: bits 2 and 1 read 1, as real YM3812s are reported to (0x06 identifies an OPL2);
  // the die model's read path leaves them 0.
  uint8_t status = 0x06;
  if (timer_flag_[0]) status |= 0x40;
  if (timer_flag_[1]) status |= 0x20;
  if (timer_flag_[0] || timer_flag_[1]) status |= 0x80;
  return status;
}

int32_t Chip::voice_output(int voice) const {
  settle();
  return voice >= 0 && voice < voice_count ? voice_out_[voice] : 0;
}

int Chip::envelope_level(int slot) const {
  settle();
  return slot >= 0 && slot < slot_count ? slots_[slot].level : 511;
}

void Chip::set_voice_muted(int voice, bool muted) {
  settle();
  if (voice >= 0 && voice < voice_count) muted_[voice] = muted;
}

bool Chip::voice_muted(int voice) const { return voice >= 0 && voice < voice_count && muted_[voice]; }

// Register map.
//   01  --x-----  WSE: waveform select enable
//       UNVERIFIED: the other bits are test functions known only from the die model; they are
//       stored and have no effect here.
//   02  xxxxxxxx  timer 1 preset        03  xxxxxxxx  timer 2 preset
//   04  x-------  RST: clear both flags (the rest of that write is ignored)
//       -xx-----  MASK1, MASK2          ------xx  ST2, ST1
//   08  x-------  CSM                   -x------  NTS
//   20+ AM VIB EGT KSR MULT(4)          40+ KSL(2) TL(6)
//   60+ AR(4) DR(4)                     80+ SL(4) RR(4)
//   A0+ F-number low 8 bits             B0+ --KEY BLOCK(3) F-number high 2 bits
//   BD  DAM DVB RHY BD SD TOM TC HH     C0+ ----FB(3)CNT
//   E0+ ------WS(2), stored only while WSE is set
void Chip::write_register(uint8_t reg, uint8_t value) {
  settle();
  accept_write(reg, value, 0);
}

void Chip::accept_write(uint8_t reg, uint8_t value, int64_t ahead) {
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
  // The slots see what the register file holds, through the landings queued so far. Players
  // rewrite registers with the values they hold (a frequency every tick, say); such a write
  // changes nothing a slot sees, so it queues nothing and cuts no block.
  int kept = reg;  // where the register file keeps it
  if (reg >= 0xA0 && reg <= 0xCF && reg != 0xBD) {
    int channel = channel_of_offset(reg & 15);
    if (channel < 0) return;
    kept = (reg & 0xF0) + channel;
  }
  uint8_t old = regs_[kept];
  if (reg >= 0x20 && old == value) return;
  WritePlan plan = plan_write(reg);
  if (kept != reg || reg == 0x01 || reg == 0x02 || reg == 0x03 || reg == 0x04 || reg == 0x08 || plan.count > 0)
    regs_[kept] = value;
  // The slots' side: a write at index n reaches them from cycle n - 1 + delay.
  for (int k = 0; k < plan.count; ++k) {
    const Landing& part = plan.parts[k];
    // A slot this chip leaves out keeps no state: nothing reads what would land on it.
    if ((old ^ value) & part.bits && (part.slots & computed_slots_)) pending_.push_back({cycle_ + ahead + part.delay, part.slots, plan.field, part.bits, value});
  }
}

void Chip::land(const PendingLanding& p) {
  for (uint32_t rest = p.slots; rest; rest &= rest - 1) {
    int s = std::countr_zero(rest);
    uint8_t& byte = view_byte(slots_[s].view, p.field);
    byte = uint8_t((byte & ~p.bits) | (p.value & p.bits));
    // TL and KSL reach only the attenuation: the envelope and phase go on as they were.
    if (p.field == ViewField::op40)
      update_attenuation(slots_[s]);
    else
      update_slot(s);
  }
}

// 4 a.u. per TL step plus the key-scale level from the register F-number.
void Chip::update_attenuation(Slot& slot) {
  const SlotView& v = slot.view;
  uint32_t fnum = v.a0 | uint32_t(v.b0 & 3) << 8;
  uint32_t block = (v.b0 >> 2) & 7;
  int ksl_base = std::max(0, int(tables::ksl_by_fnum[fnum >> 6]) - 8 * (8 - int(block)));
  uint8_t shift = tables::ksl_shift[v.op[1] >> 6];
  int ksl = shift == tables::ksl_removed ? 0 : (4 * ksl_base) >> shift;
  slot.att_static = uint16_t(4 * (v.op[1] & 63) + ksl);
}

void Chip::update_slot(int s) {
  Slot& slot = slots_[s];
  const SlotView& v = slot.view;
  uint8_t r20 = v.op[0], r60 = v.op[2], r80 = v.op[3];
  uint32_t fnum = v.a0 | uint32_t(v.b0 & 3) << 8;
  uint32_t block = (v.b0 >> 2) & 7;

  // Phase increment ((((f << block) >> 1) * 2 * multiple) >> 1) at every vibrato position.
  bool vib = r20 & 0x40;
  bool deep = v.bd & 0x40;
  uint32_t m2 = tables::multiplier_x2[r20 & 15];
  for (uint32_t p = 0; p < 8; ++p) {
    uint32_t f = vib ? uint32_t(int(fnum) + vibrato_offset(fnum, p, deep)) : fnum;
    slot.inc_by_vibrato[p] = (((f << block) >> 1) * m2) >> 1;
  }

  update_attenuation(slot);
  slot.am_mask = (r20 & 0x80) ? 0xFFFF : 0;
  slot.am_shift = (v.bd & 0x80) ? 2 : 4;

  // Envelope rates: 4R plus the key-scale value, 64 for a rate register of 0.
  uint32_t note_bit = (v.r08 & 0x40) ? (fnum >> 8) & 1 : (fnum >> 9) & 1;
  int ksr_value = (r20 & 0x10) ? int(2 * block + note_bit) : int(block >> 1);
  auto effective = [ksr_value](int rate) -> uint8_t {
    if (rate == 0) return tables::rate_none;
    int r = 4 * rate + ksr_value;
    return uint8_t(std::min(r >> 2, 15) * 4 + (r & 3));
  };
  slot.rate[eg_attack] = effective(r60 >> 4);
  slot.rate[eg_decay] = effective(r60 & 15);
  slot.rate[eg_sustain] = (r20 & 0x20) ? uint8_t(tables::rate_none) : effective(r80 & 15);
  slot.rate[eg_release] = effective(r80 & 15);
  slot.sustain_band = (r80 >> 4) == 15 ? 31 : uint8_t(r80 >> 4);
  slot.waveform = v.op[4] & 3;

  bool drum_key = (v.bd & 0x20) && (v.bd & drum_key_bit(s));
  slot.key = (v.b0 & 0x20) || drum_key;
  slot.eg_mode = eg_full;
}

// Timers 1 and 2 in cycle `cycle`: timer 1 counts when the prescaler's low 2 bits roll over,
// timer 2 the low 4. An overflow, or the start of timer 1, in CSM mode keys every slot in that
// cycle, which the slots compute one sample later.
void Chip::step_timers(int64_t cycle) {
  bool csm_mode = regs_[0x08] & 0x80;
  csm_pulse_ = false;
  for (int t = 0; t < 2; ++t) {
    if (!(regs_[0x04] & (1 << t))) {
      timer_counter_[t] = 0;
      timer_was_started_[t] = false;
      continue;
    }
    if (!timer_was_started_[t]) {
      // The start edge loads the preset; the count begins at the next tick.
      timer_counter_[t] = regs_[0x02 + t];
      timer_was_started_[t] = true;
      if (t == 0 && csm_mode) csm_pulse_ = true;
      continue;
    }
    bool tick = (cycle & (t == 0 ? 3 : 15)) == 0;
    if (tick && ++timer_counter_[t] > 255) {
      timer_counter_[t] = regs_[0x02 + t];
      // UNVERIFIED: a masked flag stays 0 (die model), rather than being set without the IRQ.
      if (!(regs_[0x04] & (0x40 >> t))) timer_flag_[t] = true;
      if (t == 0 && csm_mode) csm_pulse_ = true;
    }
  }
}

int32_t Chip::first_sample() {
  // Nothing is computed: the timers run their first cycle, the writes wait for cycle 0.
  if ((regs_[0x04] & 3) != 0) step_timers(0);
  std::fill(std::begin(voice_out_), std::end(voice_out_), 0);
  cycle_ = 0;
  return 0;
}

int Chip::block_length(size_t n) const {
  if (n > size_t(block_max))
    if (int idle = idle_length(n)) return idle;
  // The tremolo value steps at cycles 1 mod 64, the vibrato position at 0 mod 1024.
  int64_t tremolo_step = cycle_ == 0 ? 1 : ((cycle_ - 1) / 64 + 1) * 64 + 1;
  int64_t vibrato_step = (cycle_ / 1024 + 1) * 1024;
  int64_t end = std::min({tremolo_step, vibrato_step, cycle_ + int64_t(std::min<size_t>(n, block_max))});
  // A landing on more than one channel ends the block before it.
  for (const PendingLanding& p : pending_) {
    if (p.cycle > cycle_ && p.cycle < end && (p.slots & (p.slots - 1)) && channel_of_slot(std::countr_zero(p.slots)) !=
        channel_of_slot(31 - std::countl_zero(p.slots)))
      end = p.cycle;
  }
  return int(end - cycle_);
}

void Chip::generate_sums(int32_t* sums, size_t n) {
  size_t served = serve_ahead(sums, nullptr, n);
  if (served < n) render(sums + served, nullptr, n - served, nullptr, 0);
}

void Chip::generate(int16_t* out, size_t n) {
  size_t served = serve_ahead(nullptr, out, n);
  out += served;
  n -= served;
  // Long runs go in chunks that end where a block ends anyway (the tremolo steps), so that
  // the chunks cut no block in two.
  constexpr size_t chunk_max = 16 * block_max;
  int32_t sums[chunk_max];
  while (n > 0) {
    size_t count = std::min(n, chunk_max);
    if (count < n && cycle_ >= 0) count -= size_t((cycle_ + int64_t(count) - 1) % 64);
    render(sums, out, count, nullptr, 0);
    out += count;
    n -= count;
  }
}

void Chip::save() {
  if (ahead_.empty()) ahead_.emplace_back();
  Ahead& saved = ahead_[0];
  std::copy(std::begin(slots_), std::end(slots_), saved.slots);
  saved.pending = pending_;
  saved.cycle = cycle_;
  saved.noise = noise_;
  saved.last_p17 = last_p17_;
  for (int t = 0; t < 2; ++t) {
    saved.timer_counter[t] = timer_counter_[t];
    saved.timer_was_started[t] = timer_was_started_[t];
    saved.timer_flag[t] = timer_flag_[t];
  }
  saved.csm_pulse = csm_pulse_;
  std::copy(std::begin(voice_out_), std::end(voice_out_), saved.voice_out);
  std::copy(std::begin(late_out_), std::end(late_out_), saved.late_out);
}

void Chip::restore() {
  const Ahead& saved = ahead_[0];
  std::copy(std::begin(saved.slots), std::end(saved.slots), slots_);
  pending_ = saved.pending;
  cycle_ = saved.cycle;
  noise_ = saved.noise;
  last_p17_ = saved.last_p17;
  for (int t = 0; t < 2; ++t) {
    timer_counter_[t] = saved.timer_counter[t];
    timer_was_started_[t] = saved.timer_was_started[t];
    timer_flag_[t] = saved.timer_flag[t];
  }
  csm_pulse_ = saved.csm_pulse;
  std::copy(std::begin(saved.voice_out), std::end(saved.voice_out), voice_out_);
  std::copy(std::begin(saved.late_out), std::end(saved.late_out), late_out_);
}

// The samples ahead that the caller has not taken are dropped: the chip goes back to where it
// was before them and renders again the ones taken, in one call, as a caller asking for them
// at once would have had them.
void Chip::catch_up() {
  size_t taken = ahead_used_;
  // A caller whose writes keep cutting the blocks short (a block costs what about a fifth of its
  // samples asked for one by one cost) waits longer before the next one.
  if (4 * taken < ahead_count_) patience_ = uint8_t(std::min(2 * int(patience_), int(patience_max)));
  restore();
  ahead_count_ = ahead_used_ = 0;
  int32_t sums[Ahead::max];
  render(sums, nullptr, taken, nullptr, 0);
}

size_t Chip::serve_ahead(int32_t* sums, int16_t* out, size_t n) {
  // A caller that writes or looks at the state between its calls would make every block ahead
  // a waste; `patience_` calls in a row without either (two, more after blocks it cut short) are
  // the sign of one that does not.
  if (n == 0) return 0;
  if (quiet_calls_ < patience_) ++quiet_calls_;
  if (ahead_used_ == ahead_count_) {
    if (ahead_count_ != 0) patience_ = patience_min;  // the block was used up
    ahead_count_ = ahead_used_ = 0;
    if (quiet_calls_ < patience_ || cycle_ < 0) return 0;
    // Up to the second tremolo step ahead, or the first if that is not near: the blocks end
    // there anyway.
    size_t length = size_t(64 - (cycle_ + 63) % 64);
    if (length < size_t(block_max) / 4) length += block_max;
    if (n >= length) return 0;
    save();
    render(ahead_[0].sums, nullptr, length, nullptr, 0);
    ahead_count_ = uint8_t(length);
  }
  size_t k = std::min(n, size_t(ahead_count_ - ahead_used_));
  const int32_t* ahead = ahead_[0].sums + ahead_used_;
  if (sums) std::copy_n(ahead, k, sums);
  if (out) dac_output(ahead, k, out);
  ahead_used_ = uint8_t(ahead_used_ + k);
  return k;
}

void Chip::compute_only(uint16_t channel_mask) {
  settle();
  channels_ = channel_mask & 0x1FF;
  if (channels_ & 0x180) channels_ |= 0x180;
  computed_slots_ = 0;
  for (int s = 0; s < slot_count; ++s)
    if (channels_ & (1 << channel_of_slot(s))) computed_slots_ |= slot_bit(s);
}

void Chip::adopt_channels(const Chip& from, uint16_t channel_mask) {
  settle();
  from.settle();
  uint16_t channels = channel_mask & 0x1FF;
  uint32_t slots = 0;
  for (int s = 0; s < slot_count; ++s) {
    if (!(channels & (1 << channel_of_slot(s)))) continue;
    slots_[s] = from.slots_[s];
    slots |= slot_bit(s);
  }
  for (int c = 0; c < channel_count; ++c) {
    if (!(channels & (1 << c))) continue;
    voice_out_[c] = from.voice_out_[c];
    late_out_[c] = from.late_out_[c];
  }
  if (channels & (1 << 8)) last_p17_ = from.last_p17_;
  // A landing that reaches these slots and others is in both lists; landing it twice changes
  // nothing more than landing it once.
  for (const PendingLanding& p : from.pending_)
    if (p.slots & slots) pending_.push_back(p);
  compute_only(channels_ | channels);
}

void Chip::generate_sums(int32_t* sums, size_t n, const TimedWrite* writes, size_t count) {
  if (count == 0) {
    generate_sums(sums, n);
    return;
  }
  settle();
  render(sums, nullptr, n, writes, count);
}

void Chip::render(int32_t* sums, int16_t* out, size_t n, const TimedWrite* writes, size_t count) {
  size_t pos = 0, next = 0;
  size_t converted = 0;  // out holds the DAC's samples up to here
  for (;;) {
    while (next < count && writes[next].at <= pos) {
      accept_write(writes[next].reg, writes[next].value, 0);
      ++next;
    }
    if (pos >= n) break;
    if (cycle_ < 0) {
      sums[pos++] = first_sample();
      continue;
    }
    // Writes inside the block queue their landings now; only those that act on the bus at once
    // (below 0x20: the timers, WSE, CSM) end the block.
    size_t block = size_t(block_length(n - pos));
    size_t last = next;
    for (; last < count && writes[last].at < pos + block; ++last) {
      if (writes[last].reg < 0x20) {
        block = writes[last].at - pos;
        break;
      }
      accept_write(writes[last].reg, writes[last].value, int64_t(writes[last].at - pos));
    }
    // The writes taken in may reach several channels inside the block.
    if (last > next) block = size_t(std::min(int(block), block_length(block)));
    size_t heard = size_t(run_block(sums + pos, int(block)));
    if (heard < block && out) {
      // A silent stretch goes out as the DAC's 0 without the DAC.
      dac_output(sums + converted, pos + heard - converted, out + converted);
      std::fill_n(out + pos + heard, block - heard, 0);
      converted = pos + block;
    } else if (heard < block) {
      std::fill_n(sums + pos + heard, block - heard, 0);
    }
    next = last;
    pos += block;
  }
  for (; next < count; ++next) accept_write(writes[next].reg, writes[next].value, 0);
  if (out) dac_output(sums + converted, n - converted, out + converted);
}

}  // namespace opl2
