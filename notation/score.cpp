/*
 * Compiles the text of a score into a SongData. The text is cut into lines of words, then read in
 * file order: a track's statements move a cursor through ticks and append events, which are sorted
 * by time once the track ends. Sequences and song entries are kept by name until the whole text is
 * read, so they may name blocks that come later. Beat and bar settings act on the blocks below
 * them, so their place in the text matters. Mistakes are collected while reading goes on, and a
 * song is returned only when the diagnostics hold no error.
 */
#include "notation/score.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>

namespace notation {

namespace {

// Lines without words are dropped, so the number from the source is kept for messages, and code
// that reads words[0] can count on it being there.
struct Line {
  size_t number;
  std::vector<std::string> words;
};

// Splits a line into words: "quoted text" is one word (without its quotes), so are {...} and a
// [...] chord with what follows it; '#' at the start of a word begins a comment.
std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    if (std::isspace(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    // The test is made only where a word starts, so the sharp in F#4 is not taken for a comment.
    if (text[i] == '#') break;
    std::string word;
    if (text[i] == '"') {
      size_t close = text.find('"', i + 1);
      // An unclosed quote runs to the end of the line.
      if (close == std::string::npos) close = text.size();
      word = text.substr(i + 1, close - i - 1);
      i = close + 1;
      words.push_back(word);
      continue;
    }
    char closing = text[i] == '{' ? '}' : text[i] == '[' ? ']' : 0;
    // Spaces inside the brackets stay in the word, and the loop below adds what is attached after
    // them: "[C4 E4]/8" is one word.
    if (closing != 0) {
      size_t close = text.find(closing, i);
      if (close == std::string::npos) close = text.size() - 1;
      word = text.substr(i, close - i + 1);
      i = close + 1;
    }
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) word += text[i++];
    words.push_back(word);
  }
  return words;
}

// Both bounds are included. stol throws when there are no digits or the number overflows, and that
// counts as a plain failure; comparing the length used refuses words such as "12x". The value may
// have been written even when the result is false.
bool parse_int(const std::string& word, long low, long high, long& value) {
  if (word.empty()) return false;
  size_t used = 0;
  try {
    value = std::stol(word, &used, 10);
  } catch (...) {
    return false;
  }
  return used == word.size() && value >= low && value <= high;
}

// A note name (C4 is 60, middle C; sharps '#', flats 'b') or a note number.
bool parse_pitch(const std::string& word, int& note) {
  long number = 0;
  if (parse_int(word, 0, 127, number)) {
    note = static_cast<int>(number);
    return true;
  }
  // The table starts at A because it is indexed by letter, but octaves turn over at C, hence 9 and
  // 11 before 0.
  static const int semitone[] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
  if (word.size() < 2) return false;
  char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
  if (letter < 'A' || letter > 'G') return false;
  int value = semitone[letter - 'A'];
  size_t i = 1;
  while (i < word.size() && (word[i] == '#' || word[i] == 'b')) value += word[i++] == '#' ? 1 : -1;
  long octave = 0;
  if (!parse_int(word.substr(i), -1, 9, octave)) return false;
  // Bb3 is 11 - 1 + 12 * 4 = 58, and C-1 is 0. The range test after this is still needed: A9 would
  // be 129.
  value += 12 * (static_cast<int>(octave) + 1);
  if (value < 0 || value > 127) return false;
  note = value;
  return true;
}

// Lookups are by exact, lower-case name. The map's order is also the order in which run_drums
// lists the names in its error.
const std::map<std::string, int>& drum_names() {
  static const std::map<std::string, int> names = {
      {"kick", 36}, {"kick2", 35}, {"rim", 37}, {"snare", 38}, {"clap", 39}, {"snare2", 40},
      {"tom1", 41}, {"hat", 42}, {"tom2", 43}, {"pedal", 44}, {"tom3", 45}, {"open", 46},
      {"tom4", 47}, {"tom5", 48}, {"crash", 49}, {"tom6", 50}, {"ride", 51}, {"china", 52},
      {"bell", 53}, {"tamb", 54}, {"splash", 55}, {"cowbell", 56}, {"crash2", 57}, {"shaker", 70},
  };
  return names;
}

class ScoreCompiler {
 public:
  ScoreCompiler(const std::string& file_name, Diagnostics& diagnostics)
      : file_name_(file_name), diagnostics_(diagnostics) {}

  std::optional<SongData> compile(const std::string& text);

 private:
  // What the statements of a track carry from one to the next. It is reset for each track but not
  // for each pass of a repeat, so a change made in one pass still holds in the next.
  struct TrackState {
    // The tick, counted from the track's start, where the next note or controller move goes.
    long cursor = 0;
    int velocity = 100;
    // The part of a note's length that sounds before its release.
    int gate_percent = 90;
    // The last length given; notes and rests without one of their own reuse it.
    long length = 48;
    // Where the last bend ended, which is where the next glide starts; mod works the same way.
    int bend = 0;
    int mod = 0;
  };
  // Events wait in this form until the track's body is done, since glides and "at" can add them
  // out of time order.
  struct TimedEvent {
    long time;
    size_t order;
    SongEvent event;
  };

  // The first error of each kind is said with its line; the ones like it are only counted,
  // since one slip often repeats down a file.
  void error(size_t line, const std::string& text) {
    // Messages are of one kind when they match after quoted text and digits are left out, so "H4"
    // and "J5" reported as not being notes count together. Text that varies should therefore be
    // quoted in a message.
    std::string kind;
    bool quoted = false;
    for (char c : text) {
      if (c == '"') quoted = !quoted;
      else if (!quoted && !std::isdigit(static_cast<unsigned char>(c))) kind += c;
    }
    if (++error_kinds_[kind] > 1) return;
    diagnostics_.errors.push_back(file_name_ + ":" + std::to_string(line) + ": " + text);
  }
  // Adds up what error held back: five of one kind and three of another give two full lines and "6
  // more errors". It must run after the last call of error.
  void count_repeated_errors() {
    size_t more = 0;
    for (const auto& [kind, count] : error_kinds_) more += count - 1;
    if (more > 0)
      diagnostics_.errors.push_back(file_name_ + ": " + std::to_string(more) + " more error" + (more == 1 ? "" : "s") +
                                    " like the ones above");
  }
  // Warnings are not grouped, and they do not keep a song from being returned.
  void warning(size_t line, const std::string& text) {
    diagnostics_.warnings.push_back(file_name_ + ":" + std::to_string(line) + ": " + text);
  }
  // Index of the "end" that closes the block opening at lines[open]; where that end is missing,
  // the statement that shows it (read as it stands, after the block).
  size_t block_end(const std::vector<Line>& lines, size_t open);
  // The last line a block takes: its end, or the line before the statement that closed it.
  static size_t last_line_of(const std::vector<Line>& lines, size_t close) {
    // The caller's loop steps on by one after this, so close - 1 makes it read the statement that
    // revealed the missing end, while a real end is passed over.
    return close < lines.size() && lines[close].words[0] != "end" ? close - 1 : close;
  }
  void run_body(const std::vector<Line>& lines, size_t begin, size_t end);
  void run_drums(const std::vector<Line>& lines, size_t begin, size_t end, long step);
  void run_notes(const Line& line, size_t first);
  void run_control(size_t line, const std::string& word);
  bool parse_length(const std::string& text, long& ticks);
  void add(long time, uint8_t status, uint8_t data1, uint8_t data2, size_t line);
  void glide(size_t line, bool bend, long target, long over, long after);

  std::string file_name_;
  Diagnostics& diagnostics_;
  // Settings of the whole text rather than of a track: they last until the next "beat" or "bar".
  long ticks_per_beat_ = 48;
  long beats_per_bar_ = 4;
  uint8_t channel_ = 0;
  TrackState state_;
  std::vector<TimedEvent> events_;
  std::map<std::string, size_t> error_kinds_;
  bool drums_used_ = false;
};

size_t ScoreCompiler::block_end(const std::vector<Line>& lines, size_t open) {
  static const char* const top_level[] = {"track", "sequence", "song", "tempo", "tempo_scale", "beat", "bar"};
  int depth = 0;
  for (size_t i = open; i < lines.size(); ++i) {
    const std::string& head = lines[i].words[0];
    // A statement that only stands outside blocks closes what is open: its end is missing there.
    bool outside_only = std::find(std::begin(top_level), std::end(top_level), head) != std::end(top_level);
    // The opening line may itself be a track or sequence, so the test starts after it.
    if (i > open && outside_only) {
      error(lines[i].number, "\"" + lines[open].words[0] + "\" (from line " + std::to_string(lines[open].number) +
                                 ") has no \"end\"; it belongs before this line");
      return i;
    }
    // The opening line raises the depth to 1, and inner blocks raise it further, so an inner end
    // does not close the outer block.
    if (head == "repeat" || head == "drums" || head == "track" || head == "sequence") ++depth;
    if (head == "end" && --depth == 0) return i;
  }
  error(lines.empty() ? 0 : lines.back().number,
        "\"" + lines[open].words[0] + "\" (from line " + std::to_string(lines[open].number) + ") has no \"end\"");
  return lines.size();
}

// Puts the current channel into the low half of the status byte and appends the event. The range
// is checked before the cast because tick 65536 would otherwise wrap to 0.
void ScoreCompiler::add(long time, uint8_t status, uint8_t data1, uint8_t data2, size_t line) {
  if (time < 0 || time > 0xFFFF) {
    error(line, "tick " + std::to_string(time) + " lies outside a sequence's 0..65535");
    return;
  }
  events_.push_back({time, events_.size(), SongEvent{static_cast<uint8_t>(status | channel_), data1,
                                                     data2, static_cast<uint16_t>(time)}});
}

// Reads ":N" as plain ticks, or "/N" as a part of four beats, with pieces joined by "_". At 48
// ticks a beat "/8" is 24, "/8t" 16, "/4." 72 and "/4_16" 48 + 12 = 60.
bool ScoreCompiler::parse_length(const std::string& text, long& ticks) {
  if (!text.empty() && text[0] == ':') return parse_int(text.substr(1), 1, 0xFFFF, ticks);
  if (text.empty() || text[0] != '/') return false;
  ticks = 0;
  std::stringstream parts(text.substr(1));
  std::string part;
  while (std::getline(parts, part, '_')) {
    bool dotted = !part.empty() && part.back() == '.';
    bool triplet = !part.empty() && part.back() == 't';
    if (dotted || triplet) part.pop_back();
    long division = 0;
    // A division that leaves a remainder is refused rather than rounded, since rounded lengths
    // would drift apart over a track: "/5" fails at 48 ticks a beat, as 192 is not a multiple of
    // 5.
    if (!parse_int(part, 1, 64, division) || (4 * ticks_per_beat_) % division != 0) return false;
    long piece = 4 * ticks_per_beat_ / division;
    if (dotted) piece += piece / 2;
    if (triplet) {
      if (piece * 2 % 3 != 0) return false;
      piece = piece * 2 / 3;
    }
    ticks += piece;
  }
  return ticks > 0;
}

// Moves bend or mod in a line from its last value to the target, without moving the cursor, so
// notes that follow play during the move. {mod 64 8 4} from 0 at tick 96 sends 16, 32, 48 and 64
// at ticks 102, 104, 106 and 108.
void ScoreCompiler::glide(size_t line, bool bend, long target, long over, long after) {
  int& value = bend ? state_.bend : state_.mod;
  long start = value;
  long begin = state_.cursor + after;
  // One controller message every 2 ticks is smooth at the song's tick rate and keeps tracks short.
  constexpr long glide_step_ticks = 2;
  long steps = over / glide_step_ticks;
  // With less than one step of time the loop still runs once and sends the target at the start
  // tick.
  for (long s = 1; s <= steps || (steps == 0 && s == 1); ++s) {
    long v = steps == 0 ? target : start + (target - start) * s / steps;
    long time = steps == 0 ? begin : begin + s * glide_step_ticks;
    if (bend) {
      // MIDI sends bend as 14 bits with the centre at 8192, low seven bits first: bend 0 goes out
      // as 0 and 64, and 8191 as 127 and 127.
      long raw = v + 8192;
      add(time, 0xE0, static_cast<uint8_t>(raw & 0x7F), static_cast<uint8_t>(raw >> 7), line);
    } else {
      add(time, 0xB0, 1, static_cast<uint8_t>(v), line);
    }
  }
  value = static_cast<int>(target);
}

// Handles one {name values} word. prog and cc add an event at the cursor, bend and mod glide, and
// vel and gate change the state for the notes after them; none of them takes up time.
void ScoreCompiler::run_control(size_t line, const std::string& word) {
  std::vector<std::string> parts = split_words(word.substr(1, word.size() - 2));
  if (word.back() != '}' || parts.empty()) {
    error(line, "a controller move is written {name values}: " + word);
    return;
  }
  const std::string& name = parts[0];
  std::vector<long> values;
  for (size_t i = 1; i < parts.size(); ++i) {
    long v = 0;
    // This range only has to cover what the different moves accept; the tighter limits of each are
    // tested below by in_range.
    if (!parse_int(parts[i], -8192, 65535, v)) {
      error(line, "\"" + parts[i] + "\" in " + word + " is not a number");
      return;
    }
    values.push_back(v);
  }
  // Reports the fault itself, so callers just stop on false. The index counts from 0, but the
  // message counts from 1.
  auto in_range = [&](size_t i, long low, long high) {
    if (values.size() > i && values[i] >= low && values[i] <= high) return true;
    error(line, word + ": value " + std::to_string(i + 1) + " must lie in " + std::to_string(low) +
                    ".." + std::to_string(high));
    return false;
  };
  // The values are the target, then optionally how many ticks the move takes and how many ticks to
  // wait before it.
  if ((name == "bend" || name == "mod") && values.size() >= 1 && values.size() <= 3) {
    bool bend = name == "bend";
    if (!in_range(0, bend ? -8192 : 0, bend ? 8191 : 127)) return;
    long over = values.size() > 1 ? values[1] : 0;
    long after = values.size() > 2 ? values[2] : 0;
    if (over < 0 || after < 0) {
      error(line, word + ": times must not be negative");
      return;
    }
    glide(line, bend, values[0], over, after);
  } else if (name == "prog" && values.size() == 1) {
    if (in_range(0, 0, 127)) add(state_.cursor, 0xC0, static_cast<uint8_t>(values[0]), 0, line);
  } else if (name == "cc" && values.size() == 2) {
    if (in_range(0, 0, 127) && in_range(1, 0, 127))
      add(state_.cursor, 0xB0, static_cast<uint8_t>(values[0]), static_cast<uint8_t>(values[1]), line);
  } else if (name == "vel" && values.size() == 1) {
    if (in_range(0, 1, 127)) state_.velocity = static_cast<int>(values[0]);
  } else if (name == "gate" && values.size() == 1) {
    if (in_range(0, 1, 100)) state_.gate_percent = static_cast<int>(values[0]);
  } else {
    error(line, "unknown controller move " + word);
  }
}

// Goes through the words from index first, adding each note or chord at the cursor and then moving
// on by its length. The first word that cannot be read as a note or length ends the line.
void ScoreCompiler::run_notes(const Line& line, size_t first) {
  for (size_t w = first; w < line.words.size(); ++w) {
    const std::string& word = line.words[w];
    if (word[0] == '{') {
      run_control(line.number, word);
      continue;
    }
    std::vector<int> pitches;
    std::string length_text;
    bool rest = false;
    if (word[0] == '[') {
      size_t close = word.find(']');
      for (const std::string& name : split_words(word.substr(1, close - 1))) {
        int note = 0;
        if (!parse_pitch(name, note)) {
          error(line.number, "\"" + name + "\" in " + word + " is not a note");
          return;
        }
        pitches.push_back(note);
      }
      length_text = word.substr(close + 1);
    } else {
      // A length starts at "/" or ":", so "C4/8" splits into "C4" and "/8"; without either mark
      // the whole word is the pitch.
      size_t split = word.find_first_of("/:");
      std::string pitch_text = word.substr(0, split);
      length_text = split == std::string::npos ? "" : word.substr(split);
      int note = 0;
      if (pitch_text == "r") {
        rest = true;
      } else if (parse_pitch(pitch_text, note)) {
        pitches.push_back(note);
      } else {
        error(line.number, "\"" + word + "\" is not a note, a rest or a controller move");
        return;
      }
    }
    // The length is parsed straight into the state, which is how it carries over to later words,
    // even from a rest.
    if (!length_text.empty() && !parse_length(length_text, state_.length)) {
      error(line.number, "\"" + length_text + "\" is not a length that divides into ticks");
      return;
    }
    if (!rest) {
      // At 90 percent a length of 48 sounds for 43 ticks and leaves 5 silent. The lower limit of
      // one tick keeps a very short note from ending where it starts.
      long sounding = std::max(1L, state_.length * state_.gate_percent / 100);
      for (int note : pitches)
        add(state_.cursor, 0x90, static_cast<uint8_t>(note), static_cast<uint8_t>(state_.velocity),
            line.number);
      for (int note : pitches)
        add(state_.cursor + sounding, 0x80, static_cast<uint8_t>(note), 64, line.number);
    }
    // The cursor moves by the full length whatever the gate, so the gate never shifts later notes.
    state_.cursor += state_.length;
  }
}

// Each line is one drum's grid, with step ticks to a mark. Rows all begin at the same tick and so
// sound together, and the words of a row run on as one grid.
void ScoreCompiler::run_drums(const std::vector<Line>& lines, size_t begin, size_t end, long step) {
  drums_used_ = true;
  long longest = 0;
  long start = state_.cursor;
  for (size_t i = begin; i < end; ++i) {
    const Line& line = lines[i];
    long key = 0;
    auto named = drum_names().find(line.words[0]);
    if (named != drum_names().end()) {
      key = named->second;
    } else if (!parse_int(line.words[0], 0, 127, key)) {
      std::string names;
      for (const auto& [name, key_number] : drum_names()) names += (names.empty() ? "" : " ") + name;
      error(line.number, "\"" + line.words[0] + "\" is not a drum key: give a key number 0..127 or one of " + names);
      continue;
    }
    long position = 0;
    for (size_t w = 1; w < line.words.size(); ++w) {
      for (char c : line.words[w]) {
        // Bars are there for the reader and take no time.
        if (c == '|') continue;
        // "X" is full velocity, "x" the track's current one and "o" three fifths of it: 60 when it
        // is 100.
        int velocity = c == 'X' ? 127 : c == 'x' ? state_.velocity : c == 'o' ? state_.velocity * 3 / 5 : 0;
        if (velocity == 0 && c != '.') {
          error(line.number, std::string("'") + c + "' is not a grid mark (. x X o |)");
          return;
        }
        long time = start + position * step;
        if (velocity > 0) {
          add(time, 0x90, static_cast<uint8_t>(key), static_cast<uint8_t>(velocity), line.number);
          // The release comes half a step later, before the next mark can strike the same key;
          // with a step of 1 it falls on the next mark's tick.
          add(time + std::max(1L, step / 2), 0x80, static_cast<uint8_t>(key), 64, line.number);
        }
        ++position;
      }
    }
    longest = std::max(longest, position);
  }
  // The longest row decides how far the cursor goes, so shorter rows need no padding: 16 marks at
  // step 12 move it 192 ticks.
  state_.cursor = start + longest * step;
}

// Runs the statements from begin up to, but not including, end. It calls itself for the body of a
// repeat.
void ScoreCompiler::run_body(const std::vector<Line>& lines, size_t begin, size_t end) {
  for (size_t i = begin; i < end; ++i) {
    const Line& line = lines[i];
    const std::string& head = line.words[0];
    long value = 0;
    if (head == "repeat" || head == "drums") {
      // The end is looked for before the count is checked, so a block with a bad count is skipped
      // whole instead of its lines being read as statements of the track.
      size_t close = block_end(lines, i);
      if (line.words.size() != 2 || !parse_int(line.words[1], 1, 4096, value)) {
        error(line.number, "expected \"" + head + " N\"");
      } else if (head == "repeat") {
        // Each pass reads the same lines again from where the cursor now stands. A mistake in the
        // body is met again on each pass, too, which the counting in error absorbs.
        for (long r = 0; r < value; ++r) run_body(lines, i + 1, close);
      } else {
        run_drums(lines, i + 1, close, value);
      }
      i = close;
    } else if (head == "notes") {
      run_notes(line, 1);
    } else if (head == "at" && line.words.size() == 2) {
      std::vector<long> parts;
      std::stringstream in(line.words[1]);
      std::string part;
      bool unreadable = line.words[1].back() == ':';  // "at 2:" names no beat
      while (!unreadable && std::getline(in, part, ':')) {
        long v = 0;
        // Bars and beats start at 1, but the tick within a beat starts at 0.
        unreadable = !parse_int(part, parts.size() < 2 ? 1 : 0, 65535, v);
        if (!unreadable) parts.push_back(v);
      }
      if (unreadable || parts.empty() || parts.size() > 3) {
        error(line.number, "expected \"at BAR[:BEAT[:TICK]]\", counting bars and beats from 1");
        continue;
      }
      // The position is counted from the track's start, not from the cursor, so it can also go
      // back. With 4 beats of 48 ticks, "at 2:3:12" is 192 + 96 + 12 = 300.
      state_.cursor = (parts[0] - 1) * beats_per_bar_ * ticks_per_beat_;
      if (parts.size() > 1) state_.cursor += (parts[1] - 1) * ticks_per_beat_;
      if (parts.size() > 2) state_.cursor += parts[2];
    } else if ((head == "vel" || head == "gate") && line.words.size() == 2 &&
               parse_int(line.words[1], 1, head == "vel" ? 127 : 100, value)) {
      (head == "vel" ? state_.velocity : state_.gate_percent) = static_cast<int>(value);
    } else {
      error(line.number, "expected notes, at, vel, gate, repeat or drums in a track");
    }
  }
}

std::optional<SongData> ScoreCompiler::compile(const std::string& text) {
  std::vector<Line> lines;
  {
    std::istringstream in(text);
    std::string raw;
    size_t number = 0;
    while (std::getline(in, raw)) {
      ++number;
      std::vector<std::string> words = split_words(raw);
      if (!words.empty()) lines.push_back({number, words});
    }
  }

  SongData song;
  std::map<std::string, uint16_t> track_ids;
  struct PendingSequence {
    SongSequence sequence;
    std::vector<std::pair<std::string, size_t>> names;  // track name and its line
  };
  std::vector<PendingSequence> sequences;
  std::vector<std::pair<std::string, size_t>> song_names;

  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    const std::vector<std::string>& w = line.words;
    long value = 0;
    // Catches both "tempo 120 bpm" and "tempo 120bpm".
    bool per_minute = w[0] == "tempo" && ((w.size() == 3 && (w[2] == "bpm" || w[2] == "BPM")) ||
                                          (w.size() == 2 && w[1].size() > 3 && w[1].substr(w[1].size() - 3) == "bpm"));
    if (per_minute) {
      long bpm = 0;
      std::string number = w.size() == 3 ? w[1] : w[1].substr(0, w[1].size() - 3);
      bool known = parse_int(number, 1, 65535, bpm);
      // The message works out the value to write instead: 120 beats a minute at 48 ticks a beat is
      // 120 * 48 / 60 = 96.
      error(line.number, "tempo is timer ticks per second, not beats a minute" +
                             (known ? ": " + std::to_string(bpm) + " beats a minute at \"beat " +
                                          std::to_string(ticks_per_beat_) + "\" is \"tempo " +
                                          std::to_string(bpm * ticks_per_beat_ / 60) + "\""
                                    : std::string()));
    } else if ((w[0] == "tempo" || w[0] == "tempo_scale" || w[0] == "beat" || w[0] == "bar") &&
        w.size() == 2 && parse_int(w[1], 1, 65535, value)) {
      // The value is stored as written; only a warning is given.
      if (w[0] == "tempo" && value > 500)
        warning(line.number, "tempo " + std::to_string(value) +
                                 " is faster than the player's timer can tick; it plays at 500 ticks per second");
      if (w[0] == "tempo") song.tempo = static_cast<uint16_t>(value);
      if (w[0] == "tempo_scale") song.tempo_scale = static_cast<uint16_t>(value);
      if (w[0] == "beat") ticks_per_beat_ = value;
      if (w[0] == "bar") beats_per_bar_ = value;
    } else if (w[0] == "track") {
      size_t close = block_end(lines, i);
      SongTrack track;
      track.name = w.size() > 1 ? w[1] : "";
      // Name and value pairs follow the track's name, so a good header has an even number of
      // words, at least six.
      bool header_ok = w.size() >= 6 && w.size() % 2 == 0;
      for (size_t k = 2; header_ok && k + 1 < w.size(); k += 2) {
        long v = 0;
        if (w[k] == "channel" && parse_int(w[k + 1], 0, 15, v)) track.channel = static_cast<uint16_t>(v);
        else if (w[k] == "program" && parse_int(w[k + 1], 0, 127, v)) track.program = static_cast<uint16_t>(v);
        else if (w[k] == "bank" && parse_int(w[k + 1], 0, 65535, v)) track.bank = static_cast<uint16_t>(v);
        else header_ok = false;
      }
      // The body is still run after a bad header, so its own mistakes are reported in the same go.
      if (!header_ok) error(line.number, "expected \"track NAME channel C program P [bank B]\"");
      if (track_ids.count(track.name)) error(line.number, "a second track named \"" + track.name + "\"");
      channel_ = static_cast<uint8_t>(track.channel);
      // State, events and the drum flag must be cleared before the body runs, or they would carry
      // over from the track above.
      state_ = TrackState{};
      state_.length = ticks_per_beat_;
      events_.clear();
      drums_used_ = false;
      run_body(lines, i + 1, close);
      if (drums_used_ && track.channel == 10)
        warning(line.number, "track \"" + track.name + "\" plays drums on channel 10; channels count from 0 here, so "
                             "the percussion channel is 9");
      // The sort has to be stable: at gate 100 a release and the next note's start share a tick,
      // and the release, added first, must stay first or it would cut off a repeated key.
      std::stable_sort(events_.begin(), events_.end(), [](const TimedEvent& a, const TimedEvent& b) {
        return a.time < b.time;
      });
      for (const TimedEvent& event : events_) track.events.push_back(event.event);
      // Track ids run from 1 in file order.
      track.id = static_cast<uint16_t>(song.tracks.size() + 1);
      track_ids[track.name] = track.id;
      song.tracks.push_back(track);
      i = last_line_of(lines, close);
    } else if (w[0] == "sequence") {
      size_t close = block_end(lines, i);
      PendingSequence pending;
      pending.sequence.name = w.size() > 1 ? w[1] : "";
      // The sequence takes the beat and bar settings in force here unless its header gives its
      // own.
      pending.sequence.beats_per_bar = static_cast<uint16_t>(beats_per_bar_);
      pending.sequence.ticks_per_beat = static_cast<uint16_t>(ticks_per_beat_);
      bool header_ok = w.size() >= 4 && w.size() % 2 == 0;
      bool has_bars = false;
      for (size_t k = 2; header_ok && k + 1 < w.size(); k += 2) {
        long v = 0;
        if (!parse_int(w[k + 1], 1, 65535, v)) header_ok = false;
        else if (w[k] == "bars") pending.sequence.bars = static_cast<uint16_t>(v), has_bars = true;
        else if (w[k] == "beats") pending.sequence.beats_per_bar = static_cast<uint16_t>(v);
        else if (w[k] == "ticks") pending.sequence.ticks_per_beat = static_cast<uint16_t>(v);
        else header_ok = false;
      }
      if (!header_ok || !has_bars)
        error(line.number, "expected \"sequence NAME bars N [beats B] [ticks T]\"");
      for (size_t k = i + 1; k < close; ++k) {
        const Line& ref = lines[k];
        if ((ref.words[0] != "play" && ref.words[0] != "mute") || ref.words.size() != 2) {
          error(ref.number, "expected \"play TRACK\" or \"mute TRACK\" in a sequence");
          continue;
        }
        // The track id is filled in after the whole text is read. Each reference and its name are
        // pushed together, so both lists keep the same indexes.
        pending.sequence.refs.push_back({0, static_cast<uint16_t>(ref.words[0] == "mute")});
        pending.names.push_back({ref.words[1], ref.number});
      }
      sequences.push_back(pending);
      i = last_line_of(lines, close);
    } else if (w[0] == "song" && w.size() >= 2) {
      for (size_t k = 1; k < w.size(); ++k) song_names.push_back({w[k], line.number});
    } else {
      error(line.number, "expected tempo, tempo_scale, beat, bar, track, sequence or song");
    }
  }

  std::map<std::string, uint16_t> sequence_ids;
  // Names are resolved only now, when the number of tracks is final: sequence ids follow the track
  // ids in one numbering. Three tracks and two sequences get 1 to 3 and 4 to 5, and next_id
  // becomes 6.
  for (PendingSequence& pending : sequences) {
    for (size_t r = 0; r < pending.names.size(); ++r) {
      auto found = track_ids.find(pending.names[r].first);
      if (found == track_ids.end())
        error(pending.names[r].second, "no track is named \"" + pending.names[r].first + "\"");
      else
        pending.sequence.refs[r].track_id = found->second;
    }
    if (sequence_ids.count(pending.sequence.name))
      error(lines.empty() ? 0 : lines.back().number,
            "a second sequence named \"" + pending.sequence.name + "\"");
    pending.sequence.id = static_cast<uint16_t>(song.tracks.size() + song.sequences.size() + 1);
    sequence_ids[pending.sequence.name] = pending.sequence.id;
    song.sequences.push_back(pending.sequence);
  }
  // Entries keep the order in which the song lines name them, and a sequence may be named more
  // than once.
  for (const auto& [name, line] : song_names) {
    auto found = sequence_ids.find(name);
    if (found == sequence_ids.end()) error(line, "no sequence is named \"" + name + "\"");
    else song.entries.push_back({found->second, 1});
  }
  if (song.entries.empty()) error(lines.empty() ? 0 : lines.back().number, "no \"song\" line");
  count_repeated_errors();
  song.next_id = static_cast<uint16_t>(song.tracks.size() + song.sequences.size() + 1);
  // check_song is given only a song whose names all resolved. It writes to the same diagnostics,
  // so they are tested again after it. Errors the caller already had in there also prevent a
  // result.
  if (!diagnostics_.ok()) return std::nullopt;
  check_song(song, file_name_, diagnostics_);
  if (!diagnostics_.ok()) return std::nullopt;
  return song;
}

}  // namespace

std::optional<SongData> compile_score(const std::string& text, const std::string& file_name,
                                      Diagnostics& diagnostics) {
  // A new compiler for each call, because beat, bar and the error counts last as long as the
  // object does.
  ScoreCompiler compiler(file_name, diagnostics);
  return compiler.compile(text);
}

}  // namespace notation
