// The ring between the virtual PC and the audio callback: order, capacity, whole frames, and
// no sample lost or repeated while both threads run.
#include <gtest/gtest.h>

#include <thread>

#include "platform/host/sound/sample_ring.h"

namespace {

using sound::SampleRing;

TEST(SampleRing, CapacityIsAPowerOfTwoAtLeastTheAskedSize) {
  EXPECT_EQ(SampleRing(1).capacity(), 1u);
  EXPECT_EQ(SampleRing(1000).capacity(), 1024u);
  EXPECT_EQ(SampleRing(1024).capacity(), 1024u);
}

TEST(SampleRing, KeepsOrderAcrossTheWrapAndStopsWhenFull) {
  SampleRing ring(8);
  int16_t in[6] = {1, 2, 3, 4, 5, 6};
  int16_t out[8] = {};
  EXPECT_EQ(ring.write(in, 6), 6u);
  EXPECT_EQ(ring.read(out, 4), 4u);  // read position 4
  EXPECT_EQ(ring.write(in, 6), 6u);  // wraps: 2 at the end, 4 at the start
  EXPECT_EQ(ring.size(), 8u);
  EXPECT_EQ(ring.write(in, 1), 0u);  // full
  EXPECT_EQ(ring.read(out, 8), 8u);
  EXPECT_EQ(std::vector<int16_t>(out, out + 8), (std::vector<int16_t>{5, 6, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(ring.read(out, 8), 0u);  // empty
  EXPECT_EQ(ring.written(), 12u);
  EXPECT_EQ(ring.read_total(), 12u);
}

TEST(SampleRing, MovesWholeFramesOnly) {
  SampleRing ring(8);
  int16_t in[8] = {1, 1, 2, 2, 3, 3, 4, 4};
  int16_t out[8] = {};
  EXPECT_EQ(ring.write(in, 7, 2), 6u);  // a half frame is left for later
  EXPECT_EQ(ring.write(in, 8, 2), 2u);  // room for one frame
  EXPECT_EQ(ring.read(out, 5, 2), 4u);
  EXPECT_EQ(ring.read(out, 8, 2), 4u);
  EXPECT_EQ(std::vector<int16_t>(out, out + 4), (std::vector<int16_t>{3, 3, 1, 1}));
}

TEST(SampleRing, TwoThreadsPassEverySampleOnceInOrder) {
  // The producer writes a counting sequence in uneven pieces; the consumer checks every sample.
  SampleRing ring(256);
  constexpr int total = 2000000;
  std::thread producer([&] {
    int16_t piece[97];
    int next = 0;
    size_t pending = 0, offset = 0;
    while (next < total || pending > 0) {
      if (pending == 0) {
        size_t n = size_t(std::min(1 + next % 97, total - next));
        for (size_t i = 0; i < n; ++i) piece[i] = int16_t(next + int(i));
        next += int(n);
        pending = n;
        offset = 0;
      }
      size_t put = ring.write(piece + offset, pending);
      offset += put;
      pending -= put;
      if (put == 0) std::this_thread::yield();
    }
  });
  int expected = 0;
  int mismatches = 0;
  int16_t buffer[61];
  while (expected < total) {
    size_t got = ring.read(buffer, size_t(1 + expected % 61));
    for (size_t i = 0; i < got; ++i) {
      if (buffer[i] != int16_t(expected)) ++mismatches;
      ++expected;
    }
    if (got == 0) std::this_thread::yield();
  }
  producer.join();
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(ring.size(), 0u);
}

}  // namespace
