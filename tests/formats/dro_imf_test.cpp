// The DRO and IMF readers against hand-built captures (every code and delay kind of each
// version, the hardware types, damage), and the DRO writer against the bytes it must produce.
#include <gtest/gtest.h>

#include <string>

#include "formats/dro.h"
#include "formats/imf.h"
#include "tests/formats/log_bytes.h"

namespace {

using formats::RegisterLog;
using log_bytes::Bytes;
using log_bytes::cat;
using log_bytes::expect_writes;

const Bytes signature = {'D', 'B', 'R', 'A', 'W', 'O', 'P', 'L'};

Bytes le32(uint32_t value) { return {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)}; }

// Version 0.1: length in ms, length in bytes, the hardware type in four bytes (or one).
Bytes dro01(uint32_t ms, uint32_t hardware, const Bytes& data, bool one_byte_type = false) {
  Bytes type = one_byte_type ? Bytes{uint8_t(hardware)} : le32(hardware);
  return cat({signature, {0, 0, 1, 0}, le32(ms), le32(uint32_t(data.size())), type, data});
}

// Version 2.0: pairs, ms, hardware, format 0, no compression, delay codes, codemap.
Bytes dro20(uint32_t pairs, uint32_t ms, uint8_t hardware, uint8_t short_code, uint8_t long_code, const Bytes& codemap,
            const Bytes& data) {
  return cat({signature, {2, 0, 0, 0}, le32(pairs), le32(ms), {hardware, 0, 0, short_code, long_code, uint8_t(codemap.size())},
              codemap, data});
}

RegisterLog read_dro(const Bytes& file) {
  RegisterLog log;
  std::string error;
  EXPECT_TRUE(formats::read_dro(file.data(), file.size(), log, error)) << error;
  return log;
}

TEST(DroReader, Version01EveryCodeAndBothHeaderLayouts) {
  const Bytes data = {
      0x20, 0x01,        // a write at 0
      0x00, 0x09,        // delay 10 ms
      0x04, 0x02, 0x33,  // escaped: register 0x02
      0x01, 0x00, 0x01,  // delay 257 ms
      0x03, 0xA0, 0x44,  // second chip
      0x02, 0xB0, 0x55,  // first chip again
  };
  for (bool one_byte : {false, true}) {
    RegisterLog log = read_dro(dro01(267, 2, data, one_byte));
    EXPECT_EQ(log.version, "0.1");
    EXPECT_EQ(log.ticks_per_second, 1000u);
    ASSERT_EQ(log.played.size(), 2u) << one_byte;
    expect_writes(log, {{0, 0, 0x20, 0x01}, {10, 0, 0x02, 0x33}, {267, 1, 0xA0, 0x44}, {267, 0, 0xB0, 0x55}});
    EXPECT_EQ(log.length_ticks, 267u);
    EXPECT_TRUE(log.notes.empty());
  }
  // One OPL2: the second chip's writes are left out with a note.
  RegisterLog one = read_dro(dro01(267, 0, data));
  EXPECT_EQ(one.writes.size(), 3u);
  ASSERT_EQ(one.notes.size(), 1u);
  // An OPL3: the second "chip" is its second register array.
  RegisterLog opl3 = read_dro(dro01(267, 1, data));
  EXPECT_TRUE(opl3.refusal.empty()) << opl3.refusal;
  ASSERT_EQ(opl3.played.size(), 1u);
  EXPECT_EQ(opl3.played[0].type, formats::OplType::ymf262);
  EXPECT_EQ(opl3.played[0].clock_hz, 14318180u);
  expect_writes(opl3, {{0, 0, 0x20, 0x01}, {10, 0, 0x02, 0x33}, {267, 0, 0x1A0, 0x44}, {267, 0, 0xB0, 0x55}});
}

TEST(DroReader, Version20CodemapDelaysAndTheSecondChip) {
  const Bytes codemap = {0x20, 0xA0, 0xB0};
  const Bytes data = {
      0x00, 0x01,  // 0x20 = 1
      0x7E, 0x04,  // short delay: 5 ms
      0x01, 0x02,  // 0xA0 = 2
      0x7F, 0x01,  // long delay: 2 * 256 ms
      0x82, 0x03,  // second chip 0xB0 = 3
  };
  RegisterLog log = read_dro(dro20(5, 517, 1, 0x7E, 0x7F, codemap, data));
  EXPECT_EQ(log.version, "2.0");
  ASSERT_EQ(log.played.size(), 2u);
  expect_writes(log, {{0, 0, 0x20, 1}, {5, 0, 0xA0, 2}, {517, 1, 0xB0, 3}});
  EXPECT_EQ(log.length_ticks, 517u);
  EXPECT_TRUE(log.notes.empty());

  RegisterLog opl3 = read_dro(dro20(5, 517, 2, 0x7E, 0x7F, codemap, data));
  EXPECT_TRUE(opl3.refusal.empty()) << opl3.refusal;
  ASSERT_EQ(opl3.played.size(), 1u);
  EXPECT_EQ(opl3.played[0].type, formats::OplType::ymf262);
  expect_writes(opl3, {{0, 0, 0x20, 1}, {5, 0, 0xA0, 2}, {517, 0, 0x1B0, 3}});
  // A header that promises more pairs than the file holds plays what is there.
  RegisterLog short_file = read_dro(dro20(50, 517, 0, 0x7E, 0x7F, codemap, data));
  EXPECT_EQ(short_file.writes.size(), 2u);  // the second chip's write is left out
  EXPECT_EQ(short_file.notes.size(), 2u);
}

TEST(DroReader, DamageIsAnError) {
  struct Case {
    const char* what;
    Bytes file;
    const char* says;
  };
  const Case cases[] = {
      {"short", cat({signature, {2, 0}}), "too short"},
      {"no signature", Bytes(32, 0), "no DRO signature"},
      {"version", cat({signature, {1, 0, 0, 0}, Bytes(16, 0)}), "unknown DRO version 1.0"},
      {"v2 header", cat({signature, {2, 0, 0, 0}, le32(0)}), "too short for a DRO 2.0 header"},
      {"codemap cut", cat({signature, {2, 0, 0, 0}, le32(0), le32(0), {0, 0, 0, 1, 2, 9, 0x20}}), "codemap"},
      {"code past codemap", dro20(1, 0, 0, 0x7E, 0x7F, {0x20}, {0x05, 0x01}), "past the codemap"},
      {"hardware", dro20(0, 0, 3, 0x7E, 0x7F, {}, {}), "unknown hardware type 3"},
      {"compression", cat({signature, {2, 0, 0, 0}, le32(0), le32(0), {0, 0, 1, 0x7E, 0x7F, 0}}), "compression"},
      {"v0.1 cut command", dro01(0, 0, {0x01, 0x05}), "cut short"},
  };
  for (const Case& c : cases) {
    RegisterLog log;
    std::string error;
    EXPECT_FALSE(formats::read_dro(c.file.data(), c.file.size(), log, error)) << c.what;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
  }
}

TEST(DroWriter, CodemapInFirstUseOrderAndDelaysFromAbsoluteTime) {
  auto at_ms = [](double ms) { return uint64_t(ms * 14318.18); };  // 14318.18 osc per millisecond
  std::vector<formats::OscWrite> writes = {
      {0, 0xBD, 0x20},
      {at_ms(3.49), 0x20, 0x01},   // 3
      {at_ms(3.51), 0xBD, 0x00},   // 4: a short delay of 1
      {at_ms(700), 0x20, 0x02},    // 2 x 256, then 184
      {at_ms(70000), 0xA0, 0x03},  // 70 s: 256 x 256, then 14 x 256, then 180
  };
  size_t dropped = 99;
  Bytes file = formats::write_dro(writes, at_ms(70002), &dropped);
  EXPECT_EQ(dropped, 0u);
  const Bytes pairs = {
      0x00, 0x20,                    // BD
      0x03, 0x02, 0x01, 0x01,        // 3 ms, 20
      0x03, 0x00, 0x00, 0x00,        // 1 ms, BD
      0x04, 0x01, 0x03, 0xB7, 0x01, 0x02,  // 512 + 184 ms, 20
      0x04, 0xFF, 0x04, 0x0D, 0x03, 0xB3, 0x02, 0x03,  // 65536 + 3584 + 180 ms, A0
      0x03, 0x01,                    // 2 ms to the end
  };
  Bytes expected = cat({signature, {2, 0, 0, 0}, le32(13), le32(70002), {0, 0, 0, 3, 4, 3, 0xBD, 0x20, 0xA0}, pairs});
  EXPECT_EQ(file, expected);
}

TEST(DroWriter, LeavesOutAddressesTheChipLacksOnlyWhenTheCodemapWouldOverflow) {
  std::vector<formats::OscWrite> writes;
  for (int reg = 0; reg < 256; ++reg) writes.push_back({0, uint8_t(reg), 0});
  size_t dropped = 0;
  Bytes file = formats::write_dro(writes, 0, &dropped);
  size_t kept = 0;
  for (int reg = 0; reg < 256; ++reg) kept += formats::opl2_has_register(uint8_t(reg));
  EXPECT_EQ(kept, 4u + 2u + 9u * 3u + 18u * 5u);  // 01-04, 08 and BD, channel rows, operator rows
  EXPECT_EQ(dropped, 256 - kept);
  EXPECT_EQ(file[0x19], kept);
  EXPECT_EQ(file[0x17], kept);      // the short delay code follows the codemap
  EXPECT_EQ(file[0x1A], 0x01);      // the first register the chip has
  EXPECT_EQ(file.size(), 0x1A + kept + 2 * kept);

  std::vector<formats::OscWrite> few = {{0, 0x00, 0}, {0, 0x36, 0}};
  EXPECT_EQ(formats::write_dro(few, 0, &dropped)[0x19], 2);  // room enough: nothing is left out
  EXPECT_EQ(dropped, 0u);
}

RegisterLog read_imf(const Bytes& file, uint32_t rate) {
  RegisterLog log;
  std::string error;
  EXPECT_TRUE(formats::read_imf(file.data(), file.size(), rate, log, error)) << error;
  return log;
}

TEST(ImfReader, BothTypesTheirDelaysAndTheTag) {
  const Bytes records = {0x00, 0x00, 0x00, 0x00, 0x20, 0x01, 0x05, 0x00, 0xA0, 0x02, 0x00, 0x01, 0xB0, 0x03, 0x02, 0x00};
  RegisterLog type0 = read_imf(records, 560);
  EXPECT_EQ(type0.version, "type 0");
  EXPECT_EQ(type0.ticks_per_second, 560u);
  expect_writes(type0, {{0, 0, 0x00, 0x00}, {0, 0, 0x20, 0x01}, {5, 0, 0xA0, 0x02}, {5 + 256, 0, 0xB0, 0x03}});
  EXPECT_EQ(type0.length_ticks, 5u + 256 + 2);

  Bytes tag = {0x1A, 'S', 'o', 'n', 'g', 0x1B, 0, 'M', 0x94, 0, 0, 'x', 'y', 0};
  Bytes type1_file = cat({{16, 0}, records, tag});
  RegisterLog type1 = read_imf(type1_file, 700);
  EXPECT_EQ(type1.version, "type 1");
  EXPECT_EQ(type1.writes.size(), 4u);
  EXPECT_EQ(type1.ticks_per_second, 700u);
  ASSERT_EQ(type1.tags.size(), 2u);
  EXPECT_EQ(type1.tags[0].second, "Song?");  // bytes of no known code page show as '?'
  EXPECT_EQ(type1.tags[1].second, "M?");

  // A length that does not fit (or is no whole record) means type 0; a ragged end is a note.
  RegisterLog ragged = read_imf(cat({{0x30, 0x00}, {0x20, 0x01, 0x01, 0x00, 0xFF}}), 560);
  EXPECT_EQ(ragged.version, "type 0");
  EXPECT_EQ(ragged.writes.size(), 1u);
  EXPECT_EQ(ragged.notes.size(), 1u);

  EXPECT_EQ(formats::imf_rate_for_path("dir.wlf/song.imf"), 560u);
  EXPECT_EQ(formats::imf_rate_for_path("song.WLF"), 700u);
  RegisterLog log;
  std::string error;
  EXPECT_FALSE(formats::read_imf(records.data(), 1, 560, log, error));
}

}  // namespace
