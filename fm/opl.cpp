// The chip's register port, its start-up writes, the note-to-pitch table and the driver's start-up.
#include <cmath>

#include "fm/fm.h"
#include "platform/cpu.h"
#include "platform/heap.h"
#include "platform/ports.h"
#include "platform/state.h"

PLAYER_STATE uint16_t fnum_table[128];
PLAYER_STATE Instrument* instrument_bank = nullptr;
PLAYER_STATE volatile uint8_t fm_ready = 0;

void opl_write(uint16_t register_and_value) {
  port_out(opl_select_port, uint8_t(register_and_value & 0xFF));
  for (int i = 0; i < opl_select_delay_reads; ++i) port_in(opl_select_port);
  port_out(opl_data_port, uint8_t(register_and_value >> 8));
  for (int i = 0; i < opl_data_delay_reads; ++i) port_in(opl_data_port);
}

void opl_chip_start() {
  // A timer tick may already be writing the chip; keep its writes out of ours.
  cpu_disable_interrupts();
  opl_write(opl_word(opl_reg_test, 0x00));
  opl_write(opl_word(opl_reg_test, opl_waveform_select_enable));
  opl_write(opl_word(opl_reg_rhythm, 0x00));
  cpu_enable_interrupts();
}

void fm_build_fnum_table() {
  const double c0_hz = 16.352;
  const double chip_sample_rate_hz = 49716.0;
  const double semitone_ratio = pow(2.0, 1.0 / 12.0);
  // Each note's frequency is the previous one times the ratio: the F-numbers listed for the
  // table come from this running product.
  double frequency_hz = c0_hz;
  for (int block = 0; block < 8; ++block) {
    for (int n = 0; n < 12; ++n) {
      double fnum = pow(2.0, 20 - block) * frequency_hz / chip_sample_rate_hz;
      fnum_table[12 + 12 * block + n] = uint16_t(uint16_t(fnum) + 1024 * block);
      frequency_hz *= semitone_ratio;
    }
  }
}

int16_t fm_init() {
  instrument_bank = static_cast<Instrument*>(heap_alloc_zeroed(fm_bank_bytes));
  if (!instrument_bank) return 0;
  fm_build_fnum_table();
  opl_chip_start();
  fm_ready = 1;
  return 1;
}
