#include "formats/log_player.h"

#include <algorithm>
#include <cmath>

namespace formats {
namespace {

constexpr size_t piece_frames = 4096;
constexpr uint64_t no_write = UINT64_MAX;

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
uint64_t saturating_mul(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

}  // namespace

uint64_t WriteBus::land(uint64_t own_sample) {
  uint64_t at = std::max(own_sample, free);
  free = saturating_add(at, 1);
  return at;
}

LogPlayer::LogPlayer(const RegisterLog& log, const LogPlayOptions& options)
    : log_(log), clock_hz_(played_clock_hz(log)), clocks_per_sample_(played_clocks_per_sample(log)),
      max_frames_(options.max_frames), gain_(options.gain) {
  size_t chips = std::clamp<size_t>(log.played.size(), 1, 2);
  if (plays_opl3(log)) {
    for (size_t i = 0; i < chips; ++i) opl3_chips_.push_back(std::make_unique<opl3::Chip>());
  } else {
    for (size_t i = 0; i < chips; ++i) chips_.push_back(std::make_unique<opl2::Chip>());
    latency_ = opl2::latency_samples;
  }
  const uint32_t tps = log.ticks_per_second;
  if (log.has_loop && log.length_ticks > log.loop_tick) {
    loop_ticks_ = log.length_ticks - log.loop_tick;
    uint64_t passes = uint64_t(std::max(options.loops, 1));
    fade_start_ = chip_sample_at(saturating_add(log.length_ticks, saturating_mul(passes - 1, loop_ticks_)), tps,
                                 clock_hz_, clocks_per_sample_);
    double fade = std::max(0.0, options.fade_seconds) * rate_hz();
    uint64_t fade_frames = fade < 1e18 ? uint64_t(std::llround(fade)) : uint64_t(1e18);
    fading_ = fade_frames > 0;
    music_end_ = saturating_add(fade_start_, fade_frames);
  } else {
    music_end_ = chip_sample_at(log.length_ticks, tps, clock_hz_, clocks_per_sample_);
  }
  // The tail of a song's render: 100 ms of silence or 5 s, rounded up to whole samples.
  tail_silence_ = (uint64_t(clock_hz_) + 10 * clocks_per_sample_ - 1) / (10 * clocks_per_sample_);
  tail_limit_ = (uint64_t(clock_hz_) * 5 + clocks_per_sample_ - 1) / clocks_per_sample_;
  write_sample_ = log.writes.empty() ? no_write : bus_.land(sample_of(0, 0));
}

uint64_t LogPlayer::sample_of(size_t write, uint64_t pass) const {
  uint64_t tick = saturating_add(log_.writes[write].tick, saturating_mul(pass, loop_ticks_));
  return chip_sample_at(tick, log_.ticks_per_second, clock_hz_, clocks_per_sample_);
}

namespace {

// The drums of rhythm mode by the channel whose slots they use (channels 6-8, array 0 on a
// YMF262); both chips number their voices so.
template <typename Chip>
void mute_voices(Chip& chip, int channels, uint32_t voices) {
  static_assert(int(opl2::voice_bass_drum) == 9 && int(opl3::voice_bass_drum) == 18);
  const int drum = channels;  // the first drum's voice
  const int drums_of_channel[3][2] = {{drum, drum}, {drum + 4, drum + 1}, {drum + 2, drum + 3}};
  for (int c = 0; c < channels; ++c) {
    bool muted = (voices >> c) & 1;
    chip.set_voice_muted(c, muted);
    if (c >= 6 && c < 9)
      for (int d : drums_of_channel[c - 6]) chip.set_voice_muted(d, muted);
  }
}

}  // namespace

void LogPlayer::set_muted_voices(uint32_t voices) {
  for (auto& chip : chips_) mute_voices(*chip, opl2::channel_count, voices);
  for (auto& chip : opl3_chips_) mute_voices(*chip, 18, voices);
}

std::vector<uint64_t> LogPlayer::landing_samples() const {
  WriteBus bus;
  std::vector<uint64_t> samples;
  samples.reserve(log_.writes.size());
  for (size_t i = 0; i < log_.writes.size(); ++i) samples.push_back(bus.land(sample_of(i, 0)));
  return samples;
}

void LogPlayer::next_write() {
  ++write_;
  if (write_ >= log_.writes.size()) {
    if (loop_ticks_ == 0 || log_.loop_write >= log_.writes.size()) {
      write_sample_ = no_write;
      return;
    }
    ++pass_;
    write_ = log_.loop_write;
  }
  write_sample_ = bus_.land(sample_of(write_, pass_));
}

void LogPlayer::make_pipeline_samples() {
  pipeline_made_ = true;
  if (opl3()) return;
  const size_t channels = chips_.size();
  for (size_t c = 0; c < channels; ++c) timed_[c].clear();
  while (write_sample_ < opl2::latency_samples) {
    const LogWrite& write = log_.writes[write_];
    if (write.chip < channels) timed_[write.chip].push_back({uint32_t(write_sample_), uint8_t(write.reg), write.value});
    next_write();
  }
  for (size_t c = 0; c < channels; ++c) {
    sums_[c].resize(opl2::latency_samples);
    chips_[c]->generate_sums(sums_[c].data(), opl2::latency_samples, timed_[c].data(), timed_[c].size());
  }
}

size_t LogPlayer::render(int16_t* out, size_t frames) {
  const size_t channels = size_t(this->channels());
  const size_t chips = size_t(chip_count());
  if (!pipeline_made_) make_pipeline_samples();
  size_t made = 0;
  while (made < frames && !ended_) {
    uint64_t stop = position_ + std::min<uint64_t>(frames - made, piece_frames);
    if (position_ < music_end_) {
      stop = std::min(stop, music_end_);
    } else if (loop_ticks_ > 0 || silent_run_ >= tail_silence_ || position_ - music_end_ >= tail_limit_) {
      ended_ = true;
      break;
    } else {
      // Stop exactly where the tail would end if the chip stays silent.
      stop = std::min(stop, position_ + std::min(tail_silence_ - silent_run_, music_end_ + tail_limit_ - position_));
    }
    if (max_frames_ != 0 && stop > max_frames_) {
      stop = max_frames_;
      if (stop <= position_) {
        reached_limit_ = true;
        ended_ = true;
        break;
      }
    }
    const size_t n = size_t(stop - position_);
    for (size_t c = 0; c < chips; ++c) timed_[c].clear(), opl3_timed_[c].clear();
    // The YM3812s run latency_ ahead of the frames: frame n is the chip's cycle n.
    const uint64_t chip_at = position_ + latency_;
    while (write_sample_ < stop + latency_) {
      const LogWrite& write = log_.writes[write_];
      if (write.chip < chips) {
        uint32_t at = uint32_t(write_sample_ - chip_at);
        if (opl3())
          opl3_timed_[write.chip].push_back({at, write.reg, write.value});
        else
          timed_[write.chip].push_back({at, uint8_t(write.reg), write.value});
      }
      next_write();
    }
    for (size_t c = 0; c < chips; ++c) {
      if (opl3()) {
        stereo_[c].resize(2 * n);
        opl3_chips_[c]->generate(stereo_[c].data(), n, opl3_timed_[c].data(), opl3_timed_[c].size());
      } else {
        sums_[c].resize(n);
        chips_[c]->generate_sums(sums_[c].data(), n, timed_[c].data(), timed_[c].size());
      }
    }
    int16_t* frame = out + made * channels;
    for (size_t i = 0; i < n; ++i) {
      uint64_t at = position_ + i;
      double gain = gain_;
      if (fading_ && at >= fade_start_) gain *= double(music_end_ - at) / double(music_end_ - fade_start_);
      bool silent = true;
      for (size_t c = 0; c < channels; ++c) {
        int16_t sample;
        if (opl3()) {
          // A second YMF262 mixes into the same side, as two cards into one amplifier.
          int32_t sum = 0;
          for (size_t k = 0; k < chips; ++k) sum += stereo_[k][2 * i + c];
          sample = opl3::output_word(sum);
        } else {
          sample = opl2::dac_output(sums_[c][i]);
        }
        if (gain != 1.0) {
          double value = std::nearbyint(double(sample) * gain);
          if (value > 32767.0 || value < -32768.0) {
            ++clipped_;
            value = value > 0 ? 32767.0 : -32768.0;
          }
          sample = int16_t(value);
        }
        silent = silent && sample == 0;
        *frame++ = sample;
      }
      silent_run_ = silent ? silent_run_ + 1 : 0;
    }
    position_ = stop;
    made += n;
  }
  return made;
}

}  // namespace formats
