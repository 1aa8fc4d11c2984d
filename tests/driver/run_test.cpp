// Whole runs from small song, bank and patch map files to the chip's registers, read from the
// port trace: when a note is programmed and keyed on, in which order simultaneous records go
// out, mutes, sequence lengths and the space bar. The song's first note always takes voice 8
// (all voices equally old: the highest), the next voice 7, and so on.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "fm/fm.h"
#include "player/player.h"
#include "tests/driver/run_fixture.h"

namespace run_test {
namespace {

// The pitch word (F-number and block) and KEY-ON that the handler wrote for a voice at a tick.
struct VoiceState {
  int word = -1;
  bool key_on = false;
};
VoiceState voice_at(const std::vector<ChipWrite>& writes, int voice, int32_t tick) {
  VoiceState state;
  int low = first_a0_at(writes, voice, tick);
  for (const ChipWrite& w : writes) {
    if (w.in_handler && w.tick == tick && w.reg == 0xB0 + voice) {
      if (low >= 0) state.word = low | ((w.value & 0x1F) << 8);
      state.key_on = (w.value & 0x20) != 0;
      break;
    }
  }
  return state;
}

int program_ticks(const std::vector<TraceLine>& lines) {
  int ticks = 0;
  for (const TraceLine& t : lines)
    if (t.kind == "int" && t.rest == "enter program") ++ticks;
  return ticks;
}

std::set<int32_t> main_flow_ticks(const std::vector<ChipWrite>& writes) {
  std::set<int32_t> ticks;
  for (const ChipWrite& w : main_flow_writes(writes)) ticks.insert(w.tick);
  return ticks;
}

TEST(Run, OneNoteIsProgrammedAtItsTickAndSoundsAtTheNext) {
  // The song file, byte for byte: tempo 70, scale 100; play sequence 1; sequence 1 "S", 8 bars
  // of 4 beats of 32 ticks, playing track 2; track 2 "T" on channel 3, program 0, two events:
  // note on 0x93 0x3C 0x64 at 96, note off 0x83 0x3C 0x40 at 100.
  const Bytes sng = {
      0x46, 0x00, 0x64, 0x00, 0x00, 0x00, 0x0A, 0x00,                          // header
      0x01, 0x00, 0x01, 0x00, 0xFF, 0xFF,                                      // song list
      0x01, 0x00, 'S', 0x00, 0x08, 0x00, 0x04, 0x00, 0x20, 0x00,               // sequence 1
      0x02, 0x00, 0x00, 0x00, 0xFF, 0xFF,                                      //   plays track 2
      0xFF, 0xFF,                                                              // no more sequences
      0x02, 0x00, 'T', 0x00, 0x01, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00,   // track 2
      0x93, 0x3C, 0x64, 0x60, 0x00, 0x83, 0x3C, 0x40, 0x64, 0x00,              //   its events
      0xFF, 0xFF,
  };
  TempFolder folder;
  Traced run = run_traced({"orbelle", folder.song("note", sng)});
  ASSERT_EQ(run.result.status, 0);
  std::vector<TraceLine> lines = parse_trace(run.trace);
  std::vector<ChipWrite> writes = chip_writes(lines);

  std::set<int32_t> ticks = main_flow_ticks(writes);
  ASSERT_FALSE(ticks.empty());
  EXPECT_EQ(*ticks.begin(), 96) << "the note is programmed when sequence_tick reaches 96";
  EXPECT_TRUE(ticks.count(100)) << "the note off goes out at 100";
  for (int32_t t : ticks) EXPECT_TRUE(t == 96 || t == 100 || t == 1024) << "main-flow writes at tick " << t;

  EXPECT_FALSE(voice_at(writes, 8, 96).key_on);
  VoiceState sounding = voice_at(writes, 8, 97);
  EXPECT_TRUE(sounding.key_on) << "KEY-ON reaches the chip at the first tick after key-on";
  EXPECT_EQ(sounding.word, fnum_table[0x3C]);
  EXPECT_EQ(first_key_on_tick(writes, 8), 97);
  for (int v = 0; v < 8; ++v) EXPECT_EQ(first_key_on_tick(writes, v), -1) << "voice " << v;
  // 8 x 4 x 32 ticks, then the song ends.
  EXPECT_EQ(program_ticks(lines), 1024);
}

TEST(Run, SimultaneousRecordsGoOutA1B1A2) {
  // Track A holds a1 (key 60) and a2 (key 67) at time 0, track B holds b1 (key 64); A first.
  TempFolder folder;
  Bytes sng = song_file(70, 100, {1}, {{1, 1, 1, 4, {{2}, {3}}}},
                        {{2, 0, 0, {{0x90, 60, 100, 0}, {0x90, 67, 100, 0}}}, {3, 1, 1, {{0x91, 64, 100, 0}}}});
  Traced run = run_traced({"orbelle", folder.song("order", sng)});
  std::vector<ChipWrite> writes = chip_writes(parse_trace(run.trace));
  int expected_keys[3] = {60, 64, 67};  // a1, b1, a2 on voices 8, 7, 6
  for (int i = 0; i < 3; ++i) {
    VoiceState state = voice_at(writes, 8 - i, 1);
    EXPECT_TRUE(state.key_on) << "voice " << 8 - i;
    EXPECT_EQ(state.word, fnum_table[expected_keys[i]]) << "voice " << 8 - i;
  }
}

TEST(Run, AMutedTrackNeverSounds) {
  TempFolder folder;
  Bytes sng = song_file(70, 100, {1}, {{1, 1, 1, 4, {{2, 1}, {3}}}},
                        {{2, 0, 0, {{0x90, 60, 100, 0}}}, {3, 1, 1, {{0x91, 64, 100, 1}}}});
  Traced run = run_traced({"orbelle", folder.song("mute", sng)});
  std::vector<ChipWrite> writes = chip_writes(parse_trace(run.trace));
  EXPECT_EQ(first_key_on_tick(writes, 8), 2);
  EXPECT_EQ(voice_at(writes, 8, 2).word, fnum_table[64]);
  for (int v = 0; v < 8; ++v) EXPECT_EQ(first_key_on_tick(writes, v), -1) << "voice " << v;
}

TEST(Run, ARecordAtTheSequenceLengthIsNeverSent) {
  // 1 x 1 x 4 ticks: a note at time 4 would need a fifth tick.
  TempFolder folder;
  Bytes sng = song_file(70, 100, {1}, {{1, 1, 1, 4, {{2}}}}, {{2, 0, 0, {{0x90, 60, 100, 4}}}});
  Traced run = run_traced({"orbelle", folder.song("length", sng)});
  std::vector<TraceLine> lines = parse_trace(run.trace);
  std::vector<ChipWrite> writes = chip_writes(lines);
  for (int v = 0; v < 9; ++v) EXPECT_EQ(first_key_on_tick(writes, v), -1) << "voice " << v;
  EXPECT_EQ(program_ticks(lines), 4);
}

TEST(Run, EachSequenceIsTimedFromTheEndOfTheOneBefore) {
  // Sequence 1 lasts 4 ticks, sequence 2 (1 x 2 x 4) 8; its note at time 2 is run tick 6.
  TempFolder folder;
  Bytes sng = song_file(70, 100, {1, 2}, {{1, 1, 1, 4, {{2}}}, {2, 1, 2, 4, {{3}}}},
                        {{2, 0, 0, {{0x90, 60, 100, 0}}}, {3, 1, 1, {{0x91, 64, 100, 2}}}});
  Traced run = run_traced({"orbelle", folder.song("chain", sng)});
  std::vector<TraceLine> lines = parse_trace(run.trace);
  std::vector<ChipWrite> writes = chip_writes(lines);
  EXPECT_EQ(first_key_on_tick(writes, 8), 1);
  EXPECT_EQ(first_key_on_tick(writes, 7), 7);
  EXPECT_EQ(voice_at(writes, 7, 7).word, fnum_table[64]);
  EXPECT_EQ(program_ticks(lines), 12);
}

TEST(Run, TheSpaceBarStopsTheSongAndTheRunEndsWithStatusZero) {
  TempFolder folder;
  Bytes sng = song_file(70, 100, {1, 1}, {{1, 8, 4, 32, {{2}}}}, {{2, 0, 0, {{0x90, 60, 100, 0}}}});
  Traced run = run_traced({"orbelle", folder.song("stop", sng)}, {{uint64_t(10.5 * tick_osc_at_70_hz), 32}});
  EXPECT_EQ(run.result.status, 0);
  std::vector<TraceLine> lines = parse_trace(run.trace);
  EXPECT_EQ(program_ticks(lines), 10);
  size_t key_line = lines.size();
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].kind == "key") key_line = i;
  ASSERT_LT(key_line, lines.size());
  EXPECT_EQ(lines[key_line].value, 0x20);
  // After the key: two silences, each ending with the speaker gate, then the final unhook.
  int speaker_writes = 0;
  for (size_t i = key_line; i < lines.size(); ++i)
    if (lines[i].kind == "out" && lines[i].port == 0x61) ++speaker_writes;
  EXPECT_EQ(speaker_writes, 2);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3].port, 0x43);
  EXPECT_EQ(lines[lines.size() - 2].value, 0xFF);
  EXPECT_EQ(lines[lines.size() - 1].value, 0xFF);
  EXPECT_LT(run.result.end_osc - uint64_t(10.5 * tick_osc_at_70_hz), tick_osc_at_70_hz);
}

TEST(Run, TheLimitPressesTheSpaceBar) {
  // A sequence of 65536 bars would play for days; the limit stops it after 3.5 ticks.
  TempFolder folder;
  Bytes sng = song_file(70, 100, {1}, {{1, 0, 4, 32, {}}}, {});
  Traced run = run_traced({"orbelle", folder.song("endless", sng)}, {}, uint64_t(3.5 * tick_osc_at_70_hz));
  EXPECT_TRUE(run.result.reached_limit);
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(program_ticks(parse_trace(run.trace)), 3);
}

// A tempo whose handler could not finish within its tick would lock the PC: the song plays at
// the highest rate whose handler fits, and the run ends on its own. The alarm ends the process
// if it does not.
TEST(Run, ASongFasterThanItsHandlerPlaysAtTheHighestTickRate) {
  alarm(120);
  TempFolder folder;
  Bytes sng = song_file(5000, 100, {1}, {{1, 1, 1, 50, {{2}}}}, {{2, 0, 0, {{0x90, 60, 100, 10}}}});
  Traced run = run_traced({"orbelle", folder.song("fast", sng)});
  alarm(0);
  EXPECT_FALSE(run.result.reached_limit);
  EXPECT_FALSE(run.result.stop_forced);
  EXPECT_FALSE(run.result.heap_ran_out);
  EXPECT_EQ(program_ticks(parse_trace(run.trace)), 50);
  const uint64_t tick_osc_at_500_hz = (1193180 / 500) * 12;
  EXPECT_GE(run.result.end_osc - run.result.start_osc, 50 * tick_osc_at_500_hz);
  EXPECT_LT(run.result.end_osc - run.result.start_osc, 52 * tick_osc_at_500_hz);
}

// The player goes on without what the heap cannot give; the run says so.
TEST(Run, ARunSaysWhenTheHeapRanOut) {
  TempFolder folder;
  Bytes sng = song_file(70, 100, {1, 1}, {{1, 1, 1, 3, {{2}}}}, {{2, 0, 0, {{0x90, 60, 100, 0}}}});
  std::string base = folder.song("heap", sng);
  host::heap_fail_after(3);  // the bank, then two song entries; the sequence finds no room
  Traced run = run_traced({"orbelle", base});
  host::heap_fail_after(-1);
  EXPECT_TRUE(run.result.heap_ran_out);
  EXPECT_EQ(run.result.status, 0);
}

TEST(Run, ARunThatEndsBeforeTheLimitDoesNotReachIt) {
  TempFolder folder;
  Bytes sng = song_file(70, 100, {1}, {{1, 1, 1, 3, {}}}, {});
  Traced run = run_traced({"orbelle", folder.song("short", sng)}, {}, uint64_t(3.5 * tick_osc_at_70_hz));
  EXPECT_FALSE(run.result.reached_limit);
  EXPECT_EQ(program_ticks(parse_trace(run.trace)), 3);
}

// The trace without its times: what happened, in order, including where each tick fell.
std::string without_times(const std::string& trace) {
  std::string out;
  for (const TraceLine& t : parse_trace(trace)) {
    char line[64];
    std::snprintf(line, sizeof line, "%s %04x %02x %s\n", t.kind.c_str(), t.port, t.value, t.rest.c_str());
    out += line;
  }
  return out;
}

// Runs the song in a child process, whose player globals start fresh, with the halt on or off;
// the child writes its trace to `trace_path`.
void run_in_child(const std::string& base, uint8_t idle_halt, const std::vector<host_run::ScriptedKey>& keys,
                  const std::string& trace_path) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    player_idle_halt = idle_halt;
    Traced run = run_traced({"orbelle", base}, keys);
    std::ofstream out(trace_path, std::ios::binary);
    out << run.trace;
    out.close();
    _exit(run.result.status == 0 && out ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Run, HaltingBetweenTicksChangesOnlyTheTimesWithinEachTick) {
  // Every port access, interrupt and key read happens in the same order, between the same
  // ticks, whether the player halts or spins between ticks.
  TempFolder folder;
  Bytes sng = song_file(
      70, 100, {1, 2, 1},
      {{1, 1, 2, 4, {{2}, {3}}}, {2, 1, 1, 6, {{3}, {4, 1}, {2}}}},
      {{2, 0, 0, {{0x90, 60, 100, 0}, {0x90, 67, 90, 0}, {0x80, 60, 0, 3}, {0xE0, 0, 0x50, 4}, {0x80, 67, 0, 5}}},
       {3, 1, 1, {{0x91, 64, 100, 1}, {0xB1, 1, 100, 2}, {0x81, 64, 0, 6}}},
       {4, 2, 2, {{0x92, 72, 100, 0}}}});
  std::string base = folder.song("equal", sng);
  std::vector<host_run::ScriptedKey> keys = {{uint64_t(2.3 * tick_osc_at_70_hz), 'x'},
                                             {uint64_t(18.6 * tick_osc_at_70_hz), 32}};
  run_in_child(base, 0, keys, folder.path("spinning.trace"));
  run_in_child(base, 1, keys, folder.path("halting.trace"));
  auto slurp = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  std::string spinning = slurp(folder.path("spinning.trace"));
  std::string halting = slurp(folder.path("halting.trace"));
  ASSERT_GT(spinning.size(), 1000u);
  EXPECT_NE(spinning, halting) << "the two loops should differ in their times";
  EXPECT_EQ(without_times(spinning), without_times(halting));
  EXPECT_EQ(program_ticks(parse_trace(halting)), 18);
}

}  // namespace
}  // namespace run_test
