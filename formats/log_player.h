// Plays a register log on our chip at the chip's own rate (its clock / 72): each write lands
// before the first chip sample at or after its time, computed from its absolute tick in every
// pass, so that no rounding accumulates, or later while the writes before it hold the bus
// (WriteBus). A log with a loop plays its loop a number of times and then fades out over the
// start of the next pass; one without ends at its end, after the same tail as a song's render
// (until 100 ms of silence, or 5 s). Two OPL2-family chips sound left and right, on two
// YM3812s; an OPL3 log plays on the YMF262, A left and B right (a second one mixed in).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "formats/register_log.h"
#include "opl2/chip.h"
#include "opl3/chip.h"

namespace formats {

struct LogPlayOptions {
  int loops = 2;              // passes through the loop before the fade (1 or more)
  double fade_seconds = 5;    // 0: the music stops at the end of the last pass
  double gain = 1.0;          // amplitude factor; samples it takes past 16 bits are clipped
  uint64_t max_frames = 0;    // 0: no limit
};

// A YM3812 takes one write at a time: a write needs 1.5 samples on the bus and drivers wait
// 23 us after the data, so no two writes reach a real chip in one sample. Logs put bursts on one
// sample (a millisecond delay, IMF's zero delays, one 44.1 kHz sample); landed together, a key-on
// would reach its slot before the attack rate written just before it. So a write lands at its
// own sample or one sample after the write before it, whichever is later: a burst spreads over
// as many samples as it has writes, and writes return to their own samples after it.
struct WriteBus {
  uint64_t free = 0;  // the first sample the next write may land at
  uint64_t land(uint64_t own_sample);
};

class LogPlayer {
 public:
  // `log` must outlive the player and be playable (no refusal, at least one played chip).
  LogPlayer(const RegisterLog& log, const LogPlayOptions& options);

  // Output channels: one per YM3812, two for the YMF262s.
  int channels() const { return opl3_chips_.empty() ? int(chips_.size()) : 2; }
  uint32_t clock_hz() const { return clock_hz_; }
  double rate_hz() const { return double(clock_hz_) / clocks_per_sample_; }

  // Up to `frames` frames, `channels()` interleaved samples each; returns how many were made,
  // 0 once the log has ended.
  size_t render(int16_t* out, size_t frames);

  uint64_t frames_rendered() const { return position_; }
  // Where the music ends: the end of the log, or of the fade; the tail follows a log that has
  // no loop.
  uint64_t music_end_frame() const { return music_end_; }
  bool reached_limit() const { return reached_limit_; }
  uint64_t clipped_samples() const { return clipped_; }
  // The YM3812s of an OPL2-family log (chip_count() of them), or the YMF262s of an OPL3 log.
  bool opl3() const { return !opl3_chips_.empty(); }
  int chip_count() const { return int(opl3() ? opl3_chips_.size() : chips_.size()); }
  opl2::Chip& chip(int index) { return *chips_[size_t(index)]; }
  opl3::Chip& opl3_chip(int index) { return *opl3_chips_[size_t(index)]; }
  // Mutes the voices of the mask (bit c: the voice of channel c, with the drums of channels
  // 6-8 in rhythm mode); a YMF262's 4-operator voice is its first channel's.
  void set_muted_voices(uint32_t voices);

  // The chip sample each write of the first pass lands before.
  std::vector<uint64_t> landing_samples() const;

 private:
  uint64_t sample_of(size_t write, uint64_t pass) const;
  void next_write();
  // The chip's output runs latency_samples behind its writes: its first samples are the
  // pipeline's, made (with the writes of those samples) and left out, so that frame n is the
  // chip's cycle n, as orbtool chip gives it.
  void make_pipeline_samples();

  const RegisterLog& log_;
  uint32_t clock_hz_;
  uint32_t clocks_per_sample_;
  std::vector<std::unique_ptr<opl2::Chip>> chips_;
  std::vector<std::unique_ptr<opl3::Chip>> opl3_chips_;
  // The frames the chips' output runs behind their writes: the YM3812's pipeline; the YMF262
  // keeps none.
  uint64_t latency_ = 0;
  uint64_t loop_ticks_ = 0;
  uint64_t music_end_ = 0;
  uint64_t fade_start_ = 0;   // the fade runs from here to music_end_ when fading_
  bool fading_ = false;
  uint64_t tail_silence_ = 0, tail_limit_ = 0;
  uint64_t max_frames_ = 0;
  double gain_ = 1.0;
  uint64_t clipped_ = 0;

  uint64_t position_ = 0;
  uint64_t pass_ = 0;
  size_t write_ = 0;            // the next write, in pass_
  uint64_t write_sample_ = 0;   // and where it lands; UINT64_MAX when no write is left
  WriteBus bus_;
  uint64_t silent_run_ = 0;
  bool ended_ = false;
  bool reached_limit_ = false;
  bool pipeline_made_ = false;
  std::vector<opl2::Chip::TimedWrite> timed_[2];
  std::vector<int32_t> sums_[2];
  std::vector<opl3::Chip::TimedWrite> opl3_timed_[2];
  std::vector<int16_t> stereo_[2];
};

}  // namespace formats
