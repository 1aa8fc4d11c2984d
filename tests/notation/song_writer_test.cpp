// orbtool's song writer and host-side song reader, against hand-written song file bytes and
// against the player's own song reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "notation/song_writer.h"
#include "platform/host/machine.h"
#include "player/clock.h"
#include "song/song.h"

using namespace notation;

namespace {

// Two sequences (the first with a muted reference), a song list that repeats the first, and two
// tracks, the second without events.
SongData example_song() {
  SongData song;
  song.tempo = 96;
  song.tempo_scale = 100;
  song.next_id = 6;
  song.entries = {{4, 1}, {5, 1}, {4, 7}};
  SongSequence intro;
  intro.id = 4;
  intro.name = "Intro";
  intro.bars = 2;
  intro.beats_per_bar = 4;
  intro.ticks_per_beat = 48;
  intro.refs = {{1, 0}, {2, 1}};
  SongSequence verse;
  verse.id = 5;
  verse.name = "Verse";
  verse.bars = 1;
  verse.beats_per_bar = 3;
  verse.ticks_per_beat = 24;
  verse.refs = {{2, 0}};
  song.sequences = {intro, verse};
  SongTrack bass;
  bass.id = 1;
  bass.name = "Bass";
  bass.channel = 1;
  bass.program = 33;
  bass.events = {{0x91, 36, 100, 0}, {0x81, 36, 64, 300}};
  SongTrack lead;
  lead.id = 2;
  lead.name = "Lead";
  lead.channel = 2;
  lead.bank = 3;
  lead.program = 80;
  song.tracks = {bass, lead};
  return song;
}

// What the file holds: sequences, references and tracks stored last-first, so that a player's
// reader, which links each at the front of its list, has them in the model's order.
const std::vector<uint8_t> example_bytes = {
    0x60, 0x00, 0x64, 0x00, 0x00, 0x00, 0x06, 0x00,  // tempo 96, scale 100, reserved, next id 6
    0x04, 0x00, 0x01, 0x00,                          // entry: sequence 4
    0x05, 0x00, 0x01, 0x00,                          // entry: sequence 5
    0x04, 0x00, 0x07, 0x00,                          // entry: sequence 4 again, param 7
    0xFF, 0xFF,
    0x05, 0x00, 'V', 'e', 'r', 's', 'e', 0x00,       // sequence 5 "Verse"
    0x01, 0x00, 0x03, 0x00, 0x18, 0x00,              // 1 bar of 3 beats of 24 ticks
    0x02, 0x00, 0x00, 0x00,                          // ref: track 2
    0xFF, 0xFF,
    0x04, 0x00, 'I', 'n', 't', 'r', 'o', 0x00,       // sequence 4 "Intro"
    0x02, 0x00, 0x04, 0x00, 0x30, 0x00,              // 2 bars of 4 beats of 48 ticks
    0x02, 0x00, 0x01, 0x00,                          // ref: track 2, muted
    0x01, 0x00, 0x00, 0x00,                          // ref: track 1
    0xFF, 0xFF,
    0xFF, 0xFF,
    0x02, 0x00, 'L', 'e', 'a', 'd', 0x00,            // track 2 "Lead"
    0x00, 0x00, 0x02, 0x00, 0x03, 0x00, 0x50, 0x00,  // one record, channel 2, bank 3, program 80
    0x00, 0x00, 0x00, 0x00, 0x00,                    // the empty record of a track without events
    0x01, 0x00, 'B', 'a', 's', 's', 0x00,            // track 1 "Bass"
    0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x21, 0x00,  // two records, channel 1, bank 0, program 33
    0x91, 0x24, 0x64, 0x00, 0x00,                    // note on at tick 0
    0x81, 0x24, 0x40, 0x2C, 0x01,                    // note off at tick 300
    0xFF, 0xFF,
};

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace

TEST(SongWriter, WritesTheHandWrittenBytes) {
  EXPECT_EQ(write_song_bytes(example_song()), example_bytes);
}

TEST(SongWriter, TheHostReaderReadsTheBytesBackIntoTheModel) {
  SongData expected = example_song();
  expected.tracks[1].events = {SongEvent{}};  // the empty record is read as one
  EXPECT_EQ(read_song_bytes(example_bytes), expected);
}

TEST(SongWriter, TheHostReaderTakesTheEndOfTheFileAsTheEndOfEveryList) {
  // A file cut after Bass's first record: the second record is missing, the end word too.
  std::vector<uint8_t> cut(example_bytes.begin(), example_bytes.end() - 7);
  SongData song = read_song_bytes(cut);
  ASSERT_EQ(song.tracks.size(), 2u);
  EXPECT_EQ(song.tracks[0].events.size(), 1u);
  // A header alone, and a file cut inside the header, whose words read 0xFFFF.
  SongData header = read_song_bytes({0x46, 0x00, 0x64, 0x00, 0x00, 0x00, 0x01, 0x00});
  EXPECT_EQ(header.tempo, 70);
  EXPECT_TRUE(header.entries.empty() && header.sequences.empty() && header.tracks.empty());
  EXPECT_EQ(read_song_bytes({0x46}).tempo, 0xFFFF);
  // last_event 0xFFFF reads no records.
  std::vector<uint8_t> none = {0x46, 0, 0x64, 0, 0, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF,
                               0x01, 0x00, 'T', 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  SongData empty = read_song_bytes(none);
  ASSERT_EQ(empty.tracks.size(), 1u);
  EXPECT_TRUE(empty.tracks[0].events.empty());
}

TEST(SongWriter, ThePlayersReaderLoadsTheWrittenFileInTheModelsOrder) {
  host::Machine pc;
  host::install_machine(&pc);
  timer_hook();
  auto dir = std::filesystem::temp_directory_path() / ("orbelle_writer_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string path = (dir / "example.sng").string();
  {
    std::vector<uint8_t> bytes = write_song_bytes(example_song());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                std::streamsize(bytes.size()));
  }
  ASSERT_EQ(read_song_file(path.c_str(), &song_list), 0);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(tempo, 96);

  std::vector<int> entry_ids;
  for (ListNode* node = song_list.next; node; node = node->next) {
    ::SongEntry* entry = static_cast<::SongEntry*>(node);
    ASSERT_NE(entry->sequence, nullptr);
    entry_ids.push_back(entry->sequence->id);
  }
  EXPECT_EQ(entry_ids, (std::vector<int>{4, 5, 4}));

  Sequence* intro = static_cast<Sequence*>(sequence_list.next);
  ASSERT_NE(intro, nullptr);
  EXPECT_STREQ(intro->name, "Intro");
  EXPECT_EQ(intro->bars * intro->beats_per_bar * intro->ticks_per_beat, 384);
  TrackRef* first = static_cast<TrackRef*>(intro->refs.next);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->track, nullptr);
  EXPECT_STREQ(first->track->name, "Bass");
  EXPECT_EQ(first->mute, 0);
  TrackRef* second = static_cast<TrackRef*>(first->next);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(second->track, nullptr);
  EXPECT_STREQ(second->track->name, "Lead");
  EXPECT_NE(second->mute, 0);
  EXPECT_EQ(second->next, nullptr);

  Track* bass = static_cast<Track*>(track_list.next);
  ASSERT_NE(bass, nullptr);
  EXPECT_STREQ(bass->name, "Bass");
  EXPECT_EQ(bass->last_event, 1);
  EXPECT_EQ(bass->program, 33);
  EXPECT_EQ(bass->events[1].time, 300);
  Track* lead = static_cast<Track*>(bass->next);
  ASSERT_NE(lead, nullptr);
  EXPECT_EQ(lead->last_event, 0);
  EXPECT_EQ(lead->events[0].status, 0);
}

TEST(SongWriter, TheCheckFindsWhatAPlayerCannotPlay) {
  struct Case {
    void (*change)(SongData&);
    std::string message;
  };
  const Case cases[] = {
      {[](SongData& s) { s.tracks[0].name = std::string(32, 'n'); },
       "track name \"" + std::string(32, 'n') + "\" is longer than 31 characters"},
      {[](SongData& s) { s.tracks[1].id = 1; }, "shares its id 1 with another track"},
      {[](SongData& s) { s.sequences[0].id = 0xFFFF; }, "has the id 0xFFFF"},
      {[](SongData& s) { s.tracks[0].events.resize(501); }, "has 501 events; a track holds 500"},
      {[](SongData& s) { s.tracks[0].events[1].time = 0; s.tracks[0].events[0].time = 5; },
       "event 1 at tick 0 comes before the one ahead of it"},
      {[](SongData& s) { s.sequences[0].refs.resize(101, {1, 1}); }, "has 101 track references"},
      {[](SongData& s) { s.sequences[1].refs[0].track_id = 9; },
       "refers to track id 9, which no track has"},
      {[](SongData& s) { s.entries[1].sequence_id = 3; }, "refers to sequence id 3"},
      // Verse lasts 72 ticks; Bass's note off at 300 would never be sent.
      {[](SongData& s) { s.sequences[1].refs.push_back({1, 0}); },
       "track \"Bass\" has an event at tick 300, at or past the end of sequence \"Verse\" (72 ticks)"},
  };
  Diagnostics clean;
  check_song(example_song(), "s", clean);
  EXPECT_TRUE(clean.ok()) << joined(clean.errors);
  for (const Case& c : cases) {
    SongData song = example_song();
    c.change(song);
    Diagnostics diagnostics;
    check_song(song, "s", diagnostics);
    EXPECT_NE(joined(diagnostics.errors).find(c.message), std::string::npos)
        << "wanted: " << c.message << "\ngot: " << joined(diagnostics.errors);
  }
  // A muted reference is never sent, so its track may run past the sequence.
  SongData muted = example_song();
  muted.sequences[1].refs.push_back({1, 1});
  Diagnostics muted_diagnostics;
  check_song(muted, "s", muted_diagnostics);
  EXPECT_TRUE(muted_diagnostics.ok()) << joined(muted_diagnostics.errors);
}
