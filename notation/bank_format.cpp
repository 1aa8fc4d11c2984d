/*
 * Turns instrument banks and patch maps from text into fixed-layout byte images, and prints them
 * back as text that compiles to the same contents. Both compilers cut the text into lines and
 * words, write values into a fully initialised result as they go, and collect messages in the
 * caller's diagnostics instead of stopping at the first, so one run reports mistakes all through
 * the text. The result is handed over only if the diagnostics are ok at the end. For banks, one
 * field table drives the parser, the default voice and the printer; patch maps rely on one set of
 * defaults for whatever the text leaves out.
 */
#include "notation/bank_format.h"

#include <cstdio>
#include <sstream>

namespace notation {

namespace {

// Splits a line into words, dropping a '#' comment.
std::vector<std::string> words_of(const std::string& line) {
  // Without a '#', find gives npos and substr keeps the whole line. A '#' inside a word cuts it
  // too: "mod_mult 3#x" gives "mod_mult" and "3".
  std::string text = line.substr(0, line.find('#'));
  std::istringstream in(text);
  std::vector<std::string> words;
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

// A decimal or 0x-prefixed number that fits in max_value.
bool parse_number(const std::string& word, unsigned long max_value, unsigned long& value) {
  if (word.empty()) return false;
  size_t used = 0;
  try {
    // Base 0 takes the base from the prefix: 0x1F is 31, and a leading zero means octal, so 010 is
    // 8. A word without digits, or a number too large for the type, throws and counts as no
    // number.
    value = std::stoul(word, &used, 0);
  } catch (...) {
    return false;
  }
  // stoul stops at the first odd character, so the length check is what rejects "12abc". It also
  // accepts signs and would wrap "-1" to a huge value, hence the test of the first character. The
  // value may be overwritten even on failure; use it only after true.
  return used == word.size() && word[0] != '-' && word[0] != '+' && value <= max_value;
}

std::string where(const std::string& file_name, size_t line_number) {
  return file_name + ":" + std::to_string(line_number) + ": ";
}

// A newline at the very end adds no empty line, so the size of the result is also the number of
// the last line. A carriage return stays on the line and is dropped as white space when the words
// are split.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace

// Each row is name, offset in the record, size in bytes and highest value in range. Rows stand in
// offset order without gaps, the last one covering bytes 38 to 42; the printer's line breaks
// depend on that order. The table is built once and never changed, so pointers into it stay valid.
const std::vector<InstrumentField>& instrument_fields() {
  static const std::vector<InstrumentField> fields = {
      {"mod_ksl", 0, 1, 3},
      {"car_ksl", 1, 1, 3},
      {"mod_mult", 2, 1, 15},
      {"car_mult", 3, 1, 15},
      {"feedback", 4, 1, 7},
      {"reserved_5", 5, 1, 255},
      {"mod_attack", 6, 1, 15},
      {"car_attack", 7, 1, 15},
      {"mod_sustain_level", 8, 1, 15},
      {"car_sustain_level", 9, 1, 15},
      {"mod_sustaining", 10, 1, 1},
      {"car_sustaining", 11, 1, 1},
      {"mod_decay", 12, 1, 15},
      {"car_decay", 13, 1, 15},
      {"mod_release", 14, 1, 15},
      {"car_release", 15, 1, 15},
      {"mod_level", 16, 1, 63},
      {"car_level", 17, 1, 63},
      {"mod_am", 18, 1, 1},
      {"car_am", 19, 1, 1},
      {"mod_vib", 20, 1, 1},
      {"car_vib", 21, 1, 1},
      {"mod_ksr", 22, 1, 1},
      {"car_ksr", 23, 1, 1},
      {"fm_synthesis", 24, 1, 1},
      {"mod_waveform", 25, 1, 3},
      {"car_waveform", 26, 1, 3},
      {"vibrato_depth", 27, 1, 255},
      {"vibrato_half_period", 28, 1, 255},
      {"detune", 29, 1, 255},
      {"mod_off_decay", 30, 1, 15},
      {"car_off_decay", 31, 1, 15},
      {"mod_off_sustain_level", 32, 1, 15},
      {"car_off_sustain_level", 33, 1, 15},
      {"mod_velocity_sens", 34, 1, 255},
      {"car_velocity_sens", 35, 1, 255},
      {"sweep_offset", 36, 1, 127},
      {"sweep_ticks", 37, 1, 255},
      {"reserved_38", 38, 5, 255},
  };
  return fields;
}

const InstrumentRecord& default_instrument() {
  // A plain, clearly audible voice: both operators at their base frequency, a quick attack, a
  // gentle decay to a held level, a medium release, the carrier loud and the modulator soft, no
  // sweep, vibrato or detune, and the driver's usual key-off and velocity response.
  static const InstrumentRecord voice = [] {
    // Zeroed first, so fields not set below, such as detune and vibrato_depth, are 0.
    InstrumentRecord r{};
    // The lookup result is used unchecked: every name set below must be in the field table, and
    // renaming a row there means renaming it here.
    auto set = [&r](const char* name, uint8_t value) { r[find_instrument_field(name)->offset] = value; };
    set("mod_mult", 1);
    set("car_mult", 1);
    set("feedback", 2);
    set("mod_attack", 15);
    set("car_attack", 15);
    set("mod_sustain_level", 4);
    set("car_sustain_level", 3);
    set("mod_sustaining", 1);
    set("car_sustaining", 1);
    set("mod_decay", 4);
    set("car_decay", 3);
    set("mod_release", 6);
    set("car_release", 6);
    set("mod_level", 28);
    set("car_level", 0);
    set("fm_synthesis", 1);
    set("mod_off_decay", 7);
    set("car_off_decay", 7);
    set("mod_off_sustain_level", 15);
    set("car_off_sustain_level", 15);
    set("mod_velocity_sens", 20);
    set("car_velocity_sens", 24);
    set("sweep_offset", 32);
    return r;
  }();
  return voice;
}

// The match is exact, case included. The pointer leads into the shared table, so a caller can
// subtract the table's start to get the row number.
const InstrumentField* find_instrument_field(const std::string& name) {
  for (const InstrumentField& field : instrument_fields())
    if (name == field.name) return &field;
  return nullptr;
}

std::optional<BankImage> compile_bank_source(const std::string& text, const std::string& file_name,
                                             Diagnostics& diagnostics) {
  // Instruments the source never defines stay all zero, which is also what the printer leaves out.
  BankImage bank{};
  std::array<bool, bank_instruments> defined{};
  const std::vector<InstrumentField>& fields = instrument_fields();

  long current = -1;  // the instrument whose block is open
  // One flag per row of the field table, cleared at each new block.
  std::vector<bool> given;
  size_t block_line = 0;

  // Values go straight into the bank as they are read, so closing a block only has to forget its
  // number.
  auto close_block = [&](size_t) { current = -1; };

  std::vector<std::string> lines = lines_of(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    size_t line_number = i + 1;
    std::vector<std::string> words = words_of(lines[i]);
    if (words.empty()) continue;
    // Between blocks only a header is accepted. After a rejected header no block is open, so the
    // lines that follow are reported here too, up to the next good header.
    if (current < 0) {
      unsigned long number = 0;
      if (words[0] != "instrument" || words.size() != 2 ||
          !parse_number(words[1], bank_instruments - 1, number)) {
        diagnostics.errors.push_back(where(file_name, line_number) +
                                     "expected \"instrument N\" with N from 0 to 255");
        continue;
      }
      // The second block is still read, so that its own mistakes are reported in the same run.
      if (defined[number]) {
        diagnostics.errors.push_back(where(file_name, line_number) + "instrument " +
                                     std::to_string(number) + " is defined twice");
      }
      defined[number] = true;
      current = static_cast<long>(number);
      given.assign(fields.size(), false);
      block_line = line_number;
      // Fields the block does not name keep the default voice's values.
      std::copy(default_instrument().begin(), default_instrument().end(),
                bank.begin() + static_cast<long>(number) * long(instrument_bytes));
      continue;
    }
    // "end" counts only alone on its line; with anything beside it, it is looked up as a field
    // name and reported.
    if (words[0] == "end" && words.size() == 1) {
      close_block(line_number);
      continue;
    }
    if (words[0] == "instrument") {
      // The block before lacks its end: said once, here where it belongs, and the new block
      // is read as it stands.
      diagnostics.errors.push_back(where(file_name, line_number) + "instrument " + std::to_string(current) +
                                   " (from line " + std::to_string(block_line) +
                                   ") has no \"end\"; it belongs before this line");
      close_block(line_number);
      // Steps back so that the loop's increment lands on this same line again, now with no block
      // open, and the header branch takes it. A block was opened by an earlier line, so i is at
      // least 1 here.
      --i;
      continue;
    }
    uint8_t* record = bank.data() + static_cast<size_t>(current) * instrument_bytes;
    // A line may hold several fields, each a name followed by its values on the same line. In
    // "mod_mult 2 car_mult 1", w stands on the names at 0 and 2; the body does all the advancing.
    for (size_t w = 0; w < words.size();) {
      const InstrumentField* field = find_instrument_field(words[w]);
      if (field == nullptr) {
        diagnostics.errors.push_back(where(file_name, line_number) + "no field named \"" +
                                     words[w] + "\"");
        // How many values follow an unknown name can't be told, so the rest of the line is given
        // up.
        break;
      }
      size_t index = static_cast<size_t>(field - fields.data());
      // A repeated field is reported, but its values are still consumed, which keeps the words
      // after it in step.
      if (given[index])
        diagnostics.errors.push_back(where(file_name, line_number) + field->name +
                                     " is given twice");
      given[index] = true;
      ++w;
      for (uint8_t b = 0; b < field->size; ++b, ++w) {
        unsigned long value = 0;
        // The bounds test must come first, as the line may end before the values do. The limit
        // here is what a byte holds; the field's own range only earns a warning, so "mod_mult 20"
        // is stored as 20.
        if (w >= words.size() || !parse_number(words[w], 255, value)) {
          diagnostics.errors.push_back(where(file_name, line_number) + field->name + " needs " +
                                       std::to_string(field->size) +
                                       (field->size == 1 ? " value" : " values") +
                                       " from 0 to 255");
          // Ends the outer loop as well, so that leftover words are not mistaken for field names.
          w = words.size();
          break;
        }
        // Out-of-field values still build, so that any bank prints and builds back unchanged.
        if (value > field->max_value)
          diagnostics.warnings.push_back(where(file_name, line_number) + field->name + " " +
                                         std::to_string(value) + " is above its range 0.." +
                                         std::to_string(field->max_value));
        record[field->offset + b] = static_cast<uint8_t>(value);
      }
    }
  }
  // The text ran out inside a block; the message points at the last line.
  if (current >= 0)
    diagnostics.errors.push_back(where(file_name, lines.size()) + "instrument " +
                                 std::to_string(current) + " (from line " +
                                 std::to_string(block_line) + ") has no \"end\"");
  if (!diagnostics.ok()) return std::nullopt;
  return bank;
}

// Every field of a printed instrument is written, zeros included, because compiling starts each
// block from the default voice: a mod_mult of 0 left out would come back as 1.
std::string print_bank_source(const BankImage& bank) {
  // Lines group the record's neighbouring fields, in record order.
  static const uint8_t line_breaks[] = {6, 12, 18, 25, 30, 36};
  const std::vector<InstrumentField>& fields = instrument_fields();
  std::string out;
  for (size_t i = 0; i < bank_instruments; ++i) {
    const uint8_t* record = bank.data() + i * instrument_bytes;
    bool all_zero = true;
    for (size_t b = 0; b < instrument_bytes; ++b) all_zero = all_zero && record[b] == 0;
    if (all_zero) continue;
    out += "instrument " + std::to_string(i) + "\n ";
    size_t next_break = 0;
    for (const InstrumentField& field : fields) {
      // The breaks are field offsets in rising order, each starting a new line: 6 puts mod_attack
      // first on the second line. Only a match moves on to the next break, so an offset at which
      // no field starts would hold back all later ones.
      if (next_break < sizeof line_breaks && field.offset == line_breaks[next_break]) {
        out += "\n ";
        ++next_break;
      }
      out += " ";
      out += field.name;
      for (uint8_t b = 0; b < field.size; ++b) {
        out += ' ';
        out += std::to_string(record[field.offset + b]);
      }
    }
    out += "\nend\n";
  }
  return out;
}

// The meaning of "not listed". Compiling and reading start from these values and printing leaves
// out entries equal to them, so all three must share them.
PatchMap::PatchMap() {
  for (auto& entry : layers) entry = {patch_no_instrument, patch_no_instrument};
  drum_program.fill(unlisted_drum_program);
  drum_note.fill(unlisted_drum_note);
}

// Unlike a bank, each line stands alone, so a bad one is reported and skipped without affecting
// the next.
std::optional<PatchMap> compile_patch_source(const std::string& text, const std::string& file_name,
                                             Diagnostics& diagnostics) {
  PatchMap map;
  std::array<bool, patch_map_programs> program_given{};
  std::array<bool, patch_map_keys> key_given{};

  auto parse_layer = [](const std::string& word, uint8_t& instrument) {
    if (word == "none") {
      instrument = patch_no_instrument;
      return true;
    }
    unsigned long value = 0;
    if (!parse_number(word, 254, value)) return false;  // 255 would read as no instrument
    instrument = static_cast<uint8_t>(value);
    return true;
  };

  std::vector<std::string> lines = lines_of(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    size_t line_number = i + 1;
    std::vector<std::string> words = words_of(lines[i]);
    if (words.empty()) continue;
    std::string at = where(file_name, line_number);
    unsigned long number = 0;
    if (words[0] == "program") {
      // Layer B stays without an instrument when the line has only three words: "program 5 12"
      // gives 12 and none.
      uint8_t a = patch_no_instrument, b = patch_no_instrument;
      // The word count is tested first, which keeps the indexing after it within the line.
      if ((words.size() != 3 && words.size() != 4) ||
          !parse_number(words[1], patch_map_programs - 1, number) || !parse_layer(words[2], a) ||
          (words.size() == 4 && !parse_layer(words[3], b))) {
        diagnostics.errors.push_back(at +
                                     "expected \"program P A [B]\": P 0..255, A and B instrument "
                                     "numbers 0..254 or \"none\"");
        continue;
      }
      if (program_given[number])
        diagnostics.errors.push_back(at + "program " + std::to_string(number) + " is given twice");
      program_given[number] = true;
      map.layers[number] = {a, b};
    } else if (words[0] == "drum") {
      unsigned long program = 0, note = 0;
      if (words.size() != 6 || !parse_number(words[1], patch_map_keys - 1, number) ||
          words[2] != "program" || !parse_number(words[3], patch_map_programs - 1, program) ||
          words[4] != "note" || !parse_number(words[5], 127, note)) {
        diagnostics.errors.push_back(at + "expected \"drum KEY program P note N\": KEY and N "
                                          "0..127, P 0..255");
        continue;
      }
      if (key_given[number])
        diagnostics.errors.push_back(at + "drum key " + std::to_string(number) +
                                     " is given twice");
      key_given[number] = true;
      map.drum_program[number] = static_cast<uint8_t>(program);
      map.drum_note[number] = static_cast<uint8_t>(note);
    } else {
      diagnostics.errors.push_back(at + "expected a \"program\" or \"drum\" line");
    }
  }
  if (!diagnostics.ok()) return std::nullopt;
  return map;
}

PatchImage write_patch_image(const PatchMap& map) {
  PatchImage image{};  // the regions the player passes over stay zero
  for (size_t p = 0; p < patch_map_programs; ++p) {
    // The two layers of a program lie side by side: program 3 takes bytes 6 and 7 of its region.
    // The drum programs and pitches below are two separate tables of one byte per key.
    image[patch_file_program_offset + 2 * p] = map.layers[p][0];
    image[patch_file_program_offset + 2 * p + 1] = map.layers[p][1];
  }
  for (size_t k = 0; k < patch_map_keys; ++k) {
    image[patch_file_drum_program_offset + k] = map.drum_program[k];
    image[patch_file_drum_pitch_offset + k] = map.drum_note[k];
  }
  return image;
}

// Reading does not fail: bytes are taken without range checks, and those beyond the known regions
// are ignored.
PatchMap read_patch_image(const std::vector<uint8_t>& bytes) {
  PatchMap map;
  auto byte_at = [&](size_t offset, uint8_t& into) {
    // An image that ends early leaves the remaining entries at their unlisted defaults.
    if (offset < bytes.size()) into = bytes[offset];
  };
  for (size_t p = 0; p < patch_map_programs; ++p) {
    byte_at(patch_file_program_offset + 2 * p, map.layers[p][0]);
    byte_at(patch_file_program_offset + 2 * p + 1, map.layers[p][1]);
  }
  for (size_t k = 0; k < patch_map_keys; ++k) {
    byte_at(patch_file_drum_program_offset + k, map.drum_program[k]);
    byte_at(patch_file_drum_pitch_offset + k, map.drum_note[k]);
  }
  return map;
}

std::string print_patch_source(const PatchMap& map) {
  PatchMap unlisted;
  std::string out;
  auto layer_text = [](uint8_t instrument) {
    return instrument == patch_no_instrument ? std::string("none") : std::to_string(instrument);
  };
  for (size_t p = 0; p < patch_map_programs; ++p) {
    if (map.layers[p] == unlisted.layers[p]) continue;
    // Layer A is written even when it is "none", since position alone tells the layers apart:
    // "program 7 none 12" has only layer B.
    out += "program " + std::to_string(p) + " " + layer_text(map.layers[p][0]);
    if (map.layers[p][1] != patch_no_instrument) {
      out += ' ';
      out += layer_text(map.layers[p][1]);
    }
    out += "\n";
  }
  for (size_t k = 0; k < patch_map_keys; ++k) {
    // A key is skipped only if both values are the defaults; if one differs, both are written, as
    // the line form requires.
    if (map.drum_program[k] == unlisted_drum_program && map.drum_note[k] == unlisted_drum_note)
      continue;
    out += "drum " + std::to_string(k) + " program " + std::to_string(map.drum_program[k]) +
           " note " + std::to_string(map.drum_note[k]) + "\n";
  }
  return out;
}

// The first line with any words decides by its first word alone; blank and comment lines before it
// are passed over, and nothing after it is checked.
SourceKind source_kind(const std::string& text) {
  for (const std::string& line : lines_of(text)) {
    std::vector<std::string> words = words_of(line);
    if (words.empty()) continue;
    if (words[0] == "instrument") return SourceKind::bank;
    if (words[0] == "program" || words[0] == "drum") return SourceKind::patch_map;
    return SourceKind::unknown;
  }
  return SourceKind::unknown;
}

}  // namespace notation
