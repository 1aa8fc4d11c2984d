// Editing a built model: deletes, walks, counts and name lists.
#include <gtest/gtest.h>

#include "platform/host/machine.h"
#include "song/song.h"
#include "tests/song/song_fixture.h"

using namespace song_test;

namespace {

std::vector<std::string> names_in(char** list) {
  std::vector<std::string> names;
  for (char** slot = list; *slot; ++slot) names.push_back(*slot);
  return names;
}

}  // namespace

TEST(SongEdit, DeleteTrackUnlinksFreesAndClearsReferencesToIt) {
  long blocks = host::heap_live_blocks();
  Track* a = create_track("A");
  Track* b = create_track("B");
  Track* c = create_track("C");
  Sequence* s = create_sequence("S");
  TrackRef* to_b = add_track_ref(b, s);
  TrackRef* to_a = add_track_ref(a, s);
  delete_track(b);
  EXPECT_EQ(nodes_after<Track>(&track_list), (std::vector<Track*>{c, a}));
  expect_list_consistent(&track_list);
  EXPECT_EQ(to_b->track, nullptr);  // no reference is left pointing at freed memory
  EXPECT_EQ(to_a->track, a);
  EXPECT_EQ(host::heap_live_blocks(), blocks + 2 * 2 + 1 + 2);

  song_dirty = 0;
  delete_track(&track_list);  // a head is not a track to delete
  EXPECT_EQ(song_dirty, 0);
  EXPECT_EQ(track_list.next, c);
}

TEST(SongEdit, DeletingAHeadEntryOrReferenceChangesNothing) {
  Sequence* s = create_sequence("S");
  TrackRef* ref = add_track_ref(nullptr, s);
  SongEntry* entry = add_song_entry(s, &song_list);
  long blocks = host::heap_live_blocks();
  song_dirty = 0;
  delete_track_ref(&s->refs);
  delete_song_entry(&song_list);
  delete_sequence(&sequence_list);
  EXPECT_EQ(song_dirty, 0);
  EXPECT_EQ(s->refs.next, ref);
  EXPECT_EQ(song_list.next, entry);
  EXPECT_EQ(sequence_list.next, s);
  EXPECT_EQ(host::heap_live_blocks(), blocks);

  delete_track_ref(ref);
  delete_song_entry(entry);
  EXPECT_EQ(song_dirty, 1);
  EXPECT_EQ(s->refs.next, nullptr);
  EXPECT_EQ(song_list.next, nullptr);
  EXPECT_EQ(host::heap_live_blocks(), blocks - 2);
}

TEST(SongEdit, DeleteSequenceFreesItAndAllItsReferences) {
  long blocks = host::heap_live_blocks();
  Track* t = create_track("T");
  Sequence* first = create_sequence("first");
  Sequence* middle = create_sequence("middle");
  Sequence* last = create_sequence("last");
  for (int i = 0; i < 3; ++i) add_track_ref(t, middle);
  SongEntry* plays_middle = add_song_entry(middle, &song_list);
  delete_sequence(middle);
  EXPECT_EQ(last->next, first);
  EXPECT_EQ(first->prev, last);
  expect_list_consistent(&sequence_list);
  EXPECT_EQ(plays_middle->sequence, nullptr);  // the entry no longer points at freed memory
  // Left: the track with its events, two sequences and the entry.
  EXPECT_EQ(host::heap_live_blocks(), blocks + 2 + 2 + 1);
}

TEST(SongEdit, WalksAndCounts) {
  EXPECT_EQ(count_nodes(track_list.next), 0);
  EXPECT_EQ(count_nodes(nullptr), 0);
  Track* a = create_track("A");
  Track* b = create_track("B");
  Track* c = create_track("C");  // list: head, C, B, A
  EXPECT_EQ(count_nodes(track_list.next), 3);
  EXPECT_EQ(count_nodes(b), 2);
  EXPECT_EQ(count_nodes(&track_list), 4);
  EXPECT_EQ(last_node(&track_list), a);
  EXPECT_EQ(last_node(a), a);
  EXPECT_EQ(first_node(a), &track_list);
  EXPECT_EQ(first_node(&track_list), &track_list);
  EXPECT_EQ(nth_node(0, c), c);
  EXPECT_EQ(nth_node(-3, c), c);
  EXPECT_EQ(nth_node(1, c), b);
  EXPECT_EQ(nth_node(3, &track_list), a);
  EXPECT_EQ(nth_node(4, &track_list), nullptr);  // past the end: no node, and no fault
  EXPECT_EQ(nth_node(200, b), nullptr);

  Sequence* s = create_sequence("S");
  EXPECT_EQ(first_node(add_track_ref(a, s)), &s->refs);
}

TEST(SongEdit, NameListsFollowListOrderAndEndWithNull) {
  build_track_names();
  ASSERT_NE(track_names, nullptr);
  EXPECT_EQ(track_names[0], nullptr);  // an empty list: one null pointer

  const std::string full = "0123456789abcdef0123456789abcdef";  // fills the field unterminated
  Track* a = create_track("Alpha");
  Track* b = create_track(full.c_str());
  Sequence* s1 = create_sequence("One");
  Sequence* s2 = create_sequence("Two");
  add_track_ref(a, s1);
  add_track_ref(b, s1);
  add_track_ref(nullptr, s1);  // unresolved: shown as an empty name
  SongEntry* e = add_song_entry(s1, &song_list);
  e = add_song_entry(s2, e);
  add_song_entry(s1, e);

  build_track_names();
  build_sequence_names();
  EXPECT_EQ(names_in(track_names), (std::vector<std::string>{full, "Alpha"}));
  EXPECT_EQ(names_in(sequence_names), (std::vector<std::string>{"Two", "One"}));
  EXPECT_EQ(track_names[2], nullptr);
  char** refs = track_ref_names(s1);
  EXPECT_EQ(names_in(refs), (std::vector<std::string>{"", full, "Alpha"}));
  char** song = song_entry_names(&song_list);
  EXPECT_EQ(names_in(song), (std::vector<std::string>{"One", "Two", "One"}));

  // Rebuilding releases the previous list; freeing a returned list releases all of it.
  long blocks = host::heap_live_blocks();
  build_track_names();
  EXPECT_EQ(host::heap_live_blocks(), blocks);
  free_name_list(refs);
  free_name_list(song);
  free_name_list(nullptr);
  EXPECT_EQ(host::heap_live_blocks(), blocks - 4 - 4);
}

TEST(SongEdit, ANameListThatRunsOutOfHeapIsNullAndLeavesNothingAllocated) {
  create_track("A");
  create_track("B");
  long blocks = host::heap_live_blocks();
  for (long successes : {0L, 1L, 2L}) {  // the array, then each copy
    host::heap_fail_after(successes);
    build_track_names();
    host::heap_fail_after(-1);
    EXPECT_EQ(track_names, nullptr) << successes;
    EXPECT_EQ(host::heap_live_blocks(), blocks) << successes;
  }
  build_track_names();
  ASSERT_NE(track_names, nullptr);
  EXPECT_EQ(names_in(track_names), (std::vector<std::string>{"B", "A"}));
}

// Past 65535 nodes a 16-bit count wraps; the list must still hold one copy per node. Each kind
// of list builds its names the same way, so the references of one sequence show it.
TEST(SongEdit, ANameListHoldsEveryNodeOfAListLongerThan65535) {
  const uint32_t count = 65536 + 3;
  Track* track = create_track_holding("T", 0);
  Sequence* s = create_sequence("S");
  for (uint32_t i = 0; i < count; ++i) ASSERT_NE(add_track_ref(track, s), nullptr);
  char** names = track_ref_names(s);
  ASSERT_NE(names, nullptr);
  uint32_t slots = 0;
  while (names[slots]) {
    ASSERT_STREQ(names[slots], "T") << slots;
    ++slots;
  }
  EXPECT_EQ(slots, count);
  free_name_list(names);
}
