// Live output through SDL's disk driver, which writes what the card would play into a file:
// every queued frame reaches the card once and in order, a live run equals a render of the
// same chip output, the producer is held near the card, and failures to open say why.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/host/machine.h"
#include "platform/host/sound/audio_chain.h"
#include "platform/host/sound/chip_sound.h"
#include "platform/host/sound/live_output.h"
#include "platform/host/sound/sound_file.h"
#include "tests/host/sound/sound_test_support.h"

namespace {

using sound::LiveOutput;
using sound_test::ScratchDirectory;

// The card's stream as the disk driver wrote it, 16-bit samples.
std::vector<int16_t> card_stream(const std::string& path) {
  std::vector<unsigned char> bytes = sound_test::read_bytes(path);
  std::vector<int16_t> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return samples;
}

// The first frame that is not silent, or the frame count when all are.
size_t first_sound(const std::vector<int16_t>& samples, int channels) {
  size_t at = 0;
  while (at < samples.size() && samples[at] == 0) ++at;
  return at / size_t(channels);
}

// What the producer queued, recovered from the card's stream: the silence SDL sent before the
// callback first ran, and every gap the callback reported, taken out. The silence after the
// end of the stream stays. Where the callbacks begin is found from the first sound of
// `expected`: SDL may write silence of its own at the close as well, so counting back from the
// end of the file misplaces the start under load. No gap comes before the first queued frame,
// since the card starts only once its window is full.
std::vector<int16_t> queued_part(const std::vector<int16_t>& stream, const LiveOutput& live, int channels,
                                 const std::vector<int16_t>& expected) {
  size_t frames = stream.size() / size_t(channels);
  size_t heard_start = first_sound(stream, channels);
  size_t expected_start = first_sound(expected, channels);
  if (heard_start < expected_start || heard_start == frames) return {};
  size_t before_callbacks = heard_start - expected_start;
  uint64_t last_frame = std::min<uint64_t>(live.card_frames(), frames - before_callbacks);
  std::vector<int16_t> result;
  size_t frame = 0;
  auto take_until = [&](uint64_t card_frame) {
    for (; frame < card_frame && frame < last_frame; ++frame) {
      const int16_t* at = stream.data() + (before_callbacks + frame) * size_t(channels);
      result.insert(result.end(), at, at + channels);
    }
  };
  for (const LiveOutput::Gap& gap : live.gaps()) {
    take_until(gap.at_frame);
    frame = size_t(gap.at_frame + gap.frames);
  }
  take_until(last_frame);
  return result;
}

// `heard` is `expected` followed by nothing but silence (the card runs on briefly after the
// last frame).
::testing::AssertionResult starts_with_then_silence(const std::vector<int16_t>& heard,
                                                    const std::vector<int16_t>& expected) {
  if (heard.size() < expected.size()) {
    return ::testing::AssertionFailure() << "heard " << heard.size() << " samples, expected " << expected.size();
  }
  for (size_t i = 0; i < heard.size(); ++i) {
    int16_t want = i < expected.size() ? expected[i] : 0;
    if (heard[i] != want) {
      return ::testing::AssertionFailure() << "sample " << i << " of " << expected.size() << " is " << heard[i]
                                           << ", expected " << want;
    }
  }
  return ::testing::AssertionSuccess();
}

// The time this thread has spent ready to run but waiting for a processor, in nanoseconds (the
// scheduler's own count); -1 where the system does not keep it.
long long run_queue_wait_ns() {
  std::FILE* file = std::fopen("/proc/thread-self/schedstat", "r");
  if (!file) return -1;
  unsigned long long on_cpu = 0, waiting = 0;
  int read = std::fscanf(file, "%llu %llu", &on_cpu, &waiting);
  std::fclose(file);
  return read == 2 ? (long long)waiting : -1;
}

class LiveOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIODELAY", "0", 1);
    setenv("SDL_DISKAUDIOFILE", card_file().c_str(), 1);
  }
  std::string card_file() const { return dir.file("card.raw"); }
  ScratchDirectory dir;
};

TEST_F(LiveOutputTest, TheCardGetsEveryQueuedFrameOnceInOrder) {
  for (int channels : {1, 2}) {
    SCOPED_TRACE(channels);
    LiveOutput live;
    std::string error;
    sound::LiveSettings settings;
    settings.channels = channels;
    ASSERT_TRUE(live.open(settings, error)) << error;
    EXPECT_EQ(live.rate_hz(), 48000);
    std::vector<int16_t> queued;
    for (int i = 0; i < 60000; ++i) {
      for (int c = 0; c < channels; ++c) queued.push_back(int16_t(1 + (i * 7 + c) % 30000));
    }
    for (size_t at = 0; at < queued.size(); at += 300 * size_t(channels)) {
      live.write(queued.data() + at, std::min<size_t>(300, (queued.size() - at) / size_t(channels)));
    }
    live.drain_and_close();
    std::vector<int16_t> stream = card_stream(card_file());
    EXPECT_TRUE(starts_with_then_silence(queued_part(stream, live, channels, queued), queued));
    uint64_t gap_frames = 0;
    for (const LiveOutput::Gap& gap : live.gaps()) gap_frames += gap.frames;
    EXPECT_EQ(gap_frames, live.underrun_frames());
  }
}

TEST_F(LiveOutputTest, LiveRunEqualsRenderSampleForSample) {
  // The same chip music through the same chain, once to the card and once to a file.
  auto play = [](sound::SampleOutput& output) {
    sound::ChipSound sound(output);
    host::Machine pc;
    host::install_machine(&pc);
    pc.opl2.attach(&sound.sink());
    pc.pacer = [&sound](uint64_t osc) { sound.render_until(osc); };
    auto write = [&](uint8_t reg, uint8_t value) {
      pc.out(0x388, reg);
      pc.out(0x389, value);
    };
    for (int note = 0; note < 8; ++note) {
      for (auto w : sound_test::sine_note_on(8)) write(w.reg, w.value);
      write(0xA0, uint8_t(0x44 + note * 9));
      pc.scheduler.advance_by(host::osc_hz / 8);
      write(sound_test::sine_note_off.reg, sound_test::sine_note_off.value);
      pc.halt();  // until the PC's own timer
    }
    sound.finish(pc.now());
    return sound.chain().output_frames();
  };
  sound::SoundFileWriter render;
  std::string error;
  std::FILE* file = std::fopen(dir.file("render.wav").c_str(), "w+b");
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(render.open(file, true, dir.file("render.wav"), 48000, 1, error)) << error;
  uint64_t rendered_frames = play(render);
  ASSERT_TRUE(render.commit(error)) << error;
  ASSERT_EQ(std::fclose(file), 0);

  LiveOutput live;
  ASSERT_TRUE(live.open(sound::LiveSettings{}, error)) << error;
  uint64_t live_frames = play(live);
  live.drain_and_close();

  EXPECT_EQ(live_frames, rendered_frames);
  std::vector<int16_t> rendered = sound_test::samples_of_file(dir.file("render.wav"));
  ASSERT_EQ(rendered.size(), rendered_frames);
  EXPECT_TRUE(starts_with_then_silence(queued_part(card_stream(card_file()), live, 1, rendered), rendered));
}

// The producer is woken with one period still queued: the card runs dry only where the
// producer waited longer than that for a processor. The scheduler's count of that wait tells
// the design's underruns from those of a machine running more than it has processors for.
TEST_F(LiveOutputTest, TheProducerStaysWithinTheWindowAndAnIdleMachineNeverUnderruns) {
  // Woken at the low mark only, and at every period (as while a view is shown), also with a live
  // instrument's short period and a window of one period.
  struct Case {
    bool every_period;
    int period_ms, ahead_periods;
  };
  for (Case c : {Case{false, 40, 3}, Case{true, 40, 3}, Case{true, 2, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.every_period << " " << c.period_ms << " ms");
    LiveOutput live;
    std::string error;
    sound::LiveSettings settings;
    settings.period_ms = c.period_ms;
    settings.ahead_periods = c.ahead_periods;
    ASSERT_TRUE(live.open(settings, error)) << error;
    live.set_wake_every_period(c.every_period);
    // The card now plays at about real speed: a period's time for each period. The disk driver
    // reads this as the card opens, with the first window.
    setenv("SDL_DISKAUDIODELAY", std::to_string(live.period_frames() * 1000 / size_t(live.rate_hz())).c_str(), 1);
    const size_t window = live.ahead_frames();
    std::vector<int16_t> piece(256, 1000);
    size_t most_queued = 0;
    long long waited_before = run_queue_wait_ns();
    for (int i = 0; i < 48000 / 256; ++i) {  // one second
      live.write(piece.data(), piece.size());
      most_queued = std::max(most_queued, live.queued_frames());
    }
    long long waited = waited_before < 0 ? 0 : run_queue_wait_ns() - waited_before;
    live.drain_and_close();
    EXPECT_LE(most_queued, window);
    EXPECT_GT(most_queued, window / 2);
    // Each callback that finds the queue short needs a period of the producer's waiting of its
    // own; an idle machine keeps none.
    long long period_ns = (long long)live.period_frames() * 1000000000LL / live.rate_hz();
    EXPECT_LE(live.underruns(), uint64_t(waited / period_ns)) << "waited " << waited / 1000000 << " ms for a processor";
  }
}

// A producer that sleeps for the card is let go at once when woken: a paused card takes nothing,
// so only the wake can end the write.
TEST_F(LiveOutputTest, AWokenProducerGoesOnBeforeTheCardTakesAnything) {
  for (bool every_period : {false, true}) {
    SCOPED_TRACE(every_period);
    LiveOutput live;
    std::string error;
    ASSERT_TRUE(live.open(sound::LiveSettings{}, error)) << error;
    live.set_wake_every_period(every_period);
    live.set_paused(true);
    std::vector<int16_t> window(live.ahead_frames() + 256, 1000);
    std::atomic<bool> returned{false};
    std::thread producer([&] {
      live.write(window.data(), window.size());
      returned.store(true);
    });
    // The wake counts only once the producer sleeps.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!returned.load() && std::chrono::steady_clock::now() < give_up) {
      live.wake_producer();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    bool woken = returned.load();
    EXPECT_TRUE(woken);
    EXPECT_EQ(live.card_frames(), 0u);
    if (!woken) live.set_paused(false);  // lets the card drain, so the thread ends
    producer.join();
    live.close_now();
  }
}

TEST_F(LiveOutputTest, ACardThatFailsToOpenAsTheMusicStartsIsReportedOnceAndTheMusicKeepsItsPace) {
  // The disk driver opens its file as the card opens: a folder that is not there fails it.
  setenv("SDL_DISKAUDIOFILE", dir.file("no-such-folder/card.raw").c_str(), 1);
  LiveOutput live;
  std::string error;
  std::vector<std::string> reports;
  sound::LiveSettings settings;
  settings.lost = [&](const std::string& problem) { reports.push_back(problem); };
  ASSERT_TRUE(live.open(settings, error)) << error;
  EXPECT_TRUE(live.is_open());
  std::vector<int16_t> piece(480, 1000);  // 10 ms
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 40; ++i) live.write(piece.data(), piece.size());
  EXPECT_FALSE(live.is_open());
  live.drain_and_close();
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("cannot open the sound card"), std::string::npos) << reports[0];
  EXPECT_GE(took, std::chrono::milliseconds(400));  // 400 ms of music, held to real time
}

TEST(LiveOutput, NoAudioSystemIsReportedWithTheReason) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  LiveOutput live;
  std::string error;
  EXPECT_FALSE(live.open(sound::LiveSettings{}, error));
  EXPECT_FALSE(live.is_open());
  EXPECT_NE(error.find("no audio system"), std::string::npos) << error;
  EXPECT_NE(error.find("no-such-driver"), std::string::npos) << error;
  int16_t sample = 1;
  live.write(&sample, 1);  // harmless when closed
  live.drain_and_close();
}

TEST(LiveOutput, DeviceListComesFromTheAudioSystem) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  std::vector<std::string> names = {"stale"};
  std::string error;
  EXPECT_TRUE(LiveOutput::device_names(names, error)) << error;
  for (const std::string& name : names) EXPECT_NE(name, "stale");
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  EXPECT_FALSE(LiveOutput::device_names(names, error));
  EXPECT_NE(error, "");
}

TEST(SilentRealTimeOutput, HoldsTheProducerToRealTime) {
  sound::SilentRealTimeOutput silent(48000);
  std::vector<int16_t> piece(480, 7);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 30; ++i) silent.write(piece.data(), piece.size());  // 300 ms
  auto written = std::chrono::steady_clock::now() - start;
  silent.drain();
  auto drained = std::chrono::steady_clock::now() - start;
  // Never faster than the music: at most the 50 ms window early, and on time after draining.
  EXPECT_GE(written, std::chrono::milliseconds(300 - 50 - 10));
  EXPECT_GE(drained, std::chrono::milliseconds(300));
}

}  // namespace
