// A bank's vibratos and sweeps counted again for another tick rate, and held where the per-tick
// pass would no longer compute them exactly.
#include <gtest/gtest.h>

#include "notation/bank_format.h"
#include "convert/bank_rate.h"

namespace {

struct Setting {
  uint8_t depth, half_period, sweep_offset, sweep_ticks;
};

std::vector<uint8_t> bank_of(const std::vector<Setting>& settings) {
  std::vector<uint8_t> bank(notation::bank_file_bytes, 0);
  for (size_t i = 0; i < settings.size(); ++i) {
    uint8_t* record = bank.data() + i * notation::instrument_bytes;
    record[27] = settings[i].depth;
    record[28] = settings[i].half_period;
    record[36] = settings[i].sweep_offset;
    record[37] = settings[i].sweep_ticks;
  }
  return bank;
}

TEST(BankRate, TickCountsScaleToTheSongsRateAndHoldWhereThePassWouldWrap) {
  struct Case {
    const char* what;
    Setting before;
    uint16_t from, to;
    uint8_t half_period, sweep_ticks;
    bool held;
  };
  const Case cases[] = {
      {"96 to 200, rounded", {2, 10, 24, 60}, 96, 200, 21, 125, false},
      {"200 to 96", {2, 21, 24, 125}, 200, 96, 10, 60, false},
      {"a short setting stays at a tick", {2, 1, 40, 1}, 200, 96, 1, 1, false},
      {"no vibrato and no sweep stay so", {0, 0, 32, 50}, 96, 200, 0, 50, false},
      {"a half period past 128 would wrap the phase", {1, 100, 32, 0}, 96, 200, 128, 0, true},
      // (0 - 32) * 344 / 32 = -344 at the start: 95 ticks keep the product in 16 bits.
      {"an octave's sweep longer than 95 ticks", {0, 0, 0, 60}, 96, 200, 0, 95, true},
      // A deep vibrato: its amplitude (255 sixteenths of the widest four-semitone span, 141,
      // is 2247) times the half period's upper half must stay in 16 bits too: 28 - 14 = 14.
      {"a deep vibrato", {255, 40, 32, 0}, 96, 200, 28, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bank = bank_of({c.before});
    convert::BankRateReport report = convert::scale_bank_rate(bank, c.from, c.to);
    EXPECT_EQ(bank[28], c.half_period);
    EXPECT_EQ(bank[37], c.sweep_ticks);
    EXPECT_EQ(report.held.size(), c.held ? 1u : 0u);
    EXPECT_EQ(bank[27], c.before.depth);
    EXPECT_EQ(bank[36], c.before.sweep_offset);
  }
}

TEST(BankRate, EveryInstrumentIsScaledAndNothingAtTheSameRate) {
  std::vector<uint8_t> bank = bank_of({{2, 10, 24, 60}, {0, 0, 32, 0}, {2, 12, 40, 8}});
  std::vector<uint8_t> same = bank;
  EXPECT_EQ(convert::scale_bank_rate(same, 96, 96).scaled, 0u);
  EXPECT_EQ(same, bank);
  convert::BankRateReport report = convert::scale_bank_rate(bank, 96, 192);
  EXPECT_EQ(report.scaled, 2u);
  EXPECT_EQ(bank[2 * notation::instrument_bytes + 28], 24);
  EXPECT_EQ(bank[2 * notation::instrument_bytes + 37], 16);
}

}  // namespace
