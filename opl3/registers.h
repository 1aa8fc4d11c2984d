// The YMF262's register file and its bus: how address and data writes reach the two register
// arrays, NEW's part in it, the aliases, and the numbering of slots, channels and 4-operator
// pairs. Both engines take their writes through it, so that they store the same thing.
#pragma once
#include <cstdint>

namespace opl3 {

constexpr int channel_count = 18;
constexpr int slot_count = 36;
constexpr int pair_count = 6;

// Slot f is the f-th computed in a cycle: array 0's 18 in the YM3812's order, then array 1's.
constexpr int channel_of_slot(int f) {
  constexpr int8_t channels[slot_count] = {0,  1,  2,  0,  1,  2,  3,  4,  5,  3,  4,  5,  6,  7,  8,  6,  7,  8,
                                           9,  10, 11, 9,  10, 11, 12, 13, 14, 12, 13, 14, 15, 16, 17, 15, 16, 17};
  return channels[f];
}
constexpr bool is_modulator_slot(int f) { return f % 18 % 6 < 3; }
constexpr int modulator_slot(int channel) {
  constexpr int8_t slots[channel_count] = {0, 1, 2, 6, 7, 8, 12, 13, 14, 18, 19, 20, 24, 25, 26, 30, 31, 32};
  return slots[channel];
}
constexpr int carrier_slot(int channel) { return modulator_slot(channel) + 3; }

// The slot within an array that an operator offset (low five bits of 0x20-0xF5) reaches, or -1.
constexpr int slot_of_offset(int offset) {
  if (offset >= 0x16 || (offset & 7) >= 6) return -1;
  return (offset >> 3) * 6 + (offset & 7);
}

// 4-operator pairs (0x104 bit p): channels 0+3, 1+4, 2+5, 9+12, 10+13, 11+14.
constexpr int pair_first_channel(int pair) { return pair < 3 ? pair : pair + 6; }
constexpr int pair_second_channel(int pair) { return pair_first_channel(pair) + 3; }
// The pair a channel can join, or -1 (channels 6-8 and 15-17 never do).
constexpr int pair_of_channel(int channel) {
  int k = channel % 9;
  return k >= 6 ? -1 : 3 * (channel / 9) + k % 3;
}
constexpr bool is_second_of_pair(int channel) { return channel % 9 >= 3 && channel % 9 < 6; }

// The bit of 0xBD that keys a slot of array 0 in rhythm mode, or 0.
constexpr uint8_t drum_key_bit(int f) {
  switch (f) {
    case 12: case 15: return 0x10;  // bass drum
    case 13: return 0x01;           // hi-hat
    case 14: return 0x04;           // tom-tom
    case 16: return 0x08;           // snare
    case 17: return 0x02;           // top cymbal
    default: return 0;
  }
}

constexpr uint64_t slot_bit(int f) { return uint64_t(1) << f; }
constexpr uint64_t all_slots = (uint64_t(1) << slot_count) - 1;

constexpr uint64_t slots_of_pair(int pair) {
  int first = pair_first_channel(pair), second = pair_second_channel(pair);
  return slot_bit(modulator_slot(first)) | slot_bit(carrier_slot(first)) | slot_bit(modulator_slot(second)) |
         slot_bit(carrier_slot(second));
}
// The slots whose view of the registers a change to channel c's row can reach: its own, and
// the rest of its pair's (joined, the second channel takes the first's frequency and key, and
// the algorithm reads both channels' CNT).
constexpr uint64_t slots_of_channel(int channel) {
  int pair = pair_of_channel(channel);
  return pair >= 0 ? slots_of_pair(pair) : slot_bit(modulator_slot(channel)) | slot_bit(carrier_slot(channel));
}

// Register map (the second array's registers are 0x1xx; "hi" is A1 and NEW both set).
//   001  xxxxxxxx  test register 0 (no WSE bit: waveforms are always writable)
//   101  xxxxxxxx  test register 1 (hi only)
//   002, 003       timer presets (hi: nothing)
//   004  x-------  RST: clear both flags (the rest of that write is ignored)
//        -xx---xx  MASK1, MASK2, ST2, ST1 (hi: 104 instead)
//   104  --xxxxxx  4-op enable of pairs 5-0 (hi only; IC leaves it alone)
//   105  -------x  NEW (A1 set, whatever NEW is)
//   008  -x------  NTS (hi: nothing)
//   0BD  DAM DVB RHY BD SD TOM TC HH (hi: nothing)
//   20+ AM VIB EGT KSR MULT(4)        40+ KSL(2) TL(6)
//   60+ AR(4) DR(4)                   80+ SL(4) RR(4)
//   E0+ -----WS(3), bit 2 stored only while NEW is set
//   A0+ F-number low 8 bits           B0+ --KEY BLOCK(3) F-number high 2 bits
//   C0+ D C B A FB(3) CNT: the output enables stored only while NEW is set (else A and B on)
// Array registers (address bytes 0x20 and up) go through a latched (array address, data) pair
// that every data write stores, so a data write to a system register stores the last array
// write again, under the NEW of that moment.
struct RegisterFile {
  uint8_t op[slot_count][5];  // the 0x20, 0x40, 0x60, 0x80, 0xE0 rows of each slot
  uint8_t a0[channel_count];
  uint8_t b0[channel_count];
  uint8_t c0[channel_count];    // as stored: output enables, FB, CNT
  uint8_t cnt4[channel_count];  // the copy of CNT that a 4-operator pair's algorithm reads
  uint8_t test[2];
  uint8_t timer_preset[2];
  uint8_t timer_control;  // MASK1, MASK2, ST2, ST1 as written
  uint8_t four_op;        // 0x104
  uint8_t nts;            // 0x08: bit 6
  uint8_t bd;
  bool new_mode;

  // The bus latches.
  uint8_t address;
  bool address_a1;
  uint16_t array_address;  // bit 8: the second array (A1 and NEW at the address write)
  uint8_t array_data;
  bool take_array_data;  // the last address was an array register's

  // What a data write did, for a chip that keeps values derived from the registers.
  struct Effect {
    uint64_t slots = 0;         // slots whose view of the registers may have changed
    bool routing = false;       // the connections may have changed (C0, 0x104, 0xBD)
    uint8_t clear_flags = 0;    // timer flags the write clears: bit 0 timer 1, bit 1 timer 2
  };

  // Power-on: all zero, every channel's outputs A and B on.
  void reset() {
    *this = RegisterFile{};
    for (uint8_t& c : c0) c = 0x30;
  }

  void write_address(bool a1, uint8_t byte) {
    address = byte;
    address_a1 = a1;
    take_array_data = byte >= 0x20;
    if (take_array_data) array_address = uint16_t(byte | ((a1 && new_mode) ? 0x100 : 0));
  }

  Effect write_data(uint8_t value) {
    Effect effect;
    write_system(value, effect);
    if (take_array_data) array_data = value;
    store_array(effect);
    return effect;
  }

  // The register as it is held (write-only on the chip; readable here for tools and tests).
  uint8_t value(uint16_t reg) const {
    int a = (reg >> 8) & 1, byte = reg & 0xFF;
    switch (reg & 0x1FF) {
      case 0x001: return test[0];
      case 0x101: return test[1];
      case 0x002: case 0x003: return timer_preset[byte - 2];
      case 0x004: return timer_control;
      case 0x104: return four_op;
      case 0x105: return new_mode ? 1 : 0;
      case 0x008: return nts;
      case 0x0BD: return bd;
      default: break;
    }
    int row = byte >> 5;
    if (row == 1 || row == 2 || row == 3 || row == 4 || row == 7) {
      int q = slot_of_offset(byte & 0x1F);
      static constexpr int index[8] = {-1, 0, 1, 2, 3, -1, -1, 4};
      return q < 0 ? 0 : op[18 * a + q][index[row]];
    }
    if (byte >= 0xA0 && byte <= 0xC8 && (byte & 15) < 9) {
      int channel = 9 * a + (byte & 15);
      return byte < 0xB0 ? a0[channel] : byte < 0xC0 ? b0[channel] : c0[channel];
    }
    return 0;
  }

 private:
  void write_system(uint8_t value, Effect& effect) {
    bool hi = address_a1 && new_mode;
    switch (address) {
      case 0x01:
        test[hi] = value;
        break;
      case 0x02:
      case 0x03:
        if (!hi) timer_preset[address - 2] = value;
        break;
      case 0x04:
        if (hi) {
          four_op = value & 0x3F;
          for (int p = 0; p < pair_count; ++p) effect.slots |= slots_of_pair(p);
          effect.routing = true;
        } else if (value & 0x80) {
          effect.clear_flags = 3;
        } else {
          timer_control = value & 0x63;
          effect.clear_flags = uint8_t(((value >> 6) & 1) | ((value >> 4) & 2));
        }
        break;
      case 0x05:
        if (address_a1) new_mode = value & 1;
        break;
      case 0x08:
        if (!hi) {
          nts = value & 0x40;
          effect.slots = all_slots;
        }
        break;
      case 0xBD:
        if (!hi) {
          bd = value;
          effect.slots = all_slots;
          effect.routing = true;
        }
        break;
      default:
        break;
    }
  }

  // Stores the latched array data at the latched array address.
  void store_array(Effect& effect) {
    int a = array_address >> 8, byte = array_address & 0xFF;
    uint8_t data = array_data;
    int row = byte >> 5;
    if (row == 1 || row == 2 || row == 3 || row == 4 || row == 7) {
      int q = slot_of_offset(byte & 0x1F);
      if (q < 0) return;
      int f = 18 * a + q;
      static constexpr int index[8] = {-1, 0, 1, 2, 3, -1, -1, 4};
      op[f][index[row]] = row == 7 ? uint8_t(data & (new_mode ? 7 : 3)) : data;
      effect.slots |= slot_bit(f);
      return;
    }
    if (byte < 0xA0 || byte > 0xCF) return;
    int k = byte & 15;
    // UNVERIFIED: offsets 9 and A alias channels 7 and 8 of the same array; B and F reach
    // nothing; in the C0 row C-E reach the FB and 4-op CNT of array 0's channels 3-5 alone.
    if (k >= 0xC && k <= 0xE) {
      if (byte < 0xC0) return;
      int channel = k - 9;
      c0[channel] = uint8_t((c0[channel] & ~0x0E) | (data & 0x0E));
      cnt4[channel] = data & 1;
      effect.slots |= slots_of_channel(channel);
      effect.routing = true;
      return;
    }
    if (k == 0xB || k == 0xF) return;
    int channel = 9 * a + (k == 9 ? 7 : k == 0xA ? 8 : k);
    if (byte < 0xB0) {
      a0[channel] = data;
    } else if (byte < 0xC0) {
      b0[channel] = data;
    } else {
      c0[channel] = new_mode ? data : uint8_t((data & 0x0F) | 0x30);
      cnt4[channel] = data & 1;
      effect.routing = true;
    }
    effect.slots |= slots_of_channel(channel);
  }
};

// The two timers and their flags, shared by both models.
struct Timers {
  uint32_t counter[2] = {};
  bool started[2] = {};
  bool flag[2] = {};

  void reset() { *this = Timers(); }
  void clear_flags(uint8_t bits) {
    for (int t = 0; t < 2; ++t)
      if (bits >> t & 1) flag[t] = false;
  }
  // IRQ, FT1, FT2 in bits 7-5.
  uint8_t status() const {
    uint8_t status = 0;
    if (flag[0]) status |= 0x40;
    if (flag[1]) status |= 0x20;
    if (flag[0] || flag[1]) status |= 0x80;
    return status;
  }
  // Timer 1 counts at the boundaries where the prescaler's low 2 bits roll over (n = 2 mod 4),
  // timer 2 the low 4 (n = 2 mod 16).
  void step(const RegisterFile& regs, int64_t boundary) {
    for (int t = 0; t < 2; ++t) {
      if (!(regs.timer_control & (1 << t))) {
        counter[t] = 0;
        started[t] = false;
        continue;
      }
      if (!started[t]) {
        // The start edge loads the preset; the count begins at the next tick.
        // UNVERIFIED: the start bit is taken at the frame's boundary, after the frame's writes.
        counter[t] = regs.timer_preset[t];
        started[t] = true;
        continue;
      }
      bool tick = boundary > 2 && ((boundary - 2) & (t == 0 ? 3 : 15)) == 0;
      if (tick && ++counter[t] > 255) {
        counter[t] = regs.timer_preset[t];
        // UNVERIFIED: a masked flag stays 0 (the die model's reading; a real chip might set it
        // and only withhold the IRQ).
        if (!(regs.timer_control & (0x40 >> t))) flag[t] = true;
      }
    }
  }
  // With both timers stopped, the counters as any number of steps would leave them.
  void stop() {
    for (int t = 0; t < 2; ++t) counter[t] = 0, started[t] = false;
  }
};

}  // namespace opl3
