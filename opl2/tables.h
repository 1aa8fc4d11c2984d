// The chip's two ROMs and the tables derived from them. All constant.
#pragma once
#include <array>
#include <cstdint>

namespace opl2::tables {

// Log-sin ROM: one rising quarter of a sine, round(-log2(sin((i + 0.5) * pi / 512)) * 256),
// in steps of 2^(-1/256).
inline constexpr std::array<uint16_t, 256> logsin = {
    2137, 1731, 1543, 1419, 1326, 1252, 1190, 1137, 1091, 1050, 1013,  979,  949,  920,  894,  869,
     846,  825,  804,  785,  767,  749,  732,  717,  701,  687,  672,  659,  646,  633,  621,  609,
     598,  587,  576,  566,  556,  546,  536,  527,  518,  509,  501,  492,  484,  476,  468,  461,
     453,  446,  439,  432,  425,  418,  411,  405,  399,  392,  386,  380,  375,  369,  363,  358,
     352,  347,  341,  336,  331,  326,  321,  316,  311,  307,  302,  297,  293,  289,  284,  280,
     276,  271,  267,  263,  259,  255,  251,  248,  244,  240,  236,  233,  229,  226,  222,  219,
     215,  212,  209,  205,  202,  199,  196,  193,  190,  187,  184,  181,  178,  175,  172,  169,
     167,  164,  161,  159,  156,  153,  151,  148,  146,  143,  141,  138,  136,  134,  131,  129,
     127,  125,  122,  120,  118,  116,  114,  112,  110,  108,  106,  104,  102,  100,   98,   96,
      94,   92,   91,   89,   87,   85,   83,   82,   80,   78,   77,   75,   74,   72,   70,   69,
      67,   66,   64,   63,   62,   60,   59,   57,   56,   55,   53,   52,   51,   49,   48,   47,
      46,   45,   43,   42,   41,   40,   39,   38,   37,   36,   35,   34,   33,   32,   31,   30,
      29,   28,   27,   26,   25,   24,   23,   23,   22,   21,   20,   20,   19,   18,   17,   17,
      16,   15,   15,   14,   13,   13,   12,   12,   11,   10,   10,    9,    9,    8,    8,    7,
       7,    7,    6,    6,    5,    5,    5,    4,    4,    4,    3,    3,    3,    2,    2,    2,
       2,    1,    1,    1,    1,    1,    1,    1,    0,    0,    0,    0,    0,    0,    0,    0,
};

// Exponential ROM: round((2^(i / 256) - 1) * 1024), the significand of 2^x less its leading 1.
inline constexpr std::array<uint16_t, 256> exponent = {
       0,    3,    6,    8,   11,   14,   17,   20,   22,   25,   28,   31,   34,   37,   40,   42,
      45,   48,   51,   54,   57,   60,   63,   66,   69,   72,   75,   78,   81,   84,   87,   90,
      93,   96,   99,  102,  105,  108,  111,  114,  117,  120,  123,  126,  130,  133,  136,  139,
     142,  145,  148,  152,  155,  158,  161,  164,  168,  171,  174,  177,  181,  184,  187,  190,
     194,  197,  200,  204,  207,  210,  214,  217,  220,  224,  227,  231,  234,  237,  241,  244,
     248,  251,  255,  258,  262,  265,  268,  272,  276,  279,  283,  286,  290,  293,  297,  300,
     304,  308,  311,  315,  318,  322,  326,  329,  333,  337,  340,  344,  348,  352,  355,  359,
     363,  367,  370,  374,  378,  382,  385,  389,  393,  397,  401,  405,  409,  412,  416,  420,
     424,  428,  432,  436,  440,  444,  448,  452,  456,  460,  464,  468,  472,  476,  480,  484,
     488,  492,  496,  501,  505,  509,  513,  517,  521,  526,  530,  534,  538,  542,  547,  551,
     555,  560,  564,  568,  572,  577,  581,  585,  590,  594,  599,  603,  607,  612,  616,  621,
     625,  630,  634,  639,  643,  648,  652,  657,  661,  666,  670,  675,  680,  684,  689,  693,
     698,  703,  708,  712,  717,  722,  726,  731,  736,  741,  745,  750,  755,  760,  765,  770,
     774,  779,  784,  789,  794,  799,  804,  809,  814,  819,  824,  829,  834,  839,  844,  849,
     854,  859,  864,  869,  874,  880,  885,  890,  895,  900,  906,  911,  916,  921,  927,  932,
     937,  942,  948,  953,  959,  964,  969,  975,  980,  986,  991,  996, 1002, 1007, 1013, 1018,
};

// Magnitude for a log value X (log-sin plus 8 per attenuation unit), clamped to 4095:
// ((exp[255 - X mod 256] + 1024) * 2) >> (X div 256).
inline constexpr std::array<uint16_t, 4096> magnitude = [] {
  std::array<uint16_t, 4096> m{};
  for (int x = 0; x < 4096; ++x) m[x] = uint16_t(((exponent[255 - (x & 255)] + 1024) * 2) >> (x >> 8));
  return m;
}();

// A waveform entry: the log value in bits 0-11 and the sign in bit 15. An entry that is exactly
// silent carries log value 4095, whose magnitude is 0.
inline constexpr uint16_t wave_negative = 0x8000;
inline constexpr uint16_t wave_silent = 4095;

// The four waveforms over a 10-bit phase: sine, half sine, absolute sine, rising quarters.
inline constexpr std::array<std::array<uint16_t, 1024>, 4> waveforms = [] {
  std::array<std::array<uint16_t, 1024>, 4> w{};
  for (int phase = 0; phase < 1024; ++phase) {
    bool sign = phase & 512;
    bool mirror = phase & 256;
    int i = phase & 255;
    uint16_t quarter = logsin[mirror ? 255 - i : i];
    w[0][phase] = uint16_t(quarter | (sign ? wave_negative : 0));
    w[1][phase] = sign ? wave_silent : quarter;
    w[2][phase] = quarter;
    w[3][phase] = mirror ? wave_silent : logsin[i];
  }
  return w;
}();

// The same in one lookup, for an operator whose attenuation holds still: every log value from
// 3072 up has magnitude 0 ((2042 * 2) >> 12), so both the waveform's log value and the
// attenuation (8 per unit) are capped there, and their sum indexes the signed output directly.
inline constexpr uint32_t silent_log = 3072;
inline constexpr uint32_t output_span = 2 * silent_log + 1;  // one sign's half of signed_output

// Waveform entries for signed_output: the capped log value, plus output_span in the negative half.
inline constexpr std::array<std::array<uint16_t, 1024>, 4> wave_offsets = [] {
  std::array<std::array<uint16_t, 1024>, 4> o{};
  for (int w = 0; w < 4; ++w)
    for (int phase = 0; phase < 1024; ++phase) {
      uint16_t e = waveforms[w][phase];
      uint32_t log = e & 0xFFF;
      o[w][phase] = uint16_t((log < silent_log ? log : silent_log) + ((e & wave_negative) ? output_span : 0));
    }
  return o;
}();

// The wave offsets over five periods, from two periods before the phase: a phase (0..1023)
// plus a feedback offset (at most 2043 either way) reads it without a wrap.
inline constexpr int wide_lead = 2048;
inline constexpr std::array<std::array<uint16_t, 5 * 1024>, 4> wide_wave_offsets = [] {
  std::array<std::array<uint16_t, 5 * 1024>, 4> o{};
  for (int w = 0; w < 4; ++w)
    for (int i = 0; i < 5 * 1024; ++i) o[w][i] = wave_offsets[w][i & 1023];
  return o;
}();

// The operator output by wave offset plus capped attenuation: the magnitude, or in the
// negative half the inverted magnitude.
inline constexpr std::array<int16_t, 2 * output_span> signed_output = [] {
  std::array<int16_t, 2 * output_span> t{};
  for (uint32_t x = 0; x < output_span; ++x) {
    int16_t m = int16_t(x < magnitude.size() ? magnitude[x] : 0);
    t[x] = m;
    t[output_span + x] = int16_t(~m);
  }
  return t;
}();
static_assert(magnitude[silent_log] == 0 && magnitude[silent_log - 1] != 0);

// signed_output raised by 2^12, so that every value is positive and a sum of two of them
// carries 2^13.
inline constexpr int32_t output_raise = 1 << 12;
inline constexpr std::array<uint16_t, 2 * output_span> raised_output = [] {
  std::array<uint16_t, 2 * output_span> t{};
  for (size_t x = 0; x < t.size(); ++x) t[x] = uint16_t(signed_output[x] + output_raise);
  return t;
}();
static_assert(magnitude[0] < output_raise);

// Frequency multiplier codes as twice the multiple (code 0 is 1/2; 11, 13, 14 repeat).
inline constexpr std::array<uint8_t, 16> multiplier_x2 = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 24, 24, 30, 30};

// Key-scale level by the top four F-number bits, in 0.75 dB steps at block 8.
inline constexpr std::array<uint8_t, 16> ksl_by_fnum = {0, 32, 40, 45, 48, 51, 53, 55, 56, 58, 59, 60, 61, 62, 63, 64};

// Shift applied to 4 * KSL by the register's code (bits 7,6 as a number); 0 dB/oct removes it.
inline constexpr uint8_t ksl_removed = 8;
inline constexpr std::array<uint8_t, 4> ksl_shift = {ksl_removed, 1, 2, 0};

// The envelope step code (0-3) for effective rate index r (rh * 4 + rl; 64 means the rate
// register is 0) in a sample with EG flag H, t2 = T mod 4 and z = 1 + the lowest set bit of
// T mod 2^13 (0 when none).
inline constexpr int rate_none = 64;
inline constexpr int rate_columns = 65;
inline constexpr int z_values = 14;

constexpr uint8_t step_code(int r, bool h, int t2, int z) {
  if (r == rate_none) return 0;
  constexpr uint8_t pattern[4][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 1, 0}, {1, 1, 1, 0}};
  int rh = r >> 2, rl = r & 3;
  bool p = pattern[rl][t2];
  if (rh < 12) {
    if (!h) return 0;
    int m = (rh + z) & 15;
    return (m == 12 || (m == 13 && (rl & 2)) || (m == 14 && (rl & 1))) ? 1 : 0;
  }
  if (rh == 12) return (p || h) ? 1 : 0;
  if (rh == 13) return p ? 2 : 1;
  if (rh == 14) return p ? 3 : 2;
  return 3;
}

// Rows indexed by (H, t2, z), each rate_columns wide.
inline constexpr std::array<uint8_t, 2 * 4 * z_values * rate_columns> step_codes = [] {
  std::array<uint8_t, 2 * 4 * z_values * rate_columns> t{};
  for (int h = 0; h < 2; ++h)
    for (int t2 = 0; t2 < 4; ++t2)
      for (int z = 0; z < z_values; ++z)
        for (int r = 0; r < rate_columns; ++r)
          t[((h * 4 + t2) * z_values + z) * rate_columns + r] = step_code(r, h, t2, z);
  return t;
}();

}  // namespace opl2::tables
