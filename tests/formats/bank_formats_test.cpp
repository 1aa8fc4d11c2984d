// The bank formats' readers and writers against bytes laid out here, field by field.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "formats/bnk.h"
#include "formats/ibk.h"
#include "formats/op2.h"
#include "formats/sbi.h"
#include "formats/wopl.h"

namespace {

using formats::Bytes;

void append(Bytes& bytes, std::initializer_list<int> values) {
  for (int v : values) bytes.push_back(uint8_t(v));
}

void append_text(Bytes& bytes, const std::string& text, size_t field) {
  for (size_t i = 0; i < field; ++i) bytes.push_back(i < text.size() ? uint8_t(text[i]) : 0);
}

// Sixteen timbre bytes: registers from `first` up, then rhythm role, transpose, pitch, spares.
void append_timbre(Bytes& bytes, int first) {
  for (int i = 0; i < 11; ++i) bytes.push_back(uint8_t(first + i));
  append(bytes, {7, 0xF4, 60, 0xAA, 0x55});
}

void expect_timbre(const formats::Timbre& t, int first) {
  EXPECT_EQ(t.voice.modulator.character, first);
  EXPECT_EQ(t.voice.carrier.character, first + 1);
  EXPECT_EQ(t.voice.modulator.scale_level, first + 2);
  EXPECT_EQ(t.voice.carrier.scale_level, first + 3);
  EXPECT_EQ(t.voice.modulator.attack_decay, first + 4);
  EXPECT_EQ(t.voice.carrier.attack_decay, first + 5);
  EXPECT_EQ(t.voice.modulator.sustain_release, first + 6);
  EXPECT_EQ(t.voice.carrier.sustain_release, first + 7);
  EXPECT_EQ(t.voice.modulator.waveform, first + 8);
  EXPECT_EQ(t.voice.carrier.waveform, first + 9);
  EXPECT_EQ(t.voice.feedback_connection, first + 10);
  EXPECT_EQ(t.percussion_voice, 7);
  EXPECT_EQ(t.transpose, -12);
  EXPECT_EQ(t.drum_pitch, 60);
  EXPECT_EQ(t.spare[0], 0xAA);
  EXPECT_EQ(t.spare[1], 0x55);
}

Bytes sbi_bytes(int first) {
  Bytes bytes = {'S', 'B', 'I', 0x1a};
  append_text(bytes, "Warm pad", 32);
  append_timbre(bytes, first);
  return bytes;
}

TEST(Sbi, ReadsEveryFieldAndWritesTheSameBytes) {
  for (int first : {0x00, 0xF5}) {  // low values and values up to 0xFF
    Bytes bytes = sbi_bytes(first);
    formats::ReadProblems problems;
    auto sbi = formats::read_sbi(bytes, problems);
    ASSERT_TRUE(sbi) << problems.error;
    EXPECT_EQ(sbi->name, "Warm pad");
    expect_timbre(sbi->timbre, first);
    EXPECT_TRUE(problems.warnings.empty());
    EXPECT_EQ(formats::write_sbi(*sbi), bytes);
  }
}

TEST(Sbi, RefusesAWrongSignatureAndAFileCutInsideTheRegisters) {
  Bytes wrong = sbi_bytes(1);
  wrong[3] = 0x1b;
  Bytes cut = sbi_bytes(1);
  cut.resize(46);
  for (const Bytes& bytes : {wrong, cut, Bytes{}}) {
    formats::ReadProblems problems;
    EXPECT_FALSE(formats::read_sbi(bytes, problems));
    EXPECT_FALSE(problems.error.empty());
  }
}

TEST(Sbi, AFileEndingAfterTheRegistersReadsTheRestAsZeroAndSaysSo) {
  Bytes bytes = sbi_bytes(1);
  bytes.resize(47);
  formats::ReadProblems problems;
  auto sbi = formats::read_sbi(bytes, problems);
  ASSERT_TRUE(sbi);
  EXPECT_EQ(sbi->timbre.voice.feedback_connection, 11);
  EXPECT_EQ(sbi->timbre.transpose, 0);
  EXPECT_EQ(problems.warnings.size(), 1u);
  Bytes longer = sbi_bytes(1);
  longer.push_back(9);
  formats::ReadProblems more;
  EXPECT_TRUE(formats::read_sbi(longer, more));
  EXPECT_EQ(more.warnings.size(), 1u);
}

Bytes ibk_bytes() {
  Bytes bytes = {'I', 'B', 'K', 0x1a};
  for (int i = 0; i < 128; ++i) {
    if (i == 0) append_timbre(bytes, 0x10);
    else if (i == 127) append_timbre(bytes, 0xF5);
    else append(bytes, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  }
  for (int i = 0; i < 128; ++i) append_text(bytes, i == 0 ? "PIANO" : (i == 127 ? "EIGHTCHR" : ""), 9);
  return bytes;
}

TEST(Ibk, ReadsTimbresAndNamesAndWritesTheSameBytes) {
  Bytes bytes = ibk_bytes();
  ASSERT_EQ(bytes.size(), formats::ibk_file_bytes);
  formats::ReadProblems problems;
  auto ibk = formats::read_ibk(bytes, problems);
  ASSERT_TRUE(ibk) << problems.error;
  expect_timbre(ibk->timbres[0], 0x10);
  expect_timbre(ibk->timbres[127], 0xF5);
  EXPECT_EQ(ibk->timbres[5], formats::Timbre{});
  EXPECT_EQ(ibk->names[0], "PIANO");
  EXPECT_EQ(ibk->names[127], "EIGHTCHR");
  EXPECT_EQ(formats::write_ibk(*ibk), bytes);
}

TEST(Ibk, RefusesFewerThan128InstrumentsAndAWrongSignature) {
  Bytes cut = ibk_bytes();
  cut.resize(formats::ibk_file_bytes - 1);
  Bytes wrong = ibk_bytes();
  wrong[0] = 'S';
  for (const Bytes& bytes : {cut, wrong}) {
    formats::ReadProblems problems;
    EXPECT_FALSE(formats::read_ibk(bytes, problems));
    EXPECT_FALSE(problems.error.empty());
  }
  Bytes longer = ibk_bytes();
  longer.resize(longer.size() + 16);
  formats::ReadProblems problems;
  EXPECT_TRUE(formats::read_ibk(longer, problems));
  EXPECT_EQ(problems.warnings.size(), 1u);
}

// The IBK fuzz target's seeds are a whole bank and its near misses, so that the corpus replayed
// on every build reads a bank through and writes it back.
TEST(Ibk, TheFuzzSeedsAreAWholeBankAndItsNearMisses) {
  struct Seed {
    const char* name;
    bool reads;
  } seeds[] = {{"whole", true}, {"longer", true}, {"one_short", false}, {"wrong_signature", false}};
  for (const Seed& seed : seeds) {
    std::ifstream in(std::string(ORBELLE_SOURCE_DIR) + "/tests/fuzz/ibk_reader/corpus/" + seed.name, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), formats::ibk_file_bytes - 1) << seed.name;
    formats::ReadProblems problems;
    auto bank = formats::read_ibk(bytes, problems);
    EXPECT_EQ(bool(bank), seed.reads) << seed.name << ": " << problems.error;
    if (bank) {
      EXPECT_EQ(formats::write_ibk(*bank), Bytes(bytes.begin(), bytes.begin() + formats::ibk_file_bytes)) << seed.name;
    }
  }
}

// One OP2 voice: modulator 0x20 0x60 0x80 0xE0, scale, level; 0xC0; carrier the same; spare,
// note offset.
void append_op2_voice(Bytes& bytes, int base, int16_t offset) {
  append(bytes, {base, base + 1, base + 2, base + 3, 0x80, 0x3F, base + 4});
  append(bytes, {base + 5, base + 6, base + 7, base + 8, 0x40, 0x00, 0});
  append(bytes, {offset & 0xFF, (offset >> 8) & 0xFF});
}

Bytes op2_bytes() {
  Bytes bytes = {'#', 'O', 'P', 'L', '_', 'I', 'I', '#'};
  for (int i = 0; i < 175; ++i) {
    if (i == 0) {
      append(bytes, {0x04, 0x00, 0x7E, 0});  // double voice, second voice tuned down
      append_op2_voice(bytes, 0x10, -12);
      append_op2_voice(bytes, 0x20, 32767);
    } else if (i == 174) {
      append(bytes, {0x01, 0x00, 0x80, 81});  // key 81, fixed note 81
      append_op2_voice(bytes, 0xF0, -32768);
      append_op2_voice(bytes, 0x00, 0);
    } else {
      bytes.resize(bytes.size() + 36, 0);
    }
  }
  for (int i = 0; i < 175; ++i) append_text(bytes, i == 0 ? "Acoustic Grand Piano" : "", 32);
  return bytes;
}

TEST(Op2, ReadsFlagsVoicesAndNotesAndWritesTheSameBytes) {
  Bytes bytes = op2_bytes();
  ASSERT_EQ(bytes.size(), formats::op2_file_bytes);
  formats::ReadProblems problems;
  auto op2 = formats::read_op2(bytes, problems);
  ASSERT_TRUE(op2) << problems.error;
  const formats::Op2Instrument& piano = op2->instruments[0];
  EXPECT_EQ(piano.flags, formats::op2_double_voice);
  EXPECT_EQ(piano.fine_tune, 0x7E);
  EXPECT_EQ(piano.name, "Acoustic Grand Piano");
  EXPECT_EQ(piano.voices[0].voice.modulator.character, 0x10);
  EXPECT_EQ(piano.voices[0].voice.modulator.attack_decay, 0x11);
  EXPECT_EQ(piano.voices[0].voice.modulator.sustain_release, 0x12);
  EXPECT_EQ(piano.voices[0].voice.modulator.waveform, 0x13);
  EXPECT_EQ(piano.voices[0].voice.modulator.scale_level, 0xBF);  // KSL byte 0x80 joined with 0x3F
  EXPECT_EQ(piano.voices[0].voice.feedback_connection, 0x14);
  EXPECT_EQ(piano.voices[0].voice.carrier.character, 0x15);
  EXPECT_EQ(piano.voices[0].voice.carrier.scale_level, 0x40);
  EXPECT_EQ(piano.voices[0].note_offset, -12);
  EXPECT_EQ(piano.voices[1].voice.modulator.character, 0x20);
  EXPECT_EQ(piano.voices[1].note_offset, 32767);
  const formats::Op2Instrument& last = op2->instruments[174];
  EXPECT_EQ(last.flags, formats::op2_fixed_note);
  EXPECT_EQ(last.fixed_note, 81);
  EXPECT_EQ(last.voices[0].voice.carrier.waveform, 0xF8);
  EXPECT_EQ(last.voices[0].note_offset, -32768);
  EXPECT_EQ(formats::write_op2(*op2), bytes);
}

TEST(Op2, RefusesFewerThan175InstrumentsAndAWrongSignature) {
  Bytes cut = op2_bytes();
  cut.resize(8 + 175 * 36);  // the instruments without their names
  Bytes wrong = op2_bytes();
  wrong[7] = '!';
  for (const Bytes& bytes : {cut, wrong}) {
    formats::ReadProblems problems;
    EXPECT_FALSE(formats::read_op2(bytes, problems));
    EXPECT_FALSE(problems.error.empty());
  }
}

// A BNK with its name list and data: entries named in sorted order, data in bank order.
struct BnkLayout {
  uint16_t used;
  uint16_t entries;
  size_t data_records;
};

void append_bnk_operator(Bytes& bytes, int base) {
  for (int i = 0; i < 13; ++i) bytes.push_back(uint8_t(base + i));
}

Bytes bnk_bytes(const BnkLayout& layout) {
  Bytes bytes = {1, 0, 'A', 'D', 'L', 'I', 'B', '-'};
  uint32_t names_at = 28, data_at = 28 + 12u * layout.entries;
  append(bytes, {layout.used & 0xFF, layout.used >> 8, layout.entries & 0xFF, layout.entries >> 8});
  append(bytes, {int(names_at), 0, 0, 0, int(data_at & 0xFF), int(data_at >> 8), 0, 0});
  append(bytes, {0, 0, 0, 0, 0, 0, 0, 0});
  const char* names[] = {"bass", "flute", "spare"};
  const int index[] = {1, 0, 2};
  for (int i = 0; i < layout.entries; ++i) {
    append(bytes, {index[i % 3], 0, i == 2 ? 0 : 1});
    append_text(bytes, names[i % 3], 9);
  }
  for (size_t r = 0; r < layout.data_records; ++r) {
    append(bytes, {int(r == 1), int(r == 1) * 6});
    append_bnk_operator(bytes, int(0x10 * r));
    append_bnk_operator(bytes, int(0x10 * r + 0x80));
    append(bytes, {int(r), int(r + 1)});
  }
  return bytes;
}

TEST(Bnk, ReadsEntriesInNameOrderWithTheirData) {
  Bytes bytes = bnk_bytes({2, 3, 3});
  formats::ReadProblems problems;
  auto bnk = formats::read_bnk(bytes, problems);
  ASSERT_TRUE(bnk) << problems.error;
  ASSERT_EQ(bnk->instruments.size(), 3u);
  const formats::BnkInstrument& bass = bnk->instruments[0];
  EXPECT_EQ(bass.name, "bass");
  EXPECT_TRUE(bass.used);
  EXPECT_EQ(bass.percussive, 1);
  EXPECT_EQ(bass.rhythm_voice, 6);
  EXPECT_EQ(bass.modulator.key_scale_level, 0x10);
  EXPECT_EQ(bass.modulator.connection, 0x1C);
  EXPECT_EQ(bass.carrier.key_scale_level, 0x90);
  EXPECT_EQ(bass.carrier.level, 0x98);
  EXPECT_EQ(bass.modulator_waveform, 1);
  EXPECT_EQ(bass.carrier_waveform, 2);
  EXPECT_EQ(bnk->instruments[1].name, "flute");
  EXPECT_EQ(bnk->instruments[1].modulator.multiple, 1);
  EXPECT_FALSE(bnk->instruments[2].used);
  EXPECT_TRUE(problems.warnings.empty());
}

TEST(Bnk, HeaderCountsThatDisagreeWithTheFile) {
  // Says 3 in use, marks 2: a warning. Says 3 entries, holds names for 2: refused. An entry whose
  // data record is missing: refused.
  formats::ReadProblems used;
  EXPECT_TRUE(formats::read_bnk(bnk_bytes({3, 3, 3}), used));
  EXPECT_EQ(used.warnings.size(), 1u);

  Bytes names_cut = bnk_bytes({2, 3, 0});
  names_cut.resize(28 + 12 * 2);
  Bytes data_cut = bnk_bytes({2, 3, 2});
  Bytes wrong = bnk_bytes({2, 3, 3});
  wrong[2] = 'a';
  Bytes header_only = bnk_bytes({0, 0, 0});
  header_only.resize(20);
  for (const Bytes& bytes : {names_cut, data_cut, wrong, header_only}) {
    formats::ReadProblems problems;
    EXPECT_FALSE(formats::read_bnk(bytes, problems));
    EXPECT_FALSE(problems.error.empty());
  }
}

TEST(Bnk, AnEntryNameInARefusalShowsItsOtherBytesEscaped) {
  Bytes bytes = bnk_bytes({2, 3, 2});  // the third entry, "spare", has no data record
  const size_t spare_name = 28 + 12 * 2 + 3;
  bytes[spare_name] = 0x1B;
  bytes[spare_name + 1] = '\\';
  formats::ReadProblems problems;
  EXPECT_FALSE(formats::read_bnk(bytes, problems));
  EXPECT_NE(problems.error.find("(\"\\x1B\\x5Care\")"), std::string::npos) << problems.error;
  for (char c : problems.error) EXPECT_GE(uint8_t(c), 0x20) << problems.error;
}

TEST(Bnk, WritesNamesSortedAndDataInBankOrder) {
  formats::BnkBank bank;
  formats::BnkInstrument flute, bass;
  flute.name = "flute";
  flute.modulator.multiple = 1;
  bass.name = "bass";
  bass.carrier.level = 63;
  bank.instruments = {flute, bass};
  Bytes expected = {1, 0, 'A', 'D', 'L', 'I', 'B', '-', 2, 0, 2, 0, 28, 0, 0, 0, 52, 0, 0, 0};
  expected.resize(28, 0);
  append(expected, {1, 0, 1});
  append_text(expected, "bass", 9);
  append(expected, {0, 0, 1});
  append_text(expected, "flute", 9);
  Bytes flute_data(30, 0), bass_data(30, 0);
  flute_data[2 + 1] = 1;
  bass_data[2 + 13 + 8] = 63;
  expected.insert(expected.end(), flute_data.begin(), flute_data.end());
  expected.insert(expected.end(), bass_data.begin(), bass_data.end());
  EXPECT_EQ(formats::write_bnk(bank), expected);
}

// A WOPL instrument: name, offsets, velocity offset, detune, key, flags, two 0xC0 values, four
// operators (carrier, modulator, carrier, modulator), and from version 3 the two delays.
void append_wopl_instrument(Bytes& bytes, uint16_t version, int base, int flags) {
  append_text(bytes, base ? "Lead" : "", 32);
  append(bytes, {0x80, 0x00, 0x00, 0x0C});  // -32768, +12, big-endian
  append(bytes, {0x81, 0x7F, 35, flags, base + 1, base + 2});
  for (int op = 0; op < 4; ++op)
    for (int reg = 0; reg < 5; ++reg) bytes.push_back(uint8_t(base + 0x10 * op + reg));
  if (version >= 3) append(bytes, {0x01, 0x02, 0xFF, 0xFF});
}

Bytes wopl_bytes(uint16_t version, int melodic, int percussion, int banks_present) {
  Bytes bytes = {'W', 'O', 'P', 'L', '3', '-', 'B', 'A', 'N', 'K', 0};
  append(bytes, {version & 0xFF, version >> 8, 0, melodic, 0, percussion, 0x03, 2});
  if (version >= 2) {
    for (int b = 0; b < melodic + percussion; ++b) {
      append_text(bytes, b == 0 ? "General" : "Drums", 32);
      append(bytes, {b, 0x7F});
    }
  }
  for (int b = 0; b < banks_present; ++b)
    for (int i = 0; i < 128; ++i)
      append_wopl_instrument(bytes, version, i == 1 ? 0x40 : 0, i == 1 ? 0x02 : (i == 2 ? 0x01 : 0x04));
  return bytes;
}

TEST(Wopl, ReadsEachVersionAndWritesTheSameBytes) {
  for (uint16_t version : {1, 2, 3}) {
    Bytes bytes = wopl_bytes(version, 1, 1, 2);
    formats::ReadProblems problems;
    auto wopl = formats::read_wopl(bytes, problems);
    ASSERT_TRUE(wopl) << version << ": " << problems.error;
    EXPECT_EQ(wopl->version, version);
    EXPECT_EQ(wopl->chip_flags, 3);
    EXPECT_EQ(wopl->volume_model, 2);
    ASSERT_EQ(wopl->melodic.size(), 1u);
    ASSERT_EQ(wopl->percussion.size(), 1u);
    if (version >= 2) {
      EXPECT_EQ(wopl->melodic[0].meta.name, "General");
      EXPECT_EQ(wopl->percussion[0].meta.lsb, 1);
      EXPECT_EQ(wopl->percussion[0].meta.msb, 0x7F);
    }
    const formats::WoplInstrument& lead = wopl->melodic[0].instruments[1];
    EXPECT_EQ(lead.name, "Lead");
    EXPECT_EQ(lead.note_offset[0], -32768);
    EXPECT_EQ(lead.note_offset[1], 12);
    EXPECT_EQ(lead.velocity_offset, -127);
    EXPECT_EQ(lead.second_voice_detune, 127);
    EXPECT_EQ(lead.percussion_key, 35);
    EXPECT_EQ(lead.flags, formats::wopl_pseudo_four_operator);
    EXPECT_EQ(lead.voices[0].feedback_connection, 0x41);
    EXPECT_EQ(lead.voices[1].feedback_connection, 0x42);
    EXPECT_EQ(lead.voices[0].carrier.character, 0x40);
    EXPECT_EQ(lead.voices[0].carrier.waveform, 0x44);
    EXPECT_EQ(lead.voices[0].modulator.character, 0x50);
    EXPECT_EQ(lead.voices[1].carrier.scale_level, 0x61);
    EXPECT_EQ(lead.voices[1].modulator.sustain_release, 0x73);
    EXPECT_EQ(lead.delay_on_ms, version >= 3 ? 0x0102 : 0);
    EXPECT_EQ(lead.delay_off_ms, version >= 3 ? 0xFFFF : 0);
    EXPECT_EQ(wopl->melodic[0].instruments[2].flags, formats::wopl_four_operator);
    EXPECT_EQ(formats::write_wopl(*wopl), bytes);
  }
}

TEST(Wopl, RefusesFewerBanksThanTheHeaderSaysAndUnknownVersions) {
  Bytes one_short = wopl_bytes(3, 2, 1, 2);  // three banks listed, two present
  Bytes version4 = wopl_bytes(3, 1, 1, 2);
  version4[11] = 4;
  Bytes version0 = wopl_bytes(1, 1, 0, 1);
  version0[11] = 0;
  Bytes wrong = wopl_bytes(2, 1, 1, 2);
  wrong[10] = ' ';
  Bytes header_cut = wopl_bytes(1, 0, 0, 0);
  header_cut.resize(18);
  for (const Bytes& bytes : {one_short, version4, version0, wrong, header_cut}) {
    formats::ReadProblems problems;
    EXPECT_FALSE(formats::read_wopl(bytes, problems));
    EXPECT_FALSE(problems.error.empty());
  }
  Bytes one_more = wopl_bytes(2, 1, 0, 2);  // one bank listed, two present
  formats::ReadProblems problems;
  auto wopl = formats::read_wopl(one_more, problems);
  ASSERT_TRUE(wopl);
  EXPECT_EQ(wopl->melodic.size(), 1u);
  EXPECT_EQ(problems.warnings.size(), 1u);
}

}  // namespace
