// The one-lookup operator output that steady slots use gives, for every waveform, phase and
// attenuation, exactly what the waveform and magnitude tables and the sign rule give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "opl2/chip.h"
#include "opl2/lanes.h"
#include "opl2/tables.h"
#include "tests/opl2/chip_fixture.h"

namespace {

using namespace opl2::tables;

int32_t two_step_value(int waveform, uint32_t phase, uint32_t attenuation) {
  uint16_t w = waveforms[size_t(waveform)][phase];
  int32_t mag = magnitude[std::min<uint32_t>((w & 0xFFFu) + 8 * attenuation, 4095)];
  return (w & wave_negative) ? ~mag : mag;
}

int32_t one_step_value(int waveform, uint32_t phase, uint32_t attenuation) {
  return signed_output[wave_offsets[size_t(waveform)][phase] + std::min(8 * attenuation, silent_log)];
}

TEST(Opl2OutputTable, MatchesWaveformAndMagnitudeEverywhere) {
  int mismatches = 0;
  for (int w = 0; w < 4; ++w)
    for (uint32_t phase = 0; phase < 1024; ++phase)
      for (uint32_t att = 0; att < 512; ++att)
        if (one_step_value(w, phase, att) != two_step_value(w, phase, att) && ++mismatches <= 5)
          ADD_FAILURE() << "waveform " << w << " phase " << phase << " attenuation " << att;
  EXPECT_EQ(mismatches, 0);
  // The sine against the document's rule, at a few points of both halves.
  for (uint32_t phase : {0u, 100u, 256u, 511u, 512u, 700u, 1023u})
    for (uint32_t att : {0u, 17u, 383u, 384u, 511u})
      EXPECT_EQ(one_step_value(0, phase, att), opl2_test::reference_sine(phase, att)) << phase << " " << att;
}

#if ORBELLE_OPL2_AVX512
// The vector lanes' operator, which computes from the two ROMs rather than the derived tables,
// gives the same everywhere.
TEST(Opl2OutputTable, VectorOperatorMatchesEverywhere) {
  if (!opl2::engine_path_supported(opl2::EnginePath::avx512)) GTEST_SKIP() << "the host lacks AVX-512";
  int mismatches = 0;
  for (int w = 0; w < 4; ++w)
    for (uint32_t att = 0; att < 512; ++att)
      for (uint32_t first = 0; first < 1024; first += 32) {
        uint16_t phases[32], atts[32];
        int16_t out[32];
        for (int lane = 0; lane < 32; ++lane) {
          // The bits above the phase's 10 are ignored.
          phases[lane] = uint16_t(first + uint32_t(lane) + 1024 * uint32_t(lane % 5));
          atts[lane] = uint16_t(std::min(8 * att, silent_log));
        }
        opl2::lanes::operator_values_avx512(w, phases, atts, out);
        for (int lane = 0; lane < 32; ++lane)
          if (out[lane] != two_step_value(w, first + uint32_t(lane), att) && ++mismatches <= 5)
            ADD_FAILURE() << "waveform " << w << ", phase " << first + uint32_t(lane) << ", attenuation " << att;
      }
  EXPECT_EQ(mismatches, 0);
}
#endif

}  // namespace
