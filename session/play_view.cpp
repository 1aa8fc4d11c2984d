/*
 * Draws a running song, a log or a source with its own status text in the terminal, redrawing over
 * the last frame. Polls through update or update_log gather each voice's peak output; when a frame
 * is due, frame_due turns the peaks into meter levels and draw builds the text and writes it with
 * cursor movements. Whether walk_ or status_ is set decides where notes and headings come from:
 * with neither, the view is a log's and reads the chip's registers. What draw remembers of the
 * last frame must match what is on the screen, and finish comes after the last frame.
 */
#include "session/play_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "fm/fm.h"
#include "midi/midi.h"
#include "player/clock.h"

namespace session {

namespace {

// A voice's output swings up to about 4096 either way: full scale on the meter.
constexpr double full_scale = 4096;
// The bottom of the meter, and the level given to a silent voice, whose peak of 0 has no
// logarithm.
constexpr double floor_db = -48;
// At this rate a full bar takes 48 / 24 = 2 seconds to empty.
constexpr double fall_db_per_second = 24;
// Over the 48 dB range each character is worth 2 dB.
constexpr int meter_width = 24;
// The meters look at the chip's voices this often (in chip samples) between polls.
constexpr uint64_t meter_step_osc = 64 * host::osc_per_opl_sample;
constexpr int drum_channel = 9;
// The first value past the MIDI channels 0-15; a voice whose channel is this or higher is shown as
// having none.
constexpr uint8_t no_channel = 16;

const char* const note_names[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
const char* const drum_names[5] = {"BD", "SD", "TT", "CY", "HH"};

// Note 60 is "C-4" (60 / 12 - 1 = 4) and note 69 is "A-4"; notes 0 to 11 fall in octave -1.
std::string note_name(uint8_t note) {
  return std::string(note_names[note % 12]) + std::to_string(int(note / 12) - 1);
}

// Rounds to tenths before splitting into minutes and seconds, so that 59.96 becomes 600 tenths and
// reads "1:00.0" instead of "0:60.0". Negative times read as zero.
std::string time_text(double seconds) {
  long tenths = std::lround(std::max(0.0, seconds) * 10);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld.%ld", tenths / 600, tenths / 10 % 60, tenths % 10);
  return text;
}

// At width 24, -12 dB fills (-12 + 48) / 48 * 24 = 18 characters. The clamp keeps both string
// lengths from going negative for levels off the scale.
std::string meter(double db, int width) {
  int filled = int(std::lround((db - floor_db) / -floor_db * width));
  filled = std::clamp(filled, 0, width);
  return std::string(size_t(filled), '#') + std::string(size_t(width - filled), '.');
}

}  // namespace

// Keeps the address of `walk`, which must therefore outlive the view. The levels start at the
// floor, since 0 dB would be a full bar.
PlayView::PlayView(Screen& screen, Style style, std::string song_name, const SongWalk& walk, const PlayState& state)
    : screen_(screen), style_(style), song_name_(std::move(song_name)), walk_(&walk), state_(state) {
  std::fill(std::begin(level_db_), std::end(level_db_), floor_db);
}

// Takes no style, because the one-line view needs a walk or a status function for its text.
PlayView::PlayView(Screen& screen, std::string log_name, const PlayState& state)
    : screen_(screen), style_(Style::channels), song_name_(std::move(log_name)), walk_(nullptr), state_(state) {
  std::fill(std::begin(level_db_), std::end(level_db_), floor_db);
}

// `status` must hold a function: an empty one would make the view behave as a log's.
PlayView::PlayView(Screen& screen, Style style, std::string name, std::function<std::string()> status,
                   const PlayState& state)
    : screen_(screen), style_(style), song_name_(std::move(name)), walk_(nullptr), status_(std::move(status)),
      state_(state) {
  std::fill(std::begin(level_db_), std::end(level_db_), floor_db);
}

// Shows the cursor, which draw hides with the first frame of the channel view.
const char* PlayView::display_restore() { return "\033[?25h"; }

// On an OPL3, bit p of register 0x104 joins the two channels of pair p into one four-operator
// voice. The second channel then gets no line of its own in view_text. With an OPL2 the `opl3`
// pointer is null and the answer is false; the test for a negative pair comes before the shift,
// which needs a valid count.
bool PlayView::ChipLook::joined_second(int channel) const {
  int pair = opl3::pair_of_channel(channel);
  return opl3 && pair >= 0 && opl3::is_second_of_pair(channel) && (reg(0x104) >> pair & 1);
}

// The counterpart for the channel that keeps its line, which voice_line marks "4op".
bool PlayView::ChipLook::joined_first(int channel) const {
  int pair = opl3::pair_of_channel(channel);
  return opl3 && pair >= 0 && !opl3::is_second_of_pair(channel) && (reg(0x104) >> pair & 1);
}

// Keeps the largest swing either way since the last frame; frame_due sets the peaks back to zero
// once it has used them.
void PlayView::take_meters(const ChipLook& chip) {
  for (int v = 0; v < chip.voices(); ++v) peak_[v] = std::max(peak_[v], std::abs(chip.output(v)));
}

void PlayView::update(const host::Machine& pc, const opl2::Chip& chip, uint64_t start_osc,
                      const std::function<void(uint64_t osc)>& render_to) {
  // The one-line style shows no meters, so it does not ask for the chip's output to be rendered
  // here.
  if (style_ == Style::channels) {
    uint64_t now = pc.now();
    // Look at the voices every few milliseconds of the chip's output since the last poll, not
    // only at its last sample, so that the meters see the waves' peaks.
    if (metered_to_ + meter_step_osc < now) {
      // After a long gap only the last 16 steps are looked at: with metered_to_ at 0 and `now` at
      // step 100, the looks fall on steps 85 to 99, and `now` itself follows below. The inner min
      // keeps the subtraction from wrapping below zero early in a run. Times go upwards, so
      // render_to is not asked to go back.
      for (uint64_t osc = std::max(metered_to_, now - std::min<uint64_t>(now, 16 * meter_step_osc)) + meter_step_osc;
           osc < now; osc += meter_step_osc) {
        render_to(osc);
        take_meters({&chip, nullptr});
      }
    }
    render_to(now);
    take_meters({&chip, nullptr});
    metered_to_ = now;
  }
  if (frame_due()) draw(&pc, {&chip, nullptr}, start_osc);
}

void PlayView::update_log(const opl2::Chip& chip, double elapsed_seconds, double total_seconds) {
  log_frame({&chip, nullptr}, elapsed_seconds, total_seconds);
}

void PlayView::update_log(const opl3::Chip& chip, double elapsed_seconds, double total_seconds) {
  log_frame({nullptr, &chip}, elapsed_seconds, total_seconds);
}

// A log has no virtual PC, hence the null pointer to draw. The times are stored at each call,
// whether or not a frame is due, for view_text to print.
void PlayView::log_frame(const ChipLook& chip, double elapsed_seconds, double total_seconds) {
  take_meters(chip);
  log_elapsed_ = elapsed_seconds;
  log_total_ = total_seconds;
  if (frame_due()) draw(nullptr, chip, 0);
}

// Answers whether to draw now and, when it does, also consumes the peaks, so it is to be called
// once per poll. A false answer leaves the peaks gathering for the next frame; force_ skips the
// wait once.
bool PlayView::frame_due() {
  auto wall = std::chrono::steady_clock::now();
  if (!force_ && shown_ && wall - last_frame_ < frame_interval) return false;
  // The first frame has no earlier one to measure from, so its levels do not fall.
  double seconds = shown_ ? std::chrono::duration<double>(wall - last_frame_).count() : 0;
  last_frame_ = wall;
  force_ = false;
  for (int v = 0; v < max_voices; ++v) {
    double db = peak_[v] > 0 ? 20 * std::log10(double(peak_[v]) / full_scale) : floor_db;
    // A level rises at once but falls at the fixed rate. A peak of 2048 is half of full scale,
    // about -6 dB; if the voice is silent 0.1 seconds later, the bar stands at -8.4 dB. Peaks
    // above full scale count as 0 dB.
    level_db_[v] = std::max({std::min(db, 0.0), level_db_[v] - fall_db_per_second * seconds, floor_db});
    peak_[v] = 0;
  }
  return true;
}

std::string PlayView::voice_line(int v, const ChipLook& chip) const {
  char line[128];
  if (!walk_ && !status_) {
    // A log plays the chip directly: the note is the one its registers make, while keyed on.
    // Both chips run at the same sample rate, so the same F-number and block make the same note.
    uint16_t key = chip.key_reg(v);
    uint8_t b0 = chip.reg(key);
    // The low eight bits of the F-number are in the register 0x10 below the key register, the top
    // two in bits 0-1 of the latter. With 0x44 and 0x32 the F-number is 0x244 = 580 and the block
    // 4, which gives about 440 Hz, note 69, "A-4".
    unsigned fnum = unsigned(b0 & 3) << 8 | chip.reg(uint16_t(key - 0x10));
    const char* kind = chip.joined_first(v) ? "4op" : "-";
    // An F-number of zero is shown as silence too: it makes no pitch, and its logarithm would be
    // infinite.
    if (!(b0 & 0x20) || fnum == 0) {
      std::snprintf(line, sizeof line, "%3d     -  %4s     -   ", v + 1, kind);
    } else {
      double hz = fnum * double(opl2::clock_hz) / opl2::clocks_per_sample / double(1u << (20 - ((b0 >> 2) & 7)));
      long note = std::lround(69 + 12 * std::log2(hz / 440));
      // The range is checked before the cast, which would otherwise wrap an out-of-range note into
      // a plausible name.
      std::string name = note >= 0 && note < 128 ? note_name(uint8_t(note)) : "?";
      std::snprintf(line, sizeof line, "%3d     -  %4s  %-4s*  ", v + 1, kind, name.c_str());
    }
    return line;
  }
  // With a walk or a status function, the owner and note come from the player's own tables, not
  // from the chip.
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

// Ranks a voice for view_text when rows are short: 2 while it plays, 1 when idle but still tied to
// a channel, 0 otherwise. In a log there is no channel to go by, so rank 1 does not occur.
int PlayView::voice_rank(int v, const ChipLook& chip) const {
  if (!walk_ && !status_) return chip.reg(chip.key_reg(v)) & 0x20 ? 2 : 0;  // KEY-ON
  return voice_busy[v] ? 2 : voice_channel[v] < no_channel ? 1 : 0;
}

// Each line must end in a newline, the last too: the loops that split this text step past the next
// newline and do not handle a missing one.
const char* PlayView::song_keys() {
  return "keys: space pause  q/Esc quit  left/right entry  up/down volume  +/- tempo  h help\n"
         "      1-9 mute a voice  s then 1-9 (or shift+1-9) solo  0 all voices\n"
         "      c: the digits mute and solo MIDI channels 1-16 (10-16: 1 then 0-6); c again: voices\n";
}

namespace {

// "3,9" for the bits set in `bits`, counted from 1.
std::string numbers(uint32_t bits, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (!((bits >> i) & 1)) continue;
    if (!text.empty()) text += ',';
    text += std::to_string(i + 1);
  }
  return text;
}

// "  muted 3,9", or "  solo 4" when one alone sounds.
std::string mute_text(uint32_t muted, int count, const char* what) {
  // `count` must stay below 32 for this shift. Bits above it are dropped, so they cannot affect
  // the solo test.
  uint32_t all = (1u << count) - 1;
  muted &= all;
  if (muted == 0) return "";
  uint32_t sounding = all & ~muted;
  // A value with a single bit set has nothing in common with itself minus one. With 9 voices and
  // muted 0x1F7, `sounding` is 0x008 and the text is "  solo 4".
  if (sounding != 0 && (sounding & (sounding - 1)) == 0) return std::string("  solo ") + what + numbers(sounding, count);
  return std::string("  muted ") + what + numbers(muted, count);
}

}  // namespace

// Lists just what differs from the normal state, so the result is empty when nothing is muted,
// changed, paused or pending.
std::string PlayView::key_state(int voices) const {
  std::string text = mute_text(state_.muted_channels, voices, "");
  text += mute_text(state_.muted_midi_channels, 16, "ch ");
  char number[48];
  if (state_.gain_db != 0) {
    std::snprintf(number, sizeof number, "  gain %+.1f dB", state_.gain_db);
    text += number;
  }
  if (walk_ && walk_->tempo_percent() != 100) {
    std::snprintf(number, sizeof number, "  tempo %g %%", walk_->tempo_percent());
    text += number;
  }
  if (state_.channel_digits) text += "  digits: channels";
  if (state_.paused) text += "  [paused]";
  if (state_.solo_prefix) text += state_.channel_digits ? "  solo: channel?" : "  solo: voice?";
  return text;
}

std::string PlayView::channel_view(const opl2::Chip& chip, size_t rows) const {
  return view_text({&chip, nullptr}, rows);
}

std::string PlayView::channel_view(const opl3::Chip& chip, size_t rows) const {
  return view_text({nullptr, &chip}, rows);
}

// Builds the whole view as lines ending in newlines, cut down to `rows` of them; 0 means no limit.
// The cut to the terminal's width is left to draw.
std::string PlayView::view_text(const ChipLook& chip, size_t rows) const {
  std::vector<std::string> head;
  char line[256];
  if (walk_) {
    const Sequence* sequence = walk_->sequence();
    // The name may fill its array with no NUL at the end, so the length is bounded by the array.
    std::string sequence_name =
        sequence ? std::string(sequence->name, strnlen(sequence->name, sizeof sequence->name)) : "";
    // A rate of zero gives times of zero instead of a division by it.
    double rate = walk_->ticks_per_second();
    double elapsed = rate > 0 ? double(walk_->elapsed_ticks()) / rate : 0;
    double total = rate > 0 ? double(walk_->total_ticks()) / rate : 0;
    std::snprintf(line, sizeof line, "%-16.16s entry %d/%d  %-16.32s bar %3u:%-2u  %s / %s", song_name_.c_str(),
                  walk_->entry_number(), walk_->entry_count(), sequence_name.c_str(), unsigned(bar_in_sequence) + 1,
                  unsigned(beat_in_bar) + 1, time_text(elapsed).c_str(), time_text(total).c_str());
    head.push_back(line);
    std::snprintf(line, sizeof line, "tempo %g %%  gain %+.1f dB  pass %d  digits: %s%s%s%s", walk_->tempo_percent(),
                  state_.gain_db, walk_->pass_number(), state_.channel_digits ? "channels" : "voices",
                  mute_text(state_.muted_midi_channels, 16, "ch ").c_str(), state_.paused ? "  [paused]" : "",
                  state_.solo_prefix ? (state_.channel_digits ? "  solo: channel?" : "  solo: voice?") : "");
  } else if (status_) {
    std::snprintf(line, sizeof line, "%-16.16s %s", song_name_.c_str(), status_().c_str());
    head.push_back(line);
    std::snprintf(line, sizeof line, "gain %+.1f dB%s", state_.gain_db, state_.solo_prefix ? "  solo: voice?" : "");
  } else {
    std::snprintf(line, sizeof line, "%-40.40s %s / %s", song_name_.c_str(), time_text(log_elapsed_).c_str(),
                  time_text(log_total_).c_str());
    head.push_back(line);
    std::snprintf(line, sizeof line, "gain %+.1f dB%s", state_.gain_db, state_.paused ? "  [paused]" : "");
  }
  // Each branch above has pushed its first line and left its second in `line`, so the head has two
  // lines in all three modes.
  head.push_back(line);
  // The voices' lines, the drums' last, each with whether it plays now.
  std::vector<std::pair<int, std::string>> voices;
  for (int v = 0; v < chip.channels(); ++v) {
    if (chip.joined_second(v)) continue;
    // A log has no MIDI channels, so the channel mutes do not mark its voices.
    uint8_t channel = walk_ || status_ ? voice_channel[v] : no_channel;
    bool muted = ((state_.muted_channels >> v) & 1) || (channel < no_channel && ((state_.muted_midi_channels >> channel) & 1));
    voices.emplace_back(voice_rank(v, chip), voice_line(v, chip) + (muted ? std::string("muted") : meter(level_db_[v], meter_width)));
  }
  // Bit 5 of register 0xBD turns on rhythm mode. The drums' levels are stored from first_drum on,
  // and rank 2 puts their line among the first to keep.
  if (chip.reg(0xBD) & 0x20) {
    std::string drums = "rhythm";
    for (int d = 0; d < 5; ++d) {
      int voice = chip.first_drum() + d;
      drums += std::string("  ") + drum_names[d] + " " + meter(level_db_[voice], 8);
    }
    voices.emplace_back(2, drums);
  }
  std::vector<std::string> keys;
  auto add_keys = [&keys](const std::string& text) {
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      keys.push_back(text.substr(at, end - at));
      at = end + 1;
    }
  };
  if (status_) {
    add_keys(state_.help ? "keys: q/Esc quit  up/down volume  1-9 mute a voice  s then 1-9 (or shift+1-9) solo  "
                           "0 all voices  h help\n"
                         : "h: keys\n");
  } else if (!walk_) {
    add_keys("space pause  q or Esc quit\n");
  } else {
    add_keys(state_.help ? song_keys() : "h: keys\n");
  }
  std::string columns = "voice  ch  prog  note   level";

  // What fits: every line; or the keys' short form and fewer voices, those that play first;
  // or, with no room for a voice, the status line alone.
  size_t fixed = head.size() + 1 + keys.size();
  size_t shown = voices.size();
  // A song with its three lines of keys has 2 + 1 + 3 = 6 fixed lines, so 9 voices need 15 rows.
  // With 10 rows 4 voices are shown; with 5 the keys shrink to one line, leaving room for one
  // voice; with 4 just the status line remains.
  if (rows > 0 && rows < fixed + voices.size()) {
    if (keys.size() > 1 && rows < fixed + 1) {
      keys = {"h: keys"};
      fixed = head.size() + 1 + keys.size();
    }
    if (rows < fixed + 1) return head[0] + key_state(chip.channels()) + "\n";
    shown = rows - fixed;
    size_t taken = 0;
    std::vector<bool> keep(voices.size(), false);
    // Picks playing voices first, then idle ones with a channel, then the rest. Marking them in
    // `keep` and copying afterwards leaves the chosen lines in voice order.
    for (int rank = 2; rank >= 0; --rank) {
      for (size_t i = 0; i < voices.size() && taken < shown; ++i) {
        if (!keep[i] && voices[i].first >= rank) keep[i] = true, ++taken;
      }
    }
    std::vector<std::pair<int, std::string>> kept;
    for (size_t i = 0; i < voices.size(); ++i)
      if (keep[i]) kept.push_back(voices[i]);
    columns += "   (" + std::to_string(voices.size() - shown) + " more in a taller terminal)";
    voices = std::move(kept);
  }
  std::string out;
  for (const std::string& text : head) out += text + "\n";
  out += columns + "\n";
  for (const auto& voice : voices) out += voice.second + "\n";
  for (const std::string& text : keys) out += text + "\n";
  return out;
}

// Needs walk_ when there is no status function; draw checks that one of them is set before it
// calls this.
std::string PlayView::line_text(const host::Machine& pc, uint64_t start_osc) const {
  if (status_) {
    int voices = 0;
    for (int voice = 0; voice < opl2::channel_count; ++voice) voices += voice_busy[voice] != 0;
    return song_name_ + "  " + status_() + "  voices " + std::to_string(voices) + key_state();
  }
  // The sequence, bar:beat, the elapsed time and the voices keyed on.
  const Sequence* sequence = walk_->sequence();
  std::string name = sequence ? std::string(sequence->name, strnlen(sequence->name, sizeof sequence->name)) : "";
  int voices = 0;
  for (int voice = 0; voice < opl2::channel_count; ++voice) {
    if (pc.opl2_registers.registers[0xB0 + voice] & 0x20) ++voices;  // KEY-ON
  }
  // `start_osc` must not be later than now, as the subtraction is unsigned. 1254 tenths read
  // "2:05.4".
  uint64_t tenths = (pc.now() - start_osc) * 10 / host::osc_hz;
  char text[160];
  std::snprintf(text, sizeof text, "%-24.32s %3u:%-2u %3llu:%02llu.%llu  voices %d", name.c_str(),
                unsigned(bar_in_sequence) + 1, unsigned(beat_in_bar) + 1, (unsigned long long)(tenths / 600),
                (unsigned long long)(tenths / 10 % 60), (unsigned long long)(tenths % 10), voices);
  return text + key_state();
}

void PlayView::draw(const host::Machine* pc, const ChipLook& chip, uint64_t start_osc) {
  // A line that wraps would take two rows and throw the redraw off: each is cut to the width.
  size_t width = screen_.columns();
  bool resized = screen_.resized();
  if (style_ == Style::line && pc && (walk_ || status_)) {
    // One line redrawn in place; the keys, asked for, are written above it, where the terminal
    // keeps them.
    std::string out = "\r";
    // Compares with the last value written, so the keys appear once at each change of `help`, in
    // either direction, and not with every frame.
    if (state_.help != help_written_) {
      help_written_ = state_.help;
      out += "\033[K";
      std::string keys = walk_ ? song_keys() : "keys: q/Esc quit  up/down volume  1-9 mute  s then 1-9 solo  0 all\n";
      for (size_t at = 0; at < keys.size();) {
        size_t end = keys.find('\n', at);
        out += keys.substr(at, std::min(end - at, width)) + "\n";
        at = end + 1;
      }
    }
    // The line is cut before the erase code is added, so the code is not cut off; it clears what a
    // longer earlier line left behind.
    screen_.write(out + line_text(*pc, start_osc).substr(0, width) + "\033[K");
    shown_ = true;
    return;
  }
  // Room for the lines and the row the cursor waits on after them; on a terminal of one row,
  // the status line alone without its newline.
  size_t rows = screen_.rows();
  bool in_place = rows == 1;
  // A row count of 0 is passed on as 0, which lifts view_text's limit; 24 rows give it 23.
  std::string view = view_text(chip, in_place ? 1 : rows > 1 ? rows - 1 : 0);
  std::string frame;
  if (!shown_) {
    frame += "\033[?25l";  // no cursor flickering through the view
  }
  if (resized && shown_) {
    // The terminal may have wrapped or moved what was drawn: the view starts again at the top.
    frame += "\033[H\033[2J";
  } else if (lines_drawn_ > 0) {
    // The cursor waits on the row below the view, so going up by the number of lines last drawn
    // reaches its first line.
    frame += "\r\033[" + std::to_string(lines_drawn_) + "A";
  } else if (in_place_) {
    frame += "\r";
  }
  int lines = 0;
  for (size_t at = 0; at < view.size();) {
    size_t end = view.find('\n', at);
    frame += view.substr(at, std::min(end - at, width)) + (in_place ? "\033[K" : "\033[K\n");
    at = end + 1;
    ++lines;
  }
  // When the view has become shorter, the old lines below it are erased.
  if (in_place || lines < lines_drawn_) frame += "\033[J";
  // A view drawn in place ends without a newline, so the next frame has no rows to climb and
  // in_place_ makes it return to the start of the row.
  lines_drawn_ = in_place ? 0 : lines;
  in_place_ = in_place;
  shown_ = true;
  screen_.write(frame);
}

// Writes nothing if no frame was shown. The one-line style erases its line; the channel view stays
// on the screen and gets the cursor back, after a newline if it was drawn in place, so that later
// output starts on a fresh row.
void PlayView::finish() {
  if (!shown_) return;
  if (style_ == Style::line) {
    screen_.write("\r\033[K");
    return;
  }
  screen_.write(std::string(in_place_ ? "\n" : "") + display_restore());
}

}  // namespace session
