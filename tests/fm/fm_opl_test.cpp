// The register port, the chip start-up, the pitch table and the driver's start-up.
#include <cmath>

#include "platform/cpu.h"
#include "platform/heap.h"
#include "tests/fm/fm_fixture.h"

namespace {

using fm_test::ChipWrite;
using fm_test::FmTest;

// One register write is a select, 16 delay reads of the status port, the data and 35 delay
// reads of the data port, and nothing else.
TEST_F(FmTest, OplWriteMakesSelectSixteenReadsDataThirtyFiveReads) {
  host::Trace trace;
  pc.trace = &trace;
  opl_write(0x00BD);
  opl_write(0x2001);
  trace.flush();
  EXPECT_EQ(trace.text,
            "# orbelle port trace 1\n"
            "# clock 14318180\n"
            "14 out 0388 bd\n"
            "28 in 0388 06 *16\n"
            "252 out 0389 00\n"
            "266 in 0389 ff *35\n"
            "756 out 0388 01\n"
            "770 in 0388 06 *16\n"
            "994 out 0389 20\n"
            "1008 in 0389 ff *35\n");
  EXPECT_EQ(registers.registers[0xBD], 0x00);
  EXPECT_EQ(registers.registers[0x01], 0x20);
}

// The port itself leaves the interrupt flag as it finds it; its callers decide.
TEST_F(FmTest, OplWriteLeavesTheInterruptFlagAlone) {
  opl_write(opl_word(0x20, 0x01));
  EXPECT_TRUE(pc.interrupt_flag);
  cpu_disable_interrupts();
  opl_write(opl_word(0x20, 0x02));
  EXPECT_FALSE(pc.interrupt_flag);
  cpu_enable_interrupts();
}

// Start-up writes 0x01 <- 0x00, 0x01 <- 0x20, 0xBD <- 0x00, with interrupts disabled, and then
// enables them again.
TEST_F(FmTest, ChipStartWritesThreeRegistersWithInterruptsDisabled) {
  opl_chip_start();
  std::vector<ChipWrite> expected = {{0x01, 0x00, false}, {0x01, 0x20, false}, {0xBD, 0x00, false}};
  EXPECT_EQ(chip.writes, expected);
  for (const ChipWrite& w : chip.writes) EXPECT_FALSE(w.interrupts_enabled);
  EXPECT_TRUE(pc.interrupt_flag);
}

TEST_F(FmTest, PitchTableHoldsTheListedWords) {
  fm_build_fnum_table();
  struct Case {
    int note;
    uint16_t word;
  };
  for (Case c : {Case{0, 0}, Case{11, 0}, Case{12, 0x0158}, Case{23, 0x028B}, Case{24, 0x0558},
                 Case{60, 0x1158}, Case{69, 0x1244}, Case{107, 0x1E8B}, Case{108, 0}, Case{127, 0}})
    EXPECT_EQ(fnum_table[c.note], c.word) << "note " << c.note;

  const uint16_t fnums[12] = {344, 365, 387, 410, 434, 460, 487, 516, 547, 580, 614, 651};
  for (int block = 0; block < 8; ++block)
    for (int n = 0; n < 12; ++n)
      EXPECT_EQ(fnum_table[12 + 12 * block + n], fnums[n] + 1024 * block) << "block " << block << " semitone " << n;
  for (int note = 0; note < 12; ++note) EXPECT_EQ(fnum_table[note], 0) << note;
  for (int note = 108; note < 128; ++note) EXPECT_EQ(fnum_table[note], 0) << note;
}

// Reads outside the table give 0, as its unfilled ends do.
TEST_F(FmTest, PitchEntryOutsideTheTableIsZero) {
  fm_build_fnum_table();
  EXPECT_EQ(fnum_entry(-1), 0);
  EXPECT_EQ(fnum_entry(-128), 0);
  EXPECT_EQ(fnum_entry(128), 0);
  EXPECT_EQ(fnum_entry(131), 0);
  EXPECT_EQ(fnum_entry(69), 0x1244);
}

TEST_F(FmTest, InitAllocatesAZeroBankFillsTheTableAndStartsTheChip) {
  long blocks_before = host::heap_live_blocks();
  EXPECT_EQ(instrument_bank, nullptr);
  ASSERT_EQ(fm_init(), 1);
  ASSERT_NE(instrument_bank, nullptr);
  EXPECT_EQ(host::heap_live_blocks(), blocks_before + 1);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(instrument_bank);
  for (int i = 0; i < 11008; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
  EXPECT_EQ(fnum_table[69], 4676);
  std::vector<ChipWrite> expected = {{0x01, 0x00, false}, {0x01, 0x20, false}, {0xBD, 0x00, false}};
  EXPECT_EQ(chip.writes, expected);
  EXPECT_EQ(fm_ready, 1);
}

// Without a bank the driver stays inert: no table, no chip writes, and nothing reads or loads
// into the missing bank.
TEST_F(FmTest, FailedInitLeavesEverythingAloneAndTheDriverInert) {
  host::heap_fail_after(0);
  EXPECT_EQ(fm_init(), 0);
  host::heap_fail_after(-1);
  EXPECT_EQ(instrument_bank, nullptr);
  EXPECT_EQ(fm_ready, 0);
  for (int note = 0; note < 128; ++note) ASSERT_EQ(fnum_table[note], 0);
  EXPECT_TRUE(chip.writes.empty());

  fm_tick();
  fm_key_on(0, 0, 60, 100);
  fm_key_off(0);
  EXPECT_TRUE(chip.writes.empty());
  EXPECT_EQ(voice_age[0], 0);
  EXPECT_EQ(voice_key_bit[0], 0);

  host::Trace trace;
  pc.trace = &trace;
  EXPECT_EQ(fm_load_bank(ORBELLE_SOURCE_DIR "/CMakeLists.txt"), 0);
  EXPECT_EQ(fm_save_bank("/nonexistent-dir/bank.ins"), 0);
  trace.flush();
  EXPECT_EQ(trace.text.find("out"), std::string::npos) << "no file was opened: " << trace.text;
}

// A tick that comes before the driver has started touches neither the chip nor the voices.
TEST_F(FmTest, TickBeforeInitDoesNothing) {
  fm_tick();
  fm_tick();
  EXPECT_TRUE(chip.writes.empty());
  for (int v = 0; v < 9; ++v) EXPECT_EQ(voice_age[v], 0);
  ASSERT_EQ(fm_init(), 1);
  chip.writes.clear();
  fm_tick();
  EXPECT_EQ(chip.writes.size(), 18u);
}

}  // namespace
