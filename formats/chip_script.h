// Register scripts, as `orbtool chip` plays them: "<sample> <reg_hex> <value_hex>" lines with
// non-decreasing sample indices (a write at index n lands as the chip's writes at index n do),
// "#" starting a comment, and "<N> end" closing the script with its length in samples. A
// register written as three hex digits (000-1FF, bit 8 the second array) asks for the YMF262.
//
// A script plays into a 16-bit PCM WAV at the chip's native rate whose length the end line
// gives before the first sample is made, so its header goes first and the file is written in
// one pass: mono from the YM3812, or stereo from the YMF262 (output A left, B right).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace formats {

struct ChipScriptWrite {
  uint64_t sample;
  uint16_t reg;
  uint8_t value;
};

struct ChipScript {
  std::vector<ChipScriptWrite> writes;
  uint64_t length = 0;  // samples (YM3812) or frames (YMF262)
  bool opl3 = false;    // plays on the YMF262: asked for, or a register written as three digits
};

// What is wrong with a script, and on which line (from 1).
struct ChipScriptFault {
  long line = 0;
  std::string what;
};

// Reads a whole script held in memory; `opl3` plays it on the YMF262 whatever its registers.
// False at the first fault, which `fault` then describes.
bool read_chip_script(std::string_view text, bool opl3, ChipScript& script, ChipScriptFault& fault);

// The header of the WAV that `script` plays into.
std::array<uint8_t, 44> chip_script_wav_header(const ChipScript& script);

// Plays `script` on its chip from power-on, handing its frames to `take` a block at a time
// (interleaved A and B from the YMF262) as the WAV holds them: the YM3812's first sample, its
// pipeline's, left out. Stops early when `take` returns false.
void play_chip_script(const ChipScript& script, const std::function<bool(const int16_t* frames, size_t frame_count)>& take);

}  // namespace formats
