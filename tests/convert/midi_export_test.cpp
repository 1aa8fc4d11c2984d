// Songs written as MIDI files: the bytes of a small song spelled out, and imports of exports
// that give back the same notes at the same ticks.
#include <gtest/gtest.h>

#include <algorithm>

#include "convert/midi_song.h"
#include "formats/smf.h"
#include "convert/midi_song.h"
#include "convert/voice_steal.h"
#include "tests/convert/midi_bytes.h"

namespace {

using namespace midi_bytes;
using notation::SongData;
using notation::SongEvent;

// Sequence A (4 beats of 100 ticks) plays "Bass" and "Drums" muted; B (2 beats) plays "Bass 2"
// on the same channel and "Drums"; the list is A, B, A.
SongData small_song() {
  SongData song;
  song.tempo = 200;
  notation::SongTrack bass{10, "Bass", 1, 0, 33,
                        {{0x91, 0x28, 0x64, 0}, {0x81, 0x28, 0x40, 100}, {0xC1, 0x22, 0, 200}, {0x91, 0x29, 0x64, 200},
                         {0x81, 0x29, 0x40, 450}}};  // past the end of A: never sent
  notation::SongTrack drums{11, "Drums", 9, 0, 0, {{0x99, 0x24, 0x64, 0}, {0x89, 0x24, 0x40, 10}}};
  notation::SongTrack bass2{12, "Bass 2", 1, 0, 33, {{0x91, 0x2A, 0x64, 0}, {0x81, 0x2A, 0x40, 50}}};
  song.tracks = {bass, drums, bass2};
  notation::SongSequence a{1, "A", 1, 4, 100, {{10, 0}, {11, 1}}};
  notation::SongSequence b{2, "B", 1, 2, 100, {{12, 0}, {11, 0}}};
  song.sequences = {a, b};
  song.entries = {{1, 1}, {2, 1}, {1, 1}};
  song.next_id = 13;
  return song;
}

TEST(MidiExport, TheSongListPlayedOutAsTheSequencesSoundIt) {
  Bytes expected = join({
      header(1, 3, 100),
      // The tempo of a 200 Hz tick (4999.24 us) a hundred times: 499924 us a quarter note.
      // The song's title, its first sequence's name, names the file.
      track({name(0, "A"), tempo(0, 499924)}, 1000),
      // The program selection at A's start; in B and in A again the player's cache holds 33,
      // so no selection is sent although the channel plays 34 by then.
      track({name(0, "Bass"), ev(0, {0xB1, 7, 127}), ev(0, {0xC1, 33}), ev(0, {0x91, 0x28, 0x64}),
             ev(100, {0x81, 0x28, 0x40}), ev(100, {0xC1, 0x22}), ev(0, {0x91, 0x29, 0x64}), ev(200, {0x2A, 0x64}),
             ev(50, {0x81, 0x2A, 0x40}), ev(150, {0x91, 0x28, 0x64}), ev(100, {0x81, 0x28, 0x40}),
             // Key 0x29 still sounds from the first A (its note-off lies past A's end): it is
             // ended just before it is struck again, and at the end of the song.
             ev(100, {0xC1, 0x22}), ev(0, {0x81, 0x29, 0x40}), ev(0, {0x91, 0x29, 0x64}),
             ev(200, {0x81, 0x29, 0x40})},
            0),
      // Muted in A: only the selection reaches the player.
      track({name(0, "Drums"), ev(0, {0xB9, 7, 127}), ev(0, {0xC9, 0}), ev(400, {0x99, 0x24, 0x64}),
             ev(10, {0x89, 0x24, 0x40})},
            590),
  });
  EXPECT_EQ(formats::write_smf(convert::export_midi(small_song())), expected);
}

std::vector<SongTimeEvent> notes(const SongData& song) {
  std::vector<SongTimeEvent> out;
  for (const SongTimeEvent& event : song_time_events(song)) {
    uint8_t kind = event.status & 0xF0;
    if (kind == 0x90 && event.data2 > 0) out.push_back(event);
    if (kind == 0x80 || (kind == 0x90 && event.data2 == 0)) out.push_back({event.tick, uint8_t(0x80 | (event.status & 0x0F)), event.data1, 0});
  }
  std::sort(out.begin(), out.end());
  return out;
}

SongData import_bytes(const Bytes& bytes) {
  formats::SmfReadResult read = formats::read_smf(bytes);
  EXPECT_TRUE(read.ok);
  convert::ImportResult result = convert::import_midi(read.smf);
  EXPECT_TRUE(result.song) << result.error;
  return result.song ? *result.song : SongData{};
}

// A song imported from a file with tempo changes, an hour long so that a tempo written once
// would drift, comes back note for note, tick for tick.
TEST(MidiExport, AnImportOfAnExportHoldsTheSameNotesAtTheSameTicks) {
  std::vector<Bytes> events = {tempo(0, 600000), ev(0, {0xC0, 12}), ev(0, {0xB0, 7, 90})};
  for (int i = 0; i < 1200; ++i) {
    if (i == 400) events.push_back(tempo(0, 437500));
    if (i == 800) events.push_back(tempo(0, 1250000));
    events.push_back(ev(i == 0 ? 0 : 57, {uint8_t(0x90 | (i % 3)), uint8_t(40 + i % 30), uint8_t(20 + i % 100)}));
    events.push_back(ev(i % 5 == 0 ? 0 : 60, {uint8_t(0x80 | (i % 3)), uint8_t(40 + i % 30), 0}));
  }
  SongData imported = import_bytes(join({header(0, 1, 24), track(events, 500)}));
  ASSERT_GT(imported.sequences.size(), 1u);
  SongData again = import_bytes(formats::write_smf(convert::export_midi(imported)));
  std::vector<SongTimeEvent> before = notes(imported), after = notes(again);
  ASSERT_EQ(before.size(), 2400u);
  EXPECT_TRUE(before == after);
  uint64_t length_before = 0, length_after = 0;
  for (const auto& sequence : imported.sequences) length_before += sequence.length_ticks();
  for (const auto& sequence : again.sequences) length_after += sequence.length_ticks();
  EXPECT_EQ(length_before, length_after);
  EXPECT_GT(double(length_before) / 200, 3600);
}

size_t count_kind(const formats::Smf& smf, bool on) {
  size_t count = 0;
  for (const formats::SmfTrack& track : smf.tracks)
    for (const formats::SmfEvent& event : track.events) {
      bool is_on = (event.status & 0xF0) == 0x90 && event.data2 > 0;
      bool is_off = (event.status & 0xF0) == 0x80 || ((event.status & 0xF0) == 0x90 && event.data2 == 0);
      if (on ? is_on : is_off) ++count;
    }
  return count;
}

// A key struck twice while it sounds, a note the file never ends, and more notes than voices:
// the import ends every note by the end of the file, the export writes a note-off for every
// note-on, and a second round trip changes nothing.
TEST(MidiExport, EveryNoteComesBackWholeAndARoundTripIsStable) {
  std::vector<Bytes> events = {tempo(0, 500000), ev(0, {0x90, 60, 100}), ev(50, {0x90, 60, 90}),
                               ev(50, {0x80, 60, 0}), ev(50, {0x80, 60, 0})};
  for (int i = 0; i < 10; ++i) events.push_back(ev(2, {0x92, uint8_t(70 + i), 100}));
  for (int i = 0; i < 10; ++i) events.push_back(ev(i == 0 ? 100 : 0, {0x82, uint8_t(70 + i), 0}));
  events.push_back(ev(10, {0x91, 64, 100}));
  Bytes file = join({header(0, 1, 100), track(events, 40)});  // key 64 is never released

  notation::PatchMap patches;  // program p plays instrument p, one voice each
  for (int p = 0; p < 128; ++p) patches.layers[p] = {uint8_t(p), notation::patch_no_instrument};
  SongData song = import_bytes(file);
  std::vector<SongTimeEvent> played = notes(song);
  EXPECT_TRUE(std::find(played.begin(), played.end(), SongTimeEvent{320, 0x81, 64, 0}) != played.end())
      << "the note the file leaves sounding ends where the file ends";
  EXPECT_EQ(convert::steal_voices(song, patches).notes_ended, 1u);

  formats::Smf exported = convert::export_midi(song);
  EXPECT_EQ(count_kind(exported, true), 13u);
  EXPECT_EQ(count_kind(exported, false), 13u);
  // Key 60 as the player hears it: struck, ended and struck again at tick 50, ended at 150.
  std::vector<std::pair<uint64_t, uint8_t>> key_60;
  for (const formats::SmfEvent& event : exported.tracks[1].events)
    if (event.data1 == 60 && (event.status & 0xE0) == 0x80) key_60.push_back({event.tick, event.status});
  std::vector<std::pair<uint64_t, uint8_t>> expected = {{0, 0x90}, {50, 0x80}, {50, 0x90}, {150, 0x80}};
  EXPECT_EQ(key_60, expected);

  Bytes first = formats::write_smf(exported);
  SongData again = import_bytes(first);
  EXPECT_EQ(convert::steal_voices(again, patches).notes_ended, 0u) << "the export already ends what was ended";
  EXPECT_EQ(formats::write_smf(convert::export_midi(again)), first);
}

}  // namespace
