// Voice stealing in imported songs: MIDI files built byte by byte, imported, and their notes
// given voices as a MIDI driver for the chip gives them, by note-offs written into the song.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "formats/smf.h"
#include "tests/convert/midi_bytes.h"
#include "convert/midi_song.h"
#include "convert/voice_steal.h"

namespace {

using namespace midi_bytes;
using notation::SongData;

struct Note {
  uint8_t channel, key;
  uint32_t on, off;  // file ticks: 100 a quarter at 120 a minute is 5 ms, a song tick
};

// A format 0 file of the notes, each at velocity 100, after the programs.
Bytes file_of(const std::vector<Note>& notes, const std::vector<std::pair<uint8_t, uint8_t>>& programs = {}) {
  struct Timed {
    uint32_t tick;
    int order;
    Bytes bytes;
  };
  std::vector<Timed> timed;
  for (auto [channel, program] : programs) timed.push_back({0, 0, {uint8_t(0xC0 | channel), program}});
  for (const Note& note : notes) {
    timed.push_back({note.on, 1, {uint8_t(0x90 | note.channel), note.key, 100}});
    timed.push_back({note.off, 0, {uint8_t(0x80 | note.channel), note.key, 0}});
  }
  std::stable_sort(timed.begin(), timed.end(),
                   [](const Timed& a, const Timed& b) { return std::tie(a.tick, a.order) < std::tie(b.tick, b.order); });
  std::vector<Bytes> events = {tempo(0, 500000)};
  uint32_t at = 0;
  for (const Timed& t : timed) {
    Bytes event = join({number(t.tick - at), t.bytes});
    events.push_back(event);
    at = t.tick;
  }
  return join({header(0, 1, 100), track(events)});
}

SongData import_song(const Bytes& file) {
  formats::SmfReadResult read = formats::read_smf(file);
  EXPECT_TRUE(read.ok) << read.error;
  convert::ImportResult result = convert::import_midi(read.smf);
  EXPECT_TRUE(result.song) << result.error;
  return result.song ? *result.song : SongData{};
}

// Programs 0-127 one layer each, 5 two layers; the drums silent.
notation::PatchMap patches() {
  notation::PatchMap map;
  for (int p = 0; p < 128; ++p) map.layers[p] = {uint8_t(p), notation::patch_no_instrument};
  map.layers[5] = {5, 6};
  return map;
}

// The records of a channel's track in the song, in sending order.
std::vector<notation::SongEvent> track_of(const SongData& song, int channel) {
  std::vector<notation::SongEvent> events;
  for (const notation::SongTrack& track : song.tracks)
    if (track.channel == channel) events.insert(events.end(), track.events.begin(), track.events.end());
  return events;
}

size_t offs_of(const SongData& song, int channel, uint8_t key) {
  size_t count = 0;
  for (const SongTimeEvent& event : song_time_events(song))
    if (event.status == (0x80 | channel) && event.data1 == key) ++count;
  return count;
}

// Nine notes keyed one a tick from tick 0 and held to 100 (channel 0, keys 60-68, unless the
// case changes one), then a tenth on channel 1 at tick 20: who is ended for it.
TEST(VoiceStealing, ATenthNoteEndsTheNoteAMusicianWouldMissLeast) {
  struct Case {
    const char* what;
    std::vector<Note> changes;  // replace the note of the same index
    uint8_t victim_channel, victim_key;
    uint64_t shortened;
  };
  const Case cases[] = {
      {"the note keyed longest ago", {}, 0, 60, 80},
      // Key 64 on channel 2 doubles channel 0's: the older of the two goes, and the pitch sounds on.
      {"a doubled pitch before an older note", {{2, 64, 5, 100}}, 0, 64, 80},
      // Channel 3's note ends in this tick anyway, later in the passes: ending it costs nothing.
      {"a note ending in this very tick", {{3, 72, 6, 20}}, 3, 72, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Note> notes;
    for (int i = 0; i < 9; ++i) notes.push_back({0, uint8_t(60 + i), uint32_t(i), 100});
    for (const Note& change : c.changes) notes[change.on] = change;
    notes.push_back({1, 70, 20, 100});
    SongData song = import_song(file_of(notes));
    ASSERT_EQ(convert::count_voiceless_notes(song, patches()).silent, 1u);

    convert::StealReport report = convert::steal_voices(song, patches());
    EXPECT_EQ(report.notes_ended, 1u);
    EXPECT_EQ(report.ticks_shortened, c.shortened);
    EXPECT_EQ(convert::count_voiceless_notes(song, patches()).silent, 0u);
    // The note-off goes into the tenth note's track, just before it, with the victim's channel.
    std::vector<notation::SongEvent> expected = {{uint8_t(0x80 | c.victim_channel), c.victim_key, 0x40, 20},
                                              {0x91, 70, 79, 20},
                                              {0x81, 70, 0x40, 100}};
    EXPECT_EQ(track_of(song, 1), expected);
    // Its own note-off is gone: a later strike of the key would otherwise end early.
    EXPECT_EQ(offs_of(song, c.victim_channel, c.victim_key), 1u);
  }
}

TEST(VoiceStealing, TwoLayerNotesAtTheLimit) {
  // Channel 0 plays program 5 (two layers), channel 1 program 0 (one): 4 x 2 + 1 voices.
  auto notes = [](uint32_t single_at) {
    std::vector<Note> n;
    for (int i = 0; i < 4; ++i) n.push_back({0, uint8_t(60 + i), uint32_t(1 + i), 100});
    n.push_back({1, 40, single_at, 100});
    n.push_back({0, 70, 20, 100});  // two layers, every voice busy
    return n;
  };
  std::vector<std::pair<uint8_t, uint8_t>> programs = {{0, 5}, {1, 0}};
  // The oldest note has two voices: both are freed and the new note sounds whole.
  SongData song = import_song(file_of(notes(10), programs));
  EXPECT_EQ(convert::steal_voices(song, patches()).notes_ended, 1u);
  convert::VoiceReport voices = convert::count_voiceless_notes(song, patches());
  EXPECT_EQ(voices.silent, 0u);
  EXPECT_EQ(voices.layers_lost, 0u);
  EXPECT_EQ(offs_of(song, 0, 60), 1u);
  // The oldest has one: the new note sounds its first layer; no second note is ended for a doubling.
  song = import_song(file_of(notes(0), programs));
  EXPECT_EQ(convert::steal_voices(song, patches()).notes_ended, 1u);
  voices = convert::count_voiceless_notes(song, patches());
  EXPECT_EQ(voices.silent, 0u);
  EXPECT_EQ(voices.layers_lost, 1u);
  EXPECT_EQ(offs_of(song, 1, 40), 1u);
}

TEST(VoiceStealing, AChordWiderThanTheVoicesWaitsUntilItIsKeyedOn) {
  std::vector<Note> notes;
  for (int i = 0; i < 11; ++i) notes.push_back({0, uint8_t(50 + i), 10, 100});
  SongData song = import_song(file_of(notes));
  convert::StealReport report = convert::steal_voices(song, patches());
  EXPECT_EQ(report.notes_delayed, 2u);
  EXPECT_EQ(report.notes_ended, 2u);
  EXPECT_EQ(report.unplaced, 0u);
  // Keys 59 and 60 wait two ticks, by when the chord has reached the chip, and end its first two.
  std::vector<notation::SongEvent> events = track_of(song, 0);
  std::vector<notation::SongEvent> at_12;
  for (const notation::SongEvent& event : events)
    if (event.time == 12) at_12.push_back(event);
  std::vector<notation::SongEvent> expected = {
      {0x80, 50, 0x40, 12}, {0x90, 59, 79, 12}, {0x80, 51, 0x40, 12}, {0x90, 60, 79, 12}};
  EXPECT_EQ(at_12, expected);
  EXPECT_EQ(convert::count_voiceless_notes(song, patches()).silent, 0u);
  for (uint8_t key = 50; key <= 60; ++key) EXPECT_EQ(offs_of(song, 0, key), 1u) << int(key);
}

// A track that grows past a player's 500 records is split where a tick begins, the rest
// referenced right after it: at any tick only one part has records, in the same place among the
// sequence's cursors, so the player sends what it sent before.
TEST(VoiceStealing, TracksThatOverfillAreSplitAtATick) {
  std::vector<Note> notes;
  for (int i = 0; i < 9; ++i) notes.push_back({0, uint8_t(30 + i), 0, 3000});
  // Channel 1: 249 notes ten deep (498 records), each needing a steal once nine voices are taken.
  for (uint32_t i = 0; i < 249; ++i) notes.push_back({1, uint8_t(60 + i % 40), 2 + 4 * i, 42 + 4 * i});
  SongData song = import_song(file_of(notes));
  ASSERT_EQ(song.sequences.size(), 1u);
  ASSERT_EQ(song.sequences[0].refs.size(), 2u);
  convert::StealReport report = convert::steal_voices(song, patches());
  EXPECT_GT(report.notes_ended, 200u);
  ASSERT_EQ(song.sequences[0].refs.size(), 3u);
  const notation::SongTrack* parts[2] = {};
  for (const notation::SongTrack& track : song.tracks) {
    EXPECT_LE(track.events.size(), notation::song_track_events);
    if (track.id == song.sequences[0].refs[1].track_id) parts[0] = &track;
    if (track.id == song.sequences[0].refs[2].track_id) parts[1] = &track;
  }
  ASSERT_TRUE(parts[0] && parts[1]);
  EXPECT_EQ(parts[1]->channel, 1);
  EXPECT_EQ(parts[1]->program, parts[0]->program);
  EXPECT_LT(parts[0]->events.back().time, parts[1]->events.front().time);
  EXPECT_EQ(convert::count_voiceless_notes(song, patches()).silent, 0u);
}

}  // namespace
