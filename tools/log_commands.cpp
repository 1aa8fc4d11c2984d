#include "tools/log_commands.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "driver/host_terminal.h"
#include "files/output.h"
#include "formats/log_player.h"
#include "platform/host/devices.h"
#include "platform/host/sound/chip_sound.h"
#include "platform/host/sound/dc_filter.h"
#include "platform/host/sound/live_output.h"
#include "platform/host/sound/sound_file.h"
#include "session/play_view.h"
#include "session/song_walk.h"
#include "tools/command.h"
#include "tools/terminal_screen.h"

namespace tools {
namespace {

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

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

// The chips a log plays on: "the YM3812", "two YM3812s, left and right", "the YMF262".
std::string played_text(const formats::RegisterLog& log) {
  const char* name = formats::plays_opl3(log) ? "YMF262" : "YM3812";
  if (log.played.size() == 2)
    return std::string("two ") + name + "s" + (formats::plays_opl3(log) ? ", mixed" : ", left and right");
  return std::string("the ") + name;
}

std::string time_text(uint64_t frames, double rate_hz) {
  uint64_t tenths = uint64_t(double(frames) * 10 / rate_hz);
  char text[32];
  std::snprintf(text, sizeof text, "%llu:%02llu.%llu", (unsigned long long)(tenths / 600),
                (unsigned long long)(tenths / 10 % 60), (unsigned long long)(tenths % 10));
  return text;
}

}  // namespace

int render_register_log(const std::string& path, const session::SoundFileOptions& sound_file,
                        const session::PlaybackOptions& playback, const convert::LogExportOptions& exports,
                        double stop_at_seconds, double max_seconds, uint32_t imf_rate_hz) {
  const char* command = "orbtool render";
  CommandReport report(command);
  if (exports.any()) {
    std::fprintf(stderr, "%s: %s: --vgm, --vgz and --dro export a song's run; this is a register log already\n",
                 command, path.c_str());
    return 2;
  }
  formats::RegisterLog log;
  if (!convert::load_register_log(path, imf_rate_hz, log, report)) return 1;
  if (!convert::playable(log, path, report)) return 1;
  if (sound_file.path.empty()) {
    std::fprintf(stderr, "%s: %s: a register log renders to a sound file: give -o FILE\n", command, path.c_str());
    return 2;
  }
  session::warn_song_only_options(playback, report);
  formats::LogPlayOptions options = session::log_play_options(playback);
  const bool stops_first = stop_at_seconds >= 0 && stop_at_seconds < max_seconds;
  // At least one frame: a limit of 0 means none.
  options.max_frames = std::max<uint64_t>(
      1, uint64_t((stops_first ? stop_at_seconds : max_seconds) * formats::played_clock_hz(log) / formats::played_clocks_per_sample(log)));
  formats::LogPlayer limited(log, options);
  session::mute_log_player(limited, playback);

  if (!files::may_write_output(sound_file.path, sound_file.force, report)) return 1;
  sound::FileFormat format;
  if (!sound::format_for_path(sound_file.path, format)) {
    std::fprintf(stderr, "%s: %s: unknown sound file type (the name must end in .wav, .flac or .ogg)\n", command,
                 sound_file.path.c_str());
    return 1;
  }
  files::OutputFile output;
  if (!output.open(sound_file.path, report)) return 1;
  sound::SoundFileWriter writer;
  std::string error;
  int channels = limited.channels() == 2 || sound_file.stereo ? 2 : 1;
  if (!writer.open(output.stream(), output.seekable(), sound_file.path, format, sound_file.rate_hz, channels, error)) {
    std::fprintf(stderr, "%s: %s\n", command, error.c_str());
    return 1;
  }
  writer.set_disk_path(output.written_path());
  writer.set_own_thread(sound_file.chip_threads != 0);
  writer.set_tags({convert::log_title(log), "orbtool " ORBELLE_VERSION});
  convert::LogChain chain(writer, limited.rate_hz(), limited.channels(), !playback.dac);
  if (!chain.error().empty()) {
    std::fprintf(stderr, "%s: %s: %s\n", command, sound_file.path.c_str(), chain.error().c_str());
    return 1;
  }
  std::vector<int16_t> frames(convert::log_piece_frames * 2);
  while (size_t made = limited.render(frames.data(), convert::log_piece_frames)) chain.add(frames.data(), made);
  chain.finish();
  if (!writer.commit(error)) {
    std::fprintf(stderr, "%s: %s\n", command, output.failure(error).c_str());
    return 1;
  }
  if (!output.commit()) return 1;
  session::report_clipping(report, playback, limited.clipped_samples(), limited.frames_rendered() * uint64_t(limited.channels()));
  if (limited.reached_limit() && !stops_first && !CommandReport::errors_only())
    std::fprintf(stderr, "%s: %s: the log had not ended after %g s of playing time; the render stops there (--max-seconds)\n",
                 command, path.c_str(), max_seconds);
  return 0;
}

int play_register_log(const std::string& path, const std::string& device, bool quiet,
                      const session::PlaybackOptions& playback, uint32_t imf_rate_hz, bool line) {
  const char* command = "orbtool play";
  CommandReport report(command);
  formats::RegisterLog log;
  if (!convert::load_register_log(path, imf_rate_hz, log, report)) return 1;
  if (!convert::playable(log, path, report)) return 1;
  session::warn_song_only_options(playback, report);
  session::warn_nothing_audible(playback, report, formats::plays_opl3(log) ? 18 : 9);
  formats::LogPlayer player(log, session::log_play_options(playback));
  session::mute_log_player(player, playback);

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
  convert::LogChain chain(*output, player.rate_hz(), player.channels(), !playback.dac);
  if (!chain.error().empty()) {
    std::fprintf(stderr, "%s: %s\n", command, chain.error().c_str());
    return 1;
  }

  host_run::TerminalKeyboard terminal;
  TerminalScreen screen;
  bool status = !quiet && isatty(STDERR_FILENO);
  // The channel view, with the rhythm voices when the log turns rhythm mode on; --line: one line.
  session::PlayState view_state;
  view_state.gain_db = playback.gain_db;
  view_state.muted_channels = playback.muted_channels();
  std::unique_ptr<session::PlayView> view;
  std::string length = time_text(player.music_end_frame(), player.rate_hz());
  std::string name = convert::log_title(log).empty() ? path : printable(convert::log_title(log));
  if (status && !line) {
    view = std::make_unique<session::PlayView>(screen, convert::log_title(log).empty() ? path.substr(path.rfind('/') + 1) : name, view_state);
    terminal.set_display_restore(session::PlayView::display_restore());
  }
  card.set_wake_every_period(status);
  auto show = [&] {
    if (!view) return;
    double elapsed = double(player.frames_rendered()) / player.rate_hz();
    double total = double(player.music_end_frame()) / player.rate_hz();
    if (player.opl3())
      view->update_log(player.opl3_chip(0), elapsed, total);
    else
      view->update_log(player.chip(0), elapsed, total);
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
  session::report_clipping(report, playback, player.clipped_samples(), player.frames_rendered() * uint64_t(player.channels()));
  if (card.underruns() > 0)
    std::fprintf(stderr, "%s: the sound card ran dry %llu times\n", command, (unsigned long long)card.underruns());
  return 0;
}

int info_register_log(const std::string& path, bool json, uint32_t imf_rate_hz) {
  formats::RegisterLog log;
  CommandReport report("orbtool info");
  if (!convert::load_register_log(path, imf_rate_hz, log, report)) return 1;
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
    out += ",\"plays_on\":" + (log.played.empty() ? std::string("null") : json_string(played_text(log)));
    out += std::string(",\"sets_new\":") + (formats::log_sets_new(log) ? "true" : "false");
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
    std::printf("plays       yes, on %s%s\n", played_text(log).c_str(),
                formats::plays_opl3(log) ? (formats::log_sets_new(log) ? " (sets NEW)" : " (never sets NEW)") : "");
  else
    std::printf("plays       no: %s\n", log.refusal.c_str());
  for (const auto& [field, text] : log.tags) std::printf("%-11s %s\n", field.c_str(), printable(text).c_str());
  return 0;
}

}  // namespace tools
