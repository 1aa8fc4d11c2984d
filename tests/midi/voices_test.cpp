// Voice allocation: which voices a note takes, what its release frees, and what the chip is
// told on the way.
#include <string>

#include "platform/host/trace.h"
#include "tests/midi/midi_fixture.h"

namespace midi_test {
namespace {

using VoicesTest = MidiTest;

TEST_F(VoicesTest, MidiInitResetsTheBookkeepingAndStartsTheDriver) {
  EXPECT_EQ(bend_range, 2);
  EXPECT_NE(instrument_bank, nullptr);
  EXPECT_EQ(fnum_table[69], 4676);
  for (int v = 0; v < 9; ++v) {
    EXPECT_EQ(voice_channel[v], no_channel);
    EXPECT_EQ(voice_busy[v], 0);
  }
  for (int c = 0; c < 16; ++c)
    for (int k = 0; k < 128; ++k)
      for (int l = 0; l < 2; ++l) ASSERT_EQ(note_voice_map[c][k][l], no_voice);
}

TEST(MidiInit, PassesOnTheDriversFailureAndStillResets) {
  host::Machine pc;
  host::Opl2WriteLog log;
  host::install_machine(&pc);
  pc.opl2.attach(&log);
  host::heap_fail_after(0);
  EXPECT_EQ(midi_init(), 0);
  host::heap_fail_after(-1);
  EXPECT_EQ(bend_range, 2);
  EXPECT_EQ(voice_channel[4], no_channel);
  EXPECT_EQ(note_voice_map[15][127][1], no_voice);
  // Without a bank nothing reaches the chip, but the bookkeeping still holds.
  midi_put(0x90), midi_put(0x3C), midi_put(0x64);
  EXPECT_EQ(voice_busy[8], 1);
  EXPECT_TRUE(log.writes.empty());
}

TEST_F(VoicesTest, VoicesAreTakenFromEightDownAndTheTenthNoteIsDropped) {
  send("90 30 64 31 64 32 64 33 64 34 64 35 64 36 64 37 64 38 64");
  EXPECT_EQ(chip(), (Ops{"on 8 0", "on 7 0", "on 6 0", "on 5 0", "on 4 0", "on 3 0", "on 2 0",
                         "on 1 0", "on 0 0"}));
  for (int k = 0; k < 9; ++k) EXPECT_EQ(note_voice_map[0][0x30 + k][0], 8 - k);
  EXPECT_EQ(find_free_voice(), no_free_voice);

  send("39 64");
  EXPECT_EQ(chip(), Ops{});
  EXPECT_EQ(note_voice_map[0][0x39][0], no_voice);
  send("39 00");  // its note off finds nothing to release
  EXPECT_EQ(chip(), Ops{});
  EXPECT_EQ(busy_count(), 9);

  send("34 00 39 64");  // a freed voice is taken again
  EXPECT_EQ(chip(), (Ops{"off 4", "on 4 0"}));
}

struct LayerCase {
  const char* name;
  uint8_t layer_a, layer_b;
  Ops on;
  uint8_t map_a, map_b;
  Ops off;
};
void PrintTo(const LayerCase& c, std::ostream* os) { *os << c.name; }

class Layers : public MidiTest, public ::testing::WithParamInterface<LayerCase> {};

TEST_P(Layers, EachLayerWithAnInstrumentSoundsOnAVoiceOfItsOwn) {
  const LayerCase& c = GetParam();
  patch_map[5][0] = c.layer_a;
  patch_map[5][1] = c.layer_b;
  send("C0 05 90 3C 64");
  EXPECT_EQ(chip(), c.on);
  EXPECT_EQ(note_voice_map[0][0x3C][0], c.map_a);
  EXPECT_EQ(note_voice_map[0][0x3C][1], c.map_b);
  EXPECT_EQ(busy_count(), int(c.on.size()));
  send("3C 00");
  EXPECT_EQ(chip(), c.off);
  EXPECT_EQ(busy_count(), 0);
}

const LayerCase layer_cases[] = {
    {"LayerAOnly", 5, 0xFF, {"on 8 5"}, 8, no_voice, {"off 8"}},
    {"BothLayersAFirst", 5, 12, {"on 8 5", "on 7 12"}, 8, 7, {"off 8", "off 7"}},
    {"LayerBOnly", 0xFF, 12, {"on 8 12"}, no_voice, 8, {"off 8"}},
    {"NoLayer", 0xFF, 0xFF, {}, no_voice, no_voice, {}},
    {"SameInstrumentTwice", 5, 5, {"on 8 5", "on 7 5"}, 8, 7, {"off 8", "off 7"}},
};
INSTANTIATE_TEST_SUITE_P(Cases, Layers, ::testing::ValuesIn(layer_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VoicesTest, WithOneFreeVoiceOnlyLayerASounds) {
  send("91 30 64 31 64 32 64 33 64 34 64 35 64 36 64 37 64");
  chip();
  patch_map[5][0] = 5;
  patch_map[5][1] = 12;
  send("C0 05 90 3C 64");
  EXPECT_EQ(chip(), Ops{"on 0 5"});
  EXPECT_EQ(note_voice_map[0][0x3C][0], 0);
  EXPECT_EQ(note_voice_map[0][0x3C][1], no_voice);
  send("3C 00");
  EXPECT_EQ(chip(), Ops{"off 0"});
}

TEST_F(VoicesTest, ANoteWhoseLayerAFindsNoVoiceSoundsNothing) {
  send("91 30 64 31 64 32 64 33 64 34 64 35 64 36 64 37 64 38 64");
  chip();
  patch_map[5][0] = 5;
  patch_map[5][1] = 12;
  send("C0 05 90 3C 64");
  EXPECT_EQ(chip(), Ops{});
  EXPECT_EQ(note_voice_map[0][0x3C][0], no_voice);
  EXPECT_EQ(note_voice_map[0][0x3C][1], no_voice);
}

TEST_F(VoicesTest, AReStruckKeyIsCutAndSoundedAgainOnItsVoice) {
  send("90 3C 64 3C 50");
  EXPECT_EQ(chip(), (Ops{"on 8 0", "off 8", "on 8 0"}));
  EXPECT_EQ(busy_count(), 1);
  EXPECT_EQ(note_voice_map[0][0x3C][0], 8);
  send("3C 00");
  EXPECT_EQ(chip(), Ops{"off 8"});
  EXPECT_EQ(busy_count(), 0);
}

TEST_F(VoicesTest, ANoteOffForAKeyThatIsNotSoundingChangesNothing) {
  send("90 3C 64 3D 00 91 3C 00");
  EXPECT_EQ(chip(), Ops{"on 8 0"});
  EXPECT_EQ(voice_busy[8], 1);
  EXPECT_EQ(note_voice_map[0][0x3C][0], 8);
}

TEST_F(VoicesTest, AReleasedVoiceKeepsItsChannel) {
  send("92 3C 64 3C 00");
  EXPECT_EQ(voice_busy[8], 0);
  EXPECT_EQ(voice_channel[8], 2);
}

TEST_F(VoicesTest, PercussionKeysPlayTheirOwnProgramAndPitch) {
  drum_program[0x24] = 7;
  drum_pitch[0x24] = 50;
  patch_map[7][0] = 7;
  patch_map[7][1] = 20;
  send("99 24 64");
  EXPECT_EQ(chip(), (Ops{"on 8 7", "on 7 20"}));
  EXPECT_EQ(voice_note[8], 50);
  EXPECT_EQ(voice_note[7], 50);
  EXPECT_EQ(note_voice_map[9][0x24][0], 8);  // the map records the key, not the pitch
  EXPECT_EQ(note_voice_map[9][0x24][1], 7);
  EXPECT_EQ(note_voice_map[9][50][0], no_voice);

  send("C9 03 99 24 64");  // a program change does not change a percussion key's sound
  EXPECT_EQ(chip(), (Ops{"off 8", "on 8 7", "off 7", "on 7 20"}));
  send("89 24 00");
  EXPECT_EQ(chip(), (Ops{"off 8", "off 7"}));
  EXPECT_EQ(busy_count(), 0);
}

TEST_F(VoicesTest, ProgramsAbove127AreReachedThroughThePercussionTable) {
  drum_program[0x26] = 200;
  drum_pitch[0x26] = 60;
  patch_map[200][0] = 33;
  patch_map[200][1] = 0xFF;
  send("99 26 64");
  EXPECT_EQ(chip(), Ops{"on 8 33"});
  EXPECT_EQ(voice_note[8], 60);
}

TEST_F(VoicesTest, AllNotesOffFreesTheChannelsSoundingVoicesAndForgetsItsKeys) {
  // A tick between the two key-ons makes voice 7 the younger free voice once it is released,
  // so the note on channel 1 takes voice 6 and voice 7 stays released.
  send("90 3C 64");
  fm_tick();
  send("40 64 40 00 91 3C 64 B0 7B 00");
  // Voice 7 was released already: it is neither keyed off again nor given up.
  EXPECT_EQ(chip(), (Ops{"on 8 0", "tick", "on 7 0", "off 7", "on 6 0", "off 8"}));
  EXPECT_EQ(voice_channel[8], no_channel);
  EXPECT_EQ(voice_channel[7], 0);
  EXPECT_EQ(voice_channel[6], 1);
  EXPECT_EQ(voice_busy[6], 1);
  for (int k = 0; k < 128; ++k) ASSERT_EQ(note_voice_map[0][k][0], no_voice);
  EXPECT_EQ(note_voice_map[1][0x3C][0], 6);

  send("80 3C 00");  // the key was sounding, but the map no longer knows it
  EXPECT_EQ(chip(), Ops{});
}

TEST_F(VoicesTest, AllSoundOffFreesTheVoicesButLeavesTheMap) {
  send("90 3C 64 B0 78 00");
  EXPECT_EQ(chip(), (Ops{"on 8 0", "off 8"}));
  EXPECT_EQ(voice_busy[8], 0);
  EXPECT_EQ(voice_channel[8], no_channel);
  EXPECT_EQ(note_voice_map[0][0x3C][0], 8);
}

TEST_F(VoicesTest, AfterAllSoundOffANoteOffReleasesWhateverTheNamedVoiceSounds) {
  send("90 3C 64 B0 78 00 91 40 64");
  EXPECT_EQ(chip(), (Ops{"on 8 0", "off 8", "on 8 0"}));  // the freed voice is taken again
  EXPECT_EQ(voice_channel[8], 1);
  send("80 3C 00");
  EXPECT_EQ(chip(), Ops{"off 8"});
  EXPECT_EQ(voice_busy[8], 0);
  EXPECT_EQ(note_voice_map[0][0x3C][0], no_voice);
  EXPECT_EQ(note_voice_map[1][0x40][0], 8);
}

TEST_F(VoicesTest, AfterAllSoundOffANoteOnTakesTheNamedVoiceAgainWithoutAllocation) {
  send("92 30 64 90 3C 64 B0 78 00");
  chip();
  send("90 3C 64");
  EXPECT_EQ(chip(), (Ops{"off 7", "on 7 0"}));
  EXPECT_EQ(voice_busy[7], 0);  // its flag is left as all-sound-off set it
  EXPECT_EQ(voice_channel[7], 0);
}

TEST_F(VoicesTest, AllOffOperationsLeaveOtherChannelsAlone) {
  send("90 3C 64 91 3C 64 B1 78 00 B1 7B 00");
  EXPECT_EQ(chip(), (Ops{"on 8 0", "on 7 0", "off 7"}));
  EXPECT_EQ(voice_busy[8], 1);
  EXPECT_EQ(note_voice_map[0][0x3C][0], 8);
}

// find_free_voice: the free voice keyed on longest ago, the highest among equals, 9 for none.
TEST_F(VoicesTest, FreeVoiceChoiceFollowsAgeThenNumber) {
  struct Case {
    uint16_t age[9];
    uint8_t busy[9];
    uint8_t expected;
  };
  const Case cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0}, 8},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 1}, 7},
      {{5, 9, 9, 1, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0}, 2},
      {{5, 9, 9, 1, 0, 0, 0, 0, 0}, {0, 1, 1, 0, 0, 0, 0, 0, 0}, 0},
      {{65535, 0, 0, 0, 0, 0, 0, 0, 65534}, {0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
      // Keyed on exactly 65536 ticks ago: the age has wrapped to 0, as if just keyed on.
      {{3, 3, 3, 3, 3, 3, 3, 3, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0}, 7},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1, 1}, no_free_voice},
      {{9, 9, 9, 9, 9, 9, 9, 9, 0}, {1, 1, 1, 1, 1, 1, 1, 1, 0}, 8},
  };
  for (const Case& c : cases) {
    std::memcpy(voice_age, c.age, sizeof voice_age);
    std::memcpy(voice_busy, c.busy, sizeof voice_busy);
    EXPECT_EQ(find_free_voice(), c.expected) << "ages " << c.age[0] << ".." << c.age[8];
  }
}

TEST_F(VoicesTest, ANewNoteTakesTheReleasedVoiceKeyedOnLongestAgo) {
  // One tick after each key-on: voice 8 is keyed on first, voice 0 last.
  for (int k = 0; k < 9; ++k) {
    midi_put(0x90), midi_put(uint8_t(0x30 + k)), midi_put(0x64);
    fm_tick();
  }
  send("38 00 30 00");  // release the newest (voice 0), then the oldest (voice 8)
  chip();
  send("50 64");
  EXPECT_EQ(chip(), Ops{"on 8 0"});
  send("51 64");
  EXPECT_EQ(chip(), Ops{"on 0 0"});
}

TEST_F(VoicesTest, ANoteCopiesTheChannelsBendAndModulationIntoItsVoice) {
  send("E1 00 60 B1 01 30 91 45 64");
  EXPECT_EQ(voice_bend[8], 4096);
  EXPECT_EQ(voice_mod_depth[8], 0x30);
  EXPECT_EQ(voice_pitch[8], fnum_table[70]);  // a whole semitone up, with bend_range 2
}

// Keys, velocities and percussion pitches of 128 or more: the message is dropped whole.
TEST_F(VoicesTest, ValuesOf128OrMoreAreNotNotes) {
  drum_program[0x24] = 5;
  drum_pitch[0x24] = 0x80;
  struct Case {
    uint8_t channel, key, velocity;
  };
  for (Case c : {Case{0, 0x80, 0x64}, Case{0, 0xFF, 0x64}, Case{0, 0x3C, 0x80}, Case{0, 0x3C, 0xFF},
                 Case{9, 0x80, 0x64}, Case{9, 0xA4, 0x64}, Case{9, 0x24, 0x64}, Case{9, 0x24, 0x90},
                 Case{16, 0x3C, 0x64}, Case{255, 0x3C, 0x64}}) {
    note_event(c.channel, c.key, c.velocity);
    EXPECT_EQ(chip(), Ops{}) << int(c.channel) << " " << int(c.key) << " " << int(c.velocity);
    EXPECT_EQ(busy_count(), 0);
  }
  // A key of 128 or more releases nothing either: 0x3C + 0x80 is not key 0x3C.
  send("90 3C 64");
  chip();
  note_event(0, 0xBC, 0);
  note_event(0, 0xBC, 0x64);
  EXPECT_EQ(chip(), Ops{});
  EXPECT_EQ(voice_busy[8], 1);
  send("3C 00");
  EXPECT_EQ(chip(), Ops{"off 8"});
}

// What the port trace shows for a note and its release: a key-on and a key-off of voice 8,
// and nothing else.
TEST_F(VoicesTest, ThePortTraceHoldsExactlyTheKeyOnAndKeyOffWrites) {
  instrument_bank[0].car_attack = 0xF;
  instrument_bank[0].car_off_decay = 0x3;
  host::Trace trace;
  pc.trace = &trace;
  send("90 3C 64 3C 00");
  pc.trace = nullptr;
  trace.flush();

  std::vector<RegisterWrite> writes;
  std::istringstream lines(trace.text);
  std::string line;
  int selects = 0, datas = 0;
  uint8_t selected = 0;
  while (std::getline(lines, line)) {
    unsigned osc = 0, port = 0, value = 0;
    char dir[4] = {};
    if (std::sscanf(line.c_str(), "%u %3s %x %x", &osc, dir, &port, &value) != 4) continue;
    if (std::string(dir) != "out") continue;
    if (port == 0x388) ++selects, selected = uint8_t(value);
    if (port == 0x389) ++datas, writes.push_back({selected, uint8_t(value)});
  }
  EXPECT_EQ(selects, 22);
  EXPECT_EQ(datas, 22);
  EXPECT_EQ(voice_operations(writes), (Ops{"on 8 0", "off 8"}));
  // The key-off's first write: carrier attack and off-decay of instrument 0.
  ASSERT_EQ(writes.size(), 22u);
  EXPECT_EQ(writes[16].reg, 0x60 + 0x15);
  EXPECT_EQ(writes[16].value, 0xF3);
  EXPECT_EQ(trace.text.find(" int "), std::string::npos);
}

}  // namespace
}  // namespace midi_test
