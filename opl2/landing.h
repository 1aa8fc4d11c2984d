// When a register write reaches each slot. The chip stores a slot's or channel's data when its
// slot counter comes round and then moves it through shift registers to where each part reads
// it, so one write reaches different slots in different cycles: a write at index n (made after
// n samples have left the chip) reaches a slot in cycle n - 1, n or n + 1. Both engines take
// their writes through this table.
#pragma once
#include <cstdint>

namespace opl2 {

// The slot s is computed s-th in a cycle; its register offset skips 0x06-0x07 and 0x0E-0x0F.
constexpr int slot_offset(int slot) { return slot + 2 * (slot / 6); }
constexpr int modulator_slot(int channel) { return (channel / 3) * 6 + channel % 3; }
constexpr int channel_of_slot(int slot) { return (slot / 6) * 3 + slot % 3; }

// The slot that a register offset (low five bits of 0x20-0xF5) addresses, or -1.
constexpr int slot_of_offset(int offset) {
  if (offset >= 0x16 || (offset & 7) >= 6) return -1;
  return (offset >> 3) * 6 + (offset & 7);
}

// UNVERIFIED: the channel that offsets 9-F of 0xA0/0xB0/0xC0 reach. The die model's decoder
// aliases 9, A, B to channels 0-2 and E, F to channels 0-1 and ignores C and D.
constexpr int channel_of_offset(int offset) {
  constexpr int8_t decode[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 1, 2, -1, -1, 0, 1};
  return decode[offset & 15];
}

// The bit of 0xBD that keys a slot in rhythm mode, or 0.
constexpr uint8_t drum_key_bit(int slot) {
  switch (slot) {
    case 12: case 15: return 0x10;  // bass drum
    case 13: return 0x01;           // hi-hat
    case 14: return 0x04;           // tom-tom
    case 16: return 0x08;           // snare
    case 17: return 0x02;           // top cymbal
    default: return 0;
  }
}

// The registers as one slot sees them. Only what reaches slots is here; the timers, WSE and
// CSM act where the bus writes them.
struct SlotView {
  uint8_t op[5];  // 0x20, 0x40, 0x60, 0x80, 0xE0 rows of this slot
  uint8_t a0, b0, c0;  // its channel's registers
  uint8_t bd;          // 0xBD
  uint8_t r08;         // 0x08 (NTS)
};

// Which view byte a register (0x20 and up, or 0x08, 0xBD) changes, by its row.
enum class ViewField : uint8_t { op20, op40, op60, op80, opE0, a0, b0, c0, bd, r08 };

inline uint8_t& view_byte(SlotView& view, ViewField field) {
  switch (field) {
    case ViewField::a0: return view.a0;
    case ViewField::b0: return view.b0;
    case ViewField::c0: return view.c0;
    case ViewField::bd: return view.bd;
    case ViewField::r08: return view.r08;
    default: return view.op[int(field)];
  }
}

// Part of a write: the slots in `slots` (bit s for slot s) take the bits `bits` of the value
// in cycle n - 1 + delay.
struct Landing {
  uint32_t slots;
  uint8_t delay;
  uint8_t bits;
};

// A register write as it reaches the slots: what it changes and when. At most two parts.
struct WritePlan {
  ViewField field;
  int count = 0;
  Landing parts[2];
};

constexpr uint32_t slot_bit(int slot) { return uint32_t(1) << slot; }
constexpr uint32_t all_slots = (uint32_t(1) << 18) - 1;

// The plan for a write of `reg`; count 0 when no slot sees it (system registers, holes).
// Operator rows reach slots 6-17 in cycle n and slots 0-5 in n + 1; F-number, block and key
// reach channels 6-8 in n - 1, channels 3-5 and the carriers of 0-2 in n, the modulators of 0-2
// in n + 1; FB and CNT of channels 0-2 land in n + 1, of 3-5 FB in n + 1 and CNT in n, of 6-8
// in n - 1; 0xBD reaches slots 0-4 in n and slots 5-17 in n - 1.
inline WritePlan plan_write(uint8_t reg) {
  WritePlan plan;
  auto add = [&plan](uint32_t slots, uint8_t delay, uint8_t bits) { plan.parts[plan.count++] = {slots, delay, bits}; };
  constexpr uint32_t first_bd_late = 5;
  if (reg == 0xBD || reg == 0x08) {
    // UNVERIFIED: NTS (0x08) is taken to land as 0xBD does, the other chip-wide register.
    plan.field = reg == 0xBD ? ViewField::bd : ViewField::r08;
    add(slot_bit(first_bd_late) - 1, 1, 0xFF);
    add(all_slots & ~(slot_bit(first_bd_late) - 1), 0, 0xFF);
    return plan;
  }
  if (reg >= 0xA0 && reg <= 0xCF) {
    int channel = channel_of_offset(reg & 15);
    if (channel < 0 || reg == 0xBD) return plan;
    int mod = modulator_slot(channel), car = mod + 3;
    uint32_t both = slot_bit(mod) | slot_bit(car);
    if ((reg & 0xF0) == 0xC0) {
      plan.field = ViewField::c0;
      if (channel < 3) {
        add(both, 2, 0xFF);
      } else if (channel < 6) {
        add(both, 2, 0xFE);  // FB
        add(both, 1, 0x01);  // CNT
      } else {
        add(both, 0, 0xFF);
      }
      return plan;
    }
    plan.field = (reg & 0xF0) == 0xA0 ? ViewField::a0 : ViewField::b0;
    if (channel < 3) {
      add(slot_bit(mod), 2, 0xFF);
      add(slot_bit(car), 1, 0xFF);
    } else {
      add(both, channel < 6 ? 1 : 0, 0xFF);
    }
    return plan;
  }
  if (reg < 0x20 || (reg >= 0xA0 && reg < 0xE0)) return plan;
  int slot = slot_of_offset(reg & 0x1F);
  if (slot < 0) return plan;
  static constexpr ViewField rows[8] = {ViewField::op20, ViewField::op20, ViewField::op40, ViewField::op60,
                                        ViewField::op80, ViewField::op20, ViewField::op20, ViewField::opE0};
  plan.field = rows[reg >> 5];  // 0x20, 0x40, 0x60, 0x80, 0xE0 (the others do not get here)
  add(slot_bit(slot), slot < 6 ? 2 : 1, 0xFF);
  return plan;
}

}  // namespace opl2
