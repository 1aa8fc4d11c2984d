// The VGM reader against hand-built files: every wait command, other chips' commands stepped
// over by their lengths, loops, GD3 tags, compressed files, the chips it refuses and the
// damage it reports; the writer against the bytes it must produce.
#include "formats/vgm.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "tests/formats/log_bytes.h"

namespace {

using formats::RegisterLog;
using log_bytes::Bytes;
using log_bytes::expect_writes;
using log_bytes::vgm;

constexpr uint32_t ym3812 = 0x50, ym3526 = 0x54, y8950 = 0x58, ymf262 = 0x5C, sn76489 = 0x0C, ym2612 = 0x2C;
constexpr uint32_t opl_clock = 3579545;

bool read(const Bytes& file, RegisterLog& log, std::string& error) { return formats::read_vgm(file.data(), file.size(), log, error); }

RegisterLog read_ok(const Bytes& file) {
  RegisterLog log;
  std::string error;
  EXPECT_TRUE(read(file, log, error)) << error;
  return log;
}

TEST(VgmReader, EveryWaitCommandAndOtherChipsCommandsSteppedOver) {
  const Bytes data = {
      0x5A, 0x20, 0x01,                    // write at 0
      0x61, 0x34, 0x12,                    // wait 0x1234
      0x5A, 0x40, 0x02,                    //
      0x62, 0x63,                          // 735 + 882
      0x70, 0x7F,                          // 1 + 16
      0x5A, 0xA0, 0x03,                    //
      0x80, 0x8F,                          // YM2612 DAC writes that wait 0 and 15
      0x50, 0x9F, 0x4F, 0x00,              // PSG
      0x52, 0x2B, 0x80, 0xA0, 0x07, 0x38,  // YM2612, AY8910
      0x67, 0x66, 0x00, 0x03, 0x00, 0x00, 0x00, 0xAA, 0xBB, 0xCC,  // a data block of 3 bytes
      0x68, 0x66, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9,                  // a PCM RAM write
      0x90, 0, 1, 2, 3, 0x91, 0, 1, 2, 3, 0x92, 0, 1, 2, 3, 4,      // stream control
      0x93, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x94, 0, 0x95, 0, 1, 2, 3,
      0xE0, 0, 0, 0, 0,                    // PCM seek
      0x30, 0, 0x41, 0, 0, 0xB0, 0, 0, 0xC0, 0, 0, 0, 0xE1, 0, 0, 0, 0,  // reserved ranges
      0x5A, 0xB0, 0x04,                    //
      0x66,                                // end
      0x5A, 0xB0, 0x05,                    // after the end: not read
  };
  RegisterLog log = read_ok(vgm(0x171, {{ym3812, opl_clock}, {sn76489, 3579545}, {ym2612, 7670453}}, data));
  EXPECT_EQ(log.format, "VGM");
  EXPECT_EQ(log.version, "1.71");
  EXPECT_EQ(log.ticks_per_second, 44100u);
  const uint64_t second = 0x1234, third = second + 735 + 882 + 1 + 16, fourth = third + 15;
  expect_writes(log, {{0, 0, 0x20, 0x01}, {second, 0, 0x40, 0x02}, {third, 0, 0xA0, 0x03}, {fourth, 0, 0xB0, 0x04}});
  EXPECT_EQ(log.length_ticks, fourth);
  ASSERT_EQ(log.played.size(), 1u);
  EXPECT_EQ(log.played[0].clock_hz, opl_clock);
  ASSERT_EQ(log.chips.size(), 3u);
  EXPECT_EQ(log.chips[0].name, "SN76489");
  EXPECT_TRUE(log.refusal.empty());
  ASSERT_EQ(log.notes.size(), 1u);  // the other chips are not played
  EXPECT_NE(log.notes[0].find("SN76489, YM2612"), std::string::npos) << log.notes[0];
}

TEST(VgmReader, CommandsBefore160TakeOneOperandIn40To4E) {
  // 0x40 takes one operand before 1.60, so 0x5A that follows is a command of its own.
  RegisterLog log = read_ok(vgm(0x151, {{ym3812, opl_clock}}, {0x40, 0x00, 0x5A, 0x01, 0x20, 0x66}));
  expect_writes(log, {{0, 0, 0x01, 0x20}});
}

TEST(VgmReader, LoopPointGd3TagAndHeaderCutAtTheDataOffset) {
  Bytes data = {0x5A, 0x20, 0x01, 0x61, 0x10, 0x00, 0x5A, 0x20, 0x02, 0x61, 0x20, 0x00, 0x66};
  // GD3: title "Tön" (with a character beyond ASCII), an empty Japanese title, game "G".
  Bytes gd3 = {'G', 'd', '3', ' ', 0x00, 0x01, 0x00, 0x00, 16, 0, 0, 0,
               'T', 0, 0xF6, 0, 'n', 0, 0, 0, 0, 0, 'G', 0, 0, 0, 0, 0};
  gd3[8] = uint8_t(gd3.size() - 12);
  Bytes file = vgm(0x151, {{ym3812, opl_clock}}, log_bytes::cat({data, gd3}));
  log_bytes::put32(file, 0x1C, uint32_t(0x80 + 6 - 0x1C));          // loop at the second write
  log_bytes::put32(file, 0x14, uint32_t(0x80 + data.size() - 0x14));  // the tag after the data
  RegisterLog log = read_ok(file);
  EXPECT_TRUE(log.has_loop);
  EXPECT_EQ(log.loop_tick, 0x10u);
  EXPECT_EQ(log.loop_write, 1u);
  EXPECT_EQ(log.length_ticks, 0x30u);
  ASSERT_EQ(log.tags.size(), 2u);
  EXPECT_EQ(log.tags[0].first, "title");
  EXPECT_EQ(log.tags[0].second, "T\xC3\xB6n");
  EXPECT_EQ(log.tags[1].first, "game");
  EXPECT_EQ(log.tags[1].second, "G");

  // A 1.51 header of 0x40 bytes holds no YM3812 clock: the field at 0x50 is data.
  RegisterLog cut = read_ok(vgm(0x151, {}, {0x66, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x9D, 0x9E, 0x36, 0}, 0x40));
  EXPECT_TRUE(cut.played.empty());
  EXPECT_NE(cut.refusal.find("no OPL2-family chip"), std::string::npos) << cut.refusal;
}

TEST(VgmReader, DualChipsPlayTwoAndOtherOplChipsPlayWithoutWhatTheyLack) {
  RegisterLog dual = read_ok(vgm(0x151, {{ym3812, opl_clock | 0x40000000}}, {0x5A, 0x20, 1, 0xAA, 0x20, 2, 0x66}));
  ASSERT_EQ(dual.played.size(), 2u);
  EXPECT_EQ(dual.chips[0].count, 2);
  expect_writes(dual, {{0, 0, 0x20, 1}, {0, 1, 0x20, 2}});

  // A YM3526 has no waveform select: the enable bit is cleared.
  RegisterLog opl = read_ok(vgm(0x151, {{ym3526, opl_clock}}, {0x5B, 0x01, 0x20, 0x5B, 0xE0, 0x01, 0x66}));
  EXPECT_TRUE(opl.refusal.empty());
  expect_writes(opl, {{0, 0, 0x01, 0x00}, {0, 0, 0xE0, 0x01}});
  EXPECT_EQ(opl.played[0].type, formats::OplType::ym3526);

  // A Y8950 without ADPCM plays; its ADPCM registers are left out.
  RegisterLog msx = read_ok(vgm(0x151, {{y8950, opl_clock}}, {0x5C, 0x08, 0x4F, 0x5C, 0x0F, 0x12, 0x5C, 0x20, 0x01, 0x66}));
  EXPECT_TRUE(msx.refusal.empty());
  expect_writes(msx, {{0, 0, 0x08, 0x40}, {0, 0, 0x20, 0x01}});
  // With a sample started, it is refused.
  RegisterLog adpcm = read_ok(vgm(0x151, {{y8950, opl_clock}}, {0x5C, 0x07, 0x80, 0x66}));
  EXPECT_NE(adpcm.refusal.find("ADPCM"), std::string::npos) << adpcm.refusal;

  // A YMF262: 0x5E writes its first array, 0x5F its second; a second one's are 0xAE and 0xAF.
  RegisterLog opl3 = read_ok(vgm(0x151, {{ymf262, 14318180 | 0x40000000}},
                                 {0x5E, 0x05, 0x01, 0x5F, 0x05, 0x01, 0x61, 0x02, 0x00, 0xAF, 0xB0, 0x31, 0xAE, 0xC0, 0x30,
                                  0x5A, 0x20, 0x01, 0x66}));
  EXPECT_TRUE(opl3.refusal.empty()) << opl3.refusal;
  ASSERT_EQ(opl3.played.size(), 2u);
  EXPECT_EQ(opl3.played[0].type, formats::OplType::ymf262);
  EXPECT_EQ(opl3.played[1].clock_hz, 14318180u);
  expect_writes(opl3, {{0, 0, 0x005, 1}, {0, 0, 0x105, 1}, {2, 1, 0x1B0, 0x31}, {2, 1, 0x0C0, 0x30}});
  EXPECT_TRUE(formats::log_sets_new(opl3));
  ASSERT_EQ(opl3.notes.size(), 1u);  // the YM3812 command names no chip of the header
  // Beside an OPL2-family chip it is the YMF262 that plays, the other's writes left out.
  RegisterLog beside = read_ok(vgm(0x151, {{ym3812, opl_clock}, {ymf262, 14318180}}, {0x5A, 0x20, 1, 0x5E, 0x20, 2, 0x66}));
  ASSERT_EQ(beside.played.size(), 1u);
  EXPECT_EQ(beside.played[0].type, formats::OplType::ymf262);
  expect_writes(beside, {{0, 0, 0x20, 2}});
  EXPECT_FALSE(formats::log_sets_new(beside));
  ASSERT_EQ(beside.notes.size(), 1u);
  EXPECT_NE(beside.notes[0].find("OPL2-family"), std::string::npos) << beside.notes[0];

  // A YM3812 and a YM3526 together: left and right.
  RegisterLog pair = read_ok(vgm(0x151, {{ym3812, opl_clock}, {ym3526, opl_clock}}, {0x5B, 0x20, 1, 0x66}));
  ASSERT_EQ(pair.played.size(), 2u);
  expect_writes(pair, {{0, 1, 0x20, 1}});
}

TEST(VgmReader, RefusesWhatItCannotPlayNamingWhatTheFileHolds) {
  struct Case {
    const char* what;
    std::initializer_list<std::pair<uint32_t, uint32_t>> fields;
    const char* says;
  };
  const Case cases[] = {
      {"no chip of ours", {{sn76489, 3579545}, {ym2612, 7670453}}, "SN76489 at 3579545 Hz, YM2612 at 7670453 Hz"},
      {"no chip at all", {}, "no chip at all"},
      {"three OPL2s", {{ym3812, opl_clock | 0x40000000}, {ym3526, opl_clock}}, "at most two"},
      {"two clocks", {{ym3812, opl_clock}, {ym3526, 4000000}}, "different clocks"},
  };
  for (const Case& c : cases) {
    RegisterLog log = read_ok(vgm(0x171, c.fields, {0x66}));
    EXPECT_NE(log.refusal.find(c.says), std::string::npos) << c.what << ": " << log.refusal;
  }
}

TEST(VgmReader, DamageIsAnErrorAndNeverReadsPastTheFile) {
  struct Case {
    const char* what;
    Bytes file;
    const char* says;
  };
  Bytes data_outside = vgm(0x151, {{ym3812, opl_clock}}, {0x66});
  log_bytes::put32(data_outside, 0x34, 0x1000);
  Bytes block_outside = vgm(0x151, {{ym3812, opl_clock}}, {0x67, 0x66, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x01});
  const Case cases[] = {
      {"short header", {'V', 'g', 'm', ' ', 0, 0}, "too short"},
      {"no signature", Bytes(0x80, 0), "no VGM signature"},
      {"unknown command", vgm(0x151, {{ym3812, opl_clock}}, {0x5A, 0x20, 0x01, 0x00, 0x66}), "unknown command 0x00 at offset 0x83"},
      {"unknown command 0x96", vgm(0x151, {{ym3812, opl_clock}}, {0x96, 0x66}), "unknown command 0x96"},
      {"cut command", vgm(0x151, {{ym3812, opl_clock}}, {0x5A, 0x20}), "cut short"},
      {"data offset outside", data_outside, "data offset"},
      {"data block outside", block_outside, "runs past the end"},
      {"malformed data block", vgm(0x151, {{ym3812, opl_clock}}, {0x67, 0x00, 0x00, 0, 0, 0, 0, 0x66}), "malformed"},
  };
  for (const Case& c : cases) {
    RegisterLog log;
    std::string error;
    EXPECT_FALSE(read(c.file, log, error)) << c.what;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
  }
}

TEST(VgmReader, OffsetsOutsideTheFileAreNotesAndLongWaitsPass32Bits) {
  // 65540 waits of 65535 samples: past 2^32 samples.
  Bytes waits;
  for (int i = 0; i < 65540; ++i) waits.insert(waits.end(), {0x61, 0xFF, 0xFF});
  waits.insert(waits.end(), {0x5A, 0x20, 0x01, 0x66});
  Bytes file = vgm(0x151, {{ym3812, opl_clock}}, waits);
  log_bytes::put32(file, 0x04, 0xFFFFFFF0);  // EOF offset past the file
  log_bytes::put32(file, 0x14, 0x7FFFFFF0);  // GD3 past the file
  log_bytes::put32(file, 0x1C, 0x7FFFFFF0);  // loop past the file
  RegisterLog log = read_ok(file);
  const uint64_t expected = 65540ull * 65535ull;
  EXPECT_GT(expected, uint64_t(1) << 32);
  expect_writes(log, {{expected, 0, 0x20, 0x01}});
  EXPECT_FALSE(log.has_loop);
  EXPECT_EQ(log.notes.size(), 2u);  // no tag, no loop
}

// A gzip member around the bytes, with deflate's stored blocks, built here rather than by the
// writer's compressor.
Bytes stored_gzip(const Bytes& data) {
  Bytes out = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
  size_t at = 0;
  do {
    size_t piece = std::min<size_t>(data.size() - at, 65535);
    bool last = at + piece == data.size();
    out.insert(out.end(), {uint8_t(last ? 1 : 0), uint8_t(piece), uint8_t(piece >> 8), uint8_t(~piece), uint8_t(~piece >> 8)});
    out.insert(out.end(), data.begin() + long(at), data.begin() + long(at + piece));
    at += piece;
  } while (at < data.size());
  uint32_t crc = uint32_t(crc32(0, data.data(), uInt(data.size())));
  for (uint32_t value : {crc, uint32_t(data.size())})
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(value >> (8 * i)));
  return out;
}

TEST(VgmReader, ReadsGzipCompressedFilesAndReportsDamagedOnes) {
  Bytes plain = vgm(0x151, {{ym3812, opl_clock}}, {0x5A, 0x20, 0x01, 0x7F, 0x66});
  RegisterLog log = read_ok(stored_gzip(plain));
  EXPECT_TRUE(log.compressed);
  expect_writes(log, {{0, 0, 0x20, 0x01}});
  EXPECT_EQ(log.length_ticks, 16u);

  Bytes cut = stored_gzip(plain);
  cut.resize(cut.size() / 2);
  Bytes damaged = stored_gzip(plain);
  damaged[damaged.size() - 5] ^= 0xFF;  // the CRC
  for (const Bytes& file : {cut, damaged}) {
    std::string error;
    EXPECT_FALSE(read(file, log, error));
    EXPECT_NE(error.find("compressed data"), std::string::npos) << error;
  }
}

TEST(VgmWriter, SamplesFromAbsoluteTimeRoundedToNearest) {
  // 14318180 osc are 44100 samples: 324.675 osc per sample, so 162.34 osc make half of one.
  struct Case {
    uint64_t osc, sample;
  };
  const Case cases[] = {
      {0, 0}, {162, 0}, {163, 1}, {487, 1}, {488, 2}, {14318180 / 2, 22050}, {14318180, 44100},
      {14318180ull * 3600 * 1000, 44100ull * 3600 * 1000},  // 1000 hours: no overflow, no drift
  };
  for (const Case& c : cases) EXPECT_EQ(formats::vgm_sample_of_osc(c.osc), c.sample) << c.osc;
}

TEST(VgmWriter, WritesTheHeaderCommandsWaitsAndTag) {
  auto osc = [](uint64_t sample) { return sample * 14318180 / 44100 + 1; };  // lands on `sample`
  std::vector<formats::OscWrite> writes = {
      {0, 0x01, 0x20},          {osc(0), 0xA0, 0x41},          // two at sample 0
      {osc(16), 0xB0, 0x32},    {osc(16 + 735), 0x20, 0x01},   // 7F, then 62
      {osc(16 + 735 + 882), 0x20, 0x02},                       // 63
      {osc(16 + 735 + 882 + 17), 0x20, 0x03},                  // 61 11 00
      {osc(16 + 735 + 882 + 17 + 65536), 0x20, 0x04},          // 61 FF FF, 70
  };
  const uint64_t last = 16 + 735 + 882 + 17 + 65536;
  Bytes file = formats::write_vgm(writes, osc(last + 2), std::string("A\x94", 2));  // A, then o with diaeresis

  Bytes expected(0x80, 0);
  expected[0] = 'V', expected[1] = 'g', expected[2] = 'm', expected[3] = ' ';
  Bytes commands = {0x5A, 0x01, 0x20, 0x5A, 0xA0, 0x41, 0x7F, 0x5A, 0xB0, 0x32, 0x62, 0x5A, 0x20, 0x01,
                    0x63, 0x5A, 0x20, 0x02, 0x61, 0x11, 0x00, 0x5A, 0x20, 0x03, 0x61, 0xFF, 0xFF, 0x70,
                    0x5A, 0x20, 0x04, 0x71, 0x66};
  Bytes strings = {'A', 0, 0xF6, 0, 0, 0};                               // title
  for (int i = 0; i < 8; ++i) strings.insert(strings.end(), {0, 0});     // 8 empty fields
  for (char c : std::string("orbelle")) strings.insert(strings.end(), {uint8_t(c), 0});
  strings.insert(strings.end(), {0, 0, 0, 0});                           // converter's end, notes
  Bytes gd3 = {'G', 'd', '3', ' ', 0, 1, 0, 0};
  gd3.resize(12);
  log_bytes::put32(gd3, 8, uint32_t(strings.size()));
  expected = log_bytes::cat({expected, commands, gd3, strings});
  log_bytes::put32(expected, 0x04, uint32_t(expected.size() - 4));
  log_bytes::put32(expected, 0x08, 0x151);
  log_bytes::put32(expected, 0x14, uint32_t(0x80 + commands.size() - 0x14));
  log_bytes::put32(expected, 0x18, uint32_t(last + 2));
  log_bytes::put32(expected, 0x34, 0x80 - 0x34);
  log_bytes::put32(expected, 0x50, opl_clock);
  EXPECT_EQ(file, expected);
}

}  // namespace
