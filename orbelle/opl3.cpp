// The YMF262 alone through the C interface: a thin layer over opl3::Chip.
#include <new>

#include "opl3/chip.h"
#include "orbelle/orbelle.h"

struct orb_opl3 {
  opl3::Chip chip;
};

namespace {

constexpr int first_rhythm_voice = 19;
// The rhythm voices follow the 18 channels from 19 on. With five of them the last is 19 + 5 - 1 =
// 23.
constexpr int last_voice = first_rhythm_voice + (opl3::voice_count - opl3::voice_bass_drum) - 1;

}  // namespace

extern "C" {

// The nothrow form returns null when memory runs out, instead of throwing into a C caller.
orb_opl3* orb_opl3_new(void) { return new (std::nothrow) orb_opl3; }

void orb_opl3_free(orb_opl3* chip) { delete chip; }

double orb_opl3_rate(void) { return double(opl3::clock_hz) / double(opl3::clocks_per_sample); }

void orb_opl3_reset(orb_opl3* chip) { chip->chip.reset(); }

// The register number wraps at nine bits: 0x2A0 writes 0x0A0.
void orb_opl3_write(orb_opl3* chip, unsigned reg, unsigned value) {
  chip->chip.write_register(uint16_t(reg & 0x1FF), uint8_t(value));
}

void orb_opl3_write_port(orb_opl3* chip, unsigned port, unsigned value) {
  chip->chip.write(int(port & 3), uint8_t(value));
}

unsigned orb_opl3_read_status(orb_opl3* chip) { return chip->chip.read_status(); }

unsigned orb_opl3_register(const orb_opl3* chip, unsigned reg) { return chip->chip.register_value(uint16_t(reg & 0x1FF)); }

void orb_opl3_generate(orb_opl3* chip, int16_t* stereo, size_t frames) { chip->chip.generate(stereo, frames); }

void orb_opl3_generate_quad(orb_opl3* chip, int16_t* quad, size_t frames) { chip->chip.generate_quad(quad, frames); }

void orb_opl3_generate_float(orb_opl3* chip, float* stereo, size_t frames) {
  // Converts through a fixed block on the stack, so no memory is allocated whatever `frames` is:
  // 600 frames go as 256, 256 and 88.
  int16_t block[2 * 256];
  for (size_t done = 0; done < frames;) {
    size_t n = frames - done < 256 ? frames - done : 256;
    chip->chip.generate(block, n);
    for (size_t i = 0; i < 2 * n; ++i) stereo[2 * done + i] = float(block[i]) / 32768.0f;
    done += n;
  }
}

int orb_opl3_mute_voice(orb_opl3* chip, int voice, int muted) {
  if (voice < 1 || voice > last_voice) return -1;
  // Outside numbers count from 1 and the chip's from 0, and the rhythm voices have their own base:
  // 18 becomes 17, 19 becomes voice_bass_drum and 20 the one after it.
  int index = voice < first_rhythm_voice ? voice - 1 : opl3::voice_bass_drum + (voice - first_rhythm_voice);
  chip->chip.set_voice_muted(index, muted != 0);
  return 0;
}

}  // extern "C"
