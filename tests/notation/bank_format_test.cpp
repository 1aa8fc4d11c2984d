// The bank and patch map compilers of orbtool bank, against hand-written file bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "notation/bank_format.h"

using namespace notation;

namespace {

// Instrument 2 with every field given a value of its own (its offset plus 10, reserved_38 as
// 48..52), written in an order other than the record's.
const char* const full_instrument_source = R"(
# a comment line
instrument 2   # trailing comment
  car_ksl 11 mod_ksl 10
  mod_mult 12 car_mult 13 feedback 14 reserved_5 15
  mod_attack 16 car_attack 17 mod_sustain_level 18 car_sustain_level 19
  mod_sustaining 20 car_sustaining 21 mod_decay 22 car_decay 23 mod_release 24 car_release 25
  mod_level 26 car_level 27 mod_am 28 car_am 29 mod_vib 30 car_vib 31 mod_ksr 32 car_ksr 33
  fm_synthesis 34 mod_waveform 35 car_waveform 36 vibrato_depth 37 vibrato_half_period 38
  detune 39 mod_off_decay 40 car_off_decay 41 mod_off_sustain_level 42 car_off_sustain_level 43
  mod_velocity_sens 44 car_velocity_sens 45 sweep_offset 46 sweep_ticks 47
  reserved_38 48 49 50 51 0x34
end
)";

// No two bytes of this record are equal, so a field stored at another field's offset shows up as a
// wrong value. Byte 0 is mod_ksl's 10, and byte 42 is the last reserved_38 value, 52, which the
// source writes as 0x34 to take in hexadecimal as well.
const uint8_t full_instrument_bytes[43] = {
    10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31,
    32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52,
};

// A plain instrument whose fields all lie in their ranges.
std::string plain_instrument(int number, const std::string& replace_line = "") {
  std::string lines[] = {
      "  mod_ksl 1 car_ksl 0 mod_mult 1 car_mult 2 feedback 5 reserved_5 0",
      "  mod_attack 15 car_attack 14 mod_sustain_level 3 car_sustain_level 2 mod_sustaining 1 car_sustaining 1",
      "  mod_decay 4 car_decay 3 mod_release 6 car_release 7 mod_level 30 car_level 0",
      "  mod_am 0 car_am 0 mod_vib 0 car_vib 1 mod_ksr 0 car_ksr 0 fm_synthesis 1",
      "  mod_waveform 0 car_waveform 1 vibrato_depth 2 vibrato_half_period 9 detune 0",
      "  mod_off_decay 6 car_off_decay 6 mod_off_sustain_level 15 car_off_sustain_level 15",
      "  mod_velocity_sens 16 car_velocity_sens 32 sweep_offset 32 sweep_ticks 0 reserved_38 0 0 0 0 0",
  };
  std::string text = "instrument " + std::to_string(number) + "\n";
  for (int i = 0; i < 7; ++i) text += (i == 2 && !replace_line.empty() ? replace_line : lines[i]) + "\n";
  // The closing "end" and its newline are four characters, which the missing-end cases cut off
  // with size() - 4.
  return text + "end\n";
}

// Puts all messages into one string, so a test can search for a message without knowing its place
// in the list, and can print the whole list when it fails.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace

TEST(BankSource, EveryFieldLandsAtItsOffsetAndTheRestOfTheBankIsZero) {
  Diagnostics diagnostics;
  auto bank = compile_bank_source(full_instrument_source, "full.bank", diagnostics);
  ASSERT_TRUE(bank) << joined(diagnostics.errors);
  // 256 records of 43 bytes make 11008.
  ASSERT_EQ(bank->size(), 11008u);
  for (size_t i = 0; i < bank->size(); ++i) {
    // Instrument 2 starts at 2 * 43 = 86 and ends before 129. Every byte outside that span must be
    // zero, because the source defines no other instrument.
    uint8_t expected = (i >= 86 && i < 129) ? full_instrument_bytes[i - 86] : 0;
    ASSERT_EQ((*bank)[i], expected) << "byte " << i;
  }
  // Values above a field's range build as written, with a warning each.
  EXPECT_FALSE(diagnostics.warnings.empty());
  EXPECT_NE(joined(diagnostics.warnings).find("full.bank:4: mod_ksl 10 is above its range 0..3"),
            std::string::npos);
}

TEST(BankSource, APrintedBankBuildsBackToTheSameBytes) {
  // Instrument 0 and 255 (the ends), and every byte value somewhere.
  BankImage bank{};
  // The largest value is 42 * 6 + 1 = 253, so the cast loses nothing.
  for (size_t i = 0; i < 43; ++i) bank[i] = static_cast<uint8_t>(i * 6 + 1);
  for (size_t i = 0; i < 43; ++i) bank[255 * 43 + i] = static_cast<uint8_t>(255 - i);
  for (size_t i = 0; i < 256; ++i) bank[100 * 43 + (i % 43)] ^= static_cast<uint8_t>(i);
  // The printer may leave out a record only after looking at all 43 bytes; one that stopped before
  // the reserved bytes would lose this record.
  bank[7 * 43 + 42] = 1;  // a record whose only non-zero byte is the last reserved one
  std::string text = print_bank_source(bank);
  Diagnostics diagnostics;
  auto rebuilt = compile_bank_source(text, "dump", diagnostics);
  ASSERT_TRUE(rebuilt) << joined(diagnostics.errors);
  // Equality needs both halves to agree: a record left out of the text must build to zeros, and a
  // printed block must name its zero fields too. If instrument 7 were printed without them, the
  // default voice would fill them in, for example mod_mult with 1.
  EXPECT_EQ(*rebuilt, bank);
  // The newline in the search string matters: without it, "instrument 1" would also match the
  // "instrument 100" that this bank does print.
  EXPECT_EQ(text.find("instrument 1\n"), std::string::npos) << "all-zero records are left out";
  EXPECT_NE(text.find("instrument 7\n"), std::string::npos);
}

// The source gives its fields in a different order, so this text can only come from the record's
// order. The comparison is exact, so the grouping into lines, the spacing and the decimal form of
// 0x34 are fixed as well.
TEST(BankSource, ThePrintedFormNamesEveryFieldInRecordOrder) {
  Diagnostics diagnostics;
  auto bank = compile_bank_source(full_instrument_source, "full.bank", diagnostics);
  ASSERT_TRUE(bank);
  EXPECT_EQ(print_bank_source(*bank),
            "instrument 2\n"
            "  mod_ksl 10 car_ksl 11 mod_mult 12 car_mult 13 feedback 14 reserved_5 15\n"
            "  mod_attack 16 car_attack 17 mod_sustain_level 18 car_sustain_level 19 "
            "mod_sustaining 20 car_sustaining 21\n"
            "  mod_decay 22 car_decay 23 mod_release 24 car_release 25 mod_level 26 car_level 27\n"
            "  mod_am 28 car_am 29 mod_vib 30 car_vib 31 mod_ksr 32 car_ksr 33 fm_synthesis 34\n"
            "  mod_waveform 35 car_waveform 36 vibrato_depth 37 vibrato_half_period 38 detune 39\n"
            "  mod_off_decay 40 car_off_decay 41 mod_off_sustain_level 42 car_off_sustain_level 43 "
            "mod_velocity_sens 44 car_velocity_sens 45\n"
            "  sweep_offset 46 sweep_ticks 47 reserved_38 48 49 50 51 52\n"
            "end\n");
}

TEST(BankSource, MistakesAreReportedWithTheirLine) {
  struct Case {
    std::string source;
    std::string message;
  };
  const Case cases[] = {
      {plain_instrument(1, "  mod_decay 4 car_decay 3 mod_release 6 car_release 7 mod_level 30 "
                           "car_level 0 car_levle 3"),
       "t:4: no field named \"car_levle\""},
      {plain_instrument(1, "  mod_decay 4 car_decay 3 mod_release 6 car_release 7 mod_level 30 "
                           "car_level 256"),
       "t:4: car_level needs 1 value from 0 to 255"},
      {plain_instrument(1, "  mod_decay 4 car_decay 3 mod_release 6 car_release 7 mod_level 30 "
                           "car_level 0 mod_decay 5"),
       "t:4: mod_decay is given twice"},
      {plain_instrument(4) + plain_instrument(4), "t:10: instrument 4 is defined twice"},
      {plain_instrument(256), "t:1: expected \"instrument N\" with N from 0 to 255"},
      {plain_instrument(3).substr(0, plain_instrument(3).size() - 4),
       "t:8: instrument 3 (from line 1) has no \"end\""},
      {plain_instrument(3).substr(0, plain_instrument(3).size() - 4) + plain_instrument(5),
       "t:9: instrument 3 (from line 1) has no \"end\"; it belongs before this line"},
  };
  for (const Case& c : cases) {
    Diagnostics diagnostics;
    EXPECT_FALSE(compile_bank_source(c.source, "t", diagnostics)) << c.message;
    // The wanted message only has to be among the errors, so a source may cause further errors
    // without failing its case.
    EXPECT_NE(joined(diagnostics.errors).find(c.message), std::string::npos)
        << "wanted: " << c.message << "\ngot: " << joined(diagnostics.errors);
  }
}

// A block names only what differs from the default voice.
TEST(BankSource, AShortBlockTakesTheDefaultVoiceForWhatItDoesNotName) {
  Diagnostics diagnostics;
  auto bank = compile_bank_source("instrument 7\n  car_level 10 detune 3\nend\n", "t", diagnostics);
  ASSERT_TRUE(bank) << joined(diagnostics.errors);
  EXPECT_TRUE(diagnostics.warnings.empty());
  // Only byte 17, car_level 10, and byte 29, detune 3, come from the source; the other 41 are the
  // default voice. A change to those defaults has to be made here too.
  const uint8_t expected[43] = {0, 0, 1, 1, 2, 0, 15, 15, 4, 3, 1, 1, 4, 3, 6, 6, 28, 10, 0, 0, 0, 0,
                                0, 0, 1, 0, 0, 0, 0, 3, 7, 7, 15, 15, 20, 24, 32, 0, 0, 0, 0, 0, 0};
  for (size_t i = 0; i < 43; ++i) EXPECT_EQ((*bank)[7 * 43 + i], expected[i]) << "byte " << i;
  // The defaults fill gaps inside a block that is present. An instrument without a block stays all
  // zero, which is also what lets the printer omit it.
  for (size_t i = 0; i < 43; ++i) EXPECT_EQ((*bank)[6 * 43 + i], 0) << "an instrument left out, byte " << i;
}

TEST(BankSource, ReservedBytesTakeFiveValues) {
  std::string source = plain_instrument(
      0, "  mod_decay 4 car_decay 3 mod_release 6 car_release 7 mod_level 30 car_level 0");
  Diagnostics diagnostics;
  auto bank = compile_bank_source(source, "t", diagnostics);
  ASSERT_TRUE(bank) << joined(diagnostics.errors);
  EXPECT_TRUE(diagnostics.warnings.empty());
  const uint8_t expected[43] = {1, 0, 1, 2, 5, 0, 15, 14, 3, 2, 1, 1, 4, 3, 6, 7, 30, 0, 0, 0, 0, 1,
                                0, 0, 1, 0, 1, 2, 9, 0, 6, 6, 15, 15, 16, 32, 32, 0, 0, 0, 0, 0, 0};
  for (size_t i = 0; i < 43; ++i) EXPECT_EQ((*bank)[i], expected[i]) << "byte " << i;

  std::string short_reserved = source;
  // The 21 characters replaced are the field name and its five values. One value fewer must be an
  // error, unlike a field that is not named at all, which takes its default.
  short_reserved.replace(short_reserved.find("reserved_38 0 0 0 0 0"), 21, "reserved_38 0 0 0 0");
  Diagnostics short_diagnostics;
  EXPECT_FALSE(compile_bank_source(short_reserved, "t", short_diagnostics));
  EXPECT_NE(joined(short_diagnostics.errors).find("t:8: reserved_38 needs 5 values from 0 to 255"),
            std::string::npos);
}

// Program P keeps its layers at bytes 2P and 2P + 1, so program 5 is at 10 and 11. The 128 drum
// programs start at 14848 and the 128 drum notes at 14976, which ends the image at 15104. The
// bytes from 512 to 14847 must be zero.
TEST(PatchSource, ProgramsAndKeysLandAtTheirOffsets) {
  const char* source = R"(
program 0 0
program 5 12 140     # two layers
program 7 none 9     # layer B alone
program 255 3
drum 35 program 128 note 36
drum 127 program 129 note 0
)";
  Diagnostics diagnostics;
  auto map = compile_patch_source(source, "p", diagnostics);
  ASSERT_TRUE(map) << joined(diagnostics.errors);
  PatchImage image = write_patch_image(*map);
  ASSERT_EQ(image.size(), 15104u);
  for (size_t i = 0; i < image.size(); ++i) {
    uint8_t expected = 0;
    if (i < 512) expected = 0xFF;  // programs not given have no instrument in either layer
    if (i >= 14848 && i < 14976) expected = 255;  // keys not given play program 255 ...
    if (i >= 14976) expected = 60;                // ... at middle C
    // Only bytes the source sets to something else are listed. Byte 1 stays 0xFF because program 0
    // names one layer, and byte 14 stays 0xFF because program 7 says "none" for layer A.
    switch (i) {
      case 0: expected = 0; break;
      case 10: expected = 12; break;
      case 11: expected = 140; break;
      case 15: expected = 9; break;
      case 510: expected = 3; break;
      case 14848 + 35: expected = 128; break;
      case 14976 + 35: expected = 36; break;
      case 14848 + 127: expected = 129; break;
      case 14976 + 127: expected = 0; break;
    }
    ASSERT_EQ(image[i], expected) << "byte " << i;
  }
  std::string text = print_patch_source(*map);
  // Entries still at their left-out values are not printed. A missing layer A is written as "none"
  // to hold its place, while a missing layer B is dropped, as for program 255.
  EXPECT_EQ(text,
            "program 0 0\nprogram 5 12 140\nprogram 7 none 9\nprogram 255 3\n"
            "drum 35 program 128 note 36\ndrum 127 program 129 note 0\n");
  Diagnostics again;
  auto rebuilt = compile_patch_source(text, "dump", again);
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(write_patch_image(*rebuilt), image);
}

TEST(PatchSource, AShortImageKeepsTheLeftOutValuesWhereItStops) {
  // The image ends one byte into the drum programs, so key 0 has a stored program but no stored
  // note. Stored zeros count as real values; only what lies past the end takes the unlisted ones.
  std::vector<uint8_t> bytes(14849, 0);  // programs all (0, 0), the first key's program 0
  PatchMap map = read_patch_image(bytes);
  EXPECT_EQ(map.layers[255][1], 0);
  EXPECT_EQ(map.drum_program[0], 0);
  EXPECT_EQ(map.drum_program[1], unlisted_drum_program);
  EXPECT_EQ(map.drum_note[0], unlisted_drum_note);
}

TEST(PatchSource, MistakesAreReportedWithTheirLine) {
  struct Case {
    std::string source;
    std::string message;
  };
  // A repeated program or key is an error even when both lines say the same, as the two lines for
  // drum key 36 do. Program numbers go up to 255 but drum keys only up to 127.
  const Case cases[] = {
      {"program 1 2\nprogram 1 3\n", "p:2: program 1 is given twice"},
      {"program 256 2\n", "p:1: expected \"program P A [B]\""},
      {"program 3 255\n", "p:1: expected \"program P A [B]\""},  // 255 is how "none" is stored
      {"program 3 1 2 3\n", "p:1: expected \"program P A [B]\""},
      {"drum 128 program 1 note 2\n", "p:1: expected \"drum KEY program P note N\""},
      {"drum 36 program 1 pitch 2\n", "p:1: expected \"drum KEY program P note N\""},
      {"drum 36 program 1 note 2\ndrum 36 program 1 note 2\n", "p:2: drum key 36 is given twice"},
      {"instrument 3\n", "p:1: expected a \"program\" or \"drum\" line"},
  };
  for (const Case& c : cases) {
    Diagnostics diagnostics;
    EXPECT_FALSE(compile_patch_source(c.source, "p", diagnostics)) << c.message;
    EXPECT_NE(joined(diagnostics.errors).find(c.message), std::string::npos)
        << "wanted: " << c.message << "\ngot: " << joined(diagnostics.errors);
  }
}

// Comments, blank lines and leading spaces are skipped before the first word decides. Any other
// word, or a source with no statement, gives unknown.
TEST(SourceKind, TheFirstStatementTellsABankFromAPatchMap) {
  EXPECT_EQ(source_kind("# bank\n\ninstrument 0\n"), SourceKind::bank);
  EXPECT_EQ(source_kind("  # map\ndrum 35 program 128 note 36\n"), SourceKind::patch_map);
  EXPECT_EQ(source_kind("program 0 0\n"), SourceKind::patch_map);
  EXPECT_EQ(source_kind("tempo 96\n"), SourceKind::unknown);
  EXPECT_EQ(source_kind(""), SourceKind::unknown);
}

TEST(DemoSources, TheDemoBankPrintsAndBuildsBackToTheSameBytes) {
  std::ifstream in(std::string(ORBELLE_SOURCE_DIR) + "/demo/bank.txt", std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Diagnostics diagnostics;
  auto bank = compile_bank_source(text, "bank.txt", diagnostics);
  ASSERT_TRUE(bank) << joined(diagnostics.errors);
  EXPECT_TRUE(diagnostics.warnings.empty()) << joined(diagnostics.warnings);
  // Every melodic program and every percussion instrument has a record that can sound.
  for (size_t i = 0; i < 155; ++i) EXPECT_NE((*bank)[i * 43 + 7], 0) << "instrument " << i << " has no carrier attack";
  Diagnostics again;
  auto rebuilt = compile_bank_source(print_bank_source(*bank), "dump", again);
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(*rebuilt, *bank);
}
