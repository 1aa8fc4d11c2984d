/*
 * Takes register writes, turns them into per-slot working values and drives frame generation
 * around them. A data write derives the parameters of the slots it reaches at once, through
 * view_of and derive, while a connection change only sets routes_dirty_, and the block engine
 * rebuilds the routes before it next computes. Every generate call ends in run, which cuts the
 * request at the timed writes and hands each stretch to run_block or, on an idle chip, to
 * run_idle. Whatever can change the output must clear idle_, or the last frame goes on repeating.
 */
#include "opl3/chip.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "opl3/tables.h"

namespace opl3 {

namespace {

// Vibrato offset of an F-number at position p (0..7): the top three F-number bits, halved at odd
// positions, none at 0 and 4, negative in the second half, halved again for the shallow depth.
int vibrato_offset(uint32_t fnum, uint32_t position, bool deep) {
  int d = int((fnum >> 7) & 7);
  // Halving comes before the sign, so both halves mirror each other: top bits of 7 give 0, 3, 7,
  // 3, 0, -3, -7, -3 when deep and 0, 1, 3, 1, 0, -1, -3, -1 when shallow.
  int raw = (position & 3) == 0 ? 0 : (position & 1) ? d >> 1 : d;
  if (!deep) raw >>= 1;
  return position >= 4 ? -raw : raw;
}

}  // namespace

// The registers go first because view_of and derive read them further down. muted_ is not touched,
// so mutes outlive a reset.
void Chip::reset() {
  regs_.reset();
  std::memset(state_, 0, sizeof state_);
  // Zeroed memory alone would mean level 0, the loudest, in the attack state.
  for (State& s : state_) {
    s.level = 511;
    s.state = eg_release;
  }
  cycle_ = 0;
  noise_ = 0;
  p13_ = p17_ = 0;
  std::memset(ring_, 0, sizeof ring_);
  cycles_without_rhythm_ = 2;
  kept_35_ = view_of(35);
  std::fill(std::begin(kept_fb_), std::end(kept_fb_), 0);
  std::fill(std::begin(late_), std::end(late_), 0);
  previous_b_ = previous_d_ = 0;
  idle_ = false;
  timers_.reset();
  for (int f = 0; f < slot_count; ++f) derive(f, view_of(f), params_[f]);
  routes_dirty_ = true;
}

void Chip::write(int port, uint8_t value) {
  if ((port & 1) == 0) {
    regs_.write_address(port & 2, value);
    return;
  }
  RegisterFile::Effect effect = regs_.write_data(value);
  idle_ = false;
  timers_.clear_flags(effect.clear_flags);
  // Slot 35 computes with the view it had before this frame's writes; the chip-wide bits
  // reach it at once.
  for (uint64_t rest = effect.slots; rest; rest &= rest - 1) {
    int f = std::countr_zero(rest);
    derive(f, f == 35 ? kept_35_ : view_of(f), params_[f]);
  }
  if (effect.routing) routes_dirty_ = true;
}

void Chip::write_register(uint16_t reg, uint8_t value) {
  write(reg & 0x100 ? 2 : 0, uint8_t(reg));
  write(1, value);
}

uint8_t Chip::read_status() const { return timers_.status(); }

int Chip::envelope_level(int slot) const { return slot >= 0 && slot < slot_count ? state_[slot].level : 511; }

int32_t Chip::voice_output(int voice) const {
  int32_t sum = 0;
  for (int f = 0; f < slot_count; ++f)
    if (route_[f].heard && route_[f].voice == voice) sum += route_[f].doubled ? 2 * state_[f].value : state_[f].value;
  return sum;
}

void Chip::set_voice_muted(int voice, bool muted) {
  if (voice < 0 || voice >= voice_count) return;
  muted_[voice] = muted;
  routes_dirty_ = true;
  // The idle words were summed under the old mutes.
  idle_ = false;
}

bool Chip::voice_muted(int voice) const { return voice >= 0 && voice < voice_count && muted_[voice]; }

Chip::View Chip::view_of(int f) const {
  int channel = channel_of_slot(f);
  int pair = pair_of_channel(channel);
  int source = channel;
  // In a joined pair the second channel follows the frequency and key of the channel three below,
  // while c0 stays its own.
  if (pair >= 0 && is_second_of_pair(channel) && (regs_.four_op >> pair & 1)) source = channel - 3;
  View v;
  std::memcpy(v.op, regs_.op[f], sizeof v.op);
  v.a0 = regs_.a0[source];
  v.b0 = regs_.b0[source];
  v.c0 = regs_.c0[channel];
  return v;
}

void Chip::derive(int f, const View& v, Params& p) const {
  uint8_t r20 = v.op[0], r40 = v.op[1], r60 = v.op[2], r80 = v.op[3];
  uint32_t fnum = v.a0 | uint32_t(v.b0 & 3) << 8;
  uint32_t block = (v.b0 >> 2) & 7;

  // Phase increment ((((f << block) >> 1) * 2 * multiple) >> 1) at every vibrato position.
  bool vib = r20 & 0x40;
  bool deep = regs_.bd & 0x40;
  uint32_t m2 = opl2::tables::multiplier_x2[r20 & 15];
  for (uint32_t position = 0; position < 8; ++position) {
    // The offset is at most fnum >> 7, so the sum cannot go below 0.
    uint32_t fv = vib ? uint32_t(int(fnum) + vibrato_offset(fnum, position, deep)) : fnum;
    // With fnum 512, block 4 and m2 = 2 this is 8192, 4096, 8192, then 4096: the 19-bit phase
    // wraps every 128 samples.
    p.inc_by_vibrato[position] = (((fv << block) >> 1) * m2) >> 1;
  }
  // All eight positions must give 0, since an idle chip no longer looks at the vibrato; settled
  // relies on this.
  p.still = std::all_of(std::begin(p.inc_by_vibrato), std::end(p.inc_by_vibrato), [](uint32_t inc) { return inc == 0; });

  // Attenuation: 4 a.u. per TL step plus the key-scale level of the F-number the phase uses.
  int ksl_base = std::max(0, int(opl2::tables::ksl_by_fnum[fnum >> 6]) - 8 * (8 - int(block)));
  uint8_t shift = opl2::tables::ksl_shift[r40 >> 6];
  int ksl = shift == opl2::tables::ksl_removed ? 0 : (4 * ksl_base) >> shift;
  p.att_static = uint16_t(4 * (r40 & 63) + ksl);
  p.am_mask = (r20 & 0x80) ? 0xFFFF : 0;
  // The tremolo value peaks at 105, so it adds up to 26 units when deep and 6 when shallow.
  p.am_shift = (regs_.bd & 0x80) ? 2 : 4;

  // Envelope rates: 4R plus the key-scale value, 64 for a rate register of 0.
  uint32_t note_bit = (regs_.nts & 0x40) ? (fnum >> 8) & 1 : (fnum >> 9) & 1;
  int ksr_value = (r20 & 0x10) ? int(2 * block + note_bit) : int(block >> 1);
  auto effective = [ksr_value](int rate) -> uint8_t {
    if (rate == 0) return opl2::tables::rate_none;
    int r = 4 * rate + ksr_value;
    // Only the upper part is capped and the low two bits survive: rate 15 with a key-scale value
    // of 15 gives 75, hence 15 * 4 + 3 = 63.
    return uint8_t(std::min(r >> 2, 15) * 4 + (r & 3));
  };
  p.rate[eg_attack] = effective(r60 >> 4);
  p.rate[eg_decay] = effective(r60 & 15);
  p.rate[eg_sustain] = (r20 & 0x20) ? uint8_t(opl2::tables::rate_none) : effective(r80 & 15);
  p.rate[eg_release] = effective(r80 & 15);
  // Level >> 4 reaches 31 only at 496, so a register value of 15 decays almost to silence instead
  // of stopping at 240.
  p.sustain_band = (r80 >> 4) == 15 ? 31 : uint8_t(r80 >> 4);
  p.waveform = v.op[4] & 7;

  bool drum_key = (regs_.bd & 0x20) && (regs_.bd & drum_key_bit(f));
  // Either source holds the key, so clearing the channel's key bit does not release a slot whose
  // drum bit is still set.
  p.key = (v.b0 & 0x20) || drum_key;
}

// The connections: what modulates each slot, whether it is heard and where.
void Chip::route_all() {
  const bool rhythm = regs_.bd & 0x20;
  for (int f = 0; f < slot_count; ++f) {
    const int channel = channel_of_slot(f);
    const uint8_t c0 = f == 35 ? kept_35_.c0 : regs_.c0[channel];
    Route r{-1, feedback_none, 0, phase_normal, 0, 0, uint8_t(channel), false};
    const int pair = pair_of_channel(channel);
    const bool drum = rhythm && f >= 12 && f <= 17;
    bool feedback = false;
    if (drum) {
      static constexpr uint8_t drum_voice[6] = {voice_bass_drum, voice_hi_hat, voice_tom_tom,
                                                voice_bass_drum, voice_snare_drum, voice_top_cymbal};
      static constexpr uint8_t kinds[6] = {phase_normal, phase_hi_hat, phase_normal,
                                           phase_normal, phase_snare, phase_cymbal};
      r.voice = drum_voice[f - 12];
      r.phase_kind = kinds[f - 12];
      r.doubled = 1;
      r.heard = f != 12;
      feedback = f == 12;
      if (f == 15 && !(c0 & 1)) r.modulator = 12;
    } else if (pair >= 0 && (regs_.four_op >> pair & 1)) {
      // A joined pair: op1 and op2 in the first channel, op3 and op4 in the second.
      const int first = pair_first_channel(pair), second = pair_second_channel(pair);
      const bool cnt1 = regs_.c0[first] & 1, cnt2 = regs_.cnt4[second] & 1, own2 = regs_.c0[second] & 1;
      // With con set, op1 feeds op2 and op3 feeds op4 as two separate chains; otherwise op2 feeds
      // op3. With cnt1, cnt2 and own2 all 0, the four form one chain and only op4 is heard.
      const bool con = !cnt1 && cnt2;
      r.voice = uint8_t(first);
      if (f == modulator_slot(first)) {
        feedback = true;
        r.heard = cnt1;
      } else if (f == carrier_slot(first)) {
        if (!cnt1) r.modulator = int8_t(f - 3);
        r.heard = con;
      } else if (f == modulator_slot(second)) {
        if (!con) r.modulator = int8_t(carrier_slot(first));
        r.heard = !con && own2;
      } else {
        if (con || !own2) r.modulator = int8_t(f - 3);
        r.heard = true;
      }
    } else if (is_modulator_slot(f)) {
      feedback = true;
      r.heard = c0 & 1;
    } else {
      if (!(c0 & 1)) r.modulator = int8_t(f - 3);
      r.heard = true;
    }
    if (feedback) {
      // FB of channels 0-2 is read before the frame's writes land.
      uint32_t fb = channel < 3 ? kept_fb_[channel] : (regs_.c0[channel] >> 1) & 7;
      if (fb) {
        // FB 7 shifts the sum of two past values by 2 and FB 1 by 8; FB 0 leaves feedback_none.
        r.fb_shift = uint8_t(9 - fb);
        r.feedback = f == 13 || f == 14 ? feedback_ring_h : f == 31 || f == 32 ? feedback_ring_m : feedback_own;
      }
    }
    // Muting clears only the outputs and leaves heard set, so voice_output still meters the voice.
    if (r.heard && !muted_[r.voice]) r.outputs = c0 >> 4;
    route_[f] = r;
  }
  routes_dirty_ = false;
}

void Chip::run(size_t n, const TimedWrite* writes, size_t count, int32_t* quad, int16_t* stereo) {
  size_t pos = 0, next = 0;
  for (;;) {
    // Taking every write due by pos leaves the next one strictly ahead, so the subtraction for
    // limit cannot wrap or give 0.
    while (next < count && writes[next].at <= pos) {
      write_register(writes[next].reg, writes[next].value);
      ++next;
    }
    if (pos >= n) break;
    size_t limit = n - pos;
    if (next < count) limit = std::min<size_t>(limit, writes[next].at - pos);
    if (idle_) {
      run_idle(quad ? quad + 4 * pos : nullptr, stereo ? stereo + 2 * pos : nullptr, limit);
      pos += limit;
      continue;
    }
    // The block is at least one frame and never longer than limit, so the loop advances without
    // passing a write.
    int block = block_length(limit);
    run_block(quad ? quad + 4 * pos : nullptr, stereo ? stereo + 2 * pos : nullptr, block);
    pos += size_t(block);
  }
  for (; next < count; ++next) write_register(writes[next].reg, writes[next].value);
}

void Chip::generate_sums(int32_t* quad, size_t n) { run(n, nullptr, 0, quad, nullptr); }

void Chip::generate_sums(int32_t* quad, size_t n, const TimedWrite* writes, size_t count) {
  run(n, writes, count, quad, nullptr);
}

void Chip::generate(int16_t* stereo, size_t n) { run(n, nullptr, 0, nullptr, stereo); }

void Chip::generate(int16_t* stereo, size_t n, const TimedWrite* writes, size_t count) {
  run(n, writes, count, nullptr, stereo);
}

void Chip::generate_quad(int16_t* quad, size_t n) {
  // Chunks bound the stack buffer to 1024 sums; the chip's state carries over, so the split does
  // not change the output.
  constexpr size_t chunk = 256;
  int32_t sums[4 * chunk];
  while (n > 0) {
    size_t count = std::min(n, chunk);
    generate_sums(sums, count);
    for (size_t i = 0; i < 4 * count; ++i) quad[i] = output_word(sums[i]);
    quad += 4 * count;
    n -= count;
  }
}

}  // namespace opl3
