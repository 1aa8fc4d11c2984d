// Instrument bank and patch map files as orbtool builds and prints them: the 43-byte record's
// fields by name, a text source for a bank (one block per instrument) and for a patch map, and
// the compilers between the two.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace notation {

constexpr size_t instrument_bytes = 43;
constexpr size_t bank_instruments = 256;
constexpr size_t bank_file_bytes = instrument_bytes * bank_instruments;  // 11008

// One named field of the instrument record.
struct InstrumentField {
  const char* name;
  uint8_t offset;
  uint8_t size;       // bytes; only reserved_38 has more than one
  uint8_t max_value;  // largest value the chip field or the driver's arithmetic is made for
};

// Every field of the record, in record order, covering all 43 bytes.
const std::vector<InstrumentField>& instrument_fields();
const InstrumentField* find_instrument_field(const std::string& name);

using InstrumentRecord = std::array<uint8_t, instrument_bytes>;
using BankImage = std::array<uint8_t, bank_file_bytes>;

// Problems found in a source, one line each: "FILE:LINE: what is wrong".
struct Diagnostics {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  bool ok() const { return errors.empty(); }
};

// What a bank source's instrument block starts from: the fields it does not name keep these
// values (docs/BANK_TEXT.md lists them).
const InstrumentRecord& default_instrument();

// A bank source: "instrument N" blocks closed by "end", each naming fields of the record
// ("mod_level 12"; reserved_38 takes five values); the others keep the default voice's values.
// Instruments left out are all zero.
std::optional<BankImage> compile_bank_source(const std::string& text, const std::string& file_name,
                                             Diagnostics& diagnostics);
// The source of a bank: a block for every instrument that is not all zero.
std::string print_bank_source(const BankImage& bank);

// The patch map file: the program table, two regions the player passes over, then the
// percussion key tables.
constexpr size_t patch_map_programs = 256;
constexpr size_t patch_map_keys = 128;
constexpr size_t patch_file_program_offset = 0;
constexpr size_t patch_file_drum_program_offset = 14848;
constexpr size_t patch_file_drum_pitch_offset = 14976;
constexpr size_t patch_file_bytes = 15104;
constexpr uint8_t patch_no_instrument = 0xFF;
// What the source leaves out: a program with no instrument in either layer, and a percussion key
// that plays program 255 (silent unless the source gives it instruments) at middle C.
constexpr uint8_t unlisted_drum_program = 255;
constexpr uint8_t unlisted_drum_note = 60;

struct PatchMap {
  std::array<std::array<uint8_t, 2>, patch_map_programs> layers;  // [program][layer A, B]
  std::array<uint8_t, patch_map_keys> drum_program;
  std::array<uint8_t, patch_map_keys> drum_note;
  PatchMap();
};

using PatchImage = std::array<uint8_t, patch_file_bytes>;

// A patch map source: "program P A [B]" (instrument numbers, "none" for an empty layer) and
// "drum KEY program P note N" lines.
std::optional<PatchMap> compile_patch_source(const std::string& text, const std::string& file_name,
                                             Diagnostics& diagnostics);
PatchImage write_patch_image(const PatchMap& map);
// Reads what the player reads; a short image keeps the source defaults where it stops.
PatchMap read_patch_image(const std::vector<uint8_t>& bytes);
std::string print_patch_source(const PatchMap& map);

// Which of the two a source text is: the first statement decides.
enum class SourceKind { bank, patch_map, unknown };
SourceKind source_kind(const std::string& text);

}  // namespace notation
