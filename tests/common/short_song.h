// The short song of the render tests and their golden trace, with its bank and patch map: two
// sequences, two tracks, a note on and off, a pitch bend and a mute. The DOS trace test plays it
// too.
#pragma once
#include <cstdint>
#include <vector>

namespace test_songs {

using Bytes = std::vector<uint8_t>;

// Tempo 70, scale 100; play sequence 1, then sequence 2. Sequence 1: 1 bar of 2 beats of 4
// ticks, playing track 10 then track 11. Sequence 2: 1 bar of 1 beat of 6 ticks, playing track
// 11 then track 10 muted. The references are stored last first, as the reader reverses them.
// Track 10, channel 0, program 1: note on 60 at 0, note off 60 at 3, note on 67 at 5.
// Track 11, channel 1, program 2: note on 64 at 0, pitch bend at 2, note off 64 at 4.
inline const Bytes short_song = {
    0x46, 0x00, 0x64, 0x00, 0x00, 0x00, 0x20, 0x00,
    0x01, 0x00, 0x01, 0x00, 0x02, 0x00, 0x01, 0x00, 0xFF, 0xFF,
    0x01, 0x00, 'A', 0x00, 0x01, 0x00, 0x02, 0x00, 0x04, 0x00,
    0x0B, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0xFF, 0xFF,
    0x02, 0x00, 'B', 0x00, 0x01, 0x00, 0x01, 0x00, 0x06, 0x00,
    0x0A, 0x00, 0x01, 0x00, 0x0B, 0x00, 0x00, 0x00, 0xFF, 0xFF,
    0xFF, 0xFF,
    0x0A, 0x00, 'x', 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
    0x90, 0x3C, 0x64, 0x00, 0x00, 0x80, 0x3C, 0x40, 0x03, 0x00, 0x90, 0x43, 0x50, 0x05, 0x00,
    0x0B, 0x00, 'y', 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00,
    0x91, 0x40, 0x64, 0x00, 0x00, 0xE1, 0x00, 0x50, 0x02, 0x00, 0x81, 0x40, 0x40, 0x04, 0x00,
    0xFF, 0xFF,
};

// Instruments 1 and 2 sound; every other record stays zero.
inline Bytes short_bank() {
  Bytes bank(256 * 43, 0);
  for (int i : {1, 2}) {
    uint8_t* r = &bank[size_t(i) * 43];
    r[2] = 1, r[3] = uint8_t(i);    // multipliers
    r[6] = 15, r[7] = 14;           // attack
    r[8] = 3, r[9] = 5;             // sustain levels
    r[10] = 1, r[11] = 1;           // sustaining
    r[12] = 4, r[13] = 3;           // decay
    r[14] = 6, r[15] = 7;           // release
    r[16] = 18, r[17] = 0;          // levels
    r[4] = 5;                       // feedback
    r[36] = 32;                     // no sweep
  }
  return bank;
}

// Program p plays instrument p alone.
inline Bytes short_patch_map() {
  Bytes map(15104, 0);
  for (int p = 0; p < 256; ++p) {
    map[size_t(2 * p)] = uint8_t(p);
    map[size_t(2 * p + 1)] = 0xFF;
  }
  return map;
}

}  // namespace test_songs
