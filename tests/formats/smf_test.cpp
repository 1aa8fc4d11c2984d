// Standard MIDI Files read from and written to bytes spelled out here.
#include "formats/smf.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

using formats::Bytes;
using formats::Smf;
using formats::SmfEvent;
using formats::SmfTrack;

Bytes header(uint16_t format, uint16_t tracks, uint16_t division) {
  return {'M', 'T', 'h', 'd', 0, 0, 0, 6, uint8_t(format >> 8), uint8_t(format), uint8_t(tracks >> 8),
          uint8_t(tracks), uint8_t(division >> 8), uint8_t(division)};
}

Bytes chunk(const char* id, const Bytes& body, uint32_t length) {
  Bytes out(id, id + 4);
  out.insert(out.end(), {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length)});
  out.insert(out.end(), body.begin(), body.end());
  return out;
}
Bytes chunk(const char* id, const Bytes& body) { return chunk(id, body, uint32_t(body.size())); }

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

SmfEvent channel(uint64_t tick, uint8_t status, uint8_t data1, uint8_t data2 = 0) {
  SmfEvent event;
  event.tick = tick;
  event.status = status;
  event.data1 = data1;
  event.data2 = data2;
  return event;
}

SmfEvent meta(uint64_t tick, uint8_t type, Bytes data) {
  SmfEvent event;
  event.tick = tick;
  event.status = 0xFF;
  event.meta_type = type;
  event.data = std::move(data);
  return event;
}

SmfEvent sysex(uint64_t tick, uint8_t status, Bytes data) {
  SmfEvent event;
  event.tick = tick;
  event.status = status;
  event.data = std::move(data);
  return event;
}

const Bytes end_of_track = {0x00, 0xFF, 0x2F, 0x00};

TEST(SmfRead, FormatOneWithRunningStatusMetaAndSysex) {
  Bytes conductor = {0x00, 0xFF, 0x03, 0x04, 'S', 'o', 'n', 'g',  // track name
                     0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,    // tempo 500000
                     0x00, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08,  // 3/4
                     0x83, 0x00, 0xFF, 0x2F, 0x00};               // ends at 384
  Bytes notes = {0x00, 0xC2, 0x05,                    // program 5, channel 2
                 0x00, 0x92, 0x3C, 0x64,              // note on
                 0x10, 0x40, 0x50,                    // running status: another note on
                 0x00, 0xF0, 0x03, 0x7E, 0x09, 0xF7,  // sysex
                 0x81, 0x00, 0x3C, 0x00,              // running status goes on past the sysex
                 0x00, 0xF7, 0x02, 0x01, 0x02,        // escape
                 0x08, 0xE2, 0x00, 0x40,              // bend
                 0x00, 0xD2, 0x33,                    // channel pressure: one data byte
                 0x00, 0x40};
  Bytes file = join({header(1, 2, 96), chunk("MTrk", conductor), chunk("MTrk", join({notes, end_of_track}))});
  formats::SmfReadResult read = formats::read_smf(file);
  ASSERT_TRUE(read.ok) << read.error;
  EXPECT_TRUE(read.warnings.empty());
  EXPECT_EQ(read.smf.format, 1);
  EXPECT_EQ(read.smf.division, 96);
  ASSERT_EQ(read.smf.tracks.size(), 2u);
  const SmfTrack& first = read.smf.tracks[0];
  ASSERT_EQ(first.events.size(), 3u);
  EXPECT_EQ(first.events[0], meta(0, 0x03, {'S', 'o', 'n', 'g'}));
  EXPECT_EQ(first.events[1], meta(0, 0x51, {0x07, 0xA1, 0x20}));
  EXPECT_EQ(first.events[2], meta(0, 0x58, {0x03, 0x02, 0x18, 0x08}));
  EXPECT_EQ(first.end_tick, 384u);
  const SmfTrack& second = read.smf.tracks[1];
  std::vector<SmfEvent> expected = {channel(0, 0xC2, 0x05),           channel(0, 0x92, 0x3C, 0x64),
                                    channel(16, 0x92, 0x40, 0x50),    sysex(16, 0xF0, {0x7E, 0x09, 0xF7}),
                                    channel(144, 0x92, 0x3C, 0x00),   sysex(144, 0xF7, {0x01, 0x02}),
                                    channel(152, 0xE2, 0x00, 0x40),   channel(152, 0xD2, 0x33),
                                    channel(152, 0xD2, 0x40)};
  EXPECT_EQ(second.events, expected);
  EXPECT_EQ(second.end_tick, 152u);
}

TEST(SmfRead, DivisionsAndFormats) {
  struct Case {
    uint16_t format;
    uint16_t division;
    bool smpte;
    int fps_numerator, fps_denominator, ticks_per_frame;
  };
  for (const Case& c : {Case{0, 480, false, 0, 0, 0}, Case{2, 1, false, 0, 0, 0}, Case{1, 0xE728, true, 25, 1, 40},
                        Case{1, 0xE350, true, 30000, 1001, 80}, Case{0, 0xE204, true, 30, 1, 4},
                        Case{0, 0xE801, true, 24, 1, 1}}) {
    formats::SmfReadResult read =
        formats::read_smf(join({header(c.format, 1, c.division), chunk("MTrk", end_of_track)}));
    ASSERT_TRUE(read.ok) << c.division;
    EXPECT_EQ(read.smf.format, c.format);
    EXPECT_EQ(read.smf.smpte(), c.smpte);
    if (c.smpte) {
      EXPECT_EQ(read.smf.smpte_fps_numerator(), c.fps_numerator) << c.division;
      EXPECT_EQ(read.smf.smpte_fps_denominator(), c.fps_denominator) << c.division;
      EXPECT_EQ(read.smf.smpte_ticks_per_frame(), c.ticks_per_frame) << c.division;
    }
  }
}

TEST(SmfRead, RefusesWhatIsNoMidiFile) {
  for (const Bytes& file : {Bytes{}, Bytes{'M', 'T', 'h', 'd'}, Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96},
                            Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1},  // header cut short
                            header(1, 1, 0),                                     // no ticks per quarter
                            header(1, 1, 0xE400),                                // 28 frames a second
                            header(1, 1, 0xE700)}) {                             // no ticks per frame
    formats::SmfReadResult read = formats::read_smf(file);
    EXPECT_FALSE(read.ok);
    EXPECT_FALSE(read.error.empty());
  }
}

TEST(SmfRead, LongerHeaderAndUnknownChunksArePassedOver) {
  Bytes long_header = {'M', 'T', 'h', 'd', 0, 0, 0, 8, 0, 0, 0, 1, 0, 96, 0xAA, 0xBB};
  Bytes notes = {0x00, 0x90, 0x3C, 0x64, 0x60, 0x80, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00};
  Bytes file = join({long_header, chunk("XFIH", {1, 2, 3}), chunk("MTrk", notes)});
  formats::SmfReadResult read = formats::read_smf(file);
  ASSERT_TRUE(read.ok);
  EXPECT_TRUE(read.warnings.empty());
  ASSERT_EQ(read.smf.tracks.size(), 1u);
  EXPECT_EQ(read.smf.tracks[0].events,
            (std::vector<SmfEvent>{channel(0, 0x90, 0x3C, 0x64), channel(96, 0x80, 0x3C, 0x40)}));
}

// A RIFF chunk's length is little-endian, and a chunk of odd length is padded to an even one.
Bytes riff_chunk(const char* id, const Bytes& body) {
  uint32_t n = uint32_t(body.size());
  Bytes out(id, id + 4);
  out.insert(out.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)});
  out.insert(out.end(), body.begin(), body.end());
  if (n & 1) out.push_back(0);
  return out;
}

TEST(SmfRead, ARiffMidiFileIsTheStandardFileInItsDataChunk) {
  Bytes notes = {0x00, 0x90, 0x3C, 0x64, 0x60, 0x80, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00};
  Bytes smf = join({header(0, 1, 96), chunk("MTrk", notes)});
  Bytes inner = join({Bytes{'R', 'M', 'I', 'D'}, riff_chunk("LIST", {'I', 'N', 'F'}), riff_chunk("data", smf)});
  formats::SmfReadResult read = formats::read_smf(riff_chunk("RIFF", inner));
  ASSERT_TRUE(read.ok) << read.error;
  ASSERT_EQ(read.smf.tracks.size(), 1u);
  EXPECT_EQ(read.smf.tracks[0].events,
            (std::vector<SmfEvent>{channel(0, 0x90, 0x3C, 0x64), channel(96, 0x80, 0x3C, 0x40)}));
  Bytes without = join({Bytes{'R', 'M', 'I', 'D'}, riff_chunk("LIST", {'I', 'N', 'F'})});
  formats::SmfReadResult missing = formats::read_smf(riff_chunk("RIFF", without));
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error, "a RIFF MIDI file without a \"data\" chunk");
}

// Broken files are read as far as they are sound, and each break is told.
TEST(SmfRead, BrokenTracksKeepWhatCameBeforeTheBreak) {
  Bytes note = {0x00, 0x90, 0x3C, 0x64, 0x10, 0x3C, 0x00};
  struct Case {
    const char* what;
    Bytes file;
    size_t events;
    const char* warning;  // a part of the first warning
  };
  const Case cases[] = {
      {"no end of track", join({header(0, 1, 96), chunk("MTrk", note)}), 2, "no end-of-track"},
      {"length past the end", join({header(0, 1, 96), chunk("MTrk", note, 40)}), 2, "past the end"},
      {"cut inside an event", join({header(0, 1, 96), chunk("MTrk", join({note, {0x00, 0x90, 0x3C}}))}), 2,
       "inside an event"},
      {"cut inside a meta", join({header(0, 1, 96), chunk("MTrk", join({note, {0x00, 0xFF, 0x03, 0x09, 'a'}}))}), 2,
       "inside an event"},
      {"data with no status", join({header(0, 1, 96), chunk("MTrk", {0x00, 0x3C, 0x64, 0x00, 0xFF, 0x2F, 0x00})}), 0,
       "no status"},
      {"status inside an event", join({header(0, 1, 96), chunk("MTrk", join({note, {0x00, 0x90, 0x91, 0x00}}))}), 2,
       "status byte inside"},
      {"system common status", join({header(0, 1, 96), chunk("MTrk", join({note, {0x00, 0xF2, 0x00, 0x00}}))}), 2,
       "0xF2"},
      {"five-byte delta", join({header(0, 1, 96), chunk("MTrk", join({note, {0x81, 0x81, 0x81, 0x81, 0x01}}))}), 2,
       "longer than four"},
      {"bytes after end of track", join({header(0, 1, 96), chunk("MTrk", join({note, end_of_track, {0x00, 0x90}}))}),
       2, "after the end-of-track"},
      {"trailing junk", join({header(0, 1, 96), chunk("MTrk", join({note, end_of_track})), {0x00, 0x00, 0x1A}}), 2,
       "no whole chunk"},
      {"junk that looks like a long chunk",
       join({header(0, 1, 96), chunk("MTrk", join({note, end_of_track})), chunk("junk", {1}, 99)}), 2,
       "no whole chunk"},
      {"fewer tracks than announced", join({header(1, 3, 96), chunk("MTrk", join({note, end_of_track}))}), 2,
       "announces 3 tracks"},
  };
  for (const Case& c : cases) {
    formats::SmfReadResult read = formats::read_smf(c.file);
    ASSERT_TRUE(read.ok) << c.what;
    ASSERT_EQ(read.smf.tracks.size(), 1u) << c.what;
    EXPECT_EQ(read.smf.tracks[0].events.size(), c.events) << c.what;
    ASSERT_FALSE(read.warnings.empty()) << c.what;
    EXPECT_NE(read.warnings[0].find(c.warning), std::string::npos) << c.what << ": " << read.warnings[0];
  }
  // What was read before a break keeps its times; the track ends with its last event.
  formats::SmfReadResult read = formats::read_smf(cases[0].file);
  EXPECT_EQ(read.smf.tracks[0].events[1], channel(16, 0x90, 0x3C, 0x00));
  EXPECT_EQ(read.smf.tracks[0].end_tick, 16u);
}

TEST(SmfNumber, SevenBitsAByteMostSignificantFirst) {
  struct Case {
    uint32_t value;
    Bytes bytes;
  };
  for (const Case& c : {Case{0, {0x00}}, Case{0x7F, {0x7F}}, Case{0x80, {0x81, 0x00}}, Case{0x2000, {0xC0, 0x00}},
                        Case{0x3FFF, {0xFF, 0x7F}}, Case{0x4000, {0x81, 0x80, 0x00}},
                        Case{0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}}}) {
    Bytes out;
    formats::put_smf_number(out, c.value);
    EXPECT_EQ(out, c.bytes) << c.value;
  }
}

TEST(SmfWrite, HeaderTracksRunningStatusAndEndOfTrack) {
  Smf smf;
  smf.format = 1;
  smf.division = 48;
  SmfTrack conductor;
  conductor.events = {meta(0, 0x51, {0x07, 0xA1, 0x20})};
  conductor.end_tick = 200;
  SmfTrack notes;
  notes.events = {channel(0, 0xC1, 0x05),        channel(0, 0x91, 0x3C, 0x64), channel(0x80, 0x91, 0x3C, 0x00),
                  meta(0x80, 0x03, {'x'}),       channel(0x80, 0x91, 0x40, 0x64), channel(0x90, 0x81, 0x40, 0x40),
                  sysex(0x90, 0xF0, {0x7E, 0xF7})};
  notes.end_tick = 0x10;  // before the last event: the track ends with it
  smf.tracks = {conductor, notes};
  Bytes expected = join({{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0, 48},
                         chunk("MTrk", {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x81, 0x48, 0xFF, 0x2F, 0x00}),
                         chunk("MTrk", {0x00, 0xC1, 0x05, 0x00, 0x91, 0x3C, 0x64, 0x81, 0x00, 0x3C, 0x00,
                                        0x00, 0xFF, 0x03, 0x01, 'x', 0x00, 0x91, 0x40, 0x64, 0x10, 0x81, 0x40,
                                        0x40, 0x00, 0xF0, 0x02, 0x7E, 0xF7, 0x00, 0xFF, 0x2F, 0x00})});
  EXPECT_EQ(formats::write_smf(smf), expected);
}

TEST(SmfWrite, ADeltaBeyondFourBytesIsCarriedByEmptyTextEvents) {
  Smf smf;
  smf.format = 0;
  SmfTrack track;
  track.events = {channel(0x0FFFFFFFull + 5, 0x90, 0x3C, 0x64)};
  track.end_tick = 0;
  smf.tracks = {track};
  Bytes expected = join({header(0, 1, 96), chunk("MTrk", {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x01, 0x00, 0x05, 0x90, 0x3C,
                                                          0x64, 0x00, 0xFF, 0x2F, 0x00})});
  EXPECT_EQ(formats::write_smf(smf), expected);
}

}  // namespace
