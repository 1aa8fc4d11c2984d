// The YMF262 as a plain per-sample model: every slot of every cycle computed in the chip's
// order, straight from the register file, the feedback store as the die keeps it, the
// chip-wide counters computed from the cycle number. It is the chip as its facts have it,
// written to be read; opl3::Chip is the fast engine that must give the same samples, and the
// tests hold the two equal on random register streams.
#pragma once
#include <cstddef>
#include <cstdint>

#include "opl3/chip.h"
#include "opl3/registers.h"

namespace opl3 {

class ReferenceChip {
 public:
  ReferenceChip() { reset(); }

  void reset();
  void write(int port, uint8_t value);
  // A write made after n samples have left the chip is a write at index n.
  void write_register(uint16_t reg, uint8_t value);
  uint8_t read_status() const;
  // Four words a frame, as opl3::Chip::generate_sums.
  void generate_sums(int32_t* quad, size_t n);
  void generate(int16_t* stereo, size_t n);

  int32_t voice_output(int voice) const { return voice >= 0 && voice < voice_count ? voice_out_[voice] : 0; }
  void set_voice_muted(int voice, bool muted) {
    if (voice >= 0 && voice < voice_count) muted_[voice] = muted;
  }
  int envelope_level(int slot) const { return slot >= 0 && slot < slot_count ? slots_[slot].level : 511; }
  uint8_t register_value(uint16_t reg) const { return regs_.value(reg); }
  uint64_t samples_generated() const { return uint64_t(cycle_); }

 private:
  enum EgState : uint8_t { attack, decay, sustain, release };
  struct Slot {
    uint32_t phase;  // 19 bits
    int level;       // 9 bits, 0 loudest
    EgState state;
  };
  // What a slot reads at its register read: its operator rows and its channel's registers
  // (the first channel's frequency and key in a joined pair).
  struct View {
    uint8_t op[5];
    uint16_t fnum;
    uint8_t block;
    bool key;
    uint8_t c0;
  };
  // The chip-wide counters of one cycle.
  struct Counters {
    uint32_t eg_counter;  // T
    bool eg_half;         // H
    uint32_t tremolo;     // 0..105
    uint32_t vibrato_position;
  };

  View view_of(int f) const;
  static Counters counters_of(int64_t cycle);
  // The envelope and phase stage of slot f: steps its envelope and phase, and returns the
  // phase output and the attenuation the operator uses.
  uint32_t envelope_and_phase(int f, const View& view, const Counters& counters, bool drum_key, uint32_t& attenuation);
  void step_feedback_store(int step, bool rhythm);
  void add_output(int f, int32_t value, uint8_t c0, bool now, bool doubled);
  void run_cycle(int32_t* quad);

  RegisterFile regs_;
  Slot slots_[slot_count];
  int64_t cycle_;
  uint32_t noise_;
  uint32_t p13_, p17_;         // the latched rhythm phase bits
  int16_t rings_[4][9];         // the feedback store
  int16_t taps_[2];             // the store's outputs for the slot about to be computed
  int32_t values_[slot_count];  // each slot's last value
  uint8_t kept_fb_[3];          // FB of channels 0-2 as they were before this frame's writes
  View kept_35_;                // slot 35's view before this frame's writes
  int32_t words_[4];            // the words of this frame as they fill
  int32_t next_words_[4];       // what this cycle's late slots add to the next frame
  int32_t previous_b_, previous_d_;
  Timers timers_;
  int32_t voice_out_[voice_count];
  int32_t voice_now_[voice_count];
  bool muted_[voice_count] = {};
};

}  // namespace opl3
