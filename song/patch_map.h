// The patch map: the one or two instruments that sound for each program, and the program and
// note that each key of the percussion channel plays.
#pragma once
#include <cstdint>
#include "platform/state.h"

constexpr uint16_t patch_map_entries = 256;
constexpr uint16_t drum_keys = 128;
constexpr uint8_t no_instrument = 0xFF;

// Entry p: [0] the layer A instrument, [1] the layer B instrument; no_instrument for none.
// Programs 0..127 start as instrument p alone, 128..255 as instrument 0 in both layers.
extern PLAYER_STATE uint8_t patch_map[patch_map_entries][2];
extern PLAYER_STATE uint8_t drum_program[drum_keys];  // per percussion key: the patch_map entry it plays
extern PLAYER_STATE uint8_t drum_pitch[drum_keys];    // per percussion key: the note that sounds

// 0 after reading (a short file keeps what it does not reach), -1 when the file does not open.
int16_t read_patch_map(const char* name);
