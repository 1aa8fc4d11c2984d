// The sequence and song player: which bytes go out, in which order, at which ticks, and how the
// space bar stops a song. midi_put is replaced by a recorder (player_fixture.cpp).
#include <gtest/gtest.h>

#include <vector>

#include "platform/host/machine.h"
#include "player/clock.h"
#include "player/player.h"
#include "song/song.h"
#include "tests/player/player_fixture.h"

namespace player_test {
namespace {

using Bytes = std::vector<uint8_t>;

Event ev(uint8_t status, uint8_t data1, uint8_t data2, uint16_t time) { return Event{status, data1, data2, time}; }

// The recording without the two silence_all runs at the end of a song that ran out.
std::vector<Sent> before_silence(size_t silences = 1) {
  size_t tail = silences * 144;
  EXPECT_GE(sent.size(), tail);
  std::vector<Sent> head(sent.begin(), sent.end() - long(std::min(tail, sent.size())));
  Bytes tail_bytes = bytes_of(std::vector<Sent>(sent.end() - long(std::min(tail, sent.size())), sent.end()));
  Bytes expected;
  for (size_t i = 0; i < silences; ++i) {
    Bytes one = silence_bytes();
    expected.insert(expected.end(), one.begin(), one.end());
  }
  EXPECT_EQ(tail_bytes, expected) << "the song does not end with silence_all";
  return head;
}

TEST_F(PlayerTest, RecordsOfOneTimeGoOutOnePerTrackPerPassInListOrder) {
  // Track A holds a1 and a2 at time 0, track B holds b1 at time 0; A comes first.
  Track* a = track(0, 1, {ev(0x90, 0x3C, 0x11, 0), ev(0x90, 0x3E, 0x12, 0)});
  Track* b = track(1, 2, {ev(0x91, 0x40, 0x13, 0)});
  song({sequence(1, 1, 4, {{a}, {b}})});
  play_song(&song_list);
  Bytes expected = {0xC0, 1, 0xC1, 2,              // program selections, in reference order
                    0x90, 0x3C, 0x11,               // a1
                    0x91, 0x40, 0x13,               // b1
                    0x90, 0x3E, 0x12};              // a2
  std::vector<Sent> played = before_silence();
  EXPECT_EQ(bytes_of(played), expected);
  for (const Sent& s : played) EXPECT_EQ(s.tick, 0u);
}

TEST_F(PlayerTest, EachMessageKindSendsItsBytesWithItsOwnStatus) {
  // Every record is due at once; the kinds without a channel message send nothing and the next
  // record goes out in their place.
  struct Case {
    uint8_t status;
    Bytes bytes;
  };
  std::vector<Case> cases = {
      {0x81, {0x81, 0x11, 0x22}}, {0x92, {0x92, 0x11, 0x22}}, {0xA3, {0xA3, 0x11, 0x22}},
      {0xB4, {0xB4, 0x11, 0x22}}, {0xC5, {0xC5, 0x11}},       {0xD6, {0xD6, 0x11}},
      {0xE7, {0xE7, 0x11, 0x22}}, {0x00, {}},                 {0x7F, {}},
      {0xF0, {}},                 {0xF7, {}},                 {0xFF, {}},
      {0x92, {0x92, 0x11, 0x22}},  // the same status again: no running status is relied on
  };
  std::vector<Event> events;
  Bytes expected = {0xC0, 0};
  for (const Case& c : cases) {
    events.push_back(ev(c.status, 0x11, 0x22, 0));
    expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
  }
  song({sequence(1, 1, 4, {{track(0, 0, events)}})});
  play_song(&song_list);
  std::vector<Sent> played = before_silence();
  EXPECT_EQ(bytes_of(played), expected);
  for (const Sent& s : played) EXPECT_EQ(s.tick, 0u) << "a consumed record held the next one back";
}

TEST_F(PlayerTest, RecordsGoOutAtTheirTicks) {
  // The road of one note: time 96 goes out when sequence_tick has reached 96.
  Track* a = track(3, 0, {ev(0x93, 0x3C, 0x64, 96), ev(0x83, 0x3C, 0x40, 100)});
  song({sequence(8, 4, 32, {{a}})});
  play_song(&song_list);
  std::vector<Sent> played = before_silence();
  ASSERT_EQ(played.size(), 2u + 6u);
  for (size_t i = 2; i < 5; ++i) EXPECT_EQ(played[i], (Sent{96, 96, Bytes{0x93, 0x3C, 0x64}[i - 2]}));
  for (size_t i = 5; i < 8; ++i) EXPECT_EQ(played[i], (Sent{100, 100, Bytes{0x83, 0x3C, 0x40}[i - 5]}));
  // The song ends with the sequence: 8 x 4 x 32 ticks.
  EXPECT_EQ(sent.back().tick, 1024u);
}

TEST_F(PlayerTest, ASequenceEndsAtItsLengthAndTheNextIsTimedFromThatEnd) {
  // First sequence: 1 x 1 x 4 = 4 ticks; its record at time 4 is never sent. The second
  // (1 x 2 x 4 = 8 ticks) starts at tick 4 of the run, and so does the empty third one, which
  // lasts its 3 ticks in silence before the fourth sends at run tick 4 + 8 + 3.
  Track* a = track(0, 0, {ev(0x90, 1, 1, 0), ev(0x90, 2, 1, 3), ev(0x90, 3, 1, 4)});
  Track* b = track(0, 0, {ev(0x90, 4, 1, 2), ev(0x90, 5, 1, 7), ev(0x90, 6, 1, 8)});
  Track* c = track(0, 0, {ev(0x90, 7, 1, 0)});
  song({sequence(1, 1, 4, {{a}}), sequence(1, 2, 4, {{b}}), sequence(1, 1, 3, {}), sequence(1, 1, 2, {{c}})});
  play_song(&song_list);
  std::vector<Sent> played = before_silence();
  struct Note {
    uint8_t key;
    uint32_t tick;
    uint16_t sequence_tick;
  };
  std::vector<Note> expected = {{1, 0, 0}, {2, 3, 3}, {4, 6, 2}, {5, 11, 7}, {7, 15, 0}};
  std::vector<Note> got;
  for (size_t i = 0; i < played.size(); ++i)
    if (played[i].byte == 0x90) got.push_back({played[i + 1].byte, played[i].tick, played[i].sequence_tick});
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].key, expected[i].key) << i;
    EXPECT_EQ(got[i].tick, expected[i].tick) << i;
    EXPECT_EQ(got[i].sequence_tick, expected[i].sequence_tick) << i;
  }
  EXPECT_EQ(sent.back().tick, 17u);
}

TEST_F(PlayerTest, AMutedReferenceNeitherSendsNorMoves) {
  // A is muted; B's record at tick 5 unmutes it. A's first record, due at 0, is then still
  // where it was and goes out at tick 5, followed by its second.
  Track* a = track(0, 0, {ev(0x90, 1, 1, 0), ev(0x90, 2, 1, 1)});
  Track* b = track(1, 0, {ev(0x91, 9, 1, 5)});
  Sequence* s = sequence(1, 1, 16, {{a, 1}, {b}});
  song({s});
  TrackRef* a_ref = static_cast<TrackRef*>(s->refs.next);
  on_midi_byte = [&](uint8_t byte) {
    if (byte == 9) a_ref->mute = 0;
  };
  play_song(&song_list);
  std::vector<Sent> played = before_silence();
  // Programs: channel 0 then channel 1 (a muted track still has its program selected).
  EXPECT_EQ(bytes_of(played), (Bytes{0xC0, 0, 0xC1, 0, 0x91, 9, 1, 0x90, 1, 1, 0x90, 2, 1}));
  EXPECT_EQ(played[7].tick, 5u);
  EXPECT_EQ(played[10].tick, 5u);
}

TEST_F(PlayerTest, AMutedTrackStaysSilentForTheWholeSequence) {
  Track* a = track(0, 0, {ev(0x90, 1, 1, 0), ev(0x90, 2, 1, 1)});
  song({sequence(1, 1, 4, {{a, 0xFFFF}}), sequence(1, 1, 4, {{a}})});
  play_song(&song_list);
  std::vector<Sent> played = before_silence();
  // The second sequence plays the track from its first record, from run tick 4.
  EXPECT_EQ(bytes_of(played), (Bytes{0xC0, 0, 0x90, 1, 1, 0x90, 2, 1}));
  EXPECT_EQ(played[2].tick, 4u);
  EXPECT_EQ(played[5].tick, 5u);
}

TEST_F(PlayerTest, ATrackSendsRecordsUpToItsLastEventAndNoFurther) {
  // last_event 1 of three loaded records; 0xFFFF (the reader's "none"); and beyond the 500-record
  // buffer, where the cursor stops at the buffer's end.
  Track* two_of_three = track(0, 0, {ev(0x90, 1, 1, 0), ev(0x90, 2, 1, 0), ev(0x90, 3, 1, 0)});
  two_of_three->last_event = 1;
  Track* none = track(1, 0, {ev(0x91, 4, 1, 0)});
  none->last_event = 0xFFFF;
  Track* full = track(2, 0, {});
  for (uint16_t i = 0; i < track_event_count; ++i) full->events[i] = ev(0x92, uint8_t(i & 0x7F), uint8_t(i >> 7), 0);
  full->last_event = 600;
  song({sequence(1, 1, 4, {{two_of_three}, {none}, {full}})});
  play_song(&song_list);
  std::vector<Sent> played = before_silence();
  size_t notes[3] = {0, 0, 0};
  uint16_t full_count = 0;
  for (size_t i = 0; i < played.size(); ++i) {
    uint8_t b = played[i].byte;
    if (b == 0x90) ++notes[0];
    if (b == 0x91) ++notes[1];
    if (b == 0x92) {
      ++notes[2];
      EXPECT_EQ(played[i + 1].byte, uint8_t(full_count & 0x7F));
      EXPECT_EQ(played[i + 2].byte, uint8_t(full_count >> 7));
      ++full_count;
    }
  }
  EXPECT_EQ(notes[0], 2u);
  EXPECT_EQ(notes[1], 0u);
  EXPECT_EQ(notes[2], size_t(track_event_count));
}

TEST_F(PlayerTest, ProgramSelectionsAreCachedPerChannelForTheWholeRun) {
  // First sequence: channel 2 program 5 sends; channel 3 program 0xFF matches the cache's start
  // and sends nothing; a second track on channel 2 with program 5 sends nothing. A program
  // change event of a track does not touch the cache, so the second sequence selects nothing.
  Track* a = track(2, 5, {ev(0xC2, 9, 0, 0)});
  Track* b = track(3, 0xFF, {});
  Track* c = track(2, 5, {});
  Track* d = track(0x0104, 0x0306, {});  // only the low bytes count: channel 4, program 6
  song({sequence(1, 1, 2, {{a}, {b}, {c}, {d}}), sequence(1, 1, 2, {{a}, {d}})});
  play_song(&song_list);
  // The track's own program change goes out in both sequences.
  EXPECT_EQ(bytes_of(before_silence()), (Bytes{0xC2, 5, 0xC4, 6, 0xC2, 9, 0xC2, 9}));
  EXPECT_EQ(last_program[2], 5);
  EXPECT_EQ(last_program[3], 0xFF);
  EXPECT_EQ(last_program[4], 6);
}

TEST_F(PlayerTest, SelectProgramIgnoresChannelsBeyondSixteen) {
  // 0xC0 | 16 would be a channel pressure status, 0xC0 | 0x30 a system-exclusive start.
  Track* a = track(16, 5, {ev(0x90, 1, 1, 0)});
  Track* b = track(0x30, 7, {});
  song({sequence(1, 1, 2, {{a}, {b}})});
  play_song(&song_list);
  EXPECT_EQ(bytes_of(before_silence()), (Bytes{0x90, 1, 1}));
  for (uint8_t p : last_program) EXPECT_EQ(p, 0xFF);
}

TEST_F(PlayerTest, SilenceAllSendsThreeControllersPerChannelAndClosesTheSpeakerGate) {
  pc().system_control.value = 0x33;
  silence_all();
  EXPECT_EQ(bytes_of(sent), silence_bytes());
  EXPECT_EQ(pc().system_control.value, 0x30);
}

TEST_F(PlayerTest, AnEmptySongOnlySilences) {
  play_song(&song_list);
  EXPECT_EQ(bytes_of(sent), silence_bytes());
}

TEST_F(PlayerTest, TheSpaceBarStopsTheSongAndSilencesTwice) {
  Track* a = track(0, 0, {ev(0x90, 1, 1, 0), ev(0x90, 2, 1, 20)});
  song({sequence(1, 1, 32, {{a}}), sequence(1, 1, 32, {{a}})});
  pc().system_control.value = 0x33;
  pc().keyboard.press_at(at_tick(10.5), 32);
  play_song(&song_list);
  ASSERT_EQ(sent.size(), 5u + 288u);
  EXPECT_EQ(bytes_of(std::vector<Sent>(sent.begin(), sent.begin() + 5)), (Bytes{0xC0, 0, 0x90, 1, 1}));
  Bytes tail = bytes_of(std::vector<Sent>(sent.begin() + 5, sent.end()));
  Bytes twice = silence_bytes();
  twice.insert(twice.end(), twice.begin(), twice.end());
  EXPECT_EQ(tail, twice);
  EXPECT_EQ(sent[5].tick, 10u);
  EXPECT_EQ(pc().system_control.value, 0x30);
  EXPECT_FALSE(pc().keyboard.available());
}

TEST_F(PlayerTest, PlaySequenceReportsAStop) {
  Sequence* s = sequence(1, 1, 8, {});
  clock_reset();
  EXPECT_EQ(play_sequence(s), 0);
  EXPECT_EQ(ticks_since_hook, 8u);
  pc().keyboard.press_at(at_tick(10.5), 32);
  EXPECT_EQ(play_sequence(s), play_stopped);
  EXPECT_EQ(ticks_since_hook, 10u);
  EXPECT_EQ(bytes_of(sent), silence_bytes());
}

TEST_F(PlayerTest, OnlyTheKeyByteThirtyTwoStops) {
  // Each key byte is read and judged alone: 'a', and the two bytes 0 and 0x3B of a function
  // key, are dropped; the pair 0, 32 stops on its second byte.
  struct Case {
    Bytes keys;
    bool stops;
  };
  for (const Case& c : {Case{{'a'}, false}, Case{{0, 0x3B}, false}, Case{{0, 32}, true}, Case{{'x', 32}, true}}) {
    start_machine();
    clock_reset();
    Sequence* s = sequence(1, 1, 6, {});
    for (uint8_t key : c.keys) pc().keyboard.press_at(at_tick(2.5), key);
    int16_t result = play_sequence(s);
    EXPECT_EQ(result, c.stops ? play_stopped : 0) << int(c.keys.back());
    EXPECT_EQ(ticks_since_hook, c.stops ? 2u : 6u);
    EXPECT_FALSE(pc().keyboard.available()) << "every key byte is read";
  }
}

TEST_F(PlayerTest, NullTracksAndSequencesArePassedOver) {
  // A reference to a track id that no track has, and an entry for a missing sequence: neither
  // plays nor takes time; the next entry plays from run tick 0.
  Track* a = track(0, 3, {ev(0x90, 1, 1, 0)});
  Sequence* s = sequence(1, 1, 2, {{nullptr}, {a}});
  ListNode* missing = add_song_entry(nullptr, &song_list);
  add_song_entry(s, missing);
  play_song(&song_list);
  std::vector<Sent> played = before_silence();
  EXPECT_EQ(bytes_of(played), (Bytes{0xC0, 3, 0x90, 1, 1}));
  EXPECT_EQ(played[2].tick, 0u);
}

TEST_F(PlayerTest, OnlyTheFirstHundredReferencesPlay) {
  std::vector<Ref> refs;
  for (uint8_t i = 0; i < 100; ++i) refs.push_back({track(0, i, {ev(0x90, i, 1, 0)})});
  refs.push_back({track(1, 7, {ev(0x91, 0x7F, 1, 0)})});
  song({sequence(1, 1, 2, refs)});
  play_song(&song_list);
  Bytes played = bytes_of(before_silence());
  Bytes expected;
  for (uint8_t i = 0; i < 100; ++i) expected.insert(expected.end(), {0xC0, i});
  for (uint8_t i = 0; i < 100; ++i) expected.insert(expected.end(), {0x90, i, 1});
  EXPECT_EQ(played, expected);
}

TEST_F(PlayerTest, WithoutCursorStorageASequenceLastsItsLengthInSilence) {
  Track* a = track(0, 3, {ev(0x90, 1, 1, 0)});
  Sequence* s = sequence(1, 1, 4, {{a}});
  long blocks = host::heap_live_blocks();
  host::heap_fail_after(0);
  clock_reset();
  EXPECT_EQ(play_sequence(s), 0);
  EXPECT_EQ(ticks_since_hook, 4u);
  EXPECT_TRUE(sent.empty());
  pc().keyboard.press_at(at_tick(5.5), 32);
  EXPECT_EQ(play_sequence(s), play_stopped);
  EXPECT_EQ(ticks_since_hook, 5u);
  EXPECT_EQ(host::heap_live_blocks(), blocks);
}

TEST_F(PlayerTest, CursorStorageIsGivenBackAfterEverySequence) {
  Track* a = track(0, 3, {ev(0x90, 1, 1, 0)});
  song({sequence(1, 1, 2, {{a}}), sequence(1, 1, 2, {{a}})});
  long blocks = host::heap_live_blocks();
  pc().keyboard.press_at(at_tick(3.5), 32);
  play_song(&song_list);
  EXPECT_EQ(host::heap_live_blocks(), blocks);
}

// One song played with the halt and again with the spinning loop.
class IdleHaltTest : public PlayerTest {
 protected:
  struct Run {
    std::vector<Sent> sent;
    uint64_t key_queries = 0;
  };
  Run play(uint8_t halt) {
    start_machine();
    for (uint8_t& p : last_program) p = 0xFF;
    player_idle_halt = halt;
    Run run;
    pc().key_poll = [&run](host::Keyboard&) { ++run.key_queries; };
    // A key that is dropped, then the space bar in the third sequence.
    pc().keyboard.press_at(at_tick(3.3), 'q');
    pc().keyboard.press_at(at_tick(20.7), 32);
    // Something else wakes the processor just before tick 5, when a record is due: that tick
    // then arrives during the key query, and its record must not wait for tick 6.
    pc().scheduler.schedule_at(at_tick(5) - 50, [](uint64_t) {});
    play_song(&song_list);
    stop_machine();
    run.sent = sent;
    return run;
  }
};

TEST_F(IdleHaltTest, HaltingSendsTheSameBytesAtTheSameTicksAsSpinning) {
  Track* a = track(0, 1, {ev(0x90, 1, 1, 0), ev(0x90, 2, 1, 0), ev(0x00, 0, 0, 1), ev(0x80, 1, 0, 1),
                          ev(0xC0, 4, 0, 3), ev(0x90, 3, 1, 5)});
  Track* b = track(1, 2, {ev(0x91, 5, 1, 1), ev(0xE1, 0, 0x40, 2), ev(0x81, 5, 0, 6), ev(0x91, 6, 1, 9)});
  Track* c = track(2, 3, {ev(0x92, 7, 1, 4)});
  song({sequence(1, 2, 4, {{a}, {b}}), sequence(1, 1, 7, {{b}, {c, 1}, {a}}), sequence(2, 2, 4, {{c}, {a}, {b}})});
  Run spinning = play(0);
  Run halting = play(1);
  ASSERT_GT(spinning.sent.size(), 288u + 30u);
  EXPECT_EQ(halting.sent, spinning.sent);
  // The stop came at run tick 20, in the third sequence.
  EXPECT_EQ(halting.sent[halting.sent.size() - 288].tick, 20u);
  // The halting loop waits for each tick instead of asking the keyboard over and over.
  EXPECT_GT(spinning.key_queries, 20u * 1000u);
  EXPECT_LT(halting.key_queries, 20u * 10u);
}

}  // namespace
}  // namespace player_test
