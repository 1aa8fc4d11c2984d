// A block's melodic channels side by side, channel k in lane k of 16-bit lanes, two samples to
// a 512-bit vector: lanes 0-15 hold sample t, lanes 16-31 sample t + 1. A modulator's feedback
// makes a chain from each sample to the next that no vector shortens (a vector operator takes
// several times a table load's latency), so the modulators run first, their phases from a
// vector and their chains side by side in scalar registers, and leave their values sample by
// sample in rows of `width`; the carriers have no chain, and a vector takes all of them at
// once. A steady channel's attenuations are constants; a tracked one's come from its tracks,
// and the carriers' vector takes them anew only where a track changes. Internal to the chip.
#pragma once
#include <cstdint>

namespace opl2::lanes {

constexpr int width = 16;
// Below this many channels the scalar groups are as fast: the carriers' vector costs the same
// for any number of lanes.
constexpr int min_count = 7;

// A block of channels, steady or tracked (Chip::Steady, Chip::Track), one to a lane.
struct Block {
  int count;  // lanes in use, min_count to 9, or with the drums 9 to 11
  // The last five lanes are the drums (Chip::lane_drums): the bass drum as a channel, then the
  // snare, top cymbal, hi-hat and tom-tom as carriers alone, whose modulators' part is unused.
  bool drums;
  int n;      // samples, 4 to 64
  // Per lane, the modulator: its phase output in the first sample, its accumulator after it,
  // its feedback history (in, then out), FB's shift (9 - FB, or for FB 0 one that leaves
  // nothing of a raised sum), its attenuation when steady.
  uint16_t mod_first[width];
  uint32_t mod_next[width];
  uint32_t mod_inc[width];
  uint16_t mod_att_x8[width];
  uint8_t mod_waveform[width];
  uint8_t fb_shift[width];
  int16_t feedback[width][2];
  // Per lane, the carrier, the same way.
  uint16_t first[width];
  uint32_t next[width];
  uint32_t inc[width];
  uint16_t att_x8[width];
  uint8_t waveform[width];
  // Lanes whose envelopes move: their tracks, sample by sample.
  const uint16_t* mod_track[width];
  const int16_t* mod_heard[width];
  const uint16_t* track[width];
  const int16_t* heard[width];
  // Bit k for lane k.
  uint16_t tracked;   // the lane's slots come from their tracks
  uint16_t audible;   // steady lanes: the carrier is heard (not parked)
  uint16_t fm;        // the modulator offsets the carrier's phase
  uint16_t additive;  // the modulator can be heard (for a steady lane, not parked)
  uint16_t late;      // the carrier reaches the output one sample late
  // What a lane's modulator and carrier weigh in the mix: 0 unheard or muted, 1, or 2 (drums).
  uint8_t mod_weight[width];
  uint8_t car_weight[width];
  // The drums' phases, which come from other slots' phases and the noise: rows of `width`
  // sample by sample, read in the lanes of these bits (null for none).
  const uint16_t* car_phases;
  uint16_t car_phased;
  int16_t carry[width];  // the carrier's value of the sample before the first, for late lanes
  int32_t* sum;  // each sample's voices are added
  // Out: each modulator's value in the last sample, each carrier's in the last two (heard or 0).
  int16_t mod_last[width];
  int16_t last[width];
  int16_t before_last[width];
  // With the drums, each carrier's value in the last two samples, heard or not: the hi-hat's
  // and tom-tom's slots keep them as their feedback history.
  int16_t value_last[width];
  int16_t value_before_last[width];
};

// The block with AVX-512 (F, BW, VL) and BMI2, as Chip::run_steady and Chip::run_tracked
// render it.
void run_block_avx512(Block& b);

// The phases the snare, top cymbal and hi-hat take from slots 13 and 17 and the noise, for the
// drums' lanes: row t of rows gets the snare's in lane `lane`, the cymbal's in lane + 1 and the
// hi-hat's in lane + 2 (the other lanes take anything). Slots 13 and 17 give their phase output
// in the first sample, their accumulator after it and its step (Chip::Track); p17_before is
// slot 17's output in the sample before the first, and the noise bits are the hi-hat's and
// snare's reads, sample i in bit i. Rows of `width`, up to n (at least 2) rounded up to even,
// each even row 64-byte aligned. Returns slot 17's output in the last sample.
struct DrumPhases {
  int n;
  int lane;
  uint32_t p13_first, p13_next, p13_inc;
  uint32_t p17_first, p17_next, p17_inc;
  uint32_t p17_before;
  uint64_t noise_hh, noise_sd;
};
uint32_t drum_phases_avx512(const DrumPhases& d, uint16_t* rows);

// The vector operator alone, for one vector of 32 lanes of one waveform: 10-bit phases and
// capped attenuations in log-sin units in, the operator's outputs out.
void operator_values_avx512(int waveform, const uint16_t* phases, const uint16_t* att_x8, int16_t* out);

}  // namespace opl2::lanes
