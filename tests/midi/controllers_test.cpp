// Pitch bend and the modulation wheel: per channel, copied into the voices of the channel.
#include "tests/midi/midi_fixture.h"

namespace midi_test {
namespace {

using ControllersTest = MidiTest;

// The bend on the bytes as received, in 16-bit arithmetic; bytes of 128 or more (status bytes
// taken as data) still give a value in range of the 16-bit word.
TEST_F(ControllersTest, BendIsMsbTimes128PlusLsbLess8192) {
  struct Case {
    uint8_t lsb, msb;
    int16_t bend;
  };
  for (Case c : {Case{0x00, 0x40, 0}, Case{0x7F, 0x7F, 8191}, Case{0x00, 0x00, -8192},
                 Case{0x00, 0x20, -4096}, Case{0x01, 0x40, 1}, Case{0x7F, 0x3F, -1},
                 Case{0x80, 0x00, -8064}, Case{0x00, 0x90, 10240}, Case{0xFF, 0xFF, 24703}}) {
    set_pitch_bend(6, c.lsb, c.msb);
    EXPECT_EQ(channel_bend[6], c.bend) << int(c.lsb) << " " << int(c.msb);
  }
}

TEST_F(ControllersTest, ABendWithoutVoicesOnlySetsTheChannelAndTheNextNoteStartsBent) {
  send("E0 00 20");
  EXPECT_EQ(channel_bend[0], -4096);
  for (int v = 0; v < 9; ++v) EXPECT_EQ(voice_bend[v], 0);
  send("90 45 64");
  EXPECT_EQ(voice_bend[8], -4096);
  EXPECT_EQ(voice_pitch[8], fnum_table[68]);  // one semitone down with bend_range 2
}

TEST_F(ControllersTest, ABendReachesSoundingAndReleasingVoicesOfItsChannelOnly) {
  // Voice 8 sounds, 7 is releasing, 6 is on channel 1; the tick keeps voice 7 from being taken
  // again, as the younger free voice.
  send("90 45 64");
  fm_tick();
  send("46 64 46 00 91 45 64");
  EXPECT_EQ(chip(), (Ops{"on 8 0", "tick", "on 7 0", "off 7", "on 6 0"}));
  send("E0 00 60");
  EXPECT_EQ(voice_bend[8], 4096);
  EXPECT_EQ(voice_bend[7], 4096);
  EXPECT_EQ(voice_bend[6], 0);
  EXPECT_EQ(voice_pitch[8], fnum_table[70]);
  EXPECT_EQ(voice_pitch[7], fnum_table[71]);
  EXPECT_EQ(voice_pitch[6], fnum_table[69]);
  EXPECT_EQ(channel_bend[1], 0);
  // The chip hears the new pitch only with the next tick.
  EXPECT_EQ(chip(), Ops{});
}

TEST_F(ControllersTest, VoicesFreedByAllOffNoLongerFollowTheChannel) {
  for (const char* off : {"B0 7B 00", "B0 78 00"}) {
    send("90 45 64");
    send(off);
    chip();
    send("E0 7F 7F B0 01 50");
    EXPECT_EQ(voice_bend[8], 0) << off;
    EXPECT_EQ(voice_mod_depth[8], 0) << off;
    EXPECT_EQ(voice_pitch[8], fnum_table[69]) << off;
    send("E0 00 40 B0 01 00");
  }
}

TEST_F(ControllersTest, ModulationReachesSoundingAndReleasingVoicesOfItsChannelOnly) {
  send("92 45 64");
  fm_tick();
  send("46 64 46 00 93 45 64 B2 01 55");
  EXPECT_EQ(voice_channel[6], 3);
  EXPECT_EQ(channel_mod[2], 0x55);
  EXPECT_EQ(voice_mod_depth[8], 0x55);
  EXPECT_EQ(voice_mod_depth[7], 0x55);
  EXPECT_EQ(voice_mod_depth[6], 0);
  EXPECT_EQ(channel_mod[3], 0);
}

TEST_F(ControllersTest, ResetAllControllersLeavesSoundingNotesAsTheyAre) {
  send("90 45 64 E0 00 60 B0 01 40");
  uint16_t bent_pitch = voice_pitch[8];
  send("B0 79 7F");
  EXPECT_EQ(channel_bend[0], 0);
  EXPECT_EQ(channel_mod[0], 0);
  EXPECT_EQ(voice_bend[8], 4096);
  EXPECT_EQ(voice_mod_depth[8], 0x40);
  EXPECT_EQ(voice_pitch[8], bent_pitch);
  send("90 47 64");  // the channel's next note starts unbent and without wheel modulation
  EXPECT_EQ(voice_bend[7], 0);
  EXPECT_EQ(voice_mod_depth[7], 0);
  EXPECT_EQ(voice_pitch[7], fnum_table[0x47]);
  EXPECT_EQ(chip(), (Ops{"on 8 0", "on 7 0"}));
}

TEST_F(ControllersTest, OtherControllersChangeNothing) {
  send("90 45 64 B0 07 10 0A 40 40 7F 00 01 20 00 79 00 7A 00 7C 00");
  EXPECT_EQ(chip(), Ops{"on 8 0"});
  EXPECT_EQ(channel_mod[0], 0);
  EXPECT_EQ(voice_busy[8], 1);
  EXPECT_EQ(channel_program[0], 0);
}

}  // namespace
}  // namespace midi_test
