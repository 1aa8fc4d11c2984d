// The song model's lists: heads, linking, lookup, creation order, names and allocation failure.
#include <gtest/gtest.h>

#include "platform/heap.h"
#include "platform/host/machine.h"
#include "player/clock.h"
#include "song/song.h"
#include "tests/song/song_fixture.h"

using namespace song_test;

TEST(SongLists, HeadsStartAsTheModelDescribes) {
  EXPECT_EQ(track_list.id, -1);
  EXPECT_EQ(track_list.state, 0);
  EXPECT_EQ(std::memcmp(track_list.name, "NoTrk\0\0\0", 8), 0);
  EXPECT_EQ(track_list.events, nullptr);
  EXPECT_EQ(track_list.next, nullptr);
  EXPECT_EQ(track_list.prev, nullptr);
  EXPECT_EQ(track_list.last_event, 0);
  EXPECT_EQ(track_list.channel, 0);
  EXPECT_EQ(track_list.program, 0);

  EXPECT_EQ(sequence_list.id, -1);
  EXPECT_EQ(std::memcmp(sequence_list.name, "NoSeq\0\0\0", 8), 0);
  EXPECT_EQ(sequence_list.bars, 8);
  EXPECT_EQ(sequence_list.beats_per_bar, 4);
  EXPECT_EQ(sequence_list.ticks_per_beat, 32);
  EXPECT_EQ(sequence_list.refs.next, nullptr);
  EXPECT_EQ(sequence_list.refs.id, -1);
  EXPECT_EQ(sequence_list.refs.state, 0);

  EXPECT_EQ(song_list.id, -1);
  EXPECT_EQ(song_list.sequence, nullptr);
  EXPECT_EQ(song_list.next, nullptr);
  EXPECT_EQ(next_node_id, 0);
  EXPECT_EQ(song_dirty, 0);
}

TEST(SongLists, LinkAfterInsertsGivesAFreshIdAndMarksTheModelChanged) {
  ListNode head = {nullptr, nullptr, 0, -1};
  ListNode a = {}, b = {};
  next_node_id = 41;
  link_after(&a, &head);
  EXPECT_EQ(song_dirty, 1);
  link_after(&b, &a);  // between a and the end
  EXPECT_EQ(a.id, 42);
  EXPECT_EQ(b.id, 43);
  EXPECT_EQ(next_node_id, 43);
  EXPECT_EQ(a.state, node_state_linked);
  EXPECT_EQ(head.next, &a);
  EXPECT_EQ(a.prev, &head);
  EXPECT_EQ(a.next, &b);
  EXPECT_EQ(b.prev, &a);
  EXPECT_EQ(b.next, nullptr);

  ListNode c = {};
  link_after(&c, &head);  // at the front, ahead of a
  EXPECT_EQ(head.next, &c);
  EXPECT_EQ(c.next, &a);
  EXPECT_EQ(a.prev, &c);

  unlink_node(&a);
  EXPECT_EQ(c.next, &b);
  EXPECT_EQ(b.prev, &c);
  EXPECT_EQ(a.next, &b);  // the unlinked node keeps its own links
  EXPECT_EQ(a.prev, &c);
}

TEST(SongLists, CreationLinksAtTheFront) {
  Track* a = create_track("A");
  Track* b = create_track("B");
  Track* c = create_track("C");
  EXPECT_EQ(nodes_after<Track>(&track_list), (std::vector<Track*>{c, b, a}));
  EXPECT_EQ(a->id, 1);
  EXPECT_EQ(c->id, 3);
  expect_list_consistent(&track_list);

  Sequence* s1 = create_sequence("S1");
  Sequence* s2 = create_sequence("S2");
  EXPECT_EQ(nodes_after<Sequence>(&sequence_list), (std::vector<Sequence*>{s2, s1}));
  expect_list_consistent(&sequence_list);

  TrackRef* r1 = add_track_ref(a, s1);
  TrackRef* r2 = add_track_ref(b, s1);
  TrackRef* r3 = add_track_ref(c, s1);
  EXPECT_EQ(nodes_after<TrackRef>(&s1->refs), (std::vector<TrackRef*>{r3, r2, r1}));
  EXPECT_EQ(r1->track, a);
  EXPECT_EQ(r1->mute, 0);
  EXPECT_EQ(r3->prev, &s1->refs);
  expect_list_consistent(&s1->refs);
  EXPECT_EQ(next_node_id, 8);
}

TEST(SongLists, SongEntriesAddedAfterThePreviousOneKeepTheirOrder) {
  Sequence* s = create_sequence("S");
  SongEntry* x = add_song_entry(s, &song_list);
  SongEntry* y = add_song_entry(nullptr, x);
  SongEntry* z = add_song_entry(s, y);
  EXPECT_EQ(nodes_after<SongEntry>(&song_list), (std::vector<SongEntry*>{x, y, z}));
  EXPECT_EQ(x->sequence, s);
  EXPECT_EQ(x->entry_param, 1);
  expect_list_consistent(&song_list);
}

TEST(SongLists, NewSongEntryIsMarkedAtOnceAndNewTrackRefOnlyWhenLinked) {
  SongEntry* entry = new_song_entry(nullptr);
  EXPECT_EQ(entry->state, node_state_linked);
  EXPECT_EQ(entry->entry_param, 1);
  EXPECT_EQ(song_dirty, 1);
  TrackRef* ref = new_track_ref(nullptr);
  EXPECT_EQ(ref->state, 0);
  EXPECT_EQ(ref->next, nullptr);
  EXPECT_EQ(next_node_id, 0);  // neither is linked yet

  long blocks = host::heap_live_blocks();
  delete_song_entry(entry);  // its links are null: unlinking it touches no list
  EXPECT_EQ(host::heap_live_blocks(), blocks - 1);
  EXPECT_EQ(song_list.next, nullptr);
  heap_free(ref);
}

TEST(SongLists, FindByIdStartsAtTheStartNodeAndTakesTheNearest) {
  Track* older = create_track("older");
  Track* other = create_track("other");
  Track* newer = create_track("newer");
  older->id = 7;
  newer->id = 7;
  EXPECT_EQ(find_by_id(&track_list, -1), &track_list);
  EXPECT_EQ(find_by_id(&track_list, 7), newer);
  EXPECT_EQ(find_by_id(other, 7), older);
  EXPECT_EQ(find_by_id(newer, 7), newer);
  EXPECT_EQ(find_by_id(&track_list, 99), nullptr);
  EXPECT_EQ(find_by_id(nullptr, 7), nullptr);
}

TEST(SongLists, NamesKeepAtMost32BytesAndFillTheRestWithNul) {
  struct Case {
    const char* given;
    size_t kept;  // bytes of the text in the field; the rest of the 32 are NUL
  } cases[] = {
      {"", 0},
      {"Bass", 4},
      {"0123456789abcdef0123456789abcde", 31},
      {"0123456789abcdef0123456789abcdef", 32},  // fills the field, no terminator
      {"0123456789abcdef0123456789abcdefXYZ", 32},
  };
  for (const Case& c : cases) {
    Track* track = create_track(c.given);
    Sequence* sequence = create_sequence(c.given);
    for (const char* field : {track->name, sequence->name}) {
      EXPECT_EQ(std::memcmp(field, c.given, c.kept), 0) << c.given;
      for (size_t i = c.kept; i < node_name_bytes; ++i) EXPECT_EQ(field[i], 0) << c.given << i;
    }
  }
}

TEST(SongLists, NewTrackHas500ZeroRecordsAndLastEventZero) {
  Track* track = create_track("T");
  EXPECT_EQ(track->last_event, 0);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(track->events);
  for (size_t i = 0; i < track_event_count * sizeof(Event); ++i) ASSERT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(sizeof(Event), 5u);
}

TEST(SongLists, NewSequenceTakesTheClockLimitsAndUseSequenceTimingGivesThemBack) {
  Sequence* standard = create_sequence("standard");
  EXPECT_EQ(standard->bars, 8);
  EXPECT_EQ(standard->beats_per_bar, 4);
  EXPECT_EQ(standard->ticks_per_beat, 32);
  EXPECT_EQ(standard->refs.prev, nullptr);
  EXPECT_EQ(standard->refs.track, nullptr);
  EXPECT_EQ(standard->refs.id, -1);

  Sequence* waltz = create_sequence("waltz");
  waltz->bars = 16;
  waltz->beats_per_bar = 3;
  waltz->ticks_per_beat = 24;
  use_sequence_timing(waltz);
  EXPECT_EQ(clock_bars, 16);
  EXPECT_EQ(clock_beats_per_bar, 3);
  EXPECT_EQ(clock_ticks_per_beat, 24);
  EXPECT_EQ(create_sequence("next")->beats_per_bar, 3);
}

// With the heap running out at each allocation in turn, a creation returns null, links
// nothing, takes no id and leaves nothing allocated.
TEST(SongLists, FailedAllocationLeavesTheListsAsTheyWere) {
  Sequence* sequence = create_sequence("S");
  Track* kept = create_track("kept");
  long blocks = host::heap_live_blocks();
  uint16_t id = next_node_id;

  for (long successes : {0L, 1L}) {  // the node, then the event buffer
    host::heap_fail_after(successes);
    EXPECT_EQ(create_track("lost"), nullptr);
    host::heap_fail_after(-1);
    EXPECT_EQ(host::heap_live_blocks(), blocks) << successes;
  }
  host::heap_fail_after(0);
  EXPECT_EQ(create_sequence("lost"), nullptr);
  EXPECT_EQ(add_track_ref(kept, sequence), nullptr);
  EXPECT_EQ(add_song_entry(sequence, &song_list), nullptr);
  EXPECT_EQ(new_track_ref(kept), nullptr);
  EXPECT_EQ(new_song_entry(sequence), nullptr);
  host::heap_fail_after(-1);

  EXPECT_EQ(host::heap_live_blocks(), blocks);
  EXPECT_EQ(next_node_id, id);
  EXPECT_EQ(nodes_after<Track>(&track_list), (std::vector<Track*>{kept}));
  EXPECT_EQ(nodes_after<Sequence>(&sequence_list), (std::vector<Sequence*>{sequence}));
  EXPECT_EQ(sequence->refs.next, nullptr);
  EXPECT_EQ(song_list.next, nullptr);
}
