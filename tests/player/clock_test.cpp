// The tick clock: timer programming, hooking and unhooking, and the counting of each tick.
#include <gtest/gtest.h>

#include <string>

#include "fm/fm.h"
#include "platform/cpu.h"
#include "platform/host/machine.h"
#include "platform/ports.h"
#include "platform/vectors.h"
#include "player/clock.h"
#include "tests/fm/fm_fixture.h"

namespace {

class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override { host::install_machine(&pc); }
  // The trace lines made by `action`, without the header.
  template <typename F>
  std::string trace_of(F action) {
    host::Trace trace;
    pc.trace = &trace;
    uint64_t start = pc.now();
    action();
    trace.flush();
    pc.trace = nullptr;
    std::string text = trace.text.substr(trace.text.find("\n", trace.text.find("# clock")) + 1);
    // Times relative to the start, so that the expectations read as sequences.
    std::string relative;
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      std::string line = text.substr(pos, end - pos);
      size_t space = line.find(' ');
      relative += std::to_string(std::stoull(line.substr(0, space)) - start) + line.substr(space) + "\n";
      pos = end + 1;
    }
    return relative;
  }
  host::Machine pc;
};

void other_handler() { port_out(0x20, 0x20); }

TEST_F(ClockTest, SetRateSeventyWritesModeDivisorAndChannelTwoMode) {
  EXPECT_EQ(trace_of([] { timer_set_rate(70); }),
            "14 out 0043 36\n"
            "28 out 0040 95\n"
            "42 out 0040 42\n"
            "56 out 0043 b6\n");
  EXPECT_EQ(pc.pit.channel(0).count, 17045u);
  EXPECT_EQ(pc.pit.channel(0).mode, 3);
  EXPECT_EQ(pc.pit.channel(2).mode, 3);
  EXPECT_FALSE(pc.pit.channel(2).counting);
}

TEST(TimerDivisor, IsTheIntegerQuotientForEveryRateFromNineteen) {
  struct Case {
    uint16_t rate;
    uint32_t divisor;
  };
  for (Case c : {Case{70, 17045}, Case{100, 11931}, Case{1000, 1193}, Case{19, 62798}, Case{65535, 18}})
    EXPECT_EQ(timer_divisor(c.rate), c.divisor) << "rate " << c.rate;
  for (uint32_t rate = 19; rate <= 65535; ++rate)
    ASSERT_EQ(timer_divisor(uint16_t(rate)), 1193180u / rate) << "rate " << rate;
}

// No 16-bit divisor makes the timer as slow as 0 to 18 Hz; the slowest it can do, 65536
// (written as 0, about 18.2 Hz), is the nearest, where the low 16 bits of the quotient would
// have run it far faster (rate 18 at 1589 Hz).
TEST_F(ClockTest, RatesBelowNineteenGetTheSlowestDivisor) {
  for (uint16_t rate : {0, 1, 17, 18}) {
    EXPECT_EQ(timer_divisor(rate), 65536u) << "rate " << rate;
    EXPECT_EQ(trace_of([rate] { timer_set_rate(rate); }),
              "14 out 0043 36\n"
              "28 out 0040 00\n"
              "42 out 0040 00\n"
              "56 out 0043 b6\n")
        << "rate " << rate;
    EXPECT_EQ(pc.pit.channel(0).count, 65536u);
  }
}

TEST_F(ClockTest, HookSavesTheVectorInstallsTheHandlerProgramsTempoAndUnmasksIrqZero) {
  tempo = 100;  // divisor 11931 = 0x2E9B
  port_out(0x21, 0xB9);
  interrupt_handler system = pc.vectors[8];
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(trace_of([] { timer_hook(); }),
            "14 out 0043 36\n"
            "28 out 0040 9b\n"
            "42 out 0040 2e\n"
            "56 out 0043 b6\n"
            "70 in 0021 b9\n"
            "84 out 0021 b8\n");
  EXPECT_EQ(saved_timer_vector, system);
  EXPECT_EQ(pc.vectors[8], timer_interrupt);
}

TEST_F(ClockTest, UnhookWritesDivisorFFFFAndGivesTheVectorBack) {
  interrupt_handler system = pc.vectors[8];
  timer_hook();
  port_out(0x21, 0xB8);
  EXPECT_EQ(trace_of([] { timer_unhook(); }),
            "14 out 0043 36\n"
            "28 out 0040 ff\n"
            "42 out 0040 ff\n");
  EXPECT_EQ(pc.pit.channel(0).count, 65535u);
  EXPECT_EQ(pc.vectors[8], system);
  EXPECT_EQ(saved_timer_vector, nullptr);
  EXPECT_EQ(pc.pic.mask, 0xB8) << "the mask is left as it is";
}

TEST_F(ClockTest, ALaterHookSavesWhateverHandlerIsInstalledThen) {
  timer_hook();
  timer_unhook();
  vector_set(8, other_handler);
  timer_hook();
  EXPECT_EQ(saved_timer_vector, other_handler);
  timer_unhook();
  EXPECT_EQ(pc.vectors[8], other_handler);
}

// Out-of-turn calls must not leave vector 8 empty or the tick handler installed for good.
TEST_F(ClockTest, OutOfTurnHookAndUnhookKeepAUsableVector) {
  interrupt_handler system = pc.vectors[8];
  timer_unhook();
  EXPECT_EQ(pc.vectors[8], system) << "an unhook without a hook installs no null handler";
  timer_hook();
  timer_hook();
  EXPECT_EQ(saved_timer_vector, system);
  timer_unhook();
  EXPECT_EQ(pc.vectors[8], system);
}

// One tick: the counters move, the per-tick pass runs (here before the driver has started, so it
// writes nothing), and the interrupt ends with a non-specific EOI, all with interrupts disabled.
TEST_F(ClockTest, EachTickEndsWithAnEoi) {
  timer_hook();
  std::string text = trace_of([] {
    while (sequence_tick == 0) cpu_halt();
  });
  size_t enter = text.find(" int 08 enter program\n");
  ASSERT_NE(enter, std::string::npos) << text;
  std::string handler = text.substr(text.rfind('\n', enter) + 1);
  uint64_t at = std::stoull(handler);
  EXPECT_EQ(handler, std::to_string(at) + " int 08 enter program\n" + std::to_string(at + 14) + " out 0020 20\n" +
                         std::to_string(at + 14) + " int 08 leave\n");
  EXPECT_EQ(sequence_tick, 1);
  EXPECT_EQ(tick_in_beat, 1);
}

// With the driver started the tick writes the chip's 18 pitch registers, inside the interrupt,
// on every tick: 1024 ticks of the default sequence, the last of which ends it and reads 0.
TEST_F(ClockTest, DefaultSequenceEndsOnItsThousandTwentyFourthTick) {
  ASSERT_EQ(fm_init(), 1);
  fm_test::RecordingSink log(pc);
  pc.opl2.attach(&log);
  timer_hook();
  uint16_t last_seen = 0;
  while (!sequence_end) {
    cpu_halt();
    if (!sequence_end && sequence_tick != last_seen) {
      ASSERT_EQ(sequence_tick, uint16_t(last_seen + 1));
      last_seen = sequence_tick;
    }
  }
  EXPECT_EQ(last_seen, 1023);
  EXPECT_EQ(sequence_tick, 0);
  EXPECT_EQ(bar_in_sequence, 0);
  EXPECT_EQ(beat_in_bar, 0);
  EXPECT_EQ(tick_in_beat, 0);
  EXPECT_EQ(log.writes.size(), 1024u * 18u);
  for (const fm_test::ChipWrite& w : log.writes) ASSERT_FALSE(w.interrupts_enabled);
  EXPECT_EQ(voice_age[8], 1024);
}

// The counters, driven tick by tick. Ticks outside a hooked timer still count exactly as the
// handler would; the EOI goes to a controller with nothing in service.
struct CountCase {
  const char* what;
  uint16_t bars, beats_per_bar, ticks_per_beat;
  uint16_t start_tick_in_beat;
  uint32_t ticks;
  uint16_t sequence_tick, tick_in_beat, beat_in_bar, bar_in_sequence, sequence_end;
};

TEST_F(ClockTest, CountersCompareForEqualityAndWrap) {
  const CountCase cases[] = {
      {"one tick per sequence", 1, 1, 1, 0, 1, 0, 0, 0, 0, 1},
      {"1023 ticks of the default sequence", 8, 4, 32, 0, 1023, 1023, 31, 3, 7, 0},
      {"1024 ticks of the default sequence", 8, 4, 32, 0, 1024, 0, 0, 0, 0, 1},
      {"a beat of 2 entered at 5 runs on through 65536", 8, 4, 2, 5, 65532, 65532, 1, 0, 0, 0},
      {"... and ends with the 65533rd tick", 8, 4, 2, 5, 65533, 65533, 0, 1, 0, 0},
      {"a beat of 0 lasts 65536 ticks", 8, 4, 0, 0, 65535, 65535, 65535, 0, 0, 0},
      {"... and ends with the 65536th", 8, 4, 0, 0, 65536, 0, 0, 1, 0, 0},
      {"sequence_tick wraps in a sequence longer than 65536", 255, 255, 255, 0, 65537, 1, 2, 2, 1, 0},
  };
  for (const CountCase& c : cases) {
    clock_reset();
    clock_bars = c.bars;
    clock_beats_per_bar = c.beats_per_bar;
    clock_ticks_per_beat = c.ticks_per_beat;
    tick_in_beat = c.start_tick_in_beat;
    for (uint32_t i = 0; i < c.ticks; ++i) timer_interrupt();
    EXPECT_EQ(sequence_tick, c.sequence_tick) << c.what;
    EXPECT_EQ(tick_in_beat, c.tick_in_beat) << c.what;
    EXPECT_EQ(beat_in_bar, c.beat_in_bar) << c.what;
    EXPECT_EQ(bar_in_sequence, c.bar_in_sequence) << c.what;
    EXPECT_EQ(sequence_end, c.sequence_end) << c.what;
  }
}

TEST_F(ClockTest, EveryTickEndsASequenceOfOneTick) {
  clock_bars = 1;
  clock_beats_per_bar = 1;
  clock_ticks_per_beat = 1;
  for (int i = 0; i < 5; ++i) {
    sequence_end = 0;
    timer_interrupt();
    EXPECT_EQ(sequence_end, 1);
    EXPECT_EQ(sequence_tick, 0);
  }
}

TEST_F(ClockTest, ResetZeroesTheCountersAndTheEndFlag) {
  sequence_tick = 7;
  tick_in_beat = 3;
  beat_in_bar = 2;
  bar_in_sequence = 1;
  sequence_end = 1;
  clock_reset();
  EXPECT_EQ(sequence_tick, 0);
  EXPECT_EQ(tick_in_beat, 0);
  EXPECT_EQ(beat_in_bar, 0);
  EXPECT_EQ(bar_in_sequence, 0);
  EXPECT_EQ(sequence_end, 0);
  EXPECT_EQ(clock_bars, 8) << "the limits are not counters";
  EXPECT_TRUE(pc.interrupt_flag);
}

TEST_F(ClockTest, StartValues) {
  EXPECT_EQ(tempo, 70);
  EXPECT_EQ(tempo_scale, 100);
  EXPECT_EQ(clock_bars, 8);
  EXPECT_EQ(clock_beats_per_bar, 4);
  EXPECT_EQ(clock_ticks_per_beat, 32);
  EXPECT_EQ(saved_timer_vector, nullptr);
  EXPECT_EQ(pit_clock, 1193180.0f);
}

}  // namespace
