// The chip as a plain per-sample model: every slot of every cycle computed in the chip's order,
// straight from the registers each slot sees. It is the chip as its facts have it, written to
// be read; opl2::Chip is the fast engine that must give the same samples, and the tests hold
// the two equal on random register streams.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "opl2/chip.h"
#include "opl2/landing.h"

namespace opl2 {

class ReferenceChip {
 public:
  ReferenceChip() { reset(); }

  void reset();
  void write(int port, uint8_t value);
  // A write made after n samples have left the chip is a write at index n.
  void write_register(uint8_t reg, uint8_t value);
  uint8_t read_status() const;
  void generate(int16_t* out, size_t n);
  void generate_sums(int32_t* sums, size_t n);

  int32_t voice_output(int voice) const { return voice >= 0 && voice < voice_count ? voice_out_[voice] : 0; }
  void set_voice_muted(int voice, bool muted) {
    if (voice >= 0 && voice < voice_count) muted_[voice] = muted;
  }
  int envelope_level(int slot) const { return slot >= 0 && slot < slot_count ? slots_[slot].level : 511; }
  uint8_t register_value(uint8_t reg) const { return regs_[reg]; }
  uint64_t samples_generated() const { return uint64_t(cycle_ + 1); }

 private:
  enum EgState : uint8_t { attack, decay, sustain, release };
  struct Slot {
    SlotView view;
    uint32_t phase;  // 19 bits
    int level;       // 9 bits, 0 loudest
    EgState state;
    int32_t history[2];  // a modulator's last two values, newest first
  };
  struct PendingLanding {
    int64_t cycle;
    uint32_t slots;
    ViewField field;
    uint8_t bits;
    uint8_t value;
  };

  int32_t next_sample();
  bool step_timers(int64_t cycle);
  int32_t run_cycle(int64_t cycle, bool csm);

  uint8_t regs_[256];
  uint8_t address_;
  Slot slots_[slot_count];
  std::vector<PendingLanding> pending_;
  int64_t cycle_;  // the cycle the next sample computes; -1 is the silent sample in hand
  uint32_t noise_;
  uint32_t last_p17_;
  bool csm_pending_;  // the CSM pulse of the cycle computed next
  uint32_t timer_counter_[2];
  bool timer_started_[2];
  bool timer_flag_[2];
  int32_t late_[voice_count];
  int32_t voice_out_[voice_count];
  bool muted_[voice_count] = {};
};

}  // namespace opl2
