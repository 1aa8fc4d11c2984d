// orbtool render: the program's run on the virtual PC as fast as the host goes, with scripted
// keys, a bound on its length and, if asked, the port trace of the whole run. The same input
// gives the same trace, byte for byte.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "convert/register_log.h"
#include "driver/host_run.h"
#include "files/output.h"
#include "platform/host/trace.h"
#include "session/midi_run.h"
#include "session/playback.h"
#include "session/song_files.h"
#include "session/song_walk.h"
#include "session/sound_file.h"
#include "tools/command.h"
#include "tools/log_commands.h"
#include "tools/options.h"
#include "tools/render_batch.h"

namespace {

// Long enough for any song people write, short enough that a song which never ends stops.
constexpr double default_max_seconds = 3600;

struct RenderOptions {
  std::vector<std::string> names;  // one, or several with --out-dir
  tools::BatchOptions batch;       // --out-dir, --format, -j
  std::string base_name;
  std::string trace_path;
  std::vector<std::string> keys;
  double stop_at_seconds = -1;
  double max_seconds = default_max_seconds;
  session::SoundFileOptions sound_file;  // -o, --rate, --stereo
  session::PlaybackOptions playback;     // --entry, --loops, --fade, --gain, --mute, --solo, --tempo
  convert::LogExportOptions log_export;  // --vgm, --vgz, --dro
  uint32_t imf_rate_hz = 0;
  session::SongChoice files;  // --bank, --patches
};

// "SECONDS:BYTE": a time of 0 or more, and a byte of 0..255 in decimal or 0x hexadecimal.
bool parse_key(const std::string& text, host_run::ScriptedKey& key) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
  std::string time_text = text.substr(0, colon);
  std::string byte_text = text.substr(colon + 1);
  char* end = nullptr;
  errno = 0;
  double seconds = std::strtod(time_text.c_str(), &end);
  if (errno != 0 || *end != '\0' || !(seconds >= 0) || seconds > 1e9) return false;
  end = nullptr;
  unsigned long byte = std::strtoul(byte_text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || byte > 255 || byte_text[0] == '-' || byte_text[0] == '+') return false;
  key.osc = host_run::seconds_to_osc(seconds);
  key.byte = uint8_t(byte);
  return true;
}

int run_render(RenderOptions options) {
  if (convert::is_register_log(options.base_name))
    return tools::render_register_log(options.base_name, options.sound_file, options.playback, options.log_export,
                                      options.stop_at_seconds, options.max_seconds, options.imf_rate_hz);
  if (options.sound_file.path.empty() && options.trace_path.empty() && !options.log_export.any()) {
    std::fprintf(stderr,
                 "orbtool render: %s: nothing to write: give -o FILE (a sound file), --trace FILE, or --vgm, --vgz "
                 "or --dro FILE\n",
                 options.base_name.c_str());
    return 2;
  }
  tools::CommandReport report("orbtool render");
  // Every output that exists is named at once, before the song is even read.
  if (!files::may_write_outputs({options.sound_file.path, options.trace_path, options.log_export.vgm_path,
                                 options.log_export.vgz_path, options.log_export.dro_path},
                                options.sound_file.force, report))
    return 1;
  session::MidiRun midi;  // a MIDI file renders as a song imported for the run
  options.files.name = options.base_name;
  if (!midi.prepare(options.files, report)) return 1;
  session::SongFiles files;
  options.files.bundled_when_missing = true;
  if (!files.prepare(options.files, report)) return 1;
  // Messages name the song as the user did, also a MIDI file imported for the run.
  const std::string shown_song = midi.source().empty() ? files.shown().song : midi.source();
  host_run::Options run;
  run.arguments = {"orbelle", files.base_name()};
  for (const std::string& text : options.keys) {
    host_run::ScriptedKey key;
    if (!parse_key(text, key)) {
      std::fprintf(stderr, "orbtool render: --key %s: expected SECONDS:BYTE, a time of 0 or more and a byte 0..255\n",
                   text.c_str());
      return 2;
    }
    run.keys.push_back(key);
  }
  if (options.stop_at_seconds >= 0) run.keys.push_back({host_run::seconds_to_osc(options.stop_at_seconds), host_run::stop_key});
  run.limit_osc = host_run::seconds_to_osc(options.max_seconds);

  convert::LogExport log_export;  // --vgm, --vgz, --dro
  if (!log_export.begin(options.log_export, options.sound_file.force, run, report)) return 1;
  // The sound file, if asked for: opened before the run, completed after the chip's tail.
  session::SoundFileRender sound_file;
  if (!sound_file.begin(options.sound_file, run, report)) return 1;
  session::SongWalk walk(options.playback);
  walk.attach(run);
  sound_file.set_muted_channels(options.playback.muted_channels());
  sound_file.set_dc_filter(!options.playback.dac);
  sound_file.set_muted_midi_channels(options.playback.muted_midi_channels());
  sound_file.set_level(session::playback_level(options.playback, 0, 0));
  walk.on_loaded = [&](const std::string& title) {
    sound_file.set_title(title);
    log_export.set_title(title);
  };
  walk.on_plan = [&](uint64_t end_osc, uint64_t fade_end_osc) {
    sound_file.set_level(session::playback_level(options.playback, end_osc, fade_end_osc));
  };

  files::OutputFile trace_file;
  std::unique_ptr<host::Trace> trace;
  if (!options.trace_path.empty()) {
    if (!trace_file.open(options.trace_path, report)) return 1;
    trace = std::make_unique<host::Trace>(trace_file.stream());
    run.trace = trace.get();
  }

  host_run::Result result = host_run::run_orbelle(run);

  int status = result.status;
  if (!walk.problem().empty()) {
    // Nothing was played: the sound file is dropped unwritten.
    std::fprintf(stderr, "orbtool render: %s\n", walk.problem().c_str());
    status = 1;
  } else if (!sound_file.end(result)) {
    status = 1;
  }
  if (!log_export.end(result, report)) status = 1;
  session::report_clipping(report, options.playback, sound_file.clipped_samples(), sound_file.chip_samples());
  if (trace) {
    trace.reset();
    if (!trace_file.commit()) status = 1;
  }
  if (result.reached_limit && !tools::CommandReport::errors_only()) {
    std::fprintf(stderr,
                 "orbtool render: %s: the song had not ended after %g s of playing time; the space bar was "
                 "pressed at that limit (--max-seconds)\n",
                 shown_song.c_str(), options.max_seconds);
  }
  if (result.heap_ran_out) {
    std::fprintf(stderr,
                 "orbtool render: %s: out of memory: the player went on without what it could not allocate (the "
                 "song may be loaded only in part)\n",
                 shown_song.c_str());
    status = 1;
  }
  if (result.overran)
    std::fprintf(stderr,
                 "orbtool render: %s: the timer handler outran its tick for %g s, so the player could not run; the "
                 "run was stopped there\n",
                 shown_song.c_str(), double(host::Machine::overrun_limit_osc) / double(host::osc_hz));
  return status;
}

// Several inputs, or --out-dir: each input to a file of its own in the folder.
int run_batch(const RenderOptions& options) {
  if (options.batch.out_dir.empty()) {
    std::fprintf(stderr, "orbtool render: several inputs render into a folder: give --out-dir DIR\n");
    return 2;
  }
  if (!options.sound_file.path.empty() || !options.trace_path.empty() || options.log_export.any()) {
    std::fprintf(stderr,
                 "orbtool render: --out-dir names every input's sound file: -o, --trace, --vgm, --vgz and --dro are "
                 "for one input\n");
    return 2;
  }
  tools::BatchOptions batch = options.batch;
  batch.inputs = options.names;
  batch.force = options.sound_file.force;
  return tools::render_batch(batch, [&options](const std::string& input, const std::string& output, int chip_threads) {
    RenderOptions one = options;
    one.base_name = input;
    one.sound_file.path = output;
    one.sound_file.chip_threads = chip_threads;
    tools::CommandReport::set_errors_only(true);
    return run_render(one);
  });
}

void setup_render(CLI::App& app) {
  auto options = std::make_shared<RenderOptions>();
  CLI::App* render = app.add_subcommand(
      "render", "Render a song, a MIDI file or a register log as fast as it can: a sound file (WAV, FLAC, Ogg), "
                "its port trace or its register writes (VGM, DRO)");
  render->add_option("name", options->names, "base name of the song, bank and patch map, without extension; or a MIDI file or a register log (VGM, VGZ, DRO, IMF, WLF); several with --out-dir")
      ->required();
  render->add_option("--trace", options->trace_path, "write the port trace of the whole run to FILE")
      ->type_name("FILE");
  render->add_option("--key", options->keys,
                     "the keyboard delivers BYTE (0..255, decimal or 0x hex) SECONDS after the start; repeatable")
      ->type_name("SECONDS:BYTE")
      ->expected(1)
      ->take_all();
  render->add_option("--stop-at", options->stop_at_seconds, "press the space bar at SECONDS (as --key SECONDS:32)")
      ->type_name("SECONDS")
      ->check(CLI::NonNegativeNumber);
  render->add_option("--max-seconds", options->max_seconds,
                     "press the space bar at SECONDS if the song has not ended by then (default 3600)")
      ->type_name("SECONDS")
      ->check(CLI::PositiveNumber);
  tools::add_sound_file_options(*render, options->sound_file);
  tools::add_playback_options(*render, options->playback);
  tools::add_log_export_options(*render, options->log_export);
  tools::add_imf_rate_option(*render, options->imf_rate_hz);
  tools::add_bank_options(*render, options->files);
  const std::string batch = "Many files";
  CLI::Option* out_dir =
      render->add_option("--out-dir", options->batch.out_dir, "render each input to DIR/NAME.EXT, NAME its file's name without the extension")
          ->type_name("DIR")
          ->group(batch);
  render->add_option("--format", options->batch.format, "the sound files --out-dir writes: flac (default), wav or ogg")
      ->type_name("FORMAT")
      ->check(CLI::IsMember({"flac", "wav", "ogg"}))
      ->needs(out_dir)
      ->group(batch);
  render->add_option("-j,--jobs", options->batch.jobs,
                     "with --out-dir, render N files at a time (default: as many as there are processors, each render then on one thread)")
      ->type_name("N")
      ->check(CLI::Range(1, 256))
      ->needs(out_dir)
      ->group(batch);
  render->callback([options] {
    if (options->names.size() > 1 || !options->batch.out_dir.empty()) {
      tools::exit_status = run_batch(*options);
      return;
    }
    options->base_name = options->names.front();
    tools::exit_status = run_render(*options);
  });
}

const tools::CommandRegistration registration(setup_render);

}  // namespace
