// Voice taking before the player's parser: a note that would find no free voice ends an older
// one and sounds; the ended note's own note-off ends nothing later; the stream's bytes reach the
// parser otherwise as they came. And the MIDI port: real-time bytes never reach the program.
#include "live/voice_taking.h"

#include <gtest/gtest.h>

#include <array>

#include "live/midi_port.h"
#include "tests/midi/midi_fixture.h"

namespace {

class VoiceTakingTest : public midi_test::MidiTest {
 protected:
  void SetUp() override {
    // Each case starts from program start, also when one case starts over.
    std::memset(voice_busy, 0, sizeof voice_busy);
    std::memset(voice_age, 0, sizeof voice_age);
    std::memset(channel_program, 0, sizeof channel_program);
    parse_state = idle;
    running_status = 0;
    MidiTest::SetUp();
    for (auto& entry : patch_map) entry[0] = 0, entry[1] = no_voice;
    patch_map[1][0] = 1, patch_map[1][1] = 2;  // program 1: two layers
  }
  void put(const std::string& hex) {
    for (uint8_t b : midi_test::hex_bytes(hex)) taking.put(b);
  }
  // Voice v was keyed on `ticks` ago.
  void age(int v, uint16_t ticks) { voice_age[v] = ticks; }
  bool sounding(int channel, int key) { return note_voice_map[channel][key][0] != no_voice; }

  live::VoiceTaking taking;
};

TEST_F(VoiceTakingTest, ATenthNoteEndsTheNoteKeyedLongestAgoAndSounds) {
  // Running status throughout: taking a voice must not disturb it.
  put("90 30 64 31 64 32 64 33 64 34 64 35 64 36 64 37 64 38 64");
  EXPECT_EQ(midi_test::busy_count(), 9);
  EXPECT_EQ(taking.notes_taken(), 0u);
  for (int k = 0; k < 9; ++k) age(8 - k, uint16_t(100 - k));  // key 0x30 on voice 8 is the oldest
  age(5, 500);                                                  // ...but key 0x33 (voice 5) is older still
  chip();
  put("39 64");
  EXPECT_EQ(taking.notes_taken(), 1u);
  EXPECT_FALSE(sounding(0, 0x33));
  EXPECT_TRUE(sounding(0, 0x39));
  EXPECT_EQ(note_voice_map[0][0x39][0], 5);
  EXPECT_EQ(chip(), (midi_test::Ops{"off 5", "on 5 0"}));
  // And on under the same running status.
  put("3A 64");
  EXPECT_TRUE(sounding(0, 0x3A));
  EXPECT_EQ(taking.notes_taken(), 2u);
}

TEST_F(VoiceTakingTest, ANoteOnTwoVoicesGoesFirstAndFreesBoth) {
  put("C1 01 91 40 64");  // two voices on channel 1
  put("90 30 64 31 64 32 64 33 64 34 64 35 64 36 64");
  EXPECT_EQ(midi_test::busy_count(), 9);
  for (int v = 0; v < 9; ++v) age(v, 50);
  age(note_voice_map[1][0x40][0], 1);  // the youngest, yet the one ended
  // A two-layer note needs two voices: ending the doubled note gives them.
  put("91 41 64");
  EXPECT_EQ(taking.notes_taken(), 1u);
  EXPECT_FALSE(sounding(1, 0x40));
  EXPECT_NE(note_voice_map[1][0x41][0], no_voice);
  EXPECT_NE(note_voice_map[1][0x41][1], no_voice);
  for (int k = 0x30; k <= 0x36; ++k) EXPECT_TRUE(sounding(0, k)) << k;
}

TEST_F(VoiceTakingTest, TheEndedNotesOwnNoteOffEndsNothingLater) {
  put("90 30 64 31 64 32 64 33 64 34 64 35 64 36 64 37 64 38 64");
  for (int k = 0; k < 9; ++k) age(8 - k, uint16_t(100 - k));  // 0x30 is the oldest
  put("39 64");
  ASSERT_FALSE(sounding(0, 0x30));
  for (int v = 0; v < 9; ++v) age(v, 10);
  age(note_voice_map[0][0x31][0], 20);
  put("30 64");  // struck again before its note-off came: takes 0x31's voice
  ASSERT_TRUE(sounding(0, 0x30));
  ASSERT_EQ(taking.notes_taken(), 2u);
  // The first strike's note-off, both ways a stream sends one, then the second's.
  put("80 30 40");
  EXPECT_TRUE(sounding(0, 0x30));
  put("90 30 00");
  EXPECT_FALSE(sounding(0, 0x30));
  // 0x31 was ended too: its note-off goes in for a silent key, under the stream's status.
  put("80 31 40 39 40");
  EXPECT_FALSE(sounding(0, 0x39));
  EXPECT_EQ(taking.notes_taken(), 2u);
}

TEST_F(VoiceTakingTest, MelodicNotesMoveByTheirProgramsShiftAndTheirNoteOffsFollowTheirNoteOns) {
  std::array<int8_t, 128> shift{};
  shift[3] = 5, shift[4] = -7, shift[5] = 10;
  taking.set_note_shift(shift);
  put("C0 03 90 3C 64");
  EXPECT_TRUE(sounding(0, 0x41));
  EXPECT_FALSE(sounding(0, 0x3C));
  // Another program by the time of the note-off: it ends what its note-on struck.
  put("C0 04 80 3C 40");
  EXPECT_FALSE(sounding(0, 0x41));
  EXPECT_EQ(midi_test::busy_count(), 0);
  // Past the keys, folded back by octaves either way.
  put("90 02 64");
  EXPECT_TRUE(sounding(0, 0x02 - 7 + 12));
  put("C1 05 91 7A 64");
  EXPECT_TRUE(sounding(1, 0x7A + 10 - 12));
  // Percussion keys choose their sounds: they stay.
  put("C9 03 99 24 64");
  EXPECT_TRUE(sounding(9, 0x24));
}

// Cases the parser has rules for: sysex skipped, a status byte taken as data, a note-off with
// velocity 0, running status across a program change and a bend, all notes off.
class VoiceTakingPassThrough : public VoiceTakingTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void start_over() {
    std::memset(voice_busy, 0, sizeof voice_busy);
    std::memset(channel_program, 0, sizeof channel_program);
    std::memset(channel_bend, 0, sizeof channel_bend);
    parse_state = idle;
    running_status = 0;
    reset_voice_map();
    chip();
  }
};

TEST_P(VoiceTakingPassThrough, WithVoicesFreeEveryByteReachesTheParserAsItCame) {
  for (uint8_t b : midi_test::hex_bytes(GetParam())) midi_put(b);
  midi_test::Ops direct = chip();
  uint8_t busy[9];
  std::memcpy(busy, voice_busy, sizeof busy);
  ASSERT_FALSE(direct.empty());
  start_over();
  put(GetParam());
  EXPECT_EQ(chip(), direct);
  EXPECT_EQ(0, std::memcmp(busy, voice_busy, sizeof busy));
  EXPECT_EQ(taking.notes_taken(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Streams, VoiceTakingPassThrough,
                         ::testing::Values("90 3C 64 F0 01 02 F7 40 64", "90 3C 90 41 64", "C2 05 92 3C 64 3C 00 E2 00 60",
                                           "90 3C 64 B0 7B 00 90 3C 64 80 3C 7F"));

TEST(MidiPort, RealTimeBytesNeverReachTheProgramWhereverTheyFall) {
  live::MidiPort port;
  EXPECT_EQ(port.read(live::midi_status_port, 0) & live::midi_status_no_data, live::midi_status_no_data);
  const uint8_t bytes[] = {0xF8, 0x90, 0xFA, 0x3C, 0xFE, 0xFF, 0x64, 0xFC};
  port.push(bytes, sizeof bytes);
  std::vector<uint8_t> read;
  while ((port.read(live::midi_status_port, 0) & live::midi_status_no_data) == 0)
    read.push_back(port.read(live::midi_data_port, 0));
  EXPECT_EQ(read, (std::vector<uint8_t>{0x90, 0x3C, 0x64}));
  EXPECT_FALSE(port.ended());
  port.close();
  EXPECT_TRUE(port.ended());
}

}  // namespace
