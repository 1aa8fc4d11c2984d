#include "formats/dro.h"

#include <cstdio>
#include <cstring>

namespace formats {
namespace {

constexpr char signature[] = "DBRAWOPL";
constexpr size_t signature_size = 8;

void set_hardware(RegisterLog& log, bool dual, bool opl3) {
  if (opl3) {
    log.chips.push_back({"YMF262", standard_opl3_clock_hz, 1});
    log.played.push_back({OplType::ymf262, standard_opl3_clock_hz});
    return;
  }
  log.chips.push_back({"YM3812", standard_opl_clock_hz, dual ? 2 : 1});
  log.played.push_back({OplType::ym3812, standard_opl_clock_hz});
  if (dual) log.played.push_back({OplType::ym3812, standard_opl_clock_hz});
}

// `chip` is the second chip of a dual OPL2, or the second register array of an OPL3.
void add_write(RegisterLog& log, uint64_t ms, int chip, uint8_t reg, uint8_t value, size_t& ignored) {
  if (plays_opl3(log))
    log.writes.push_back({ms, 0, uint16_t(reg | chip << 8), value});
  else if (size_t(chip) < log.played.size())
    log.writes.push_back({ms, uint8_t(chip), reg, value});
  else if (log.refusal.empty())
    ++ignored;
}

bool read_v01(const uint8_t* data, size_t size, RegisterLog& log, std::string& error) {
  ByteReader header(data, size);
  header.seek(0x0C);
  uint32_t length_ms = header.u32le();
  uint32_t length_bytes = header.u32le();
  // Early captures store the hardware type in one byte, the data following at once; the rest
  // store four. The file's size tells them apart; failing that, non-zero padding does.
  size_t data_start = 0x18;
  uint32_t hardware = 0;
  if (size >= 0x18 && (size - 0x18 == length_bytes || (size - 0x15 != length_bytes && (data[0x15] | data[0x16] | data[0x17]) == 0))) {
    hardware = header.u32le();
  } else {
    hardware = header.u8();
    data_start = 0x15;
  }
  if (header.overrun()) {
    error = "too short for a DRO 0.1 header";
    return false;
  }
  if (hardware > 2) {
    error = "unknown hardware type " + std::to_string(hardware);
    return false;
  }
  set_hardware(log, hardware == 2, hardware == 1);
  size_t end = size;
  if (length_bytes < size - data_start) end = data_start + length_bytes;
  else if (length_bytes > size - data_start) log.notes.push_back("the file is shorter than its header says; what is there plays");

  uint64_t ms = 0;
  int chip = 0;
  size_t ignored = 0;
  ByteReader in(data + data_start, end - data_start);
  while (!in.at_end()) {
    size_t at = in.position();
    uint8_t code = in.u8();
    switch (code) {
      case 0x00: ms += uint64_t(in.u8()) + 1; break;
      case 0x01: ms += uint64_t(in.u16le()) + 1; break;
      case 0x02: chip = 0; break;
      case 0x03: chip = 1; break;
      case 0x04: {
        uint8_t reg = in.u8();
        uint8_t value = in.u8();
        if (!in.overrun()) add_write(log, ms, chip, reg, value, ignored);
        break;
      }
      default: {
        uint8_t value = in.u8();
        if (!in.overrun()) add_write(log, ms, chip, code, value, ignored);
        break;
      }
    }
    if (in.overrun()) {
      char text[80];
      std::snprintf(text, sizeof text, "the command at offset 0x%zX is cut short", data_start + at);
      error = text;
      return false;
    }
  }
  log.length_ticks = ms;
  if (length_ms != ms) log.notes.push_back("the header's length is " + std::to_string(length_ms) + " ms; the delays add up to " + std::to_string(ms) + " ms");
  if (ignored) log.notes.push_back(std::to_string(ignored) + " writes to a second chip of a one-chip capture are left out");
  return true;
}

bool read_v20(const uint8_t* data, size_t size, RegisterLog& log, std::string& error) {
  ByteReader header(data, size);
  header.seek(0x0C);
  uint32_t length_pairs = header.u32le();
  uint32_t length_ms = header.u32le();
  uint8_t hardware = header.u8();
  uint8_t format = header.u8();
  uint8_t compression = header.u8();
  uint8_t short_delay = header.u8();
  uint8_t long_delay = header.u8();
  uint8_t codemap_size = header.u8();
  Bytes codemap = header.bytes(codemap_size);
  if (header.overrun()) {
    error = "too short for a DRO 2.0 header and its codemap";
    return false;
  }
  if (hardware > 2 || format != 0 || compression != 0 || codemap_size > 128) {
    error = hardware > 2 ? "unknown hardware type " + std::to_string(hardware)
            : format != 0 ? "unknown data arrangement " + std::to_string(format)
            : compression != 0 ? "unknown compression " + std::to_string(compression)
            : "a codemap of more than 128 registers";
    return false;
  }
  set_hardware(log, hardware == 1, hardware == 2);
  size_t data_start = header.position();
  size_t available = (size - data_start) / 2;
  size_t pairs = length_pairs;
  if (pairs > available) {
    log.notes.push_back("the file holds " + std::to_string(available) + " of the " + std::to_string(length_pairs) + " pairs its header says; what is there plays");
    pairs = available;
  }
  uint64_t ms = 0;
  size_t ignored = 0;
  for (size_t i = 0; i < pairs; ++i) {
    uint8_t code = data[data_start + 2 * i];
    uint8_t value = data[data_start + 2 * i + 1];
    if (code == short_delay) {
      ms += uint64_t(value) + 1;
    } else if (code == long_delay) {
      ms += (uint64_t(value) + 1) * 256;
    } else {
      uint8_t index = code & 0x7F;
      if (index >= codemap_size) {
        char text[96];
        std::snprintf(text, sizeof text, "pair %zu names code 0x%02X, past the codemap's %u registers", i, unsigned(code), unsigned(codemap_size));
        error = text;
        return false;
      }
      add_write(log, ms, code >> 7, codemap[index], value, ignored);
    }
  }
  log.length_ticks = ms;
  if (length_ms != ms) log.notes.push_back("the header's length is " + std::to_string(length_ms) + " ms; the delays add up to " + std::to_string(ms) + " ms");
  if (ignored) log.notes.push_back(std::to_string(ignored) + " writes to a second chip of a one-chip capture are left out");
  return true;
}

void put_delay(ByteWriter& out, uint64_t ms, uint8_t short_code, uint8_t long_code, uint32_t& pairs) {
  while (ms >= 256) {
    uint64_t blocks = ms / 256 > 256 ? 256 : ms / 256;
    out.u8(long_code).u8(uint8_t(blocks - 1));
    ms -= blocks * 256;
    ++pairs;
  }
  if (ms > 0) {
    out.u8(short_code).u8(uint8_t(ms - 1));
    ++pairs;
  }
}

}  // namespace

bool read_dro(const uint8_t* data, size_t size, RegisterLog& log, std::string& error) {
  log = RegisterLog{};
  log.format = "DRO";
  log.ticks_per_second = 1000;
  if (size < 12 || std::memcmp(data, signature, signature_size) != 0) {
    error = size < 12 ? "too short for a DRO header" : "no DRO signature";
    return false;
  }
  ByteReader header(data, size);
  header.seek(8);
  uint16_t major = header.u16le();
  uint16_t minor = header.u16le();
  log.version = std::to_string(major) + "." + std::to_string(minor);
  if (major == 0 && minor == 1) return read_v01(data, size, log, error);
  if (major == 2 && minor == 0) return read_v20(data, size, log, error);
  error = "unknown DRO version " + log.version;
  return false;
}

uint64_t dro_ms_of_osc(uint64_t osc) {
  unsigned __int128 scaled = (unsigned __int128)osc * 1000 * 2 + pc_osc_hz;
  return uint64_t(scaled / (2 * pc_osc_hz));
}

bool opl2_has_register(uint8_t reg) {
  if (reg >= 0x01 && reg <= 0x04) return true;
  if (reg == 0x08 || reg == 0xBD) return true;
  if ((reg >= 0xA0 && reg <= 0xA8) || (reg >= 0xB0 && reg <= 0xB8) || (reg >= 0xC0 && reg <= 0xC8)) return true;
  // Operator rows: 0x20-0x35, 0x40-0x55, 0x60-0x75, 0x80-0x95, 0xE0-0xF5, 18 slots each at offsets
  // 0-5, 8-13 and 16-21.
  uint8_t row = reg & 0xE0;
  if (row == 0x20 || row == 0x40 || row == 0x60 || row == 0x80 || row == 0xE0) {
    uint8_t offset = reg & 0x1F;
    return offset <= 0x15 && (offset & 7) < 6;
  }
  return false;
}

Bytes write_dro(const std::vector<OscWrite>& writes, uint64_t end_osc, size_t* dropped) {
  constexpr size_t codemap_limit = 126;
  int16_t code_of[256];
  std::vector<uint8_t> codemap;
  auto build = [&](bool only_chip_registers) {
    codemap.clear();
    for (int16_t& code : code_of) code = -1;
    for (const OscWrite& write : writes) {
      if (only_chip_registers && !opl2_has_register(write.reg)) continue;
      if (code_of[write.reg] < 0) {
        code_of[write.reg] = int16_t(codemap.size());
        codemap.push_back(write.reg);
      }
    }
  };
  build(false);
  bool filtered = codemap.size() > codemap_limit;
  if (filtered) build(true);
  size_t left_out = 0;

  const uint8_t short_code = uint8_t(codemap.size()), long_code = uint8_t(codemap.size() + 1);
  ByteWriter out;
  out.fixed_string(signature, signature_size).u16le(2).u16le(0).u32le(0).u32le(0);
  out.u8(0).u8(0).u8(0).u8(short_code).u8(long_code).u8(uint8_t(codemap.size())).raw(codemap);
  uint32_t pairs = 0;
  uint64_t ms = 0;
  for (const OscWrite& write : writes) {
    if (code_of[write.reg] < 0) {
      ++left_out;
      continue;
    }
    uint64_t at = dro_ms_of_osc(write.osc);
    if (at > ms) put_delay(out, at - ms, short_code, long_code, pairs);
    ms = at > ms ? at : ms;
    out.u8(uint8_t(code_of[write.reg])).u8(write.value);
    ++pairs;
  }
  uint64_t end = dro_ms_of_osc(end_osc);
  if (end > ms) {
    put_delay(out, end - ms, short_code, long_code, pairs);
    ms = end;
  }
  out.put_u32le_at(0x0C, pairs);
  out.put_u32le_at(0x10, uint32_t(ms > 0xFFFFFFFFu ? 0xFFFFFFFFu : ms));
  if (dropped) *dropped = left_out;
  return out.bytes();
}

}  // namespace formats
