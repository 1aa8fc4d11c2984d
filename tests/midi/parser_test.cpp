// The byte parser seen from outside: byte streams in, the voice operations the chip is told
// and the parser's own state out.
#include <functional>

#include "tests/midi/midi_fixture.h"

namespace midi_test {
namespace {

struct StreamCase {
  const char* name;
  const char* bytes;
  Ops chip;                     // voice operations, in order
  std::function<void()> check;  // further state to look at, or null
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class ParserStream : public MidiTest, public ::testing::WithParamInterface<StreamCase> {};

// Each case runs in a process of its own, so every stream starts from program start.
TEST_P(ParserStream, SoundsExactlyTheNotesTheStreamCarries) {
  const StreamCase& c = GetParam();
  send(c.bytes);
  EXPECT_EQ(chip(), c.chip) << c.bytes;
  if (c.check) c.check();
}

const StreamCase stream_cases[] = {
    {"NoteOnThenRunningStatusRelease", "90 3C 64 3C 00", {"on 8 0", "off 8"},
     [] {
       EXPECT_EQ(voice_note[8], 0x3C);
       EXPECT_EQ(voice_busy[8], 0);
       EXPECT_EQ(note_voice_map[0][0x3C][0], no_voice);
     }},
    {"RunningStatusKeepsTheChannel", "93 3C 64 40 64", {"on 8 0", "on 7 0"},
     [] {
       EXPECT_EQ(note_voice_map[3][0x3C][0], 8);
       EXPECT_EQ(note_voice_map[3][0x40][0], 7);
       EXPECT_EQ(voice_channel[8], 3);
       EXPECT_EQ(voice_channel[7], 3);
       EXPECT_EQ(voice_note[7], 0x40);
     }},
    {"NoteOffReleasesLikeVelocityZero", "90 3C 64 80 3C 40", {"on 8 0", "off 8"},
     [] { EXPECT_EQ(note_voice_map[0][0x3C][0], no_voice); }},
    {"NoteOffIgnoresAStatusByteAsVelocity", "90 3C 64 80 3C 90", {"on 8 0", "off 8"}, nullptr},
    {"KeyPressureChangesNothing", "A0 3C 40", {},
     [] {
       EXPECT_EQ(parse_state, idle);
       EXPECT_EQ(running_status, 0xA0);
     }},
    {"ChannelPressureChangesNothing", "D0 40", {}, [] { EXPECT_EQ(parse_state, idle); }},
    {"ByteAfterPressureStartsANewMessage", "D0 40 90 3C 64", {"on 8 0"}, nullptr},
    {"ByteAfterKeyPressureIsItsRunningStatus", "A0 3C 40 3C", {},
     [] { EXPECT_EQ(parse_state, await_note_velocity); }},
    {"FdDroppedBetweenMessages", "90 3C 64 FD 40 64", {"on 8 0", "on 7 0"},
     [] { EXPECT_EQ(running_status, 0x90); }},
    {"SystemStatusReplacesRunningStatus", "90 3C 64 F8 40 64", {"on 8 0"},
     [] {
       EXPECT_EQ(running_status, 0xF8);
       EXPECT_EQ(parse_state, idle);
     }},
    {"F7BetweenMessagesIsASystemStatus", "90 3C 64 F7 40 64", {"on 8 0"},
     [] { EXPECT_EQ(running_status, 0xF7); }},
    {"SysexSkippedRunningStatusSurvives", "93 3C 64 F0 01 02 F7 40 64", {"on 8 0", "on 7 0"},
     [] {
       EXPECT_EQ(note_voice_map[3][0x40][0], 7);
       EXPECT_EQ(running_status, 0x93);
     }},
    {"UnclosedSysexSkipsEverything", "F0 01 90 3C 64 B0 7B 00 FD", {},
     [] { EXPECT_EQ(parse_state, in_sysex); }},
    {"OnlyF7EndsTheSkipping", "F0 01 90 3C 64 F7 90 3C 64", {"on 8 0"}, nullptr},
    {"BankSelectChangesNothing", "B0 00 05", {},
     [] { EXPECT_EQ(parse_state, idle); }},
    {"ProgramChangeSoundsNothing", "C5 10", {},
     [] {
       EXPECT_EQ(channel_program[5], 0x10);
       EXPECT_EQ(channel_program[0], 0);
     }},
    {"ProgramTakesEffectAtTheNextNote", "C5 10 95 3C 64", {"on 8 16"}, nullptr},
    {"ProgramChangeUnderRunningStatus", "C5 10 11 95 3C 64", {"on 8 17"}, nullptr},
    {"DataBeforeAnyStatusDropped", "3C 64", {},
     [] {
       EXPECT_EQ(running_status, 0);
       EXPECT_EQ(parse_state, idle);
     }},
    {"DataBeforeStatusThenNote", "3C 64 90 3C 64", {"on 8 0"}, nullptr},
    // A status byte in the middle of a message is data; a program above 127 is a program.
    {"StatusByteAsProgram", "C0 FD 90 3C 64", {"on 8 0", "on 7 0"},
     [] { EXPECT_EQ(channel_program[0], 0xFD); }},
    {"SysexStartInsideAMessageIsData", "C0 F0 90 3C 64", {"on 8 0", "on 7 0"},
     [] {
       EXPECT_EQ(channel_program[0], 0xF0);
       EXPECT_EQ(parse_state, idle);
     }},
    {"StatusByteAsKeyDropsTheNote", "90 90 64", {},
     [] {
       EXPECT_EQ(parse_state, idle);
       EXPECT_EQ(busy_count(), 0);
     }},
    {"StatusByteAsVelocityDropsTheNote", "90 3C 90", {},
     [] {
       EXPECT_EQ(busy_count(), 0);
       EXPECT_EQ(running_status, 0x90);
     }},
    {"NoResynchronisationOnAStatusByte", "90 3C 91 3C 64", {"on 8 0"},
     // 91 is the velocity of the first note (dropped); 3C 64 is a note on channel 0.
     [] { EXPECT_EQ(note_voice_map[0][0x3C][0], 8); }},
    {"ControlChangeUnderRunningStatus", "B2 01 40 01 20", {},
     [] { EXPECT_EQ(channel_mod[2], 0x20); }},
    {"BendCentre", "E0 00 40", {}, [] { EXPECT_EQ(channel_bend[0], 0); }},
    {"BendHighest", "E0 7F 7F", {}, [] { EXPECT_EQ(channel_bend[0], 8191); }},
    {"BendLowest", "E0 00 00", {}, [] { EXPECT_EQ(channel_bend[0], -8192); }},
    {"BendHalfDown", "E4 00 20", {}, [] { EXPECT_EQ(channel_bend[4], -4096); }},
    {"BendUnderRunningStatus", "E0 00 20 7F 7F", {}, [] { EXPECT_EQ(channel_bend[0], 8191); }},
};

INSTANTIATE_TEST_SUITE_P(Cases, ParserStream, ::testing::ValuesIn(stream_cases),
                         [](const auto& info) { return std::string(info.param.name); });

using ParserTest = MidiTest;

TEST_F(ParserTest, StartsIdleWithNoRunningStatus) {
  EXPECT_EQ(parse_state, idle);
  EXPECT_EQ(running_status, 0);
}

// Each state takes exactly its own data bytes and hands over to the next.
TEST_F(ParserTest, WalksThroughTheStatesOfEachMessageKind) {
  struct Step {
    uint8_t byte;
    uint8_t state_after;
  };
  const std::vector<std::vector<Step>> messages = {
      {{0x80, await_note_key}, {0x3C, await_note_velocity}, {0x40, idle}},
      {{0x91, await_note_key}, {0x3C, await_note_velocity}, {0x00, idle}},
      {{0xA2, await_note_key}, {0x3C, await_note_velocity}, {0x40, idle}},
      {{0xB3, await_controller_number}, {0x07, await_controller_value}, {0x64, idle}},
      {{0xC4, await_program}, {0x05, idle}},
      {{0xD5, await_pressure}, {0x40, idle}},
      {{0xE6, await_bend_lsb}, {0x00, await_bend_msb}, {0x40, idle}},
      {{0xF0, in_sysex}, {0x7E, in_sysex}, {0x90, in_sysex}, {0xF7, idle}},
  };
  for (const auto& message : messages) {
    for (const Step& step : message) {
      midi_put(step.byte);
      EXPECT_EQ(parse_state, step.state_after) << "after byte " << int(step.byte);
    }
  }
  EXPECT_EQ(current_channel, 6);  // the sysex left the bend's channel alone
  EXPECT_EQ(running_status, 0xE6);
}

TEST_F(ParserTest, HoldsTheBytesOfTheMessageInProgress) {
  send("93 3C");
  EXPECT_EQ(current_channel, 3);
  EXPECT_EQ(note_key, 0x3C);
  send("64 B7 07");
  EXPECT_EQ(current_channel, 7);
  EXPECT_EQ(controller_number, 0x07);
  send("64 EA 12");
  EXPECT_EQ(bend_lsb, 0x12);
  send("40");
  EXPECT_EQ(channel_bend[10], 0x40 * 128 + 0x12 - 8192);
}

// The player's stop sequence: 120, 123 and 121 on every channel, each with its own status.
TEST_F(ParserTest, StopSequenceSilencesEverythingAndEndsIdle) {
  send("90 3C 64 93 40 64 99 24 64 E3 00 60 B3 01 40 83 40 00");
  chip();
  for (int c = 0; c < 16; ++c) {
    char text[64];
    std::snprintf(text, sizeof text, "%02X 78 00 %02X 7B 00 %02X 79 00", 0xB0 + c, 0xB0 + c, 0xB0 + c);
    send(text);
  }
  // Two voices still sounded (channels 0 and 9); the one on channel 3 was already released.
  EXPECT_EQ(chip(), (Ops{"off 8", "off 6"}));
  EXPECT_EQ(parse_state, idle);
  EXPECT_EQ(running_status, 0xBF);
  EXPECT_EQ(busy_count(), 0);
  for (int c = 0; c < 16; ++c)
    for (int k = 0; k < 128; ++k)
      for (int l = 0; l < 2; ++l) ASSERT_EQ(note_voice_map[c][k][l], no_voice) << c << " " << k;
  EXPECT_EQ(channel_bend[3], 0);
  EXPECT_EQ(channel_mod[3], 0);
  EXPECT_EQ(voice_channel[7], 3);  // released, so left with its channel
}

}  // namespace
}  // namespace midi_test
