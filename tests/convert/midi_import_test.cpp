// MIDI files, spelled out byte by byte, imported as songs: where events land on the song's
// clock, how a piece is cut into sequences, and what is folded into the notes or dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "convert/midi_song.h"
#include "formats/smf.h"
#include "tests/convert/midi_bytes.h"

namespace {

using namespace midi_bytes;
using notation::SongData;

// The timer's real rate at 200 ticks a second: divisor 5965 of the 14318180/12 Hz clock.
constexpr double real_rate = 14318180.0 / 12 / 5965;

convert::ImportResult import(const Bytes& file) {
  formats::SmfReadResult read = formats::read_smf(file);
  EXPECT_TRUE(read.ok) << read.error;
  return convert::import_midi(read.smf);
}

SongData import_song(const Bytes& file) {
  convert::ImportResult result = import(file);
  EXPECT_TRUE(result.song) << result.error;
  return result.song ? *result.song : SongData{};
}

std::vector<SongTimeEvent> notes_on(const SongData& song) {
  std::vector<SongTimeEvent> out;
  for (const SongTimeEvent& event : song_time_events(song))
    if ((event.status & 0xF0) == 0x90 && event.data2 > 0) out.push_back(event);
  return out;
}

TEST(MidiImport, EventsLandOnTheTickNearestTheirTimeAtTheTimersRealRate) {
  // 96 ticks a quarter: 0.5 s a quarter, then from the second quarter on 0.25 s.
  Bytes file = join({header(0, 1, 96),
                     track({tempo(0, 500000), ev(0, {0x90, 60, 100}), ev(96, {0x80, 60, 64}), tempo(0, 250000),
                            ev(0, {0x90, 62, 100}), ev(96, {0x80, 62, 64}),
                            // 0.75 s + 118 quarters of 0.25 s = 30.25 s
                            ev(96 * 118, {0x90, 64, 100}), ev(1, {0x80, 64, 64})})});
  convert::ImportResult result = import(file);
  ASSERT_TRUE(result.song);
  const SongData& song = *result.song;
  EXPECT_EQ(song.tempo, 200);
  EXPECT_EQ(song.tempo_scale, 100);
  std::vector<SongTimeEvent> events = song_time_events(song);
  std::vector<SongTimeEvent> expected = {
      {0, 0x90, 60, 79},  // velocity 100 under the start volume of 100
      {100, 0x80, 60, 64},   // 0.5 s: 100.015 ticks
      {100, 0x90, 62, 79},
      {150, 0x80, 62, 64},   // 0.75 s: 150.023 ticks
      {6051, 0x90, 64, 79},  // 30.25 s: 6050.92 ticks at the real rate (6050 at a nominal 200)
      {6051, 0x80, 64, 64},  // 30.2526 s
  };
  EXPECT_EQ(events, expected);
  EXPECT_LE(result.report.largest_timing_error, 0.5 / real_rate);
  EXPECT_GT(result.report.largest_timing_error, 0);
}

// Deltas far shorter than a song tick gather to the right place: every event is within half a
// tick of its time, which summing rounded deltas would miss by the whole length.
TEST(MidiImport, ShortDeltasDoNotDrift) {
  std::vector<Bytes> events = {tempo(0, 500000)};
  for (int i = 0; i < 240; ++i) {
    events.push_back(ev(i == 0 ? 0 : 1, {0x90, uint8_t(40 + i % 40), 90}));
    events.push_back(ev(1, {0x80, uint8_t(40 + i % 40), 0}));
  }
  SongData song = import_song(join({header(0, 1, 480), track(events)}));
  std::vector<SongTimeEvent> on = notes_on(song);
  ASSERT_EQ(on.size(), 240u);
  for (int i = 0; i < 240; ++i) {
    double seconds = 2 * i * 500000e-6 / 480;
    EXPECT_LE(std::fabs(double(on[i].tick) - seconds * real_rate), 0.5) << i;
  }
  EXPECT_EQ(on.back().tick, 100u);  // 0.4979 s
}

TEST(MidiImport, SmpteDivisions) {
  struct Case {
    uint16_t division;
    uint32_t delta;
    uint64_t tick;
  };
  for (const Case& c : {Case{0xE728, 30000, 6001},  // 25 frames of 40 ticks: 30 s
                        Case{0xE350, 2398, 200},    // 29.97 frames of 80 ticks: 1.00033 s
                        Case{0xE801, 24 * 60, 12002}}) {
    Bytes file = join({header(0, 1, c.division), track({ev(c.delta, {0x90, 60, 100}), ev(0, {0x80, 60, 0})})});
    std::vector<SongTimeEvent> on = notes_on(import_song(file));
    ASSERT_EQ(on.size(), 1u);
    EXPECT_EQ(on[0].tick, c.tick) << c.division;
  }
}

TEST(MidiImport, FormatTwoPlaysItsTracksOneAfterAnother) {
  Bytes first = track({tempo(0, 1000000), ev(0, {0x90, 60, 100}), ev(48, {0x80, 60, 0})}, 48);  // 1 s
  Bytes second = track({ev(24, {0x91, 64, 100}), ev(24, {0x81, 64, 0})});  // 120 a minute again
  SongData song = import_song(join({header(2, 2, 96), first, second}));
  std::vector<SongTimeEvent> on = notes_on(song);
  ASSERT_EQ(on.size(), 2u);
  EXPECT_EQ(on[0].tick, 0u);
  EXPECT_EQ(on[1].tick, 225u);  // 1 s + 0.125 s: 225.03 ticks
}

TEST(MidiImport, OneTrackPerChannelNamedAfterItsFileTrack) {
  Bytes conductor = track({name(0, "The Song"), tempo(0, 500000)});
  Bytes bass = track({name(0, "Bass\x01 line  "), ev(0, {0xC1, 33}), ev(0, {0x91, 40, 100}), ev(48, {0x81, 40, 0}),
                      ev(0, {0xC1, 34}), ev(0, {0x91, 41, 100}), ev(48, {0x81, 41, 0})});
  // One file track for two channels: each channel is named by its number.
  Bytes mixed = track({name(0, "Mixed"), ev(0, {0x99, 36, 100}), ev(0, {0x92, 70, 100}), ev(48, {0x89, 36, 0}),
                       ev(0, {0x82, 70, 0})});
  SongData song = import_song(join({header(1, 3, 96), conductor, bass, mixed}));
  ASSERT_EQ(song.sequences.size(), 1u);
  ASSERT_EQ(song.tracks.size(), 3u);
  struct Expect {
    uint16_t channel;
    const char* name;
    uint16_t program;
    size_t events;
  };
  const Expect expected[] = {{1, "Bass line", 33, 5}, {2, "Channel 3", 0, 2}, {9, "Channel 10", 0, 2}};
  for (size_t i = 0; i < 3; ++i) {
    const notation::SongTrack& track = song.tracks[i];
    EXPECT_EQ(track.channel, expected[i].channel);
    EXPECT_EQ(track.name, expected[i].name);
    EXPECT_EQ(track.program, expected[i].program);
    EXPECT_EQ(track.events.size(), expected[i].events) << track.name;
    EXPECT_EQ(song.sequences[0].refs[i].track_id, track.id);
  }
  // The first program change became the track's program; the second stays an event.
  EXPECT_EQ(song.tracks[0].events[0], (notation::SongEvent{0x91, 40, 79, 0}));
  EXPECT_EQ(song.tracks[0].events[2], (notation::SongEvent{0xC1, 34, 0, 50}));
  std::vector<uint8_t> bytes = notation::write_song_bytes(song);
  notation::Diagnostics diagnostics;
  notation::check_song(song, "song", diagnostics);
  EXPECT_TRUE(diagnostics.ok()) << diagnostics.errors[0];
}

// A program change that leads a later sequence's track is folded into the track's program only
// where the player's selection reaches the channel: it sends nothing when its cache already
// holds that program, even if an event changed the channel since.
TEST(MidiImport, LeadingProgramChangesFoldOnlyWhereTheSelectionIsSent) {
  constexpr uint32_t second = 192;  // 96 ticks a quarter at 120 a minute
  Bytes file = join({header(0, 1, 96),
                     track({ev(0, {0xC1, 5}), ev(0, {0x91, 60, 100}), ev(second, {0x81, 60, 0}),
                            ev(0, {0xC1, 7}), ev(0, {0x91, 62, 100}), ev(second, {0x81, 62, 0}),
                            ev(0, {0xC2, 9}), ev(0, {0x92, 64, 100}), ev(second, {0x82, 64, 0}),
                            // past the 16-bit end of the first sequence (327 s)
                            ev(350 * second, {0xC1, 5}), ev(0, {0xC2, 11}), ev(second, {0x91, 65, 100}),
                            ev(0, {0x92, 67, 100}), ev(second, {0x81, 65, 0}), ev(0, {0x82, 67, 0})})});
  SongData song = import_song(file);
  ASSERT_EQ(song.sequences.size(), 2u);
  auto track_of = [&](size_t sequence, uint16_t channel) -> const notation::SongTrack& {
    for (const notation::SongTrackRef& ref : song.sequences[sequence].refs)
      for (const notation::SongTrack& track : song.tracks)
        if (track.id == ref.track_id && track.channel == channel) return track;
    ADD_FAILURE() << "no track for channel " << channel;
    return song.tracks[0];
  };
  EXPECT_EQ(track_of(0, 1).program, 5);
  EXPECT_EQ(track_of(0, 2).program, 9);
  // Channel 1: the player's cache holds 5 while the channel plays 7; a selection of 5 would not be
  // sent, so the track selects 7 and the change to 5 stays an event.
  const notation::SongTrack& second_part = track_of(1, 1);
  EXPECT_EQ(second_part.program, 7);
  ASSERT_FALSE(second_part.events.empty());
  EXPECT_EQ(second_part.events[0].status, 0xC1);
  EXPECT_EQ(second_part.events[0].data1, 5);
  // Channel 2: a selection of 11 is sent (the cache holds 9), so the change is folded.
  const notation::SongTrack& other = track_of(1, 2);
  EXPECT_EQ(other.program, 11);
  ASSERT_FALSE(other.events.empty());
  EXPECT_EQ(other.events[0].status, 0x92);
}

// Sequences end at bar lines: 6/8 bars of 1.5 s and, from bar 3, 2/4 bars of 1 s; a piece
// far longer than the clock's 16 bits and a bar denser than a track are cut all the same, and
// every note keeps its tick, once.
TEST(MidiImport, LongAndDenseMusicIsCutIntoSequencesWithNothingLostOrDoubled) {
  std::vector<Bytes> conductor = {time_signature(0, 6, 3), time_signature(2 * 288, 2, 2)};
  std::vector<Bytes> tune;
  // Bar 1: 700 notes of one tick each, on one channel; they cannot share one track.
  for (int i = 0; i < 700; ++i) {
    tune.push_back(ev(0, {0x90, uint8_t(30 + i % 60), 100}));
    tune.push_back(ev(i % 4 == 3 ? 1 : 0, {0x80, uint8_t(30 + i % 60), 0}));
  }
  // Then a note every fourth bar for 400 bars of 2/4, 400 s in all, and one held from bar 300 to
  // bar 350, across the cut that the clock's 16 bits need (327 s).
  uint32_t at = 175;
  uint32_t next = 2 * 288;  // the third bar line: 2 bars of 6/8, then 2/4
  for (int bar = 0; bar < 400; bar += 4) {
    tune.push_back(ev(next - at, {0x91, 60, 90}));
    if (bar == 352) tune.push_back(ev(0, {0x82, 72, 0}));
    tune.push_back(ev(48, {0x81, 60, 0}));
    if (bar == 300) tune.push_back(ev(0, {0x92, 72, 90}));
    at = next + 48;
    next += 4 * 96 * 2;
  }
  Bytes file = join({header(1, 2, 96), track(conductor), track(tune)});
  formats::SmfReadResult read = formats::read_smf(file);
  ASSERT_TRUE(read.ok);
  convert::ImportResult result = convert::import_midi(read.smf);
  ASSERT_TRUE(result.song) << result.error;
  const SongData& song = *result.song;

  notation::Diagnostics diagnostics;
  notation::check_song(song, "song", diagnostics);
  EXPECT_TRUE(diagnostics.ok()) << diagnostics.errors[0];
  EXPECT_GT(song.sequences.size(), 3u);
  uint64_t start = 0;
  for (const notation::SongListEntry& entry : song.entries) {
    const notation::SongSequence& sequence = song.sequences[entry.sequence_id - 1];
    ASSERT_EQ(sequence.id, entry.sequence_id);
    EXPECT_LE(sequence.length_ticks(), 65535u);
    for (const notation::SongTrackRef& ref : sequence.refs)
      for (const notation::SongTrack& track : song.tracks)
        if (track.id == ref.track_id) {
          EXPECT_LE(track.events.size(), 500u);
        }
    // After the dense bar, sequences begin on bar lines: 1 s bars from 3 s on.
    if (start > 600) {
      double bars = double(start) / real_rate - 3;
      EXPECT_NEAR(bars, std::round(bars), 0.5 / real_rate) << sequence.name;
    }
    start += sequence.length_ticks();
  }
  EXPECT_EQ(song.sequences[0].name, "Bar 1, part 1");
  EXPECT_EQ(song.sequences[1].name, "Bar 1, part 2");

  // Every event once, at the tick its time gives, the same as an import cut nowhere would hold.
  std::vector<SongTimeEvent> events = song_time_events(song);
  std::vector<SongTimeEvent> expected;
  std::vector<std::pair<uint64_t, formats::SmfEvent>> timed;
  for (const formats::SmfEvent& event : read.smf.tracks[1].events) {
    double seconds = event.tick * 0.5 / 96;
    uint8_t data2 = (event.status & 0xF0) == 0x90 ? uint8_t(std::lround(event.data2 * 100.0 / 127)) : 64;
    expected.push_back({uint64_t(std::lround(seconds * real_rate)), uint8_t(event.status), event.data1, data2});
  }
  std::sort(events.begin(), events.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(events.size(), expected.size());
  EXPECT_TRUE(events == expected);
  // The note held over a cut sounds on: its note-off is in a later sequence, and nothing
  // strikes it again.
  std::vector<uint64_t> held;
  for (const SongTimeEvent& e : events)
    if ((e.status == 0x92 || e.status == 0x82) && e.data1 == 72) held.push_back(e.tick);
  ASSERT_EQ(held.size(), 2u);
  bool cut_inside = false;
  start = 0;
  for (const notation::SongListEntry& entry : song.entries) {
    if (start > held[0] && start <= held[1]) cut_inside = true;
    start += song.sequences[entry.sequence_id - 1].length_ticks();
  }
  EXPECT_TRUE(cut_inside);
}

TEST(MidiImport, VolumeExpressionAndSustainAreFoldedIntoTheNotes) {
  Bytes file = join({header(0, 1, 100), track({
      tempo(0, 1000000),  // a tick of the file is 10 ms: two song ticks
      ev(0, {0xB0, 7, 64}), ev(0, {0xB0, 11, 64}), ev(0, {0x90, 60, 100}),   // 100 * 64/127 * 64/127: 25
      ev(0, {0xB0, 7, 127}), ev(0, {0xB0, 11, 127}), ev(0, {0x90, 62, 1}),   // at full volume: 1
      ev(0, {0xB0, 64, 127}),                                                  // pedal down
      ev(10, {0x80, 60, 0}), ev(0, {0x80, 62, 0}),                            // held by the pedal
      ev(5, {0x90, 62, 50}), ev(5, {0x80, 62, 0}),                            // struck again under it
      ev(10, {0xB0, 64, 0}),                                                   // lifted: both end
      ev(0, {0xB0, 7, 0}), ev(0, {0x90, 64, 100}), ev(10, {0x80, 64, 0}),    // silent: left out
      ev(0, {0xB0, 7, 127}), ev(0, {0x90, 65, 100}), ev(0, {0xB0, 64, 100}),
      ev(10, {0x80, 65, 0}), ev(10, {0xB0, 121, 0}),                          // reset lifts the pedal
      ev(0, {0x90, 67, 100}), ev(5, {0x90, 67, 90}), ev(5, {0x80, 67, 0}),   // struck twice: ends
      ev(5, {0x80, 67, 0}), ev(0, {0x80, 67, 0})})});                          // at the last release
  convert::ImportResult result = import(file);
  ASSERT_TRUE(result.song);
  std::vector<SongTimeEvent> expected = {
      {0, 0x90, 60, 25}, {0, 0x90, 62, 1},   {30, 0x90, 62, 50},   {60, 0x80, 60, 64}, {60, 0x80, 62, 64},
      {80, 0x90, 65, 100}, {120, 0x80, 65, 64}, {120, 0xB0, 121, 0}, {120, 0x90, 67, 100}, {130, 0x90, 67, 90},
      {150, 0x80, 67, 64},
  };
  EXPECT_EQ(song_time_events(*result.song), expected);
  EXPECT_EQ(result.report.notes, 6u);
  EXPECT_EQ(result.report.file_notes, 7u);
  EXPECT_EQ(result.report.silent_notes, 1u);
  EXPECT_TRUE(result.report.dropped.empty());
}

TEST(MidiImport, BendRangeIsRescaledIntoThePlayersTwoSemitones) {
  auto rpn_range = [](uint8_t channel, uint8_t semitones) {
    return std::vector<Bytes>{ev(0, {uint8_t(0xB0 | channel), 101, 0}), ev(0, {uint8_t(0xB0 | channel), 100, 0}),
                              ev(0, {uint8_t(0xB0 | channel), 6, semitones}),
                              ev(0, {uint8_t(0xB0 | channel), 38, 0})};
  };
  std::vector<Bytes> events = rpn_range(0, 1);
  for (const Bytes& b : rpn_range(1, 12)) events.push_back(b);
  events.push_back(ev(0, {0xE0, 0x7F, 0x7F}));  // +8191 of 1 semitone: +4096 of 2
  events.push_back(ev(0, {0xE0, 0x00, 0x00}));  // -8192: -4096
  events.push_back(ev(0, {0xE1, 0x00, 0x48}));  // +1024 of 12 semitones: +6144 of 2
  events.push_back(ev(0, {0xE1, 0x00, 0x50}));  // +2048 of 12: beyond, held at +8191
  events.push_back(ev(0, {0xE2, 0x00, 0x50}));  // a channel with the player's own range
  events.push_back(ev(0, {0x90, 60, 100}));
  events.push_back(ev(1, {0x80, 60, 0}));
  convert::ImportResult result = import(join({header(0, 1, 96), track(events)}));
  ASSERT_TRUE(result.song);
  std::vector<SongTimeEvent> expected = {{0, 0xE0, 0x00, 0x60}, {0, 0xE0, 0x00, 0x20}, {0, 0x90, 60, 79},
                                         {0, 0xE1, 0x00, 0x70}, {0, 0xE1, 0x7F, 0x7F}, {0, 0xE2, 0x00, 0x50},
                                         {1, 0x80, 60, 64}};
  std::vector<SongTimeEvent> events_out = song_time_events(*result.song);
  std::stable_sort(events_out.begin(), events_out.end(),
                   [](const SongTimeEvent& a, const SongTimeEvent& b) { return a.tick < b.tick; });
  EXPECT_EQ(events_out, expected);
  ASSERT_EQ(result.report.bend_range_notes.size(), 1u);
  EXPECT_NE(result.report.bend_range_notes[0].find("channel 2: 1 pitch bends"), std::string::npos)
      << result.report.bend_range_notes[0];
  EXPECT_TRUE(result.report.dropped.empty());
}

TEST(MidiImport, WhatThePlayerHasNoUseForIsDroppedAndCounted) {
  Bytes file = join({header(0, 1, 96),
                     track({ev(0, {0xB0, 10, 64}), ev(0, {0xB0, 91, 40}), ev(0, {0xB0, 10, 30}), ev(0, {0xF0, 0x01, 0xF7}),
                            ev(0, {0xB0, 1, 20}), ev(0, {0xB0, 123, 0}), ev(0, {0x90, 60, 100}), ev(0, {0xA0, 60, 30}),
                            ev(0, {0xD0, 40}), ev(0, {0xD0, 41}), ev(1, {0x80, 60, 0})})});
  convert::ImportResult result = import(file);
  ASSERT_TRUE(result.song);
  EXPECT_EQ(convert::dropped_summary(result.report),
            "dropped 6 messages the player has no use for: 3 aftertouch, 2 controller 10 (pan), "
            "1 controller 91 (reverb)");
  // The wheel and all-notes-off pass through.
  std::vector<SongTimeEvent> expected = {{0, 0xB0, 1, 20}, {0, 0xB0, 123, 0}, {0, 0x90, 60, 79}, {1, 0x80, 60, 64}};
  EXPECT_EQ(song_time_events(*result.song), expected);
  EXPECT_EQ(convert::dropped_summary(convert::ImportReport{}), "");
}

TEST(MidiImport, FilesWithNothingToPlayAreRefused) {
  for (const Bytes& file : {join({header(1, 1, 96), track({name(0, "empty")})}),
                            join({header(1, 1, 96), track({ev(0, {0xA0, 60, 30})})})}) {
    convert::ImportResult result = import(file);
    EXPECT_FALSE(result.song);
    EXPECT_NE(result.error.find("no notes"), std::string::npos);
  }
}

// The title is the file's own (its first track's name), else the file's name; every sequence
// name carries it, cut so that the name fits its 31 characters.
TEST(MidiImport, TheSongIsTitledByItsFileAndItsSequencesCarryTheTitle) {
  struct Case {
    std::string track_name, file_title, first_sequence;
  };
  const Case cases[] = {
      {"Nocturne", "file", "Nocturne, bars 1-2"},
      {"A Very Long Title Of Some Length Indeed", "", "A Very Long Title Of, bars 1-2"},
      {"", "song", "song, bars 1-2"},
      {"", "", "Bars 1-2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.track_name + "/" + c.file_title);
    std::vector<Bytes> events = {tempo(0, 500000), ev(0, {0x90, 60, 100}), ev(96 * 7, {0x80, 60, 0})};
    if (!c.track_name.empty()) events.insert(events.begin(), name(0, c.track_name));
    formats::SmfReadResult read = formats::read_smf(join({header(0, 1, 96), track(events, 96)}));
    ASSERT_TRUE(read.ok);
    convert::ImportResult result = convert::import_midi(read.smf, convert::import_tick_rate, c.file_title);
    ASSERT_TRUE(result.song);
    EXPECT_EQ(result.song->sequences[0].name, c.first_sequence);
    EXPECT_LE(result.song->sequences[0].name.size(), notation::song_name_characters);
  }
}

TEST(MidiVoices, NotesBeyondTheNineVoicesAreCounted) {
  notation::PatchMap patches;
  patches.layers[0] = {0, notation::patch_no_instrument};  // one layer
  patches.layers[5] = {5, 6};                            // two layers
  std::vector<Bytes> events = {ev(0, {0xC1, 5})};
  for (int i = 0; i < 10; ++i) events.push_back(ev(0, {0x90, uint8_t(50 + i), 100}));  // the tenth: no voice
  for (int i = 0; i < 10; ++i) events.push_back(ev(i == 0 ? 10 : 0, {0x80, uint8_t(50 + i), 0}));
  for (int i = 0; i < 5; ++i) events.push_back(ev(i == 0 ? 1 : 0, {0x91, uint8_t(50 + i), 100}));  // the fifth: one layer
  events.push_back(ev(10, {0xB1, 123, 0}));
  for (int i = 0; i < 9; ++i) events.push_back(ev(0, {0x91, uint8_t(60 + i), 100}));  // 4 whole, 1 of 2 layers
  events.push_back(ev(10, {0xB1, 123, 0}));
  SongData song = import_song(join({header(0, 1, 96), track(events)}));
  convert::VoiceReport report = convert::count_voiceless_notes(song, patches);
  EXPECT_EQ(report.notes, 24u);
  EXPECT_EQ(report.silent, 1u + 4u);
  EXPECT_EQ(report.layers_lost, 2u);
  EXPECT_EQ(report.most_voices, 9u);
}

}  // namespace
