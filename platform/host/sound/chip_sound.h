// One run's sound: the chip emulator behind the virtual PC's OPL2 device, its samples through
// the chain to an output, and the tail after the program returns. Renders and live runs use
// the same pieces, so they produce the same samples.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "opl2/chip.h"
#include "platform/host/devices.h"
#include "platform/host/opl2_chip_sink.h"
#include "platform/host/sound/audio_chain.h"
#include "platform/host/sound/live_output.h"

namespace sound {

// Mutes the chip's channels in `channels` (bit c for channel c) and unmutes the others; a muted
// channel 6-8 silences the drums that take its place in rhythm mode as well.
void set_muted_channels(opl2::Chip& chip, uint16_t channels);

class ChipSound {
 public:
  explicit ChipSound(SampleOutput& output, size_t block = AudioChain::block_samples);
  ChipSound(const ChipSound&) = delete;
  ChipSound& operator=(const ChipSound&) = delete;

  // Empty when the chain can convert to the output's rate.
  const std::string& error() const { return chain_.error(); }
  // Attach to the machine's OPL2 device.
  host::Opl2Sink& sink();
  // Where the machine's status port reads come from.
  uint8_t read_status(uint64_t osc);
  host::Opl2Status status(uint64_t osc) { return sink_.status(osc); }
  // Renders the chip up to `osc`: the live pacer calls it before a halt, so that the card
  // stays fed while the processor sleeps.
  void render_until(uint64_t osc);
  // The program returned at `end_osc`: the tail (unless `tail` is false: a listener who quit
  // wants no more, or until `stop` says so), then the end of the stream. Returns the tail's
  // length in chip samples.
  uint64_t finish(uint64_t end_osc, bool tail = true, const std::function<bool()>& stop = nullptr);

  // The level from the next sample rendered on (render_until first to place it exactly).
  void set_level(const Level& level) { chain_.set_level(level); }
  void set_muted_channels(uint16_t channels) { sound::set_muted_channels(sink_.chip(), channels); }
  // Before the run: false keeps the DAC's own values (AudioChain::set_dc_filter).
  void set_dc_filter(bool on) { chain_.set_dc_filter(on); }

  const AudioChain& chain() const { return chain_; }
  const opl2::Chip& chip() { return sink_.chip(); }
  // From inside the output (see Opl2ChipSink::chip_in_output).
  opl2::Chip& chip_in_output() { return sink_.chip_in_output(); }

 private:
  AudioChain chain_;
  host::Opl2ChipSink sink_;
};

// Live playback to the sound card, or, when no card opens, silence held to real time, so that
// the song still plays at its pace.
class LivePlayback {
 public:
  // `device`: empty for the default. Returns false, with the reason in `problem`, when there is
  // no card to open; the playback then goes on silently. The card itself opens as the music
  // starts: `lost` hears why, if it does not, and the playback goes on silently from there.
  bool open(const std::string& device, std::string& problem,
            std::function<void(const std::string& problem)> lost = nullptr);
  // The same with the card's settings given (a live instrument's short period), and the chain's
  // block (see AudioChain).
  bool open(LiveSettings settings, std::string& problem, size_t block = AudioChain::block_samples);
  // While a view is shown: see LiveOutput::set_wake_every_period.
  void set_wake_every_period(bool every) { card_.set_wake_every_period(every); }
  // Any thread: see LiveOutput::wake_producer.
  void wake_producer() { card_.wake_producer(); }

  ChipSound& sound() { return *sound_; }
  // The machine's pacer.
  void pace(uint64_t osc) { sound_->render_until(osc); }
  // After the program returns: the tail, then the card plays out what is queued and closes;
  // without the tail (a listener who quit) the card stops at once, as it does when `stop`
  // (asked every few milliseconds meanwhile) says so.
  void finish(uint64_t end_osc, bool tail = true, const std::function<bool()>& stop = nullptr);
  uint64_t underruns() const { return card_.underruns(); }
  // While paused the card (or the wall clock of the silent stand-in) waits where it is.
  void set_paused(bool paused);
  int rate_hz() const { return output_ ? output_->rate_hz() : 0; }

 private:
  LiveOutput card_;
  std::unique_ptr<SilentRealTimeOutput> silent_;
  SampleOutput* output_ = nullptr;
  std::unique_ptr<ChipSound> sound_;
};

}  // namespace sound
