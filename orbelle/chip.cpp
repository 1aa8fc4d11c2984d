// The chip alone through the C interface: a thin layer over opl2::Chip.
#include <new>

#include "opl2/chip.h"
#include "orbelle/orbelle.h"

// Puts an emulated chip behind an opaque C handle: the calls narrow their C arguments and forward
// to the chip it holds, so those taking a handle, except the free, need a non-null one.
struct orb_chip {
  opl2::Chip chip;
};

namespace {

constexpr int first_rhythm_voice = 10;
// The voices from voice_bass_drum up to voice_count take consecutive public numbers starting at
// 10.
constexpr int last_voice = first_rhythm_voice + (opl2::voice_count - opl2::voice_bass_drum) - 1;

}  // namespace

extern "C" {

// Returns null when memory runs out, so no bad_alloc crosses the C boundary.
orb_chip* orb_chip_new(void) { return new (std::nothrow) orb_chip; }

void orb_chip_free(orb_chip* chip) { delete chip; }

double orb_chip_rate(void) { return double(opl2::clock_hz) / double(opl2::clocks_per_sample); }

void orb_chip_reset(orb_chip* chip) { chip->chip.reset(); }

void orb_chip_write(orb_chip* chip, unsigned reg, unsigned value) {
  chip->chip.write_register(uint8_t(reg), uint8_t(value));
}

void orb_chip_write_port(orb_chip* chip, unsigned port, unsigned value) {
  // Only the low bit picks the port, so 0x388 and 0x389 act as 0 and 1.
  chip->chip.write(int(port & 1), uint8_t(value));
}

unsigned orb_chip_read_status(orb_chip* chip) { return chip->chip.read_status(); }

unsigned orb_chip_register(const orb_chip* chip, unsigned reg) { return chip->chip.register_value(uint8_t(reg)); }

void orb_chip_generate(orb_chip* chip, int16_t* mono, size_t samples) { chip->chip.generate(mono, samples); }

void orb_chip_generate_float(orb_chip* chip, float* mono, size_t samples) {
  // Converts through a fixed stack block, so 600 samples go as 256, 256 and 88; -32768 becomes
  // -1.0.
  int16_t block[256];
  for (size_t done = 0; done < samples;) {
    size_t n = samples - done < 256 ? samples - done : 256;
    chip->chip.generate(block, n);
    for (size_t i = 0; i < n; ++i) mono[done + i] = float(block[i]) / 32768.0f;
    done += n;
  }
}

int orb_chip_mute_voice(orb_chip* chip, int voice, int muted) {
  if (voice < 1 || voice > last_voice) return -1;
  // Public numbers start at 1: voice 1 is index 0, and voice 10 is voice_bass_drum.
  int index = voice <= opl2::channel_count ? voice - 1 : opl2::voice_bass_drum + (voice - first_rhythm_voice);
  chip->chip.set_voice_muted(index, muted != 0);
  return 0;
}

}  // extern "C"
