#include "formats/byte_io.h"

#include <gtest/gtest.h>

namespace {

TEST(ByteReader, ReadsBothByteOrdersAndStopsAtTheEnd) {
  const formats::Bytes bytes = {0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xAB};
  formats::ByteReader reader(bytes);
  EXPECT_EQ(reader.u16le(), 0x1234);
  EXPECT_EQ(reader.u32be(), 0x78563412u);
  EXPECT_FALSE(reader.overrun());
  EXPECT_EQ(reader.u16le(), 0x00AB);  // 0xAB then a zero past the end
  EXPECT_TRUE(reader.overrun());
  EXPECT_EQ(reader.remaining(), 0u);
}

TEST(ByteReader, FixedStringsStopAtNulAndSeekPastTheEndOverruns) {
  const formats::Bytes bytes = {'a', 'b', 0, 'c', 'd'};
  formats::ByteReader reader(bytes);
  EXPECT_EQ(reader.fixed_string(4), "ab");
  EXPECT_EQ(reader.position(), 4u);
  reader.seek(9);
  EXPECT_TRUE(reader.overrun());
  EXPECT_EQ(reader.u8(), 0);
}

TEST(ByteWriter, WritesFieldsAndPatchesLengths) {
  formats::ByteWriter writer;
  writer.u16le(0x1234).u32be(0).fixed_string("xyz", 2);
  writer.put_u32be_at(2, 0xA1B2C3D4);
  EXPECT_EQ(writer.bytes(), (formats::Bytes{0x34, 0x12, 0xA1, 0xB2, 0xC3, 0xD4, 'x', 'y'}));
}

}  // namespace
