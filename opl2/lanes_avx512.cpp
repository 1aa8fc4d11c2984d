// A block's channels side by side in AVX-512 lanes (see lanes.h). Built with AVX-512 F, BW, VL
// and BMI2 enabled; the chip calls it only where the processor has them.
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "opl2/lanes.h"
#include "opl2/tables.h"

namespace opl2::lanes {

namespace {

// The two ROMs as the operator reads them: the log-sin quarter, and the exponential reversed
// with its leading 1 and the doubling in, ((exp[255 - i] + 1024) * 2), so that an entry shifted
// right by the log value's high bits is the magnitude (tables::magnitude).
struct Roms {
  alignas(64) uint16_t logsin[256];
  alignas(64) uint16_t exponent[256];
};
constexpr Roms roms = [] {
  Roms r{};
  for (int i = 0; i < 256; ++i) {
    r.logsin[i] = tables::logsin[size_t(i)];
    r.exponent[i] = uint16_t((tables::exponent[size_t(255 - i)] + 1024) * 2);
  }
  return r;
}();

// The lanes where x has any of the bits.
inline __mmask32 any_of(__m512i x, __m512i bits) { return _mm512_test_epi16_mask(x, bits); }
inline __mmask32 bit_set(__m512i x, int b) { return any_of(x, _mm512_set1_epi16(int16_t(1 << b))); }

// A 256-entry ROM at the low 8 bits of each lane: a permute reads 64 entries, and bits 6 and 7
// pick among the four.
inline __m512i rom_lookup(const uint16_t* rom, __m512i index) {
  auto part = [&](int k) {
    return _mm512_permutex2var_epi16(_mm512_load_si512(rom + 64 * k), index, _mm512_load_si512(rom + 64 * k + 32));
  };
  __mmask32 b6 = bit_set(index, 6), b7 = bit_set(index, 7);
  return _mm512_mask_blend_epi16(b7, _mm512_mask_blend_epi16(b6, part(0), part(1)), _mm512_mask_blend_epi16(b6, part(2), part(3)));
}

// What a waveform does with a phase, per lane: which bit mirrors the quarter (bit 8 in all but
// the rising quarters), which bits leave it silent (the half sine's negative half, the rising
// quarters' falling ones), and whether the negative half inverts it (the sine).
struct Wave {
  __m512i mirror;  // 256 where bit 8 mirrors the quarter
  __m512i silent;  // the phase bits that silence
  __m512i invert;  // 512 where bit 9 inverts
};

// The operator's 13-bit output for 10-bit phases (the bits above are ignored) and capped
// attenuations in log-sin units, lane by lane: tables::signed_output[wave_offsets + att].
inline __m512i operator_value(const Wave& w, __m512i phase, __m512i att_x8) {
  const __m512i ones = _mm512_set1_epi16(-1);
  // A mirrored quarter reads the ROM backwards: 255 - i is ~i in the low 8 bits.
  __m512i log = rom_lookup(roms.logsin, _mm512_mask_sub_epi16(phase, any_of(phase, w.mirror), ones, phase));
  // A silent phase adds 4095, whose magnitude is 0 at any attenuation.
  __m512i x = _mm512_add_epi16(log, att_x8);
  x = _mm512_mask_add_epi16(x, any_of(phase, w.silent), x, _mm512_set1_epi16(4095));
  // Shifts of 16 and more leave 0, as the magnitude of every log value from 4096 up is.
  __m512i magnitude = _mm512_srlv_epi16(rom_lookup(roms.exponent, x), _mm512_srli_epi16(x, 8));
  return _mm512_mask_sub_epi16(magnitude, any_of(phase, w.invert), ones, magnitude);
}

// A lane value for both samples of a vector, 0 in the lanes not in use.
template <class F>
__m512i per_lane(int count, F f) {
  alignas(64) int16_t v[2 * width] = {};
  for (int k = 0; k < count; ++k) v[k] = v[width + k] = int16_t(f(k));
  return _mm512_load_si512(v);
}

__mmask32 both_halves(uint32_t bits) { return __mmask32(bits | bits << width); }

// The phase outputs of the lanes' slots, two samples at a time: the accumulators 13 bits up in
// 32-bit lanes, sample t in `even`, t + 1 in `odd`; an output is a high half, 6 bits down. A
// key-on restarts a phase after the first sample (Chip::Track), so that sample's outputs come
// as they are.
struct Phases {
  __m512i even, odd, step, high, first;
  bool at_first = true;
  Phases(int count, const uint16_t* first_out, const uint32_t* next, const uint32_t* inc) {
    alignas(64) uint32_t e[width] = {}, o[width] = {}, s[width] = {};
    alignas(64) uint16_t f[2 * width] = {};
    for (int k = 0; k < count; ++k) {
      e[k] = (next[k] - inc[k]) << 13;
      o[k] = next[k] << 13;
      s[k] = (2 * inc[k]) << 13;
      f[k] = first_out[k];
    }
    even = _mm512_load_si512(e);
    odd = _mm512_load_si512(o);
    step = _mm512_load_si512(s);
    first = _mm512_load_si512(f);
    alignas(64) int16_t h[2 * width];
    for (int j = 0; j < 2 * width; ++j) h[j] = int16_t(2 * j + 1);
    high = _mm512_load_si512(h);
  }
  __m512i next() {
    __m512i out = _mm512_srli_epi16(_mm512_permutex2var_epi16(even, high, odd), 6);
    if (at_first) {
      out = _mm512_mask_blend_epi16(0xFFFF, out, first);
      at_first = false;
    }
    even = _mm512_add_epi32(even, step);
    odd = _mm512_add_epi32(odd, step);
    return out;
  }
};

// The modulators' chains, K side by side: row t holds each lane's index into the wide
// waveforms (the waveform's start, the phase output and the offset the raise leaves), and gets
// the raised value in its place. The feedback is one shift of a raised sum, as in
// Chip::run_steady. Nine chains' state does not fit in the registers; kept in the rows, it
// costs each chain a store's forwarding, and no spill. Tracked lanes read their attenuation
// sample by sample (steady ones then from a row of their own).
template <int K, bool Tracked>
[[gnu::noinline, gnu::target("no-avx512f")]] void run_chains(Block& b, uint16_t* rows) {
  constexpr int32_t raise = tables::output_raise;
  const uint16_t* wave = tables::wide_wave_offsets[0].data();
  const uint16_t* out = tables::raised_output.data();
  // The shift in the low 6 bits (all a shift reads of its count), the attenuation above: one
  // load for both.
  uint64_t shift_att[K];
  const uint16_t* atts[K];
  uint16_t held[Tracked ? K : 1][64];
  for (int k = 0; k < K; ++k) {
    shift_att[k] = uint64_t(b.fb_shift[k]) | uint64_t(b.mod_att_x8[k]) << 8;
    if constexpr (Tracked) {
      if ((b.tracked >> k) & 1) {
        atts[k] = b.mod_track[k];
      } else {
        std::fill_n(held[k], b.n, b.mod_att_x8[k]);
        atts[k] = held[k];
      }
    }
    // The two rows before the first hold the history.
    rows[k - 2 * width] = uint16_t(b.feedback[k][1] + raise);
    rows[k - width] = uint16_t(b.feedback[k][0] + raise);
  }
  for (int t = 0; t < b.n; ++t) {
    uint16_t* row = rows + t * width;
    const uint16_t* last = row - width;
    const uint16_t* older = row - 2 * width;
#pragma GCC unroll 9
    for (int k = 0; k < K; ++k) {
      uint64_t a = Tracked ? atts[k][t] : shift_att[k] >> 8;
      row[k] = out[wave[row[k] + ((uint64_t(last[k]) + older[k]) >> (shift_att[k] & 63))] + a];
    }
    asm volatile("" ::: "memory");
  }
  for (int k = 0; k < K; ++k) {
    b.feedback[k][0] = int16_t(rows[(b.n - 1) * width + k] - raise);
    b.feedback[k][1] = int16_t(rows[(b.n - 2) * width + k] - raise);
  }
}

// Adds to sum[0..n) the samples of pairs: pairs[j] holds eight sums for sample 2j in its low
// half and eight for 2j + 1 in its high half. Sixteen samples at a time, the sums add up by
// interleaving vectors, so that the last step leaves each sample in a lane of its own.
void add_pairs(__m512i* pairs, int n, int32_t* sum) {
  for (int j = (n + 1) / 2; j % 8; ++j) pairs[j] = _mm512_setzero_si512();
  const __m512i order = _mm512_set_epi32(15, 11, 14, 10, 13, 9, 12, 8, 7, 3, 6, 2, 5, 1, 4, 0);
  for (int first = 0; first < n; first += 16) {
    __m512i* v = pairs + first / 2;
    __m512i quads[4], halves[2];
    // Per 128-bit lane: [a0 + a2, b0 + b2, a1 + a3, b1 + b3], then the four sums of four vectors.
    for (int k = 0; k < 4; ++k)
      quads[k] = _mm512_add_epi32(_mm512_unpacklo_epi32(v[2 * k], v[2 * k + 1]), _mm512_unpackhi_epi32(v[2 * k], v[2 * k + 1]));
    for (int k = 0; k < 2; ++k)
      halves[k] = _mm512_add_epi32(_mm512_unpacklo_epi64(quads[2 * k], quads[2 * k + 1]),
                                   _mm512_unpackhi_epi64(quads[2 * k], quads[2 * k + 1]));
    // A sample's eight sums span two 128-bit lanes: the even ones' and the odd ones' add up.
    __m512i samples = _mm512_add_epi32(_mm512_shuffle_i64x2(halves[0], halves[1], _MM_SHUFFLE(2, 0, 2, 0)),
                                       _mm512_shuffle_i64x2(halves[0], halves[1], _MM_SHUFFLE(3, 1, 3, 1)));
    samples = _mm512_permutexvar_epi32(order, samples);
    __mmask16 in = n - first >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << (n - first)) - 1);
    _mm512_mask_storeu_epi32(sum + first, in, _mm512_add_epi32(_mm512_maskz_loadu_epi32(in, sum + first), samples));
  }
}

}  // namespace

void operator_values_avx512(int waveform, const uint16_t* phases, const uint16_t* att_x8, int16_t* out) {
  Wave wave;
  wave.mirror = _mm512_set1_epi16(waveform == 3 ? 0 : 256);
  wave.silent = _mm512_set1_epi16(waveform == 1 ? 512 : waveform == 3 ? 256 : 0);
  wave.invert = _mm512_set1_epi16(waveform == 0 ? 512 : 0);
  __m512i v = operator_value(wave, _mm512_loadu_si512(phases), _mm512_loadu_si512(att_x8));
  _mm512_storeu_si512(out, v);
}

uint32_t drum_phases_avx512(const DrumPhases& d, uint16_t* rows) {
  // Sixteen samples' phase outputs from an accumulator, sample i (i >= 1) at next + (i - 1) inc.
  const __m512i lanes = _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  auto outputs = [&](uint32_t next, uint32_t inc, int first) {
    __m512i acc = _mm512_add_epi32(_mm512_set1_epi32(int32_t(next + uint32_t(first - 1) * inc)),
                                   _mm512_mullo_epi32(lanes, _mm512_set1_epi32(int32_t(inc))));
    return _mm512_cvtepi32_epi16(_mm512_and_si512(_mm512_srli_epi32(acc, 9), _mm512_set1_epi32(1023)));
  };
  // Thirty-two samples from sample `first`, 16-bit lanes.
  auto outputs32 = [&](uint32_t next, uint32_t inc, int first) {
    return _mm512_inserti64x4(_mm512_castsi256_si512(outputs(next, inc, first)), outputs(next, inc, first + 16), 1);
  };
  auto shared_term = [](__m512i p13, __m512i p17) {
    __m512i t = _mm512_or_si512(_mm512_xor_si512(_mm512_srli_epi16(p13, 2), _mm512_srli_epi16(p13, 7)),
                                _mm512_xor_si512(_mm512_srli_epi16(p13, 3), _mm512_srli_epi16(p17, 5)));
    t = _mm512_or_si512(t, _mm512_xor_si512(_mm512_srli_epi16(p17, 3), _mm512_srli_epi16(p17, 5)));
    return _mm512_and_si512(t, _mm512_set1_epi16(1));
  };
  const __m512i one = _mm512_set1_epi16(1);
  // Pair j of a run of 32 samples: sample 2j in the low 16 lanes, 2j + 1 in the high ones; the
  // cymbal's lane takes the second source.
  alignas(64) int16_t pick[2 * width];
  for (int l = 0; l < 2 * width; ++l) pick[l] = int16_t(l / width + (l % width == d.lane + 1 ? 32 : 0));
  const __m512i first_pick = _mm512_load_si512(pick);
  const __mmask32 hh_lane = __mmask32(0x10001u << (d.lane + 2));
  for (int first = 0; first < d.n; first += 32) {
    __m512i p13 = outputs32(d.p13_next, d.p13_inc, first);
    __m512i p17 = outputs32(d.p17_next, d.p17_inc, first);
    __m512i p17_before = outputs32(d.p17_next, d.p17_inc, first - 1);
    if (first == 0) {
      // The first sample's outputs come as they are (a key-on restarts the phase after it).
      p13 = _mm512_mask_blend_epi16(1, p13, _mm512_set1_epi16(int16_t(d.p13_first)));
      p17 = _mm512_mask_blend_epi16(1, p17, _mm512_set1_epi16(int16_t(d.p17_first)));
      p17_before = _mm512_mask_blend_epi16(1, p17_before, _mm512_set1_epi16(int16_t(d.p17_before)));
      p17_before = _mm512_mask_blend_epi16(2, p17_before, _mm512_set1_epi16(int16_t(d.p17_first)));
    }
    __mmask32 noise_hh = __mmask32(d.noise_hh >> first), noise_sd = __mmask32(d.noise_sd >> first);
    __m512i r = shared_term(p13, p17_before);
    __mmask32 bright = _mm512_test_epi16_mask(_mm512_xor_si512(r, _mm512_maskz_mov_epi16(noise_hh, one)), one);
    __m512i hh = _mm512_or_si512(_mm512_slli_epi16(r, 9),
                                 _mm512_mask_blend_epi16(bright, _mm512_set1_epi16(0x034), _mm512_set1_epi16(0x0D0)));
    __m512i b8 = _mm512_and_si512(_mm512_srli_epi16(p13, 8), one);
    __m512i sd = _mm512_or_si512(_mm512_slli_epi16(b8, 9), _mm512_slli_epi16(_mm512_xor_si512(b8, _mm512_maskz_mov_epi16(noise_sd, one)), 8));
    __m512i tc = _mm512_or_si512(_mm512_slli_epi16(shared_term(p13, p17), 9), _mm512_set1_epi16(0x100));
    __m512i at = first_pick;
    for (int t = first; t < d.n && t < first + 32; t += 2) {
      __m512i row = _mm512_mask_permutexvar_epi16(_mm512_permutex2var_epi16(sd, at, tc), hh_lane, at, hh);
      _mm512_store_si512(rows + t * width, row);
      at = _mm512_add_epi16(at, _mm512_set1_epi16(2));
    }
  }
  return ((d.p17_next + uint32_t(d.n - 2) * d.p17_inc) & 0x7FFFF) >> 9;
}

namespace {

// Samples i (1 <= i < n) where a track's value differs from the one before, in bit i. A track
// has room past the block's end (Chip::Track), so the reads past n stay inside it.
template <class T>
uint64_t changes(const T* track, int n) {
  auto at = [&](int i) { return _mm512_loadu_si512(track + i); };
  uint64_t low = _mm512_cmpneq_epi16_mask(at(1), at(0));
  uint64_t high = _mm512_cmpneq_epi16_mask(at(33), at(32));
  uint64_t all = (low | high << 32) << 1;
  return n == 64 ? all : all & ((uint64_t(1) << n) - 1);
}

// What the carriers' part of the loop reads of a lane in a sample: the carrier's attenuation,
// and whether carrier and modulator are heard.
constexpr uint16_t car_unheard = 0x8000, mod_unheard = 0x4000;
uint16_t lane_state(uint16_t att_x8, bool car_heard, bool mod_heard) {
  return uint16_t(att_x8 | (car_heard ? 0 : car_unheard) | (mod_heard ? 0 : mod_unheard));
}

template <int K, bool Tracked, bool Drums>
void run_block(Block& b) {
  constexpr int raise = tables::output_raise;
  // The drums' last four lanes have no modulator.
  constexpr int chains = Drums ? K - 4 : K;
  int n = b.n;
  __mmask32 used = both_halves((1u << K) - 1);
  // Two rows of history, n rows, and one more for odd n.
  alignas(64) uint16_t buffer[(2 + 64 + 1) * width];
  uint16_t* rows = buffer + 2 * width;

  // The modulators' indices, then their chains.
  {
    Phases phases(K, b.mod_first, b.mod_next, b.mod_inc);
    __m512i lead = per_lane(K, [&](int k) {
      return b.mod_waveform[k] * 5 * 1024 + tables::wide_lead - ((2 * raise) >> b.fb_shift[k]);
    });
    for (int t = 0; t < n; t += 2) _mm512_store_si512(rows + t * width, _mm512_add_epi16(phases.next(), lead));
  }
  run_chains<chains, Tracked>(b, rows);
  for (int k = 0; k < K; ++k) b.mod_last[k] = int16_t(rows[(n - 1) * width + k] - raise);

  // The carriers and the mix.
  auto lane_bit = [](uint16_t bits, int k) { return (bits >> k) & 1; };
  Wave wave;
  wave.mirror = per_lane(K, [&](int k) { return b.waveform[k] == 3 ? 0 : 256; });
  wave.silent = per_lane(K, [&](int k) { return b.waveform[k] == 1 ? 512 : b.waveform[k] == 3 ? 256 : 0; });
  wave.invert = per_lane(K, [&](int k) { return b.waveform[k] == 0 ? 512 : 0; });
  __m512i fm = per_lane(K, [&](int k) { return lane_bit(b.fm, k) ? -1 : 0; });
  __m512i car_weight = per_lane(K, [&](int k) { return b.car_weight[k]; });
  __m512i mod_weight = per_lane(K, [&](int k) { return b.mod_weight[k]; });
  __mmask32 car_given = both_halves(b.car_phased);
  __mmask32 late = both_halves(b.late);
  Phases phases(K, b.first, b.next, b.inc);

  // Each lane's state in the two samples of a vector; a tracked lane's changes only where its
  // tracks do.
  alignas(64) uint16_t state[2 * width] = {};
  uint64_t moves = 0;
  for (int k = 0; k < K; ++k) {
    state[k] = state[width + k] = lane_state(b.att_x8[k], lane_bit(b.audible, k), true);
    if (Tracked && lane_bit(b.tracked, k))
      moves |= changes(b.track[k], n) | changes(b.heard[k], n) | changes(b.mod_heard[k], n);
  }
  __m512i att = _mm512_setzero_si512();
  __mmask32 car_heard = 0, mod_heard = 0;
  auto take_state = [&](int t) {
    if constexpr (Tracked) {
      for (int k = 0; k < K; ++k) {
        if (!lane_bit(b.tracked, k)) continue;
        for (int j = 0; j < 2 && t + j < n; ++j)
          state[j * width + k] = lane_state(b.track[k][t + j], b.heard[k][t + j], b.mod_heard[k][t + j]);
      }
    }
    (void)t;
    __m512i v = _mm512_load_si512(state);
    att = _mm512_and_si512(v, _mm512_set1_epi16(0x0FFF));
    car_heard = used & ~_mm512_test_epi16_mask(v, _mm512_set1_epi16(int16_t(car_unheard)));
    mod_heard = used & ~_mm512_test_epi16_mask(v, _mm512_set1_epi16(mod_unheard));
  };
  take_state(0);

  // The carriers of the vector before: its odd half is what a late carrier adds to sample t.
  alignas(64) int16_t carry[2 * width] = {};
  std::memcpy(carry + width, b.carry, K * sizeof b.carry[0]);
  __m512i before = _mm512_load_si512(carry), now = before;
  __m512i value_before = before, value_now = before;
  // Each pair of samples' voices as eight sums a sample, summed after the loop.
  __m512i pairs[32];
  for (int t = 0; t < n; t += 2) {
    // A vector's two samples see the state of samples t and t + 1.
    if (Tracked && t > 0 && ((moves >> (t - 1)) & 7)) take_state(t);
    __mmask32 valid = t + 1 < n ? used : used & 0xFFFF;
    __m512i mods = _mm512_maskz_loadu_epi16(valid, rows + t * width);
    // The raised values are a multiple of 1024 above the true ones: the phase takes them as
    // they are.
    __m512i phase = phases.next();
    if (car_given) phase = _mm512_mask_loadu_epi16(phase, car_given & valid, b.car_phases + t * width);
    phase = _mm512_add_epi16(phase, _mm512_and_si512(mods, fm));
    __m512i value = operator_value(wave, phase, att);
    now = _mm512_maskz_mov_epi16(car_heard, value);
    __m512i heard_car = _mm512_mask_blend_epi16(late, now, _mm512_alignr_epi64(now, before, 4));
    __m512i heard_mod = _mm512_maskz_sub_epi16(mod_heard, mods, _mm512_set1_epi16(raise));
    pairs[t / 2] = _mm512_add_epi32(_mm512_madd_epi16(heard_car, car_weight), _mm512_madd_epi16(heard_mod, mod_weight));
    if (t + 2 < n) {
      before = now;
      if constexpr (Drums) value_before = value;
    }
    if constexpr (Drums) value_now = value;
  }
  add_pairs(pairs, n, b.sum);
  alignas(64) int16_t last_two[2 * width], two_before[2 * width];
  _mm512_store_si512(last_two, now);
  _mm512_store_si512(two_before, before);
  auto take_last = [&](int16_t* last, int16_t* before_last) {
    for (int k = 0; k < K; ++k) {
      if (n % 2 == 0) {
        last[k] = last_two[width + k];
        before_last[k] = last_two[k];
      } else {
        last[k] = last_two[k];
        before_last[k] = two_before[width + k];
      }
    }
  };
  take_last(b.last, b.before_last);
  if constexpr (Drums) {
    _mm512_store_si512(last_two, value_now);
    _mm512_store_si512(two_before, value_before);
    take_last(b.value_last, b.value_before_last);
  }
}

template <bool Tracked>
void run_block(Block& b) {
  static_assert(min_count == 7, "a case for each count");
  switch (b.count) {
    case 7: run_block<7, Tracked, false>(b); break;
    case 8: run_block<8, Tracked, false>(b); break;
    default: run_block<9, Tracked, false>(b); break;
  }
}

// Four to six melodic channels and the drums' five lanes.
void run_drums_block(Block& b) {
  switch (b.count) {
    case 9: run_block<9, true, true>(b); break;
    case 10: run_block<10, true, true>(b); break;
    default: run_block<11, true, true>(b); break;
  }
}

}  // namespace

void run_block_avx512(Block& b) {
  // The drums' lanes are tracked.
  if (b.drums)
    run_drums_block(b);
  else if (b.tracked)
    run_block<true>(b);
  else
    run_block<false>(b);
}

}  // namespace opl2::lanes
