#include "formats/register_log.h"

#include "formats/catalog.h"
#include "formats/dro.h"
#include "formats/imf.h"
#include "formats/vgm.h"

namespace formats {

const char* opl_type_name(OplType type) {
  switch (type) {
    case OplType::ym3526: return "YM3526";
    case OplType::y8950: return "Y8950";
    case OplType::ymf262: return "YMF262";
    default: return "YM3812";
  }
}

bool log_sets_new(const RegisterLog& log) {
  if (!plays_opl3(log)) return false;
  for (const LogWrite& write : log.writes)
    if (write.reg == 0x105 && (write.value & 1)) return true;
  return false;
}

uint64_t chip_sample_at(uint64_t tick, uint32_t ticks_per_second, uint32_t clock_hz, uint32_t clocks) {
  if (ticks_per_second == 0) return 0;
  unsigned __int128 divisor = (unsigned __int128)clocks * ticks_per_second;
  unsigned __int128 sample = ((unsigned __int128)tick * clock_hz + divisor - 1) / divisor;
  return sample > UINT64_MAX ? UINT64_MAX : uint64_t(sample);
}

bool read_register_log(const std::string& path, const uint8_t* data, size_t size, uint32_t imf_rate_hz,
                       RegisterLog& log, std::string& error) {
  switch (file_kind(path, data, size)) {
    case FileKind::vgm: return read_vgm(data, size, log, error);
    case FileKind::dro: return read_dro(data, size, log, error);
    case FileKind::imf: return read_imf(data, size, imf_rate_hz ? imf_rate_hz : imf_rate_for_path(path), log, error);
    default:
      error = "not a register log (VGM, VGZ, DRO, IMF or WLF)";
      return false;
  }
}

}  // namespace formats
