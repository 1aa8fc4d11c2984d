// Songs written as MIDI files: the bytes of a small song spelled out, and imports of exports
// that give back the same notes at the same ticks.
#include <gtest/gtest.h>

#include <algorithm>

#include "convert/midi_song.h"
#include "formats/smf.h"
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
      track({tempo(0, 499924)}, 1000),
      // The program selection at A's start; in B and in A again the player's cache holds 33,
      // so no selection is sent although the channel plays 34 by then.
      track({name(0, "Bass"), ev(0, {0xB1, 7, 127}), ev(0, {0xC1, 33}), ev(0, {0x91, 0x28, 0x64}),
             ev(100, {0x81, 0x28, 0x40}), ev(100, {0xC1, 0x22}), ev(0, {0x91, 0x29, 0x64}), ev(200, {0x2A, 0x64}),
             ev(50, {0x81, 0x2A, 0x40}), ev(150, {0x91, 0x28, 0x64}), ev(100, {0x81, 0x28, 0x40}),
             ev(100, {0xC1, 0x22}), ev(0, {0x91, 0x29, 0x64})},
            200),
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

}  // namespace
