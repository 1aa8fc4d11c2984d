// orbtool play: the song live on the sound card, as orbelle plays it, with the channel view (or
// a one-line status) on a terminal and the keys of a player.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "convert/register_log.h"
#include "driver/host_run.h"
#include "driver/host_terminal.h"
#include "platform/host/sound/chip_sound.h"
#include "platform/host/sound/live_output.h"
#include "session/midi_run.h"
#include "session/play_view.h"
#include "session/playback.h"
#include "session/song_files.h"
#include "session/song_walk.h"
#include "tools/command.h"
#include "session/channel_mute.h"
#include "tools/log_commands.h"
#include "tools/options.h"
#include "tools/play_keys.h"
#include "tools/terminal_screen.h"

namespace {

struct PlayOptions {
  std::string base_name;
  std::string device;
  bool list_devices = false;
  bool quiet = false;
  bool line = false;
  session::PlaybackOptions playback;
  uint32_t imf_rate_hz = 0;
  session::SongChoice files;  // --bank, --patches
};

int list_devices() {
  std::vector<std::string> names;
  std::string error;
  if (!sound::LiveOutput::device_names(names, error)) {
    std::fprintf(stderr, "orbtool play: %s\n", error.c_str());
    return 1;
  }
  if (names.empty()) std::fprintf(stderr, "orbtool play: the audio system has no output device\n");
  for (const std::string& name : names) std::printf("%s\n", name.c_str());
  return 0;
}

int run_play(PlayOptions options) {
  if (options.list_devices) return list_devices();
  if (options.base_name.empty()) {
    std::fprintf(stderr, "orbtool play: a song name is needed (or --list-devices)\n");
    return 2;
  }
  if (convert::is_register_log(options.base_name))
    return tools::play_register_log(options.base_name, options.device, options.quiet, options.playback,
                                    options.imf_rate_hz, options.line);
  // The view names the song as the user did, also a MIDI file's.
  std::string song_name = options.base_name.substr(options.base_name.rfind('/') + 1);
  tools::CommandReport report("orbtool play");
  session::warn_nothing_audible(options.playback, report);
  session::MidiRun midi;  // a MIDI file plays as a song imported for the run
  options.files.name = options.base_name;
  if (!midi.prepare(options.files, report)) return 1;
  session::SongFiles files;
  options.files.bundled_when_missing = true;
  if (!files.prepare(options.files, report)) return 1;
  sound::LivePlayback playback;
  std::string problem;
  auto lost = [](const std::string& why) {
    std::fprintf(stderr, "orbtool play: no sound (%s); playing on silently\n", why.c_str());
  };
  if (!playback.open(options.device, problem, lost)) {
    // A named device that does not open is what the user asked for: that is an error.
    if (!options.device.empty()) {
      std::fprintf(stderr, "orbtool play: %s\n", problem.c_str());
      return 1;
    }
    lost(problem);
  }

  host_run::TerminalKeyboard terminal;
  tools::TerminalScreen screen;
  session::PlaybackOptions playing = options.playback;  // the keys change the level
  session::PlayState state;
  host::Machine* machine = nullptr;
  uint64_t start_osc = 0;

  host_run::Options run;
  run.arguments = {"orbelle", files.base_name()};
  session::SongWalk walk(options.playback);
  walk.attach(run);
  std::unique_ptr<session::PlayView> view;
  if (!options.quiet && isatty(STDERR_FILENO)) {
    view = std::make_unique<session::PlayView>(
        screen, options.line ? session::PlayView::Style::line : session::PlayView::Style::channels, song_name, walk,
        state);
    if (!options.line) terminal.set_display_restore(session::PlayView::display_restore());
    playback.set_wake_every_period(true);
  }
  auto render_to = [&playback](uint64_t osc) { playback.sound().render_until(osc); };
  auto show = [&] {
    if (view && machine) view->update(*machine, playback.sound().chip(), start_osc, render_to);
  };
  session::ChannelMuteSink channel_mute(playback.sound().sink());
  channel_mute.set_muted(playing.muted_midi_channels());
  tools::PlayKeys keys(terminal, walk, playback, playing, state, [&] {
    if (view) view->redraw();
    show();
  });
  keys.mute_channels_with(channel_mute);
  playback.sound().set_muted_channels(playing.muted_channels());
  playback.sound().set_dc_filter(!playing.dac);
  playback.sound().set_level(session::playback_level(playing, 0, 0));
  walk.on_plan = [&](uint64_t end_osc, uint64_t fade_end_osc) {
    keys.plan(end_osc, fade_end_osc);
    playback.sound().set_level(session::playback_level(playing, end_osc, fade_end_osc));
  };
  run.opl2_sinks = {&channel_mute};
  run.prepare = [&](host::Machine& pc) {
    machine = &pc;
    start_osc = pc.now();
    pc.opl2.set_status_source([&playback](uint64_t osc) { return playback.sound().status(osc); });
  };
  run.pacer = [&playback](uint64_t osc) { playback.pace(osc); };
  run.key_poll = [&](host::Keyboard&) {
    keys.poll(*machine);
    show();
  };
  host_run::Result result = host_run::run_orbelle(run);
  // A listener who quit hears no tail, and one who quits while it plays hears no more of it.
  playback.finish(result.end_osc, !walk.quit_asked(), [&keys] { return keys.quit_typed(); });
  if (view) view->finish();
  if (!walk.problem().empty()) std::fprintf(stderr, "orbtool play: %s\n", walk.problem().c_str());
  session::report_clipping(report, playing, playback.sound().chain().clipped_samples(),
                           playback.sound().chain().chip_samples());
  if (playback.underruns() > 0) {
    std::fprintf(stderr, "orbtool play: the sound card ran dry %llu times\n", (unsigned long long)playback.underruns());
  }
  if (result.heap_ran_out) {
    std::fprintf(stderr, "orbtool play: out of memory: the player went on without what it could not allocate\n");
    return 1;
  }
  return result.status;
}

void setup_play(CLI::App& app) {
  auto options = std::make_shared<PlayOptions>();
  CLI::App* play = app.add_subcommand("play", "Play a song live on the sound card, with a channel view and keys");
  play->add_option("name", options->base_name, "base name of the song, bank and patch map, without extension; or a MIDI file");
  play->add_option("--device", options->device, "play on the output device NAME (see --list-devices)")
      ->type_name("NAME");
  play->add_flag("--list-devices", options->list_devices, "list the output devices and exit");
  play->add_flag("--quiet", options->quiet, "show nothing while playing");
  play->add_flag("--line", options->line, "a one-line status instead of the channel view");
  tools::add_playback_options(*play, options->playback);
  tools::add_imf_rate_option(*play, options->imf_rate_hz);
  tools::add_bank_options(*play, options->files);
  play->footer(
      "Keys while a song plays on a terminal:\n"
      "  space            pause; space again goes on\n"
      "  q, Esc, Ctrl-C   quit at once, also while the last notes ring out\n"
      "  left, right      the entry before, the next; right at the last entry ends the song as\n"
      "                   its own end does (its last notes ring out)\n"
      "  up, down         volume, 1 dB a step\n"
      "  +, -             tempo, 5 % a step\n"
      "  1-9              mute a voice, or unmute it\n"
      "  s and 1-9, shift and 1-9   solo a voice; again: every voice sounds\n"
      "  0                every voice and channel sounds\n"
      "  c                the digits mute and solo MIDI channels 1-16 instead (10-16 typed as 1\n"
      "                   and a second digit), c again: voices; the view says which\n"
      "  h                the keys in the view\n"
      "A register log takes space, q, Esc and Ctrl-C.");
  play->callback([options] { tools::exit_status = run_play(*options); });
}

const tools::CommandRegistration registration(setup_play);

}  // namespace
