// orbtool play: the song live on the sound card, as orbelle plays it, with a one-line status on
// a terminal: the sequence, bar:beat, the elapsed time and the voices keyed on.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "driver/host_run.h"
#include "driver/host_terminal.h"
#include "platform/host/sound/chip_sound.h"
#include "platform/host/sound/live_output.h"
#include "player/clock.h"
#include "song/song.h"
#include "tools/command.h"
#include "tools/lib_midi_files.h"
#include "tools/lib_playback.h"
#include "tools/lib_register_log.h"
#include "tools/lib_song_walk.h"

namespace {

struct PlayOptions {
  std::string base_name;
  std::string device;
  bool list_devices = false;
  bool quiet = false;
  tools::PlaybackOptions playback;
  uint32_t imf_rate_hz = 0;
};

// Follows the song list as the player walks it: a sequence's clock starts again from 0 when
// the next sequence begins, and the player passes over entries without a sequence.
class PlayPosition {
 public:
  const char* sequence_name() {
    if (!started_) {
      started_ = true;
      entry_ = next_playable(&song_list);
    }
    if (sequence_tick < last_tick_ && entry_) entry_ = next_playable(entry_);
    last_tick_ = sequence_tick;
    return entry_ && entry_->sequence ? entry_->sequence->name : "";
  }

 private:
  static SongEntry* next_playable(SongEntry* after) {
    for (ListNode* node = after->next; node; node = node->next) {
      SongEntry* entry = static_cast<SongEntry*>(node);
      if (entry->sequence) return entry;
    }
    return nullptr;
  }

  bool started_ = false;
  SongEntry* entry_ = nullptr;
  uint16_t last_tick_ = 0;
};

// The status line, redrawn in place at most ten times a second.
class StatusLine {
 public:
  void update(const host::Machine& pc, uint64_t start_osc) {
    const char* name = position_.sequence_name();  // follows every poll, shown or not
    auto now = std::chrono::steady_clock::now();
    if (shown_ && now - last_shown_ < std::chrono::milliseconds(100)) return;
    shown_ = true;
    last_shown_ = now;
    int voices = 0;
    for (int voice = 0; voice < 9; ++voice) {
      if (pc.opl2_registers.registers[0xB0 + voice] & 0x20) ++voices;  // KEY-ON
    }
    uint64_t tenths = (pc.now() - start_osc) * 10 / host::osc_hz;
    std::fprintf(stderr, "\r%-24.32s %3u:%-2u %3llu:%02llu.%llu  voices %d\033[K", name, unsigned(bar_in_sequence) + 1,
                 unsigned(beat_in_bar) + 1, (unsigned long long)(tenths / 600), (unsigned long long)(tenths / 10 % 60),
                 (unsigned long long)(tenths % 10), voices);
    std::fflush(stderr);
  }
  void clear() {
    if (shown_) std::fputs("\r\033[K", stderr);
  }

 private:
  PlayPosition position_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_shown_;
};

int list_devices() {
  std::vector<std::string> names;
  std::string error;
  if (!sound::LiveOutput::device_names(names, error)) {
    std::fprintf(stderr, "orbtool play: %s\n", error.c_str());
    return 1;
  }
  for (const std::string& name : names) std::printf("%s\n", name.c_str());
  return 0;
}

int run_play(PlayOptions options) {
  if (options.list_devices) return list_devices();
  if (options.base_name.empty()) {
    std::fprintf(stderr, "orbtool play: a song name is needed (or --list-devices)\n");
    return 2;
  }
  if (tools::is_register_log(options.base_name))
    return tools::play_register_log(options.base_name, options.device, options.quiet, options.playback,
                                    options.imf_rate_hz);
  tools::MidiRun midi;  // a MIDI file plays as a song imported for the run
  options.base_name = midi.base_name_for(options.base_name, "orbtool play");
  if (options.base_name.empty()) return 1;
  sound::LivePlayback playback;
  std::string problem;
  if (!playback.open(options.device, problem)) {
    // A named device that does not open is what the user asked for: that is an error.
    if (!options.device.empty()) {
      std::fprintf(stderr, "orbtool play: %s\n", problem.c_str());
      return 1;
    }
    std::fprintf(stderr, "orbtool play: no sound (%s); playing on silently\n", problem.c_str());
  }

  host_run::TerminalKeyboard terminal;
  std::unique_ptr<StatusLine> status;
  if (!options.quiet && isatty(STDERR_FILENO)) status = std::make_unique<StatusLine>();
  host::Machine* machine = nullptr;
  uint64_t start_osc = 0;

  host_run::Options run;
  run.arguments = {"orbelle", options.base_name};
  tools::SongWalk walk(options.playback);
  walk.attach(run);
  playback.sound().set_muted_channels(options.playback.muted_channels());
  playback.sound().set_level(tools::playback_level(options.playback, 0, 0));
  walk.on_plan = [&](uint64_t end_osc, uint64_t fade_end_osc) {
    playback.sound().set_level(tools::playback_level(options.playback, end_osc, fade_end_osc));
  };
  run.opl2_sinks = {&playback.sound().sink()};
  run.prepare = [&](host::Machine& pc) {
    machine = &pc;
    start_osc = pc.now();
    pc.opl2.set_status_source([&playback](uint64_t osc) { return playback.sound().status(osc); });
  };
  run.pacer = [&playback](uint64_t osc) { playback.pace(osc); };
  run.key_poll = [&](host::Keyboard& keyboard) {
    terminal.poll(keyboard);
    if (status) status->update(*machine, start_osc);
  };
  host_run::Result result = host_run::run_orbelle(run);
  playback.finish(result.end_osc);
  if (status) status->clear();
  if (!walk.problem().empty()) std::fprintf(stderr, "orbtool play: %s\n", walk.problem().c_str());
  tools::report_clipping("orbtool play", options.playback, playback.sound().chain().clipped_samples(),
                         playback.sound().chain().chip_samples());
  if (playback.underruns() > 0) {
    std::fprintf(stderr, "orbtool play: the sound card ran dry %llu times\n", (unsigned long long)playback.underruns());
  }
  return result.status;
}

void setup_play(CLI::App& app) {
  auto options = std::make_shared<PlayOptions>();
  CLI::App* play = app.add_subcommand("play", "Play a song live on the sound card, with a status line");
  play->add_option("name", options->base_name, "base name of the song, bank and patch map, without extension; or a MIDI file");
  play->add_option("--device", options->device, "play on the output device NAME (see --list-devices)")
      ->type_name("NAME");
  play->add_flag("--list-devices", options->list_devices, "list the output devices and exit");
  play->add_flag("--quiet", options->quiet, "no status line");
  tools::add_playback_options(*play, options->playback);
  tools::add_imf_rate_option(*play, options->imf_rate_hz);
  play->callback([options] { tools::exit_status = run_play(*options); });
}

const tools::CommandRegistration registration(setup_play);

}  // namespace
