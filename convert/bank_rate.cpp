/*
 * Rewrites in place the two tick-counted bytes of each whole instrument record, so that they last
 * about as long at the new rate. The widest vibrato span is worked out once from the driver's note
 * table and serves every record as the worst case. Each value goes through scaled() and is then
 * capped by the phase counter, the 16-bit products or the byte. Capped values and the number of
 * changed records go back in the report.
 */
#include "convert/bank_rate.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "fm/fm.h"
#include "notation/bank_format.h"

namespace convert {

using namespace notation;

namespace {

constexpr size_t vibrato_depth = 27, vibrato_half_period = 28, sweep_offset = 36, sweep_ticks = 37;
constexpr int longest_half_period = 128;  // the phase counts to 2P in 8 bits
constexpr long product_limit = 32767;     // the per-tick pass's products are 16-bit

// The widest distance from a note to four semitones above it, as the vibrato measures it, over
// the notes the driver is built for.
int widest_vibrato_span() {
  // The table must be built before the loop reads it.
  fm_build_fnum_table();
  int widest = 0;
  for (int n = 12; n + 4 <= 107; ++n) {
    int span = int(fnum_table[n + 4]) - int(fnum_table[n]);
    if (span > 680) span -= 680;
    widest = std::max(widest, span);
  }
  return widest;
}

// A nonzero count never becomes 0: 28 ticks from rate 96 to 144 become 42, and 1 tick from 96 to
// 40 gives 0.42, kept at 1. from_rate must not be 0.
int scaled(int ticks, uint16_t from_rate, uint16_t to_rate) {
  if (ticks == 0) return 0;
  return std::max(1, int(std::lround(double(ticks) * to_rate / from_rate)));
}

}  // namespace

BankRateReport scale_bank_rate(std::vector<uint8_t>& bank, uint16_t from_rate, uint16_t to_rate) {
  BankRateReport report;
  if (from_rate == 0 || to_rate == 0 || from_rate == to_rate) return report;
  const int span = widest_vibrato_span();
  auto rate_text = [&](int value) { return std::to_string(value) + " at " + std::to_string(to_rate) + " ticks a second"; };
  for (size_t i = 0; (i + 1) * instrument_bytes <= bank.size(); ++i) {
    uint8_t* record = bank.data() + i * instrument_bytes;
    bool changed = false;
    if (int half = record[vibrato_half_period]; half != 0) {
      int want = scaled(half, from_rate, to_rate);
      // A x tri in 16 bits: A is the depth's share of the widest span, tri reaches P - P/2.
      long amplitude = (long(record[vibrato_depth]) * span) >> 4;
      // With an amplitude of 1000 the limit drops from 128 to 64, where tri reaches 32 and the
      // product 32000; 65 would reach 33 and give 33000.
      int limit = longest_half_period;
      while (limit > 1 && amplitude * (limit - limit / 2) > product_limit) --limit;
      int value = std::min(want, std::max(limit, 1));
      if (value < want)
        report.held.push_back("instrument " + std::to_string(i) + ": a vibrato half period of " + std::to_string(half) +
                              " ticks would be " + rate_text(want) + "; held at " + std::to_string(value) +
                              (value == longest_half_period ? ", the longest the 8-bit phase counts"
                                                            : ", where the 16-bit vibrato product holds"));
      changed |= value != half;
      record[vibrato_half_period] = uint8_t(value);
    }
    if (int length = record[sweep_ticks]; length != 0 && record[sweep_offset] != 32) {
      int want = scaled(length, from_rate, to_rate);
      // Offset byte 64 gives a start of 344 and so a limit of 95 ticks: 344 x 95 is 32680, while
      // 96 would pass 32767.
      long start = std::labs((long(record[sweep_offset]) - 32) * 344 / 32);
      int limit = start == 0 ? 255 : int(std::min<long>(255, product_limit / start));
      int value = std::min(want, limit);
      if (value < want)
        report.held.push_back("instrument " + std::to_string(i) + ": a sweep of " + std::to_string(length) +
                              " ticks would be " + rate_text(want) + "; held at " + std::to_string(value) +
                              (value == 255 ? ", the longest a byte holds" : ", where the 16-bit sweep product holds"));
      changed |= value != length;
      record[sweep_ticks] = uint8_t(value);
    }
    // A record counts once even when both settings changed.
    if (changed) ++report.scaled;
  }
  return report;
}

}  // namespace convert
