// The song file reader against hand-written song files.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <string>

#include "driver/file_access.h"
#include "platform/host/machine.h"
#include "player/clock.h"
#include "song/song.h"
#include "tests/song/song_fixture.h"

using namespace song_test;

namespace {

// Next id 100; two song entries, one sequence with three references, four tracks; the second
// entry and the third reference name ids that no node has.
const Bytes example_song = {
    0x78, 0x00, 0x2C, 0x01, 0x34, 0x12, 0x64, 0x00,  // tempo 120, scale 300, reserved, next id 100
    0x0A, 0x00, 0x05, 0x00,                          // entry: sequence 10, param 5
    0x63, 0x00, 0x00, 0x00,                          // entry: sequence 99 (none), param 0
    0xFF, 0xFF,                                      // end of the song list
    0x0A, 0x00, 'V', 'e', 'r', 's', 'e', 0x00,       // sequence 10 "Verse"
    0x02, 0x00, 0x03, 0x00, 0x18, 0x00,              // 2 bars of 3 beats of 24 ticks
    0x14, 0x00, 0x00, 0x00,                          // ref: track 20, playing
    0x15, 0x00, 0x01, 0x00,                          // ref: track 21, muted
    0x63, 0x00, 0x00, 0x00,                          // ref: track 99 (none)
    0xFF, 0xFF,                                      // end of the references
    0xFF, 0xFF,                                      // end of the sequences
    0x14, 0x00, 'B', 'a', 's', 's', 0x00,            // track 20 "Bass"
    0x01, 0x00, 0x02, 0x00, 0x07, 0x00, 0x21, 0x00,  // last_event 1, channel 2, bank 7, program 33
    0x92, 0x24, 0x64, 0x00, 0x00,                    // note on at tick 0
    0x82, 0x24, 0x00, 0x60, 0x00,                    // note off at tick 96
    0x15, 0x00, 'L', 'e', 'a', 'd', 0x00,            // track 21 "Lead"
    0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x50, 0x00,  // last_event 0: one record
    0xC3, 0x50, 0x00, 0x00, 0x00,
    0x16, 0x00, 'P', 'a', 'd', 0x00,                 // track 22 "Pad"
    0xFF, 0xFF, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00,  // last_event 0xFFFF: no records
    0x17, 0x00, 'D', 'r', 'u', 'm', 's', 0x00,       // track 23 "Drums"
    0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x99, 0x24, 0x7F, 0x10, 0x00,
    0xFF, 0xFF,                                      // end of the tracks
};

bool record_is(const Event& event, const Bytes& bytes) {
  return std::memcmp(&event, bytes.data(), sizeof(Event)) == 0;
}

bool records_zero_from(const Track* track, size_t first) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(track->events);
  for (size_t i = first * sizeof(Event); i < track->event_capacity * sizeof(Event); ++i)
    if (bytes[i] != 0) return false;
  return true;
}

std::vector<std::string> track_names_in_list() {
  std::vector<std::string> names;
  for (Track* t : nodes_after<Track>(&track_list)) names.push_back(name_of(t->name));
  return names;
}

// Frees every node a load made, so that the heap can be checked afterwards.
void delete_whole_model() {
  while (song_list.next) delete_song_entry((SongEntry*)song_list.next);
  while (sequence_list.next) delete_sequence((Sequence*)sequence_list.next);
  while (track_list.next) delete_track((Track*)track_list.next);
}

class SongReader : public MachineTest {};

}  // namespace

TEST_F(SongReader, ReadsTheExampleSongInTheListOrdersPlaybackRestsOn) {
  ASSERT_EQ(read_song_file(write_file("a.sng", example_song).c_str(), &song_list), 0);
  EXPECT_EQ(tempo, 120);
  EXPECT_EQ(tempo_scale, 300);
  EXPECT_EQ(next_node_id, 110);  // 100 and ten nodes
  EXPECT_EQ(open_file_count, 0);

  auto entries = nodes_after<SongEntry>(&song_list);
  auto sequences = nodes_after<Sequence>(&sequence_list);
  auto tracks = nodes_after<Track>(&track_list);
  ASSERT_EQ(entries.size(), 2u);
  ASSERT_EQ(sequences.size(), 1u);
  ASSERT_EQ(tracks.size(), 4u);
  expect_list_consistent(&song_list);
  expect_list_consistent(&sequence_list);
  expect_list_consistent(&track_list);

  // Song entries in file order; the second names no sequence.
  EXPECT_EQ(entries[0]->id, 10);
  EXPECT_EQ(entries[0]->entry_param, 5);
  EXPECT_EQ(entries[0]->sequence, sequences[0]);
  EXPECT_EQ(entries[1]->id, 99);
  EXPECT_EQ(entries[1]->entry_param, 0);
  EXPECT_EQ(entries[1]->sequence, nullptr);

  Sequence* verse = sequences[0];
  EXPECT_EQ(verse->id, 10);
  EXPECT_EQ(name_of(verse->name), "Verse");
  EXPECT_EQ(verse->bars, 2);
  EXPECT_EQ(verse->beats_per_bar, 3);
  EXPECT_EQ(verse->ticks_per_beat, 24);

  // Tracks and references in the reverse of the file's order.
  EXPECT_EQ(track_names_in_list(), (std::vector<std::string>{"Drums", "Pad", "Lead", "Bass"}));
  Track* bass = tracks[3];
  Track* lead = tracks[2];
  auto refs = nodes_after<TrackRef>(&verse->refs);
  ASSERT_EQ(refs.size(), 3u);
  expect_list_consistent(&verse->refs);
  EXPECT_EQ(refs[0]->id, 99);
  EXPECT_EQ(refs[0]->track, nullptr);
  EXPECT_EQ(refs[1]->id, 21);
  EXPECT_EQ(refs[1]->track, lead);
  EXPECT_EQ(refs[1]->mute, 1);
  EXPECT_EQ(refs[2]->id, 20);
  EXPECT_EQ(refs[2]->track, bass);
  EXPECT_EQ(refs[2]->mute, 0);

  EXPECT_EQ(bass->id, 20);
  EXPECT_EQ(bass->last_event, 1);
  EXPECT_EQ(bass->channel, 2);
  EXPECT_EQ(bass->bank, 7);
  EXPECT_EQ(bass->program, 0x21);
  EXPECT_TRUE(record_is(bass->events[0], {0x92, 0x24, 0x64, 0x00, 0x00}));
  EXPECT_TRUE(record_is(bass->events[1], {0x82, 0x24, 0x00, 0x60, 0x00}));
  EXPECT_EQ(uint16_t(bass->events[1].time), 96);  // little-endian
  EXPECT_TRUE(records_zero_from(bass, 2));

  EXPECT_EQ(lead->last_event, 0);
  EXPECT_TRUE(record_is(lead->events[0], {0xC3, 0x50, 0x00, 0x00, 0x00}));
  EXPECT_TRUE(records_zero_from(lead, 1));

  Track* pad = tracks[1];
  EXPECT_EQ(pad->last_event, 0xFFFF);
  EXPECT_EQ(pad->channel, 4);
  EXPECT_TRUE(records_zero_from(pad, 0));

  Track* drums = tracks[0];  // read from the right place after one record and after none
  EXPECT_EQ(drums->id, 23);
  EXPECT_EQ(drums->channel, 9);
  EXPECT_TRUE(record_is(drums->events[0], {0x99, 0x24, 0x7F, 0x10, 0x00}));

  // 120 x 300 in 16 bits is -29536; / 100 gives -295, which the timer takes as 65241.
  EXPECT_EQ(timer_divisor(), 1193180u / 65241u);
}

TEST_F(SongReader, TheScaledRateIsFormedInSigned16BitArithmetic) {
  struct Case {
    uint16_t tempo, scale, rate;
  } cases[] = {{70, 100, 70}, {140, 50, 70}, {200, 150, 300}, {120, 300, 65241}, {500, 64, 320},
               {500, 66, 65211}};
  for (const Case& c : cases) {
    Bytes header = FileBytes{}.word(c.tempo).word(c.scale).word(0).word(0).bytes;
    ASSERT_EQ(read_song_file(write_file("rate.sng", header).c_str(), &song_list), 0);
    EXPECT_EQ(timer_divisor(), 1193180u / c.rate) << c.tempo << " x " << c.scale;
  }
}

TEST_F(SongReader, AHeaderAloneGivesEmptyListsAndSetsTheGlobals) {
  const Bytes header = {0x8C, 0x00, 0x32, 0x00, 0xAA, 0xBB, 0x05, 0x00};  // 140, 50, -, 5
  ASSERT_EQ(read_song_file(write_file("h.sng", header).c_str(), &song_list), 0);
  EXPECT_EQ(tempo, 140);
  EXPECT_EQ(tempo_scale, 50);
  EXPECT_EQ(next_node_id, 5);
  EXPECT_EQ(song_list.next, nullptr);
  EXPECT_EQ(sequence_list.next, nullptr);
  EXPECT_EQ(track_list.next, nullptr);
  EXPECT_EQ(timer_divisor(), 1193180u / 70u);
}

TEST_F(SongReader, AMissingFileChangesNothing) {
  EXPECT_EQ(read_song_file(temp_path("missing.sng").c_str(), &song_list), -1);
  EXPECT_EQ(tempo, 70);
  EXPECT_EQ(tempo_scale, 100);
  EXPECT_EQ(next_node_id, 0);
  EXPECT_EQ(song_dirty, 0);
  EXPECT_EQ(song_list.next, nullptr);
  EXPECT_EQ(open_file_count, 0);
  EXPECT_EQ(timer_divisor(), 1193180u / 70u);  // hooked again at tempo
}

TEST_F(SongReader, LaterNodesWinSharedIdsAndSequencesComeReversed) {
  Bytes file = FileBytes{}
                   .word(70).word(100).word(0).word(0)
                   .word(1).word(0).word(2).word(0).word(0xFFFF)       // entries X (1), Y (2)
                   .word(1).name("A").word(1).word(1).word(1)
                   .word(5).word(0).word(0xFFFF)                       // A plays track 5
                   .word(1).name("B").word(1).word(1).word(1)          // B shares A's id
                   .word(0xFFFF)
                   .word(2).name("C").word(1).word(1).word(1).word(0xFFFF)
                   .word(0xFFFF)
                   .word(5).name("first").word(0xFFFF).word(0).word(0).word(0)
                   .word(5).name("second").word(0xFFFF).word(0).word(0).word(0)
                   .bytes;  // the file ends without the track section's end word
  ASSERT_EQ(read_song_file(write_file("dup.sng", file).c_str(), &song_list), 0);
  auto sequences = nodes_after<Sequence>(&sequence_list);
  ASSERT_EQ(sequences.size(), 3u);
  EXPECT_EQ(name_of(sequences[0]->name), "C");
  EXPECT_EQ(name_of(sequences[1]->name), "B");
  EXPECT_EQ(name_of(sequences[2]->name), "A");
  auto entries = nodes_after<SongEntry>(&song_list);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]->sequence, sequences[1]);  // id 1: B, stored later than A
  EXPECT_EQ(entries[1]->sequence, sequences[0]);
  TrackRef* ref = (TrackRef*)sequences[2]->refs.next;
  ASSERT_NE(ref, nullptr);
  ASSERT_NE(ref->track, nullptr);
  EXPECT_EQ(name_of(ref->track->name), "second");
  EXPECT_EQ(track_names_in_list(), (std::vector<std::string>{"second", "first"}));
}

// References resolve to the track stored last with their id, across signed ids and ids in any
// order, as a walk of the track list from its head finds them.
TEST_F(SongReader, ReferencesResolveByIdAcrossManyTracks) {
  const uint16_t track_ids[] = {7, 0x8000, 3, 0x7FFF, 7, 0xFFFE, 1, 3, 0x8001, 40};
  FileBytes file;
  file.word(70).word(100).word(0).word(0).word(1).word(0).word(0xFFFF);
  file.word(1).name("S").word(1).word(1).word(1);
  for (uint16_t id : {7, 0x8000, 3, 0x7FFF, 0xFFFE, 1, 0x8001, 40, 2, 0x8002}) file.word(uint16_t(id)).word(0);
  file.word(0xFFFF).word(0xFFFF);
  for (size_t i = 0; i < std::size(track_ids); ++i)
    file.word(track_ids[i]).name("t" + std::to_string(i)).word(0xFFFF).word(0).word(0).word(0);
  ASSERT_EQ(read_song_file(write_file("ids.sng", file.bytes).c_str(), &song_list), 0);
  Sequence* s = (Sequence*)sequence_list.next;
  ASSERT_NE(s, nullptr);
  std::map<int16_t, std::string> expected;  // the name stored last for each id
  for (size_t i = 0; i < std::size(track_ids); ++i) expected[int16_t(track_ids[i])] = "t" + std::to_string(i);
  size_t refs = 0;
  for (TrackRef* ref : nodes_after<TrackRef>(&s->refs)) {
    ++refs;
    auto found = expected.find(ref->id);
    if (found == expected.end()) {
      EXPECT_EQ(ref->track, nullptr) << ref->id;
    } else {
      ASSERT_NE(ref->track, nullptr) << ref->id;
      EXPECT_EQ(name_of(ref->track->name), found->second) << ref->id;
    }
  }
  EXPECT_EQ(refs, 10u);
  EXPECT_EQ(((SongEntry*)song_list.next)->sequence, s);
}

// A reference made outside the reader keeps its fresh id, which can wrap to -1, the heads' id:
// resolving it must not make the head a track to play.
TEST_F(SongReader, AnIdOfMinusOneResolvesToNothing) {
  Sequence* s = create_sequence("S");
  TrackRef* ref = add_track_ref(nullptr, s);
  ref->id = -1;
  SongEntry* entry = add_song_entry(s, &song_list);
  entry->id = -1;
  const Bytes header = {0x46, 0x00, 0x64, 0x00, 0x00, 0x00, 0x00, 0x00};
  ASSERT_EQ(read_song_file(write_file("h.sng", header).c_str(), &song_list), 0);
  EXPECT_EQ(ref->track, nullptr);
  EXPECT_EQ(entry->sequence, nullptr);
}

TEST_F(SongReader, ATrackSectionWithoutItsEndWordLoadsTheSame) {
  Bytes cut(example_song.begin(), example_song.end() - 2);
  ASSERT_EQ(read_song_file(write_file("cut.sng", cut).c_str(), &song_list), 0);
  EXPECT_EQ(track_names_in_list(), (std::vector<std::string>{"Drums", "Pad", "Lead", "Bass"}));
  Track* drums = nodes_after<Track>(&track_list)[0];
  EXPECT_TRUE(record_is(drums->events[0], {0x99, 0x24, 0x7F, 0x10, 0x00}));
  EXPECT_EQ(next_node_id, 110);
}

// A file may stop anywhere: every word at or past its end reads 0xFFFF, which ends a list or
// becomes the value read, and the load completes.
TEST_F(SongReader, AFileThatEndsEarlyReadsTheMissingWordsAs0xFFFF) {
  {
    const Bytes three = {0x78, 0x00, 0x2C};  // the scale's high byte is missing
    ASSERT_EQ(read_song_file(write_file("t1.sng", three).c_str(), &song_list), 0);
    EXPECT_EQ(tempo, 120);
    EXPECT_EQ(tempo_scale, 0xFFFF);
    EXPECT_EQ(next_node_id, 0xFFFF);
    EXPECT_EQ(song_list.next, nullptr);
  }
  {
    Bytes file = FileBytes{}.word(70).word(100).word(0).word(0).word(0xFFFF)
                     .word(3).name("S").word(4).word(4).word(16)
                     .word(8).bytes;  // ends after a reference's track id
    ASSERT_EQ(read_song_file(write_file("t2.sng", file).c_str(), &song_list), 0);
    Sequence* s = (Sequence*)sequence_list.next;
    ASSERT_NE(s, nullptr);
    TrackRef* ref = (TrackRef*)s->refs.next;
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref->id, 8);
    EXPECT_EQ(ref->mute, 0xFFFF);
    EXPECT_EQ(ref->next, nullptr);
    EXPECT_EQ(track_list.next, nullptr);
  }
  delete_whole_model();
  {
    Bytes file = FileBytes{}.word(70).word(100).word(0).word(0).word(0xFFFF)
                     .word(3).raw({'L', 'o', 'n'}).bytes;  // ends inside a name
    ASSERT_EQ(read_song_file(write_file("t3.sng", file).c_str(), &song_list), 0);
    Sequence* s = (Sequence*)sequence_list.next;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->next, nullptr);
    EXPECT_EQ(std::memcmp(s->name, "Lon\0\0", 5), 0);
    EXPECT_EQ(s->bars, 0xFFFF);
    EXPECT_EQ(s->refs.next, nullptr);
  }
  delete_whole_model();
  {
    Bytes file = FileBytes{}.word(70).word(100).word(0).word(0).word(0xFFFF).word(0xFFFF)
                     .word(4).name("T").word(3).word(1).word(0).word(5)
                     .event(0x91, 0x40, 0x50, 0).event(0x81, 0x40, 0, 12)
                     .raw({0x91, 0x43}).bytes;  // 2 of 4 records, then part of a third
    ASSERT_EQ(read_song_file(write_file("t4.sng", file).c_str(), &song_list), 0);
    Track* t = (Track*)track_list.next;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->last_event, 3);
    EXPECT_TRUE(record_is(t->events[1], {0x81, 0x40, 0x00, 0x0C, 0x00}));
    EXPECT_TRUE(record_is(t->events[2], {0x91, 0x43, 0x00, 0x00, 0x00}));
    EXPECT_TRUE(records_zero_from(t, 3));
  }
}

TEST_F(SongReader, ALongNameIsConsumedToItsNulAndCutTo32Bytes) {
  const std::string long_name = "0123456789abcdef0123456789abcdefGHIJKLMN";  // 40 characters
  Bytes file = FileBytes{}.word(70).word(100).word(0).word(0).word(0xFFFF)
                   .word(1).name(long_name).word(5).word(6).word(7)
                   .word(2).word(0).word(0xFFFF).word(0xFFFF)
                   .word(2).name(long_name.substr(0, 32)).word(0).word(1).word(2).word(3)
                   .event(0x90, 1, 2, 3).word(0xFFFF)
                   .bytes;
  ASSERT_EQ(read_song_file(write_file("long.sng", file).c_str(), &song_list), 0);
  Sequence* s = (Sequence*)sequence_list.next;
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(std::memcmp(s->name, long_name.data(), node_name_bytes), 0);
  EXPECT_EQ(s->bars, 5);
  EXPECT_EQ(s->beats_per_bar, 6);
  EXPECT_EQ(s->ticks_per_beat, 7);
  Track* t = (Track*)track_list.next;
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(std::memcmp(t->name, long_name.data(), node_name_bytes), 0);
  EXPECT_EQ(t->channel, 1);
  EXPECT_EQ(t->program, 3);
  EXPECT_TRUE(record_is(t->events[0], {0x90, 1, 2, 3, 0}));
  ASSERT_NE(s->refs.next, nullptr);
  EXPECT_EQ(((TrackRef*)s->refs.next)->track, t);
}

// A tempo above the highest tick rate is held there; the scaled rate is formed from the tempo
// held, and each later hook of the timer programs it.
TEST_F(SongReader, ATempoAboveTheHighestTickRateIsHeldThere) {
  struct Case {
    uint16_t tempo, scale, held, rate;
  } cases[] = {{499, 100, 499, 65380}, {500, 100, 500, 65381}, {501, 100, 500, 65381}, {1100, 100, 500, 65381},
               {1100, 20, 500, 100},
               {0xFFFF, 50, 500, 250}, {0xFFFF, 0xFFFF, 500, 65531}};
  for (const Case& c : cases) {
    Bytes header = FileBytes{}.word(c.tempo).word(c.scale).word(0).word(0).bytes;
    ASSERT_EQ(read_song_file(write_file("fast.sng", header).c_str(), &song_list), 0);
    EXPECT_EQ(tempo, c.held) << c.tempo;
    EXPECT_EQ(timer_divisor(), 1193180u / c.rate) << c.tempo << " x " << c.scale;
  }
}

// Each buffer holds what its track holds, at most 500 records; a track of none has no buffer.
TEST_F(SongReader, ATrackBufferHoldsWhatTheTrackHolds) {
  FileBytes file;
  file.word(70).word(100).word(0).word(0).word(0xFFFF).word(0xFFFF);
  file.word(1).name("none").word(0xFFFF).word(0).word(0).word(0);
  file.word(2).name("one").word(0).word(0).word(0).word(0).event(0x90, 1, 2, 3);
  file.word(3).name("three").word(2).word(0).word(0).word(0);
  for (uint16_t i = 0; i < 3; ++i) file.event(0x90, uint8_t(i), 0x40, i);
  file.word(4).name("cut").word(9).word(0).word(0).word(0).event(0x91, 7, 7, 7);  // 1 of 10 records
  ASSERT_EQ(read_song_file(write_file("sizes.sng", file.bytes).c_str(), &song_list), 0);
  auto tracks = nodes_after<Track>(&track_list);
  ASSERT_EQ(tracks.size(), 4u);
  EXPECT_EQ(tracks[3]->event_capacity, 0);
  EXPECT_EQ(tracks[3]->events, nullptr);
  EXPECT_EQ(tracks[2]->event_capacity, 1);
  EXPECT_TRUE(record_is(tracks[2]->events[0], {0x90, 1, 2, 3, 0}));
  EXPECT_EQ(tracks[1]->event_capacity, 3);
  EXPECT_TRUE(record_is(tracks[1]->events[2], {0x90, 2, 0x40, 2, 0}));
  EXPECT_EQ(tracks[0]->event_capacity, 10);
  EXPECT_EQ(tracks[0]->last_event, 9);
  EXPECT_TRUE(records_zero_from(tracks[0], 1));
}

// 502 records where the buffer holds 500: the first 500 are kept, last_event points at the
// last one kept, and the next track is read from the right place.
TEST_F(SongReader, RecordsBeyondTheBufferArePassedOver) {
  FileBytes file;
  file.word(70).word(100).word(0).word(0).word(0xFFFF).word(0xFFFF);
  file.word(1).name("long").word(501).word(0).word(0).word(0);
  for (uint16_t i = 0; i < 502; ++i) file.event(0x90, uint8_t(i), 0x40, i);
  file.word(2).name("next").word(0).word(5).word(0).word(6).event(0xC5, 6, 0, 0).word(0xFFFF);
  ASSERT_EQ(read_song_file(write_file("many.sng", file.bytes).c_str(), &song_list), 0);
  auto tracks = nodes_after<Track>(&track_list);
  ASSERT_EQ(tracks.size(), 2u);
  Track* many = tracks[1];
  EXPECT_EQ(many->last_event, 499);
  EXPECT_EQ(many->event_capacity, 500);
  EXPECT_TRUE(record_is(many->events[0], {0x90, 0, 0x40, 0, 0}));
  EXPECT_TRUE(record_is(many->events[499], {0x90, 499 & 0xFF, 0x40, 499 & 0xFF, 499 >> 8}));
  Track* next = tracks[0];
  EXPECT_EQ(name_of(next->name), "next");
  EXPECT_EQ(next->id, 2);
  EXPECT_EQ(next->channel, 5);
  EXPECT_TRUE(record_is(next->events[0], {0xC5, 6, 0, 0, 0}));
}

// The heap runs out at each allocation of the load in turn: the reader stops, closes the file,
// reports it, and leaves lists whose links agree and whose references point only at members.
TEST_F(SongReader, AFailedAllocationStopsTheLoadCleanly) {
  const std::string path = write_file("oom.sng", example_song);
  const long blocks = host::heap_live_blocks();
  // Entries, sequence, references, tracks and the buffers of the three tracks that hold records.
  const long allocations = 2 + 1 + 3 + 4 + 3;
  for (long successes = 0; successes <= allocations; ++successes) {
    host::heap_fail_after(successes);
    int16_t result = read_song_file(path.c_str(), &song_list);
    host::heap_fail_after(-1);
    EXPECT_EQ(result, successes < allocations ? song_read_out_of_memory : song_read_ok)
        << successes;
    EXPECT_EQ(open_file_count, 0);
    EXPECT_EQ(tempo, 120);
    expect_list_consistent(&song_list);
    expect_list_consistent(&sequence_list);
    expect_list_consistent(&track_list);
    auto tracks = nodes_after<Track>(&track_list);
    auto sequences = nodes_after<Sequence>(&sequence_list);
    EXPECT_EQ(long(nodes_after<SongEntry>(&song_list).size()), std::min(successes, 2L));
    for (Sequence* s : sequences) {
      expect_list_consistent(&s->refs);
      for (TrackRef* r : nodes_after<TrackRef>(&s->refs)) {
        if (r->track) {
          EXPECT_NE(std::find(tracks.begin(), tracks.end(), r->track), tracks.end());
        }
      }
    }
    for (SongEntry* e : nodes_after<SongEntry>(&song_list)) {
      if (e->sequence) {
        EXPECT_NE(std::find(sequences.begin(), sequences.end(), e->sequence), sequences.end());
      }
    }
    for (Track* t : tracks) EXPECT_EQ(t->events != nullptr, t->event_capacity > 0);
    delete_whole_model();
    EXPECT_EQ(host::heap_live_blocks(), blocks) << successes;
  }
}
