// Bank import and export: registers to our record and back, the layout of an imported bank and
// patch map, and what each export keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "convert/bank_import.h"
#include "formats/ibk.h"
#include "formats/op2.h"
#include "formats/sbi.h"
#include "formats/wopl.h"

namespace {

using formats::OplVoice;
using convert::ConversionReport;
using notation::InstrumentRecord;

// Record offsets the tests look at.
enum : size_t {
  mod_ksl = 0, car_ksl = 1, mod_mult = 2, car_mult = 3, feedback = 4, mod_attack = 6,
  car_attack = 7, mod_sustain_level = 8, car_sustain_level = 9, mod_sustaining = 10,
  car_sustaining = 11, mod_decay = 12, car_decay = 13, mod_release = 14, car_release = 15,
  mod_level = 16, car_level = 17, mod_am = 18, car_am = 19, mod_vib = 20, car_vib = 21,
  mod_ksr = 22, car_ksr = 23, fm_synthesis = 24, mod_waveform = 25, car_waveform = 26,
  vibrato_half_period = 28, detune = 29, mod_off_decay = 30, car_off_decay = 31,
  mod_off_sustain_level = 32, car_off_sustain_level = 33, mod_velocity_sens = 34,
  car_velocity_sens = 35, sweep_offset = 36,
};

OplVoice voice(uint8_t mod20, uint8_t mod40, uint8_t car20, uint8_t car40, uint8_t c0) {
  OplVoice v;
  v.modulator = {mod20, mod40, 0xA3, 0x47, 1};
  v.carrier = {car20, car40, 0x3A, 0x74, 2};
  v.feedback_connection = c0;
  return v;
}

InstrumentRecord record_of(const notation::BankImage& bank, size_t index) {
  InstrumentRecord r{};
  std::copy(bank.begin() + index * notation::instrument_bytes,
            bank.begin() + (index + 1) * notation::instrument_bytes, r.begin());
  return r;
}

TEST(BankImport, RegistersGoToTheirFieldsAndTheOffEnvelopeReleasesAtTheReleaseRate) {
  ConversionReport report;
  InstrumentRecord r = convert::record_from_voice(voice(0xF5, 0x4A, 0x2C, 0xC0, 0x0E), report);
  EXPECT_EQ(r[mod_am], 1);
  EXPECT_EQ(r[mod_vib], 1);
  EXPECT_EQ(r[mod_sustaining], 1);
  EXPECT_EQ(r[mod_ksr], 1);
  EXPECT_EQ(r[mod_mult], 5);
  EXPECT_EQ(r[car_am], 0);
  EXPECT_EQ(r[car_vib], 0);
  EXPECT_EQ(r[car_sustaining], 1);
  EXPECT_EQ(r[car_ksr], 0);
  EXPECT_EQ(r[car_mult], 12);
  EXPECT_EQ(r[mod_ksl], 1);
  EXPECT_EQ(r[car_ksl], 3);
  EXPECT_EQ(r[mod_level], 10);  // frequency modulation: the modulator's level as it stands
  EXPECT_EQ(r[mod_velocity_sens], 0);
  EXPECT_EQ(r[car_level], 63);  // the carrier scales with velocity down from its level at 127
  EXPECT_EQ(r[car_velocity_sens], 64);
  EXPECT_EQ(r[mod_attack], 0xA);
  EXPECT_EQ(r[mod_decay], 3);
  EXPECT_EQ(r[car_attack], 3);
  EXPECT_EQ(r[car_decay], 0xA);
  EXPECT_EQ(r[mod_sustain_level], 4);
  EXPECT_EQ(r[mod_release], 7);
  EXPECT_EQ(r[car_sustain_level], 7);
  EXPECT_EQ(r[car_release], 4);
  EXPECT_EQ(r[mod_off_decay], 7);
  EXPECT_EQ(r[car_off_decay], 4);
  EXPECT_EQ(r[mod_off_sustain_level], 15);
  EXPECT_EQ(r[car_off_sustain_level], 15);
  EXPECT_EQ(r[mod_waveform], 1);
  EXPECT_EQ(r[car_waveform], 2);
  EXPECT_EQ(r[feedback], 7);
  EXPECT_EQ(r[fm_synthesis], 1);
  EXPECT_EQ(r[detune], 0);
  EXPECT_EQ(r[vibrato_half_period], 0);
  EXPECT_EQ(r[sweep_offset], 32);
  EXPECT_TRUE(report.lines().empty());
}

TEST(BankImport, EveryLevelComesBackAtVelocity127) {
  // Frequency modulation and additive voices, every total level on both operators.
  for (uint8_t c0 : {0x00, 0x01, 0x0F}) {
    for (int level = 0; level < 64; ++level) {
      OplVoice v = voice(0x21, uint8_t(0x80 | level), 0x01, uint8_t(0x40 | (63 - level)), c0);
      ConversionReport report;
      OplVoice back = convert::voice_from_record(convert::record_from_voice(v, report));
      bool additive = c0 & 1;
      if (additive && level == 0) {
        // The player's additive formula reaches level 1 at best.
        EXPECT_EQ(back.modulator.scale_level, 0x81);
        EXPECT_EQ(report.count_of("additive modulators at full level play 0.75 dB softer"), 1u);
        back.modulator.scale_level = v.modulator.scale_level;
      }
      EXPECT_EQ(back, v) << "connection " << int(c0) << ", level " << level;
    }
  }
}

TEST(BankImport, Opl3WaveformsAreCountedAndPlayTheirLowBits) {
  OplVoice v = voice(0x01, 0, 0x01, 0, 0);
  v.modulator.waveform = 6;
  v.carrier.waveform = 7;
  ConversionReport report;
  InstrumentRecord r = convert::record_from_voice(v, report);
  EXPECT_EQ(r[mod_waveform], 2);
  EXPECT_EQ(r[car_waveform], 3);
  EXPECT_EQ(report.count_of("operators with an OPL3 waveform (4-7) play waveform & 3"), 2u);
}

TEST(BankImport, OctaveShiftsMoveBothMultiplesOrNeither) {
  struct Case {
    uint8_t mod, car;
    int octaves;
    bool done;
    uint8_t mod_after, car_after;
  } cases[] = {
      {1, 1, 1, true, 2, 2},    {0, 1, 1, true, 1, 2},   {5, 6, 1, true, 10, 12},
      {2, 4, -1, true, 1, 2},   {12, 2, -1, true, 6, 1}, {1, 1, -1, true, 0, 0},
      {0, 1, -1, false, 0, 1},  {3, 1, -1, false, 3, 1}, {1, 7, 1, false, 1, 7},
      {1, 1, 3, true, 8, 8},    {8, 1, 1, false, 8, 1},  {4, 2, 0, true, 4, 2},
  };
  for (const Case& c : cases) {
    OplVoice v = voice(uint8_t(0xE0 | c.mod), 0, uint8_t(0x10 | c.car), 0, 0);
    EXPECT_EQ(convert::shift_octaves(v, c.octaves), c.done) << int(c.mod) << "," << int(c.car);
    EXPECT_EQ(v.modulator.character, 0xE0 | c.mod_after);
    EXPECT_EQ(v.carrier.character, 0x10 | c.car_after);
  }
}

formats::Op2Instrument op2_entry(uint8_t mult, int16_t offset) {
  formats::Op2Instrument in;
  in.voices[0].voice = voice(uint8_t(0x20 | mult), 0x10, uint8_t(0x20 | mult), 0x00, 0x02);
  in.voices[0].note_offset = offset;
  return in;
}

std::optional<convert::SourceBank> read_back(formats::FileKind kind, const formats::Bytes& bytes,
                                           ConversionReport& report, int index = 0) {
  std::string error;
  auto source = convert::read_source_bank(kind, bytes, index, report, error);
  EXPECT_TRUE(source) << error;
  return source;
}

TEST(BankImport, Op2DoubleVoicesBecomeSecondLayersAfterThePercussion) {
  formats::Op2Bank op2;
  for (auto& in : op2.instruments) in = op2_entry(1, 0);
  // Program 0: double voice, the second an octave up and 2/32 semitone sharp.
  op2.instruments[0].flags = formats::op2_double_voice;
  op2.instruments[0].fine_tune = 130;
  op2.instruments[0].voices[1] = op2.instruments[0].voices[0];
  op2.instruments[0].voices[1].note_offset = 12;
  // Program 1: an octave down on a multiple of 0.5, which cannot halve.
  op2.instruments[1] = op2_entry(0, -12);
  // Program 2: double voice tuned flat: the first voice goes sharp instead.
  op2.instruments[2].flags = formats::op2_double_voice;
  op2.instruments[2].fine_tune = 125;
  // Key 35 fixed at note 36; key 36 plays itself five semitones up; key 37 fixed at note 5,
  // below the note table, an octave moved into its voices.
  op2.instruments[128].flags = formats::op2_fixed_note;
  op2.instruments[128].fixed_note = 36;
  op2.instruments[129] = op2_entry(1, 5);
  op2.instruments[130] = op2_entry(2, 0);
  op2.instruments[130].flags = formats::op2_fixed_note;
  op2.instruments[130].fixed_note = 5;

  ConversionReport report;
  auto source = read_back(formats::FileKind::op2, formats::write_op2(op2), report);
  ASSERT_TRUE(source);
  EXPECT_TRUE(source->maps_programs);
  convert::ConvertedBank bank = convert::build_bank({*source}, report);

  EXPECT_EQ(bank.map.layers[0][0], 0);
  EXPECT_EQ(bank.map.layers[0][1], 175);  // 128 melodic and 47 percussion records come first
  EXPECT_EQ(bank.map.layers[1][1], notation::patch_no_instrument);
  EXPECT_EQ(bank.map.layers[2][1], 176);
  InstrumentRecord second = record_of(bank.bank, 175);
  EXPECT_EQ(second[mod_mult], 2);
  EXPECT_EQ(second[car_mult], 2);
  EXPECT_EQ(second[detune], 2);
  EXPECT_EQ(record_of(bank.bank, 0)[detune], 0);
  EXPECT_EQ(record_of(bank.bank, 2)[detune], 3);
  EXPECT_EQ(record_of(bank.bank, 176)[detune], 0);
  EXPECT_EQ(record_of(bank.bank, 1)[car_mult], 0);

  EXPECT_EQ(bank.map.drum_program[35], 128);
  EXPECT_EQ(bank.map.drum_note[35], 36);
  EXPECT_EQ(bank.map.drum_program[36], 129);
  EXPECT_EQ(bank.map.drum_note[36], 41);
  EXPECT_EQ(bank.map.drum_note[37], 17);
  EXPECT_EQ(record_of(bank.bank, 130)[car_mult], 1);  // an octave down makes up for it
  EXPECT_EQ(bank.map.layers[128][0], 128);
  EXPECT_EQ(bank.map.drum_program[34], notation::unlisted_drum_program);
  EXPECT_EQ(bank.map.layers[notation::unlisted_drum_program][0], notation::patch_no_instrument);

  EXPECT_EQ(report.count_of("melodic note offsets the tone cannot carry dropped (the program plays "
                            "the key's note)"), 1u);
  EXPECT_EQ(report.count_of("negative second-voice detunes applied upward to the first voice"), 1u);
}

formats::WoplInstrument wopl_entry(uint8_t flags) {
  formats::WoplInstrument in;
  in.name = "x";
  in.flags = flags;
  in.voices[0] = voice(0x21, 0x20, 0x21, 0x00, 0x30);
  in.voices[1] = voice(0x22, 0x20, 0x22, 0x00, 0x31);
  return in;
}

TEST(BankImport, AFullWoplKeepsFirstLayersCountsTheOverflowAndRefusesFourOperators) {
  formats::WoplFile file;
  file.melodic.resize(2);
  file.percussion.resize(1);
  for (auto& in : file.melodic[0].instruments) in = wopl_entry(formats::wopl_pseudo_four_operator);
  for (auto& in : file.percussion[0].instruments) in = wopl_entry(formats::wopl_pseudo_four_operator);
  file.melodic[0].instruments[5] = wopl_entry(formats::wopl_four_operator);
  file.melodic[0].instruments[5].name = "Brass 4op";
  file.percussion[0].instruments[40].percussion_key = 52;

  ConversionReport report;
  auto source = read_back(formats::FileKind::wopl, formats::write_wopl(file), report);
  ASSERT_TRUE(source);
  convert::ConvertedBank bank = convert::build_bank({*source}, report);

  EXPECT_EQ(bank.map.layers[5][0], notation::patch_no_instrument);
  EXPECT_EQ(bank.map.layers[4][0], 4);
  EXPECT_EQ(bank.map.layers[6][0], 5);  // records follow the programs that import
  EXPECT_EQ(bank.map.layers[127][0], 126);
  EXPECT_EQ(bank.map.drum_program[0], 128);
  EXPECT_EQ(bank.map.layers[128][0], 127);
  EXPECT_EQ(bank.map.drum_program[127], 255);
  EXPECT_EQ(bank.map.layers[255][0], 254);
  EXPECT_EQ(bank.map.drum_note[40], 52);
  EXPECT_EQ(bank.map.drum_note[41], 41);
  for (size_t p = 0; p < 256; ++p) EXPECT_EQ(bank.map.layers[p][1], p == 127 ? 255 : notation::patch_no_instrument);
  // 255 first layers, the second voice of program 0 in the last record, 254 left out.
  EXPECT_EQ(bank.map.layers[0][1], 255);
  EXPECT_EQ(report.count_of("records past the bank's 256 left out (their programs lose that layer)"), 254u);
  EXPECT_EQ(report.count_of("four-operator instruments refused"), 1u);
  bool said = false;
  for (const std::string& line : report.lines())
    said |= line.find("melodic program 5 \"Brass 4op\": a four-operator instrument") != std::string::npos;
  EXPECT_TRUE(said);
}

TEST(BankImport, AWoplVelocityOffsetBelowZeroSoftensTheHeardLevels) {
  formats::WoplFile file;
  file.melodic.resize(1);
  for (int8_t offset : {int8_t(-27), int8_t(0), int8_t(20)}) {
    formats::WoplInstrument in = wopl_entry(0);
    in.velocity_offset = offset;
    in.voices[0] = voice(0x21, 0x0A, 0x21, 0x0A, 0x01);  // additive: both operators heard at TL 10
    file.melodic[0].instruments[0] = in;
    ConversionReport report;
    auto source = read_back(formats::FileKind::wopl, formats::write_wopl(file), report);
    ASSERT_TRUE(source);
    convert::ConvertedBank bank = convert::build_bank({*source}, report);
    OplVoice played = convert::voice_from_record(record_of(bank.bank, 0));
    // Velocity 100 (level 60): 63 - 54 * 60 / 64 = 13 for the offset of -27.
    int expected = offset < 0 ? 13 : 10;
    EXPECT_EQ(played.carrier.scale_level & 0x3F, expected) << int(offset);
    EXPECT_EQ(played.modulator.scale_level & 0x3F, expected) << int(offset);
  }
}

TEST(BankImport, AWoplBankIndexPicksTheBankAndAMissingOneIsAnError) {
  formats::WoplFile file;
  file.melodic.resize(2);
  file.melodic[1].instruments[0] = wopl_entry(0);
  file.melodic[1].instruments[0].voices[0].carrier.character = 0x2F;
  ConversionReport report;
  auto source = read_back(formats::FileKind::wopl, formats::write_wopl(file), report, 1);
  ASSERT_TRUE(source);
  convert::ConvertedBank bank = convert::build_bank({*source}, report);
  EXPECT_EQ(record_of(bank.bank, 0)[car_mult], 15);
  std::string error;
  EXPECT_FALSE(convert::read_source_bank(formats::FileKind::wopl, formats::write_wopl(file), 2, report, error));
  EXPECT_NE(error.find("bank index 2"), std::string::npos);
}

TEST(BankImport, SbiFilesTakeProgramsInTheOrderGiven) {
  std::vector<convert::SourceBank> sources;
  ConversionReport report;
  for (uint8_t mult : {3, 4, 5}) {
    formats::SbiInstrument sbi;
    sbi.timbre.voice = voice(mult, 0, mult, 0, 0);
    sources.push_back(*read_back(formats::FileKind::sbi, formats::write_sbi(sbi), report));
  }
  convert::ConvertedBank bank = convert::build_bank(sources, report);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(bank.map.layers[i][0], i);
    EXPECT_EQ(record_of(bank.bank, i)[mod_mult], 3 + i);
  }
  EXPECT_EQ(bank.map.layers[3][0], notation::patch_no_instrument);
}

// A bank of three records: two layers for program 0, one for program 1, one percussion key.
struct SmallBank {
  notation::BankImage bank{};
  notation::PatchMap map;
  std::vector<OplVoice> voices = {voice(0x21, 0x8A, 0x01, 0x05, 0x0C), voice(0x32, 0x10, 0xA1, 0x3F, 0x01),
                                  voice(0x0F, 0xFF, 0xF0, 0xC0, 0x0F)};
  SmallBank() {
    ConversionReport report;
    for (size_t i = 0; i < voices.size(); ++i) {
      InstrumentRecord r = convert::record_from_voice(voices[i], report);
      std::copy(r.begin(), r.end(), bank.begin() + i * notation::instrument_bytes);
    }
    map.layers[0] = {0, 1};
    map.layers[1] = {2, notation::patch_no_instrument};
    map.layers[200] = {1, notation::patch_no_instrument};
    map.drum_program[40] = 200;
    map.drum_note[40] = 47;
  }
};

TEST(BankExport, EveryFormatGivesBackTheSameRegistersAtKeyOn) {
  using formats::FileKind;
  for (FileKind kind : {FileKind::ibk, FileKind::op2, FileKind::bnk, FileKind::wopl}) {
    SmallBank small;
    ConversionReport report;
    formats::Bytes bytes = convert::export_bank(kind, small.bank, small.map, report);
    auto source = read_back(kind, bytes, report);
    ASSERT_TRUE(source) << formats::file_kind_name(kind);
    convert::ConvertedBank back = convert::build_bank({*source}, report);
    const char* name = formats::file_kind_name(kind);
    if (kind == FileKind::bnk) {
      // Records, not programs: each in bank order.
      for (size_t i = 0; i < small.voices.size(); ++i) {
        EXPECT_EQ(convert::voice_from_record(record_of(back.bank, i)), small.voices[i]);
        EXPECT_EQ(record_of(back.bank, i), record_of(small.bank, i));
      }
      continue;
    }
    for (size_t program : {0, 1}) {
      uint8_t a = back.map.layers[program][0];
      ASSERT_NE(a, notation::patch_no_instrument) << name;
      EXPECT_EQ(convert::voice_from_record(record_of(back.bank, a)), small.voices[program == 0 ? 0 : 2]) << name;
      // Our record of an imported voice comes back byte for byte.
      EXPECT_EQ(record_of(back.bank, a), record_of(small.bank, program == 0 ? 0 : 2)) << name;
    }
    bool two_layers = kind == FileKind::op2 || kind == FileKind::wopl;
    if (two_layers) {
      uint8_t b = back.map.layers[0][1];
      ASSERT_NE(b, notation::patch_no_instrument) << name;
      EXPECT_EQ(convert::voice_from_record(record_of(back.bank, b)), small.voices[1]) << name;
      uint8_t drum = back.map.layers[back.map.drum_program[40]][0];
      EXPECT_EQ(back.map.drum_note[40], 47) << name;
      EXPECT_EQ(convert::voice_from_record(record_of(back.bank, drum)), small.voices[1]) << name;
    }
    if (kind == FileKind::ibk) {
      EXPECT_EQ(report.count_of("second layers dropped (IBK holds one voice per instrument)"), 1u);
    }
  }
}

TEST(BankExport, SbiFilesHoldEveryRecordAndOurOwnFieldsAreCounted) {
  SmallBank small;
  small.bank[2 * notation::instrument_bytes + vibrato_half_period] = 9;
  ConversionReport report;
  auto files = convert::export_sbi(small.bank, report);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[2].first, "inst002.sbi");
  for (size_t i = 0; i < files.size(); ++i) {
    ConversionReport again;
    auto source = read_back(formats::FileKind::sbi, files[i].second, again);
    ASSERT_TRUE(source);
    convert::ConvertedBank back = convert::build_bank({*source}, again);
    EXPECT_EQ(convert::voice_from_record(record_of(back.bank, 0)), small.voices[i]);
  }
  EXPECT_EQ(report.count_of("records whose software vibrato has no place in SBI"), 1u);
}

}  // namespace
