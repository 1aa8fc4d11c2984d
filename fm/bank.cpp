// The bank file: an image of the whole instrument bank, 256 records of 43 bytes, no header.
#include <cstdio>
#include <cstring>

#include "driver/file_access.h"
#include "fm/fm.h"

int16_t fm_load_bank(const char* file_name) {
  // Without a bank there is nothing to load into.
  if (!instrument_bank) return 0;
  FILE* file = open_file(file_name, "rb");
  if (!file) return 0;
  // Record by record, so that a record the file holds only in part keeps its previous content
  // whole instead of mixing two instruments.
  int records_read = 0;
  Instrument record;
  while (records_read < fm_instrument_count && fread(&record, sizeof record, 1, file) == 1) {
    memcpy(&instrument_bank[records_read], &record, sizeof record);
    ++records_read;
  }
  close_file(file);
  return records_read == fm_instrument_count ? 1 : 0;
}

int16_t fm_save_bank(const char* file_name) {
  if (!instrument_bank) return 0;
  FILE* file = open_file(file_name, "wb");
  if (!file) return 0;
  size_t records_written = fwrite(instrument_bank, sizeof(Instrument), fm_instrument_count, file);
  // The stream holds the tail of the bank until it is flushed: a failed flush is a failed save.
  bool flushed = fflush(file) == 0;
  close_file(file);
  return (records_written == size_t(fm_instrument_count) && flushed) ? 1 : 0;
}
