// orbtool bank import, export and dump, and import --bank with another format, run as a program
// on banks made in the test.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "convert/bank_choice.h"
#include "convert/bank_import.h"
#include "formats/op2.h"
#include "formats/sbi.h"
#include "formats/wopl.h"
#include "tests/common/tool_folder.h"
#include "tests/convert/midi_bytes.h"

namespace {

using formats::Bytes;

using test_files::ToolRun;

formats::OplVoice voice(uint8_t mult) {
  formats::OplVoice v;
  v.modulator = {uint8_t(0x20 | mult), 0x12, 0xF2, 0x35, 0};
  v.carrier = {uint8_t(0x20 | mult), 0x03, 0xF3, 0x46, 1};
  v.feedback_connection = 0x06;
  return v;
}

formats::WoplFile wopl_with_a_four_operator_program() {
  formats::WoplFile file;
  file.melodic.resize(1);
  file.percussion.resize(1);
  for (size_t p = 0; p < 128; ++p) {
    file.melodic[0].instruments[p].voices[0] = voice(uint8_t(p % 16));
    file.percussion[0].instruments[p].flags = formats::wopl_blank;
  }
  file.melodic[0].instruments[3].flags = formats::wopl_four_operator;
  file.percussion[0].instruments[38].flags = 0;
  file.percussion[0].instruments[38].voices[0] = voice(2);
  file.percussion[0].instruments[38].percussion_key = 50;
  return file;
}

class OrbtoolBank : public test_files::FolderTest {
 protected:
  OrbtoolBank() : FolderTest("orbelle_bank_test_") {}

  Bytes slurp(const std::string& leaf) const {
    std::ifstream in(dir_ / leaf, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string text(const std::string& leaf) const {
    Bytes bytes = slurp(leaf);
    return std::string(bytes.begin(), bytes.end());
  }
  ToolRun orbtool(const std::string& arguments) const {
    std::string command = "cd " + dir_.string() + " && " + ORBTOOL_PATH + " " + arguments + " >stdout 2>stderr";
    int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text("stdout"), text("stderr")};
  }
  // The loudest 16-bit sample of a WAV file's data chunk.
  static int peak(const Bytes& wav) {
    std::string text(wav.begin(), wav.end());
    size_t data = text.find("data");
    int loudest = 0;
    for (size_t i = data == std::string::npos ? wav.size() : data + 8; i + 1 < wav.size(); i += 2)
      loudest = std::max(loudest, std::abs(int(int16_t(wav[i] | wav[i + 1] << 8))));
    return loudest;
  }
  static Bytes record(const Bytes& bank, size_t index) {
    return Bytes(bank.begin() + index * 43, bank.begin() + (index + 1) * 43);
  }
  static Bytes record_of(const formats::OplVoice& v) {
    convert::ConversionReport report;
    notation::InstrumentRecord r = convert::record_from_voice(v, report);
    return Bytes(r.begin(), r.end());
  }
};

TEST_F(OrbtoolBank, ImportsSbiFilesInOrderIntoABankAndPatchMap) {
  for (uint8_t mult : {1, 2}) {
    formats::SbiInstrument sbi;
    sbi.name = "voice " + std::to_string(mult);
    sbi.timbre.voice = voice(mult);
    write("v" + std::to_string(mult) + ".sbi", formats::write_sbi(sbi));
  }
  ToolRun run = orbtool("bank import v2.sbi v1.sbi -o kit");
  ASSERT_EQ(run.status, 0) << run.err;
  // What every file drops is one line with a count.
  EXPECT_EQ(run.err, "kit.ins: 2: instrument names dropped (the bank has no names)\n");
  Bytes bank = slurp("kit.ins");
  ASSERT_EQ(bank.size(), 11008u);
  EXPECT_EQ(record(bank, 0), record_of(voice(2)));
  EXPECT_EQ(record(bank, 1), record_of(voice(1)));
  Bytes map = slurp("kit.pat");
  ASSERT_EQ(map.size(), 15104u);
  EXPECT_EQ(map[0], 0);
  EXPECT_EQ(map[2], 1);
  EXPECT_EQ(map[4], 0xFF);
}

TEST_F(OrbtoolBank, AFourOperatorProgramIsRefusedAndTheRestImports) {
  write("b.wopl", formats::write_wopl(wopl_with_a_four_operator_program()));
  ToolRun run = orbtool("bank import b.wopl -o b");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("b.wopl: melodic program 3: a four-operator instrument, which needs an OPL3"),
            std::string::npos) << run.err;
  Bytes map = slurp("b.pat");
  EXPECT_EQ(map[2 * 3], 0xFF);
  EXPECT_EQ(map[2 * 4], 3);
  EXPECT_EQ(map[14848 + 38], 128);  // the one percussion entry
  EXPECT_EQ(map[14976 + 38], 50);
}

TEST_F(OrbtoolBank, BrokenFilesAreRefusedAndNothingIsWritten) {
  Bytes op2 = formats::write_op2(formats::Op2Bank{});
  op2.resize(op2.size() - 1);
  write("cut.op2", op2);
  write("odd.sbi", Bytes{'S', 'B', 'X', 0x1a, 0});
  for (const char* file : {"cut.op2", "odd.sbi"}) {
    ToolRun run = orbtool(std::string("bank import ") + file + " -o never");
    EXPECT_EQ(run.status, 1) << file;
    EXPECT_NE(run.err.find(file), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "never.ins"));
  }
}

TEST_F(OrbtoolBank, ExportsGoBackToTheSameBankAndDumpPrintsAnyFormat) {
  write("b.wopl", formats::write_wopl(wopl_with_a_four_operator_program()));
  ASSERT_EQ(orbtool("bank import b.wopl -o b").status, 0);
  for (const char* target : {"back.op2", "back.wopl"}) {
    ToolRun run = orbtool(std::string("bank export b -o ") + target);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(orbtool(std::string("bank import ") + target + " -o again -y").status, 0);
    EXPECT_EQ(slurp("again.ins"), slurp("b.ins")) << target;
    EXPECT_EQ(slurp("again.pat"), slurp("b.pat")) << target;
  }
  ToolRun sbi = orbtool("bank export b -o kit.sbi");
  ASSERT_EQ(sbi.status, 0) << sbi.err;
  EXPECT_TRUE(std::filesystem::exists(dir_ / "kit.sbi" / "inst000.sbi"));
  EXPECT_EQ(orbtool("bank export b -o b.txt").status, 1);

  ToolRun dump = orbtool("bank dump back.op2");
  ASSERT_EQ(dump.status, 0) << dump.err;
  EXPECT_NE(dump.out.find("instrument 0\n"), std::string::npos);
  EXPECT_NE(dump.out.find("program 4 3\n"), std::string::npos) << dump.out;
}

TEST_F(OrbtoolBank, MidiImportTakesAnotherFormatsBankAndItsPatchMap) {
  using namespace midi_bytes;
  write("tune.mid", join({header(0, 1, 96), track({ev(0, {0x90, 60, 100}), ev(96, {0x80, 60, 0})})}));
  write("b.wopl", formats::write_wopl(wopl_with_a_four_operator_program()));
  ASSERT_EQ(orbtool("bank import b.wopl -o b").status, 0);
  ToolRun run = orbtool("import tune.mid -o song --bank b.wopl");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(slurp("song.ins"), slurp("b.ins"));
  EXPECT_EQ(slurp("song.pat"), slurp("b.pat"));

  write("bad.wopl", Bytes{'W', 'O', 'P', 'L'});
  ToolRun refused = orbtool("import tune.mid -o refused --bank bad.wopl");
  EXPECT_EQ(refused.status, 1);
  size_t told = refused.err.find("bad.wopl: not a WOPL bank");
  ASSERT_NE(told, std::string::npos) << refused.err;
  EXPECT_EQ(refused.err.find("bad.wopl", told + 1), std::string::npos) << "told once: " << refused.err;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "refused.sng"));
}

TEST_F(OrbtoolBank, RenderTakesAnotherFormatsBankAsItsImportWouldGiveIt) {
  using namespace midi_bytes;
  write("tune.mid", join({header(0, 1, 96), track({ev(0, {0xC0, 4}), ev(0, {0x90, 60, 100}), ev(0, {0x99, 38, 90}),
                                                   ev(96, {0x80, 60, 0}), ev(0, {0x89, 38, 0})})}));
  write("b.wopl", formats::write_wopl(wopl_with_a_four_operator_program()));
  ASSERT_EQ(orbtool("bank import b.wopl -o b").status, 0);
  ASSERT_EQ(orbtool("import tune.mid -o song").status, 0);
  ToolRun converted = orbtool("render song --bank b.wopl -o converted.wav");
  ASSERT_EQ(converted.status, 0) << converted.err;
  EXPECT_NE(converted.err.find("b.wopl: melodic program 3: a four-operator instrument"), std::string::npos)
      << converted.err;
  ToolRun imported = orbtool("render song --bank b.ins --patches b.pat -o imported.wav");
  ASSERT_EQ(imported.status, 0) << imported.err;
  ToolRun bundled = orbtool("render song -o bundled.wav");
  ASSERT_EQ(bundled.status, 0) << bundled.err;
  EXPECT_EQ(slurp("converted.wav"), slurp("imported.wav"));
  EXPECT_GT(peak(slurp("converted.wav")), 1000);
  EXPECT_NE(slurp("converted.wav"), slurp("bundled.wav"));
}

TEST_F(OrbtoolBank, BankChoicesConvertOtherFormatsAndOnlyMappingFormatsGiveAPatchMap) {
  write("b.wopl", formats::write_wopl(wopl_with_a_four_operator_program()));
  formats::SbiInstrument sbi;
  sbi.timbre.voice = voice(3);
  write("one.sbi", formats::write_sbi(sbi));
  write("own.ins", Bytes(11008, 9));
  write("own.pat", Bytes(15104, 4));
  ASSERT_EQ(orbtool("bank import b.wopl -o b").status, 0);
  auto at = [&](const char* leaf) { return (dir_ / leaf).string(); };
  messages::Collect report;

  convert::BankChoice wopl = convert::choose_bank_files(at("b.wopl"), "", report);
  ASSERT_TRUE(wopl.ok && wopl.bank && wopl.patch_map);
  EXPECT_EQ(*wopl.bank, slurp("b.ins"));
  EXPECT_EQ(*wopl.patch_map, slurp("b.pat"));

  convert::BankChoice with_patches = convert::choose_bank_files(at("b.wopl"), at("own.pat"), report);
  ASSERT_TRUE(with_patches.ok && with_patches.patch_map);
  EXPECT_EQ(*with_patches.patch_map, Bytes(15104, 4));

  convert::BankChoice one = convert::choose_bank_files(at("one.sbi"), "", report);
  ASSERT_TRUE(one.ok && one.bank);
  EXPECT_EQ(record(*one.bank, 0), record_of(voice(3)));
  EXPECT_FALSE(one.patch_map);

  convert::BankChoice own = convert::choose_bank_files(at("own.ins"), "", report);
  ASSERT_TRUE(own.ok && own.bank);
  EXPECT_EQ(*own.bank, Bytes(11008, 9));
  EXPECT_FALSE(own.patch_map);

  EXPECT_FALSE(convert::choose_bank_files(at("missing.op2"), "", report).ok);
  write("cut.wopl", Bytes{'W', 'O', 'P', 'L', '3', '-', 'B', 'A', 'N', 'K', 0, 3});
  EXPECT_FALSE(convert::choose_bank_files(at("cut.wopl"), "", report).ok);
}

}  // namespace
