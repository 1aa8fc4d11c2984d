#include "session/play_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "fm/fm.h"
#include "midi/midi.h"
#include "player/clock.h"

namespace session {

namespace {

// A voice's output swings up to about 4096 either way: full scale on the meter.
constexpr double full_scale = 4096;
constexpr double floor_db = -48;
constexpr double fall_db_per_second = 24;
constexpr int meter_width = 24;
// The meters look at the chip's voices this often (in chip samples) between polls.
constexpr uint64_t meter_step_osc = 64 * host::osc_per_opl_sample;
constexpr int drum_channel = 9;
constexpr uint8_t no_channel = 16;

const char* const note_names[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
const char* const drum_names[5] = {"BD", "SD", "TT", "CY", "HH"};

std::string note_name(uint8_t note) {
  return std::string(note_names[note % 12]) + std::to_string(int(note / 12) - 1);
}

std::string time_text(double seconds) {
  long tenths = std::lround(std::max(0.0, seconds) * 10);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld.%ld", tenths / 600, tenths / 10 % 60, tenths % 10);
  return text;
}

std::string meter(double db, int width) {
  int filled = int(std::lround((db - floor_db) / -floor_db * width));
  filled = std::clamp(filled, 0, width);
  return std::string(size_t(filled), '#') + std::string(size_t(width - filled), '.');
}

}  // namespace

PlayView::PlayView(Screen& screen, Style style, std::string song_name, const SongWalk& walk, const PlayState& state)
    : screen_(screen), style_(style), song_name_(std::move(song_name)), walk_(&walk), state_(state) {
  std::fill(std::begin(level_db_), std::end(level_db_), floor_db);
}

PlayView::PlayView(Screen& screen, std::string log_name, const PlayState& state)
    : screen_(screen), style_(Style::channels), song_name_(std::move(log_name)), walk_(nullptr), state_(state) {
  std::fill(std::begin(level_db_), std::end(level_db_), floor_db);
}

PlayView::PlayView(Screen& screen, Style style, std::string name, std::function<std::string()> status,
                   const PlayState& state)
    : screen_(screen), style_(style), song_name_(std::move(name)), walk_(nullptr), status_(std::move(status)),
      state_(state) {
  std::fill(std::begin(level_db_), std::end(level_db_), floor_db);
}

const char* PlayView::display_restore() { return "\033[?25h"; }

void PlayView::take_meters(const opl2::Chip& chip) {
  for (int v = 0; v < opl2::voice_count; ++v) peak_[v] = std::max(peak_[v], std::abs(chip.voice_output(v)));
}

void PlayView::update(const host::Machine& pc, const opl2::Chip& chip, uint64_t start_osc,
                      const std::function<void(uint64_t osc)>& render_to) {
  if (style_ == Style::channels) {
    uint64_t now = pc.now();
    // Look at the voices every few milliseconds of the chip's output since the last poll, not
    // only at its last sample, so that the meters see the waves' peaks.
    if (metered_to_ + meter_step_osc < now) {
      for (uint64_t osc = std::max(metered_to_, now - std::min<uint64_t>(now, 16 * meter_step_osc)) + meter_step_osc;
           osc < now; osc += meter_step_osc) {
        render_to(osc);
        take_meters(chip);
      }
    }
    render_to(now);
    take_meters(chip);
    metered_to_ = now;
  }
  if (frame_due()) draw(&pc, chip, start_osc);
}

void PlayView::update_log(const opl2::Chip& chip, double elapsed_seconds, double total_seconds) {
  take_meters(chip);
  log_elapsed_ = elapsed_seconds;
  log_total_ = total_seconds;
  if (frame_due()) draw(nullptr, chip, 0);
}

bool PlayView::frame_due() {
  auto wall = std::chrono::steady_clock::now();
  if (!force_ && shown_ && wall - last_frame_ < frame_interval) return false;
  double seconds = shown_ ? std::chrono::duration<double>(wall - last_frame_).count() : 0;
  last_frame_ = wall;
  force_ = false;
  for (int v = 0; v < opl2::voice_count; ++v) {
    double db = peak_[v] > 0 ? 20 * std::log10(double(peak_[v]) / full_scale) : floor_db;
    level_db_[v] = std::max({std::min(db, 0.0), level_db_[v] - fall_db_per_second * seconds, floor_db});
    peak_[v] = 0;
  }
  return true;
}

std::string PlayView::voice_line(int v, const opl2::Chip& chip) const {
  char line[128];
  if (!walk_ && !status_) {
    // A log plays the chip directly: the note is the one its registers make, while keyed on.
    uint8_t b0 = chip.register_value(uint8_t(0xB0 + v));
    unsigned fnum = unsigned(b0 & 3) << 8 | chip.register_value(uint8_t(0xA0 + v));
    if (!(b0 & 0x20) || fnum == 0) {
      std::snprintf(line, sizeof line, "  %d     -     -     -   ", v + 1);
    } else {
      double hz = fnum * double(opl2::clock_hz) / opl2::clocks_per_sample / double(1u << (20 - ((b0 >> 2) & 7)));
      long note = std::lround(69 + 12 * std::log2(hz / 440));
      std::string name = note >= 0 && note < 128 ? note_name(uint8_t(note)) : "?";
      std::snprintf(line, sizeof line, "  %d     -     -  %-4s*  ", v + 1, name.c_str());
    }
    return line;
  }
  uint8_t channel = voice_channel[v];
  if (channel >= no_channel) {
    std::snprintf(line, sizeof line, "  %d     -     -     -   ", v + 1);
  } else {
    std::string program = channel == drum_channel ? "drum" : std::to_string(channel_program[channel]);
    // Channels as people count them, 1 to 16 (the drums on 10).
    std::snprintf(line, sizeof line, "  %d    %2u  %4s  %-4s%c  ", v + 1, unsigned(channel) + 1, program.c_str(),
                  note_name(voice_note[v]).c_str(), voice_busy[v] ? '*' : ' ');
  }
  return line;
}

std::string PlayView::channel_view(const opl2::Chip& chip) const {
  std::string out;
  char line[256];
  if (walk_) {
    const Sequence* sequence = walk_->sequence();
    std::string sequence_name =
        sequence ? std::string(sequence->name, strnlen(sequence->name, sizeof sequence->name)) : "";
    double rate = walk_->ticks_per_second();
    double elapsed = rate > 0 ? double(walk_->elapsed_ticks()) / rate : 0;
    double total = rate > 0 ? double(walk_->total_ticks()) / rate : 0;
    std::snprintf(line, sizeof line, "%-16.16s entry %d/%d  %-16.32s bar %3u:%-2u  %s / %s\n", song_name_.c_str(),
                  walk_->entry_number(), walk_->entry_count(), sequence_name.c_str(), unsigned(bar_in_sequence) + 1,
                  unsigned(beat_in_bar) + 1, time_text(elapsed).c_str(), time_text(total).c_str());
    out += line;
    std::snprintf(line, sizeof line, "tempo %g %%  gain %+.1f dB  pass %d%s%s\n", walk_->tempo_percent(),
                  state_.gain_db, walk_->pass_number(), state_.paused ? "  [paused]" : "",
                  state_.solo_prefix ? "  solo: voice?" : "");
  } else if (status_) {
    std::snprintf(line, sizeof line, "%-16.16s %s\n", song_name_.c_str(), status_().c_str());
    out += line;
    std::snprintf(line, sizeof line, "gain %+.1f dB%s\n", state_.gain_db, state_.solo_prefix ? "  solo: voice?" : "");
  } else {
    std::snprintf(line, sizeof line, "%-40.40s %s / %s\n", song_name_.c_str(), time_text(log_elapsed_).c_str(),
                  time_text(log_total_).c_str());
    out += line;
    std::snprintf(line, sizeof line, "gain %+.1f dB%s\n", state_.gain_db, state_.paused ? "  [paused]" : "");
  }
  out += line;
  out += "voice  ch  prog  note   level\n";
  for (int v = 0; v < opl2::channel_count; ++v) {
    out += voice_line(v, chip);
    out += (state_.muted_channels >> v) & 1 ? std::string("muted") : meter(level_db_[v], meter_width);
    out += "\n";
  }
  if (chip.register_value(0xBD) & 0x20) {
    out += "rhythm";
    for (int d = 0; d < 5; ++d) {
      int voice = opl2::voice_bass_drum + d;
      out += std::string("  ") + drum_names[d] + " " + meter(level_db_[voice], 8);
    }
    out += "\n";
  }
  if (status_) {
    out += state_.help ? "keys: q/Esc quit  up/down volume  1-9 mute a voice  s then 1-9 (or shift+1-9) solo  "
                         "0 all voices  h help\n"
                       : "h: keys\n";
  } else if (!walk_) {
    out += "space pause  q or Esc quit\n";
  } else if (state_.help) {
    out += "keys: space pause  q/Esc quit  left/right entry  up/down volume  +/- tempo\n";
    out += "      1-9 mute a voice  s then 1-9 (or shift+1-9) solo  0 all voices  h help\n";
  } else {
    out += "h: keys\n";
  }
  return out;
}

void PlayView::draw(const host::Machine* pc, const opl2::Chip& chip, uint64_t start_osc) {
  if (style_ == Style::line && pc && status_) {
    int voices = 0;
    for (int voice = 0; voice < opl2::channel_count; ++voice) voices += voice_busy[voice] != 0;
    screen_.write("\r" + song_name_ + "  " + status_() + "  voices " + std::to_string(voices) + "\033[K");
    shown_ = true;
    return;
  }
  if (style_ == Style::line && pc && walk_) {
    // One line redrawn in place: the sequence, bar:beat, the elapsed time and the voices keyed on.
    const Sequence* sequence = walk_->sequence();
    std::string name = sequence ? std::string(sequence->name, strnlen(sequence->name, sizeof sequence->name)) : "";
    int voices = 0;
    for (int voice = 0; voice < opl2::channel_count; ++voice) {
      if (pc->opl2_registers.registers[0xB0 + voice] & 0x20) ++voices;  // KEY-ON
    }
    uint64_t tenths = (pc->now() - start_osc) * 10 / host::osc_hz;
    char text[160];
    std::snprintf(text, sizeof text, "\r%-24.32s %3u:%-2u %3llu:%02llu.%llu  voices %d\033[K", name.c_str(),
                  unsigned(bar_in_sequence) + 1, unsigned(beat_in_bar) + 1, (unsigned long long)(tenths / 600),
                  (unsigned long long)(tenths / 10 % 60), (unsigned long long)(tenths % 10), voices);
    screen_.write(text);
    shown_ = true;
    return;
  }
  std::string view = channel_view(chip);
  std::string frame;
  if (!shown_) {
    frame += "\033[?25l";  // no cursor flickering through the view
  } else if (lines_drawn_ > 0) {
    frame += "\r\033[" + std::to_string(lines_drawn_) + "A";
  }
  // A line that wraps would take two rows and throw the redraw off: each is cut to the width.
  size_t width = screen_.columns();
  int lines = 0;
  for (size_t at = 0; at < view.size();) {
    size_t end = view.find('\n', at);
    frame += view.substr(at, std::min(end - at, width)) + "\033[K\n";
    at = end + 1;
    ++lines;
  }
  if (lines < lines_drawn_) frame += "\033[J";
  lines_drawn_ = lines;
  shown_ = true;
  screen_.write(frame);
}

void PlayView::finish() {
  if (!shown_) return;
  screen_.write(style_ == Style::line ? "\r\033[K" : display_restore());
}

}  // namespace session
