// The bank file: 256 records of 43 bytes back to back, read and written against hand-made bytes.
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "driver/file_access.h"
#include "player/clock.h"
#include "tests/fm/fm_fixture.h"

namespace {

using fm_test::FmTest;

std::string temp_path(const char* name) {
  return ::testing::TempDir() + "fm_bank_" + std::to_string(getpid()) + "_" + name;
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Byte k of a bank image: distinct from its neighbours and never 0xAA, the bank's prior fill.
uint8_t pattern_byte(size_t k) { return uint8_t((k * 7 + 3) % 251); }

std::vector<uint8_t> pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t k = 0; k < size; ++k) bytes[k] = pattern_byte(k);
  return bytes;
}

class BankTest : public FmTest {
 protected:
  void SetUp() override {
    FmTest::SetUp();
    start_driver();
    std::memset(instrument_bank, 0xAA, 11008);
  }
  void TearDown() override { std::remove(path.c_str()); }
  const uint8_t* bank_bytes() const { return reinterpret_cast<const uint8_t*>(instrument_bank); }
  std::string path = temp_path(::testing::UnitTest::GetInstance()->current_test_info()->name());
};

// Each record's bytes land in their named fields, in file order.
TEST_F(BankTest, RecordBytesLandInTheirFields) {
  std::vector<uint8_t> file(11008, 0);
  const uint8_t record5[43] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
                               0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16,
                               0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x21,
                               0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B};
  std::memcpy(&file[5 * 43], record5, 43);
  write_bytes(path, file);
  ASSERT_EQ(fm_load_bank(path.c_str()), 1);
  const Instrument& i = instrument_bank[5];
  EXPECT_EQ(i.mod_ksl, 0x01);
  EXPECT_EQ(i.car_ksl, 0x02);
  EXPECT_EQ(i.feedback, 0x05);
  EXPECT_EQ(i.reserved_5, 0x06);
  EXPECT_EQ(i.mod_sustaining, 0x0B);
  EXPECT_EQ(i.mod_level, 0x11);
  EXPECT_EQ(i.car_level, 0x12);
  EXPECT_EQ(i.fm_synthesis, 0x19);
  EXPECT_EQ(i.car_waveform, 0x1B);
  EXPECT_EQ(i.vibrato_depth, 0x1C);
  EXPECT_EQ(i.vibrato_half_period, 0x1D);
  EXPECT_EQ(i.detune, 0x1E);
  EXPECT_EQ(i.car_off_sustain_level, 0x22);
  EXPECT_EQ(i.car_velocity_sens, 0x24);
  EXPECT_EQ(i.sweep_offset, 0x25);
  EXPECT_EQ(i.sweep_ticks, 0x26);
  EXPECT_EQ(i.reserved_38[0], 0x27);
  EXPECT_EQ(i.reserved_38[4], 0x2B);
  EXPECT_EQ(instrument_bank[4].reserved_38[4], 0);
  EXPECT_EQ(instrument_bank[6].mod_ksl, 0);
}

TEST_F(BankTest, WholeFileLoadsEveryRecord) {
  write_bytes(path, pattern(11008));
  EXPECT_EQ(fm_load_bank(path.c_str()), 1);
  for (size_t k = 0; k < 11008; ++k) ASSERT_EQ(bank_bytes()[k], pattern_byte(k)) << "byte " << k;
}

TEST_F(BankTest, LongerFileLoadsOnlyTheBank) {
  write_bytes(path, pattern(11008 + 100));
  EXPECT_EQ(fm_load_bank(path.c_str()), 1);
  for (size_t k = 0; k < 11008; ++k) ASSERT_EQ(bank_bytes()[k], pattern_byte(k)) << "byte " << k;
}

// A short file loads its whole records; the record it holds in part and those behind it keep
// their previous content, every byte of it.
TEST_F(BankTest, ShortFileLoadsItsWholeRecordsAndFails) {
  struct Case {
    size_t size;
    size_t whole_records;
  };
  for (Case c : {Case{11007, 255}, Case{43 * 10 + 20, 10}, Case{43, 1}, Case{42, 0}, Case{0, 0}}) {
    std::memset(instrument_bank, 0xAA, 11008);
    write_bytes(path, pattern(c.size));
    EXPECT_EQ(fm_load_bank(path.c_str()), 0) << c.size << " bytes";
    size_t loaded = c.whole_records * 43;
    for (size_t k = 0; k < loaded; ++k) ASSERT_EQ(bank_bytes()[k], pattern_byte(k)) << c.size << " bytes, byte " << k;
    for (size_t k = loaded; k < 11008; ++k) ASSERT_EQ(bank_bytes()[k], 0xAA) << c.size << " bytes, byte " << k;
  }
}

TEST_F(BankTest, MissingFileFailsAndLeavesTheBank) {
  EXPECT_EQ(fm_load_bank(temp_path("missing").c_str()), 0);
  for (size_t k = 0; k < 11008; ++k) ASSERT_EQ(bank_bytes()[k], 0xAA);
  EXPECT_EQ(open_file_count, 0);
}

TEST_F(BankTest, SaveWritesTheBankImage) {
  std::vector<uint8_t> image = pattern(11008);
  std::memcpy(instrument_bank, image.data(), image.size());
  EXPECT_EQ(fm_save_bank(path.c_str()), 1);
  EXPECT_EQ(read_bytes(path), image);
}

// Save, scribble over the bank, load: every byte comes back, the unused ones included.
TEST_F(BankTest, SaveThenLoadRoundTripsByteForByte) {
  std::vector<uint8_t> image = pattern(11008);
  std::memcpy(instrument_bank, image.data(), image.size());
  instrument_bank[200].reserved_5 = 0xFE;
  instrument_bank[255].reserved_38[4] = 0xFD;
  std::vector<uint8_t> saved(bank_bytes(), bank_bytes() + 11008);
  ASSERT_EQ(fm_save_bank(path.c_str()), 1);
  std::memset(instrument_bank, 0x55, 11008);
  ASSERT_EQ(fm_load_bank(path.c_str()), 1);
  EXPECT_EQ(std::vector<uint8_t>(bank_bytes(), bank_bytes() + 11008), saved);
}

// A save that cannot be opened, or whose bytes cannot all be written, reports failure.
TEST_F(BankTest, SaveFailures) {
  EXPECT_EQ(fm_save_bank("/nonexistent-dir/bank.ins"), 0);
  EXPECT_EQ(fm_save_bank("/dev/full"), 0);
  EXPECT_EQ(open_file_count, 0);
}

// The transfer runs with the timer unhooked; afterwards the tick is back at tempo.
TEST_F(BankTest, TransfersRunWithTheTimerUnhooked) {
  write_bytes(path, pattern(11008));
  timer_hook();
  host::Trace trace;
  pc.trace = &trace;
  EXPECT_EQ(fm_load_bank(path.c_str()), 1);
  trace.flush();
  EXPECT_NE(trace.text.find("out 0040 ff\n"), std::string::npos) << trace.text;
  EXPECT_EQ(pc.vectors[8], timer_interrupt);
  EXPECT_EQ(pc.pit.channel(0).count, 17045u);
  EXPECT_EQ(open_file_count, 0);
}

}  // namespace
