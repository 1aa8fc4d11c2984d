#include "tools/lib_register_log.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "driver/host_terminal.h"
#include "formats/catalog.h"
#include "formats/dro.h"
#include "formats/gzip.h"
#include "formats/log_player.h"
#include "formats/vgm.h"
#include "platform/host/devices.h"
#include "platform/host/sound/chip_sound.h"
#include "platform/host/sound/dc_filter.h"
#include "platform/host/sound/live_output.h"
#include "platform/host/sound/resampler.h"
#include "platform/host/sound/sound_file.h"
#include "tools/lib_output.h"
#include "tools/lib_play_view.h"
#include "tools/lib_song_files.h"
#include "tools/lib_song_walk.h"

namespace tools {
namespace {

// Far more than any register log needs; a bigger file is refused before it is read.
constexpr std::streamoff file_size_limit = std::streamoff(256) << 20;
constexpr size_t piece_frames = 4096;

bool read_file(const std::string& path, formats::Bytes& bytes, std::string& error) {
  // A directory opens as a stream whose size reads as huge; it is named for what it is.
  std::string reason = unreadable_reason(path);
  if (!reason.empty()) {
    error = "cannot open (" + reason + ")";
    return false;
  }
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    error = std::string("cannot open (") + std::strerror(errno) + ")";
    return false;
  }
  std::streamoff size = in.tellg();
  if (size < 0 || size > file_size_limit) {
    error = size < 0 ? "cannot read its size" : "larger than the 256 MiB a register log may be";
    return false;
  }
  bytes.resize(size_t(size));
  in.seekg(0);
  if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) {
    error = "cannot read it whole";
    return false;
  }
  return true;
}

// The chip's samples, one channel per chip, converted to the output's rate and spread over its
// channels.
class LogChain {
 public:
  LogChain(sound::SampleOutput& output, double input_rate_hz, int channels, bool dc_filter)
      : output_(output), channels_(size_t(channels)), resampler_(output.rate_hz(), input_rate_hz, channels) {
    if (dc_filter) filters_.assign(channels_, sound::DcFilter(input_rate_hz));
  }
  const std::string& error() const { return resampler_.error(); }
  void add(const int16_t* frames, size_t count) {
    if (!filters_.empty()) {
      filtered_.resize(count * channels_);
      for (size_t i = 0; i < count * channels_; ++i) filtered_[i] = filters_[i % channels_](frames[i]);
      frames = filtered_.data();
    }
    converted_.clear();
    resampler_.process(frames, count * channels_, converted_);
    send();
  }
  void finish() {
    converted_.clear();
    resampler_.finish(converted_);
    send();
  }

 private:
  void send() {
    size_t frames = converted_.size() / channels_;
    if (frames == 0) return;
    size_t out_channels = size_t(output_.channels());
    if (out_channels == channels_) {
      output_.write(converted_.data(), frames);
      return;
    }
    spread_.resize(frames * out_channels);
    for (size_t f = 0; f < frames; ++f) {
      const int16_t* in = &converted_[f * channels_];
      for (size_t k = 0; k < out_channels; ++k) {
        // One chip on two outputs: the same sample twice; two chips on one: their mean.
        spread_[f * out_channels + k] = channels_ == 1 ? in[0] : int16_t((int32_t(in[0]) + in[1]) / 2);
      }
    }
    output_.write(spread_.data(), frames);
  }

  sound::SampleOutput& output_;
  size_t channels_;
  sound::Resampler resampler_;
  std::vector<sound::DcFilter> filters_;  // one per chip; none keeps the DAC's values
  std::vector<int16_t> filtered_;
  std::vector<int16_t> converted_;
  std::vector<int16_t> spread_;
};

formats::LogPlayOptions play_options(const PlaybackOptions& playback) {
  formats::LogPlayOptions options;
  options.loops = playback.loops_or(log_default_loops);
  options.fade_seconds = playback.fade_or(log_default_fade_seconds);
  options.gain = playback.gain_factor();
  return options;
}

void warn_song_only_options(const PlaybackOptions& playback, const char* command) {
  if (playback.tempo_percent != 100)
    std::fprintf(stderr, "%s: --tempo applies to songs; a register log plays at its own time\n", command);
  if (playback.entry != 1) std::fprintf(stderr, "%s: --entry applies to songs; a register log has one\n", command);
  if (!playback.mute_channel.empty() || !playback.solo_channel.empty())
    std::fprintf(stderr, "%s: --mute-channel and --solo-channel apply to songs; a register log has no channels\n",
                 command);
}

void mute(formats::LogPlayer& player, const PlaybackOptions& playback) {
  for (int c = 0; c < player.channels(); ++c) sound::set_muted_channels(player.chip(c), playback.muted_channels());
}

bool playable(const formats::RegisterLog& log, const std::string& path, const char* command) {
  if (log.refusal.empty()) return true;
  std::fprintf(stderr, "%s: %s: cannot be played: %s\n", command, path.c_str(), log.refusal.c_str());
  return false;
}

std::string clock_text(uint32_t hz) { return std::to_string(hz) + " Hz"; }

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    uint8_t byte = uint8_t(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// A file's text on the terminal: control characters would drive it, so they show as '?'.
std::string printable(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (uint8_t(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

// The log's own title, or empty.
std::string log_title(const formats::RegisterLog& log) {
  for (const auto& [field, text] : log.tags)
    if (field == "title") return text;
  return "";
}

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

std::string time_text(uint64_t frames, double rate_hz) {
  uint64_t tenths = uint64_t(double(frames) * 10 / rate_hz);
  char text[32];
  std::snprintf(text, sizeof text, "%llu:%02llu.%llu", (unsigned long long)(tenths / 600),
                (unsigned long long)(tenths / 10 % 60), (unsigned long long)(tenths % 10));
  return text;
}

}  // namespace

bool is_register_log(const std::string& path) {
  formats::FileKind kind = formats::file_kind(path);
  return kind == formats::FileKind::vgm || kind == formats::FileKind::dro || kind == formats::FileKind::imf;
}

void add_imf_rate_option(CLI::App& command, uint32_t& imf_rate_hz) {
  command.add_option("--imf-rate", imf_rate_hz, "the tick rate of an IMF file (default: .imf 560, .wlf 700)")
      ->type_name("HZ")
      ->check(CLI::Range(1, 100000));
}

bool load_register_log(const std::string& path, uint32_t imf_rate_hz, formats::RegisterLog& log, const char* command) {
  formats::Bytes bytes;
  std::string error;
  if (!read_file(path, bytes, error) ||
      !formats::read_register_log(path, bytes.data(), bytes.size(), imf_rate_hz, log, error)) {
    std::fprintf(stderr, "%s: %s: %s\n", command, path.c_str(), error.c_str());
    return false;
  }
  for (const std::string& note : log.notes) std::fprintf(stderr, "%s: %s: %s\n", command, path.c_str(), note.c_str());
  return true;
}

int render_register_log(const std::string& path, const SoundFileOptions& sound_file, const PlaybackOptions& playback,
                        const LogExportOptions& exports, double stop_at_seconds, double max_seconds,
                        uint32_t imf_rate_hz) {
  const char* command = "orbtool render";
  if (exports.any()) {
    std::fprintf(stderr, "%s: %s: --vgm, --vgz and --dro export a song's run; this is a register log already\n",
                 command, path.c_str());
    return 2;
  }
  formats::RegisterLog log;
  if (!load_register_log(path, imf_rate_hz, log, command)) return 1;
  if (!playable(log, path, command)) return 1;
  if (sound_file.path.empty()) {
    std::fprintf(stderr, "%s: %s: a register log renders to a sound file: give -o FILE\n", command, path.c_str());
    return 2;
  }
  warn_song_only_options(playback, command);
  formats::LogPlayOptions options = play_options(playback);
  const bool stops_first = stop_at_seconds >= 0 && stop_at_seconds < max_seconds;
  // At least one frame: a limit of 0 means none.
  options.max_frames = std::max<uint64_t>(
      1, uint64_t((stops_first ? stop_at_seconds : max_seconds) * formats::played_clock_hz(log) / formats::opl_clocks_per_sample));
  formats::LogPlayer limited(log, options);
  mute(limited, playback);

  if (!may_write_output(sound_file.path, sound_file.force, command)) return 1;
  sound::FileFormat format;
  if (!sound::format_for_path(sound_file.path, format)) {
    std::fprintf(stderr, "%s: %s: unknown sound file type (the name must end in .wav, .flac or .ogg)\n", command,
                 sound_file.path.c_str());
    return 1;
  }
  OutputFile output;
  if (!output.open(sound_file.path, command)) return 1;
  sound::SoundFileWriter writer;
  std::string error;
  int channels = limited.channels() == 2 || sound_file.stereo ? 2 : 1;
  if (!writer.open(output.stream(), output.seekable(), sound_file.path, format, sound_file.rate_hz, channels, error)) {
    std::fprintf(stderr, "%s: %s\n", command, error.c_str());
    return 1;
  }
  writer.set_disk_path(output.written_path());
  writer.set_tags({log_title(log), "orbtool " ORBELLE_VERSION});
  LogChain chain(writer, limited.rate_hz(), limited.channels(), !playback.dac);
  if (!chain.error().empty()) {
    std::fprintf(stderr, "%s: %s: %s\n", command, sound_file.path.c_str(), chain.error().c_str());
    return 1;
  }
  std::vector<int16_t> frames(piece_frames * 2);
  while (size_t made = limited.render(frames.data(), piece_frames)) chain.add(frames.data(), made);
  chain.finish();
  if (!writer.commit(error)) {
    std::fprintf(stderr, "%s: %s\n", command, error.c_str());
    return 1;
  }
  if (!output.commit()) return 1;
  report_clipping(command, playback, limited.clipped_samples(), limited.frames_rendered() * uint64_t(limited.channels()));
  if (limited.reached_limit() && !stops_first)
    std::fprintf(stderr, "%s: %s: the log had not ended after %g s of playing time; the render stops there (--max-seconds)\n",
                 command, path.c_str(), max_seconds);
  return 0;
}

int play_register_log(const std::string& path, const std::string& device, bool quiet, const PlaybackOptions& playback,
                      uint32_t imf_rate_hz, bool line) {
  const char* command = "orbtool play";
  formats::RegisterLog log;
  if (!load_register_log(path, imf_rate_hz, log, command)) return 1;
  if (!playable(log, path, command)) return 1;
  warn_song_only_options(playback, command);
  formats::LogPlayer player(log, play_options(playback));
  mute(player, playback);

  sound::LiveOutput card;
  std::unique_ptr<sound::SilentRealTimeOutput> silent;
  sound::SampleOutput* output = &card;
  sound::LiveSettings settings;
  settings.device = device;
  settings.channels = player.channels();
  settings.lost = [command](const std::string& why) {
    std::fprintf(stderr, "%s: no sound (%s); playing on silently\n", command, why.c_str());
  };
  std::string problem;
  if (!card.open(settings, problem)) {
    if (!device.empty()) {
      std::fprintf(stderr, "%s: %s\n", command, problem.c_str());
      return 1;
    }
    settings.lost(problem);
    silent = std::make_unique<sound::SilentRealTimeOutput>(sound::chip_rate_whole_hz, player.channels());
    output = silent.get();
  }
  LogChain chain(*output, player.rate_hz(), player.channels(), !playback.dac);
  if (!chain.error().empty()) {
    std::fprintf(stderr, "%s: %s\n", command, chain.error().c_str());
    return 1;
  }

  host_run::TerminalKeyboard terminal;
  bool status = !quiet && isatty(STDERR_FILENO);
  // The channel view, with the rhythm voices when the log turns rhythm mode on; --line: one line.
  PlayState view_state;
  view_state.gain_db = playback.gain_db;
  view_state.muted_channels = playback.muted_channels();
  std::unique_ptr<PlayView> view;
  std::string length = time_text(player.music_end_frame(), player.rate_hz());
  std::string name = log_title(log).empty() ? path : printable(log_title(log));
  if (status && !line) {
    view = std::make_unique<PlayView>(log_title(log).empty() ? path.substr(path.rfind('/') + 1) : name, view_state);
    terminal.set_display_restore(PlayView::display_restore());
  }
  card.set_wake_every_period(status);
  auto show = [&] {
    if (view)
      view->update_log(player.chip(0), double(player.frames_rendered()) / player.rate_hz(),
                       double(player.music_end_frame()) / player.rate_hz());
  };
  // Space pauses until space again: the card waits where it is. False: a quit came meanwhile.
  auto pause = [&] {
    card.set_paused(true);
    if (silent) silent->set_paused(true);
    view_state.paused = true;
    bool quit = false;
    while (view_state.paused) {
      if (view) view->redraw();
      show();
      if (!terminal.wait_for_input(33)) {
        if (!terminal.keys_may_come()) view_state.paused = false;
        continue;
      }
      uint8_t bytes[64];
      size_t count = terminal.read_bytes(bytes, sizeof bytes);
      for (size_t i = 0; i < count && view_state.paused; ++i) {
        if (bytes[i] == ' ') view_state.paused = false;
        if (bytes[i] == 'q' || bytes[i] == 'Q' || bytes[i] == 27 || bytes[i] == 3) view_state.paused = false, quit = true;
      }
    }
    card.set_paused(false);
    if (silent) silent->set_paused(false);
    if (view) view->redraw();
    return !quit;
  };
  // Pieces of about 20 ms, so that a key stops the sound at once.
  constexpr size_t live_piece = 1024;
  std::vector<int16_t> frames(live_piece * 2);
  bool stopped = false;
  unsigned pieces = 0;
  while (!stopped) {
    size_t made = player.render(frames.data(), live_piece);
    if (made == 0) break;
    chain.add(frames.data(), made);
    uint8_t keys[64];
    size_t typed = terminal.read_bytes(keys, sizeof keys);
    for (size_t i = 0; i < typed && !stopped; ++i) {
      uint8_t key = keys[i];
      if (key == 27 && i + 1 < typed && (keys[i + 1] == '[' || keys[i + 1] == 'O')) {
        // An arrow or another sequence, not Esc: passed over.
        for (i += 2; i < typed && !(keys[i] >= 0x40 && keys[i] <= 0x7E);) ++i;
        continue;
      }
      if (key == 'q' || key == 'Q' || key == 27 || key == 3) stopped = true;  // 3: Ctrl-C
      if (key == ' ') stopped = !pause();
    }
    if (view) {
      show();
    } else if (status) {
      // Redrawn at most ten times a second: every fifth piece.
      if (++pieces % 5 == 1)
        std::fprintf(stderr, "\r%-32.32s %s / %s\033[K", name.c_str(),
                     time_text(player.frames_rendered(), player.rate_hz()).c_str(), length.c_str());
      std::fflush(stderr);
    }
  }
  chain.finish();
  // A listener who quit hears nothing more; otherwise the card plays out what is queued.
  if (stopped) {
    card.close_now();
  } else {
    if (silent) silent->drain();
    card.drain_and_close();
  }
  if (view) {
    view->finish();
  } else if (status) {
    std::fputs("\r\033[K", stderr);
  }
  report_clipping(command, playback, player.clipped_samples(), player.frames_rendered() * uint64_t(player.channels()));
  if (card.underruns() > 0)
    std::fprintf(stderr, "%s: the sound card ran dry %llu times\n", command, (unsigned long long)card.underruns());
  return 0;
}

int info_register_log(const std::string& path, bool json, uint32_t imf_rate_hz) {
  formats::RegisterLog log;
  if (!load_register_log(path, imf_rate_hz, log, "orbtool info")) return 1;
  const uint32_t tps = log.ticks_per_second;
  const double seconds = formats::ticks_to_seconds(log.length_ticks, tps);
  if (json) {
    std::string out = "{\"file\":" + json_string(path);
    out += ",\"format\":" + json_string(log.format) + ",\"version\":" + json_string(log.version);
    out += std::string(",\"compressed\":") + (log.compressed ? "true" : "false");
    out += ",\"chips\":[";
    for (size_t i = 0; i < log.chips.size(); ++i) {
      const formats::LogChip& chip = log.chips[i];
      out += (i ? ",{" : "{") + std::string("\"name\":") + json_string(chip.name) +
             ",\"clock_hz\":" + std::to_string(chip.clock_hz) + ",\"count\":" + std::to_string(chip.count) + "}";
    }
    out += "],\"ticks_per_second\":" + std::to_string(tps);
    out += ",\"length_ticks\":" + std::to_string(log.length_ticks) + ",\"seconds\":" + seconds_text(seconds);
    if (log.has_loop) {
      uint64_t loop_ticks = log.length_ticks - log.loop_tick;
      out += ",\"loop\":{\"start_ticks\":" + std::to_string(log.loop_tick) +
             ",\"start_seconds\":" + seconds_text(formats::ticks_to_seconds(log.loop_tick, tps)) +
             ",\"length_ticks\":" + std::to_string(loop_ticks) +
             ",\"seconds\":" + seconds_text(formats::ticks_to_seconds(loop_ticks, tps)) + "}";
    } else {
      out += ",\"loop\":null";
    }
    out += ",\"writes\":" + std::to_string(log.writes.size());
    out += ",\"playable\":" + std::string(log.refusal.empty() ? "true" : "false");
    out += ",\"refusal\":" + (log.refusal.empty() ? std::string("null") : json_string(log.refusal));
    out += ",\"tags\":{";
    for (size_t i = 0; i < log.tags.size(); ++i)
      out += (i ? "," : "") + json_string(log.tags[i].first) + ":" + json_string(log.tags[i].second);
    out += "},\"notes\":[";
    for (size_t i = 0; i < log.notes.size(); ++i) out += (i ? "," : "") + json_string(log.notes[i]);
    out += "]}\n";
    std::fputs(out.c_str(), stdout);
    return 0;
  }
  std::printf("file        %s\n", path.c_str());
  std::printf("format      %s %s%s\n", log.format.c_str(), log.version.c_str(), log.compressed ? ", gzip-compressed" : "");
  std::string chips;
  for (const formats::LogChip& chip : log.chips)
    chips += (chips.empty() ? "" : ", ") + std::string(chip.count == 2 ? "2 x " : "") + chip.name + " at " + clock_text(chip.clock_hz);
  std::printf("chips       %s\n", chips.empty() ? "none" : chips.c_str());
  std::printf("length      %s s (%llu ticks at %u Hz)\n", seconds_text(seconds).c_str(), (unsigned long long)log.length_ticks,
              unsigned(tps));
  if (log.has_loop) {
    uint64_t loop_ticks = log.length_ticks - log.loop_tick;
    std::printf("loop        from %s s, %s s long\n", seconds_text(formats::ticks_to_seconds(log.loop_tick, tps)).c_str(),
                seconds_text(formats::ticks_to_seconds(loop_ticks, tps)).c_str());
  } else {
    std::printf("loop        none\n");
  }
  std::printf("writes      %zu\n", log.writes.size());
  if (log.refusal.empty())
    std::printf("plays       yes%s\n", log.played.size() == 2 ? ", two chips left and right" : "");
  else
    std::printf("plays       no: %s\n", log.refusal.c_str());
  for (const auto& [field, text] : log.tags) std::printf("%-11s %s\n", field.c_str(), printable(text).c_str());
  return 0;
}

void add_log_export_options(CLI::App& command, LogExportOptions& options) {
  const std::string group = "Register logs";
  command.add_option("--vgm", options.vgm_path, "write every register write of the run to a VGM file")
      ->type_name("FILE")
      ->group(group);
  command.add_option("--vgz", options.vgz_path, "the same, gzip-compressed")->type_name("FILE")->group(group);
  command.add_option("--dro", options.dro_path, "write every register write of the run to a DRO 2.0 file")
      ->type_name("FILE")
      ->group(group);
}

struct LogExport::Recorder : host::Opl2Sink {
  void write(uint64_t osc, uint8_t reg, uint8_t value) override { writes.push_back({osc, reg, value}); }
  std::vector<formats::OscWrite> writes;
};

LogExport::LogExport() = default;
LogExport::~LogExport() = default;

bool LogExport::begin(const LogExportOptions& options, bool force, host_run::Options& run, const char* command) {
  options_ = options;
  if (!options.any()) return true;
  for (const std::string* path : {&options.vgm_path, &options.vgz_path, &options.dro_path})
    if (!path->empty() && !may_write_output(*path, force, command)) return false;
  recorder_ = std::make_unique<Recorder>();
  run.opl2_sinks.push_back(recorder_.get());
  return true;
}

bool LogExport::end(const host_run::Result& result, const char* command) {
  if (!recorder_) return true;
  bool ok = true;
  auto put = [&](const std::string& path, const formats::Bytes& bytes) {
    if (path.empty()) return;
    OutputFile file;
    if (!file.open(path, command)) {
      ok = false;
      return;
    }
    std::fwrite(bytes.data(), 1, bytes.size(), file.stream());
    ok = file.commit() && ok;  // the commit finds a failed write
  };
  if (!options_.vgm_path.empty() || !options_.vgz_path.empty()) {
    formats::Bytes vgm = formats::write_vgm(recorder_->writes, result.end_osc, title_);
    put(options_.vgm_path, vgm);
    if (!options_.vgz_path.empty()) put(options_.vgz_path, formats::gzip(vgm));
  }
  if (!options_.dro_path.empty()) {
    size_t dropped = 0;
    put(options_.dro_path, formats::write_dro(recorder_->writes, result.end_osc, &dropped));
    if (dropped > 0)
      std::fprintf(stderr,
                   "%s: %s: %zu writes to addresses the chip does not have are left out (a DRO codemap holds 126 "
                   "registers)\n",
                   command, options_.dro_path.c_str(), dropped);
  }
  return ok;
}

}  // namespace tools
