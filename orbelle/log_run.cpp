/*
 * Plays a register log as a Source, making sound as it is asked for. render() has the log's player
 * fill one piece at a time at the chip's rate, hands it to the chain, and the chain writes stereo
 * frames at the output rate into the queue, from which the caller's frames are taken. After each
 * piece the chip's registers and voice outputs are read into the voice states that voices() copies
 * out. start_log turns the config into the player's options and gives up if the chain reports an
 * error.
 */
#include "orbelle/log_run.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "formats/log_player.h"
#include "orbelle/inputs.h"
#include "opl2/chip.h"
#include "platform/host/sound/chip_sound.h"
#include "convert/register_log.h"

namespace orbelle {

namespace {

// The chain's frames, kept until the caller takes them.
class Queue final : public sound::SampleOutput {
 public:
  explicit Queue(int rate_hz) : rate_hz_(rate_hz) {}
  int rate_hz() const override { return rate_hz_; }
  int channels() const override { return 2; }
  void write(const int16_t* frames, size_t count) override { frames_.insert(frames_.end(), frames, frames + 2 * count); }

  // read_ counts frames and frames_ holds samples, two to a frame: 200 samples with read_ at 30
  // leave 70 frames.
  size_t buffered() const { return frames_.size() / 2 - read_; }
  size_t take(int16_t* stereo, size_t frames) {
    size_t n = std::min(frames, buffered());
    std::memcpy(stereo, frames_.data() + 2 * read_, n * 2 * sizeof(int16_t));
    read_ += n;
    if (read_ * 2 >= frames_.size()) {
      frames_.erase(frames_.begin(), frames_.begin() + std::ptrdiff_t(2 * read_));
      read_ = 0;
    }
    return n;
  }

 private:
  int rate_hz_;
  std::vector<int16_t> frames_;
  size_t read_ = 0;
};

class LogRun final : public Source {
 public:
  LogRun(const formats::RegisterLog& log, const formats::LogPlayOptions& options, int rate_hz, bool dc_filter)
      : log_(log), player_(log_, options), queue_(rate_hz),
        chain_(queue_, player_.rate_hz(), player_.channels(), dc_filter),
        piece_(convert::log_piece_frames * size_t(player_.channels())) {}

  const std::string& error() const { return chain_.error(); }

  // Pieces are made until the queue can fill the request, so what is left over serves the next
  // call. Fewer frames than asked come back only once the log has ended. The peaks start at zero
  // so that they cover this call alone.
  size_t render(int16_t* stereo, size_t frames) override {
    std::fill(std::begin(peaks_), std::end(peaks_), 0);
    while (queue_.buffered() < frames && !ended_) {
      size_t made = player_.render(piece_.data(), convert::log_piece_frames);
      // The player has no more. finish() runs once, since ended_ keeps later calls out of the
      // loop, and those calls drain what the queue still holds.
      if (made == 0) {
        chain_.finish();
        ended_ = true;
        break;
      }
      chain_.add(piece_.data(), made);
      take_voices();
    }
    return queue_.take(stereo, frames);
  }

  // Counted in the player's frames, so it is divided by the player's rate and not by the output
  // rate.
  double length_seconds() const override { return double(player_.music_end_frame()) / player_.rate_hz(); }
  const std::string& title() const override { return title_; }
  const std::vector<std::string>& entry_names() const override { return no_entries_; }
  int entry_now() const override { return 0; }

  int voice_count() const override { return player_.opl3() ? 18 : 9; }

  void voices(VoiceState* states, int count) const override {
    for (int v = 0; v < count && v < max_voices; ++v) states[v] = voices_[v];
  }

  void set_muted_voices(uint32_t voices) override { player_.set_muted_voices(voices); }

  void set_muted_midi_channels(uint16_t) override {}

  void set_title(std::string title) { title_ = std::move(title); }

 private:
  // The notes come from the first chip's registers: a log has no channels or programs. A
  // YMF262's channel 9-17 is in its second array; a 4-operator voice is its first channel's.
  uint8_t register_value(uint16_t reg) {
    return player_.opl3() ? player_.opl3_chip(0).register_value(reg) : player_.chip(0).register_value(uint8_t(reg));
  }
  bool voice_muted(int c, int v) {
    return player_.opl3() ? player_.opl3_chip(c).voice_muted(v) : player_.chip(c).voice_muted(v);
  }
  int32_t voice_output(int c, int v) {
    return player_.opl3() ? player_.opl3_chip(c).voice_output(v) : player_.chip(c).voice_output(v);
  }
  void take_voices() {
    const int count = voice_count();
    for (int v = 0; v < count; ++v) {
      VoiceState& state = voices_[v];
      // Voices 0-8 use offsets 0-8 and voices 9-17 use 0x100-0x108: voice 10 gets 0x101, so its
      // registers are 0x1B1 and 0x1A1.
      const uint16_t offset = uint16_t(v < 9 ? v : 0x100 + v - 9);
      uint8_t b0 = register_value(uint16_t(0xB0 + offset));
      unsigned fnum = unsigned(b0 & 3) << 8 | register_value(uint16_t(0xA0 + offset));
      state.keyed = (b0 & 0x20) != 0 && fnum != 0;
      if (state.keyed) {
        // The pitch is fnum * rate / 2^(20 - block), the block being bits 2-4 of the 0xB0
        // register. With fnum 580, block 4 and a rate of 49716 Hz that is 580 * 49716 / 65536,
        // about 440 Hz, which gives note 69. A zero fnum is ruled out above, as log2 could not
        // take it. When the key is released the last note stays.
        double hz = fnum * player_.rate_hz() / double(1u << (20 - ((b0 >> 2) & 7)));
        long note = std::lround(69 + 12 * std::log2(hz / 440));
        state.note = note >= 0 && note < 128 ? int(note) : -1;
      }
      int32_t peak = 0;
      // A muted voice is heard at no level, whatever the chip computes for it.
      for (int c = 0; c < player_.chip_count(); ++c)
        if (!voice_muted(c, v)) peak = std::max(peak, std::abs(voice_output(c, v)));
      peaks_[v] = std::max(peaks_[v], peak);
      state.level = double(peaks_[v]) / 32768.0;
    }
  }

  // The order of these members matters, as they are built in it: player_ works on the copy in
  // log_, chain_ writes to queue_ and takes its rate and channels from player_, and piece_ is
  // sized by player_'s channels.
  formats::RegisterLog log_;
  formats::LogPlayer player_;
  Queue queue_;
  convert::LogChain chain_;
  std::vector<int16_t> piece_;
  bool ended_ = false;
  std::string title_;
  std::vector<std::string> no_entries_;
  VoiceState voices_[max_voices] = {};
  int32_t peaks_[max_voices] = {};
};

}  // namespace

std::unique_ptr<Source> start_log(const formats::RegisterLog& log, const orb_config& config, std::string& error) {
  formats::LogPlayOptions options;
  options.loops = config.loops > 0 ? config.loops : 2;
  // A negative fade means the default of 5 seconds, while 0 is kept and means no fade.
  options.fade_seconds = config.fade_seconds >= 0 ? config.fade_seconds : 5;
  // Decibels to a factor: 0 gives 1, and -20 gives 0.1.
  options.gain = std::pow(10.0, config.gain_db / 20.0);
  // At least one frame: a limit of 0 means none.
  options.max_frames = std::max<uint64_t>(
      1, uint64_t(config.max_seconds * formats::played_clock_hz(log) / formats::played_clocks_per_sample(log)));
  auto run = std::make_unique<LogRun>(log, options, config.sample_rate, config.dac == 0);
  if (!run->error().empty()) {
    error = run->error();
    return nullptr;
  }
  run->set_muted_voices(muted_voices(config));
  for (const auto& [field, text] : log.tags)
    if (field == "title") run->set_title(text);
  return run;
}

}  // namespace orbelle
