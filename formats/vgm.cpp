#include "formats/vgm.h"

#include <cstdio>

#include "formats/gzip.h"

namespace formats {
namespace {

constexpr uint32_t clock_mask = 0x3FFFFFFF;
constexpr uint32_t dual_chip_bit = 0x40000000;

// The header's chip clocks: where each sits and the version that added it.
struct HeaderChip {
  uint32_t offset;
  const char* name;
  uint32_t since;
};
const HeaderChip header_chips[] = {
    {0x0C, "SN76489", 0x100}, {0x10, "YM2413", 0x100},    {0x2C, "YM2612", 0x110},   {0x30, "YM2151", 0x110},
    {0x38, "SegaPCM", 0x151}, {0x40, "RF5C68", 0x151},    {0x44, "YM2203", 0x151},   {0x48, "YM2608", 0x151},
    {0x4C, "YM2610", 0x151},  {0x50, "YM3812", 0x151},    {0x54, "YM3526", 0x151},   {0x58, "Y8950", 0x151},
    {0x5C, "YMF262", 0x151},  {0x60, "YMF278B", 0x151},   {0x64, "YMF271", 0x151},   {0x68, "YMZ280B", 0x151},
    {0x6C, "RF5C164", 0x151}, {0x70, "PWM", 0x151},       {0x74, "AY8910", 0x151},   {0x80, "GameBoy DMG", 0x161},
    {0x84, "NES APU", 0x161}, {0x88, "MultiPCM", 0x161},  {0x8C, "uPD7759", 0x161},  {0x90, "OKIM6258", 0x161},
    {0x98, "OKIM6295", 0x161}, {0x9C, "K051649", 0x161},  {0xA0, "K054539", 0x161},  {0xA4, "HuC6280", 0x161},
    {0xA8, "C140", 0x161},    {0xAC, "K053260", 0x161},   {0xB0, "Pokey", 0x161},    {0xB4, "QSound", 0x161},
    {0xB8, "SCSP", 0x171},    {0xC0, "WonderSwan", 0x171}, {0xC4, "VSU", 0x171},     {0xC8, "SAA1099", 0x171},
    {0xCC, "ES5503", 0x171},  {0xD0, "ES5506", 0x171},    {0xD8, "X1-010", 0x171},   {0xDC, "C352", 0x171},
    {0xE0, "GA20", 0x171},
};

constexpr uint32_t ym3812_offset = 0x50, ym3526_offset = 0x54, y8950_offset = 0x58, ymf262_offset = 0x5C;

// The OPL2 family's write commands; the second chip's are these plus 0x50.
constexpr uint8_t cmd_ym3812 = 0x5A, cmd_y8950 = 0x5C;  // YM3526 between them
// The YMF262's: its first register array, then its second; the second chip's are these plus 0x50.
constexpr uint8_t cmd_ymf262_array0 = 0x5E, cmd_ymf262_array1 = 0x5F;
constexpr uint8_t cmd_end = 0x66, cmd_data_block = 0x67;

std::string version_text(uint32_t version) {
  char text[16];
  std::snprintf(text, sizeof text, "%x.%02x", unsigned(version >> 8 & 0xFFFF), unsigned(version & 0xFF));
  return text;
}

// The Y8950's ADPCM unit and its keyboard and I/O ports: registers a YM3812 does not have.
bool y8950_only_register(uint8_t reg) { return reg == 0x07 || (reg >= 0x09 && reg <= 0x12) || (reg >= 0x15 && reg <= 0x1A); }

std::string utf16_to_utf8(const uint8_t* data, size_t units) {
  std::string out;
  for (size_t i = 0; i < units; ++i) {
    uint32_t c = uint32_t(data[2 * i]) | uint32_t(data[2 * i + 1]) << 8;
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units) {
      uint32_t low = uint32_t(data[2 * i + 2]) | uint32_t(data[2 * i + 3]) << 8;
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;  // an unpaired surrogate
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | c >> 6);
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | c >> 12);
      out += char(0x80 | (c >> 6 & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | c >> 18);
      out += char(0x80 | (c >> 12 & 0x3F));
      out += char(0x80 | (c >> 6 & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The tag at `offset`: "Gd3 ", a version, the length of the strings, then eleven NUL-ended
// UTF-16LE strings. A tag that does not fit is left out with a note.
void read_gd3(const uint8_t* data, size_t size, size_t offset, RegisterLog& log) {
  if (offset > size || size - offset < 12 || std::string(reinterpret_cast<const char*>(data + offset), 4) != "Gd3 ") {
    log.notes.push_back("the GD3 offset points at no tag; the tag is left out");
    return;
  }
  ByteReader reader(data + offset, size - offset);
  reader.skip(8);
  size_t length = reader.u32le();
  if (length > reader.remaining()) {
    log.notes.push_back("the GD3 tag runs past the end of the file; what fits is read");
    length = reader.remaining();
  }
  const uint8_t* text = data + offset + 12;
  size_t units = length / 2, at = 0;
  for (int field = 0; field < 11 && at < units; ++field) {
    size_t end = at;
    while (end < units && (text[2 * end] | text[2 * end + 1]) != 0) ++end;
    std::string value = utf16_to_utf8(text + 2 * at, end - at);
    if (!value.empty()) log.tags.emplace_back(gd3_field_names[field], value);
    at = end + 1;
  }
}

// DOS code page 437, bytes 0x80-0xFF.
const uint16_t cp437_high[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

void put_utf16(ByteWriter& out, const std::string& dos_text) {
  for (char c : dos_text) {
    uint8_t byte = uint8_t(c);
    out.u16le(byte < 0x80 ? byte : cp437_high[byte - 0x80]);
  }
  out.u16le(0);
}

void put_wait(ByteWriter& out, uint64_t samples) {
  while (samples > 0) {
    if (samples <= 16) {
      out.u8(uint8_t(0x70 + samples - 1));
      return;
    }
    if (samples == 735 || samples == 882) {
      out.u8(samples == 735 ? 0x62 : 0x63);
      return;
    }
    uint64_t piece = samples < 0xFFFF ? samples : 0xFFFF;
    out.u8(0x61).u16le(uint16_t(piece));
    samples -= piece;
  }
}

}  // namespace

const char* const gd3_field_names[11] = {
    "title",  "title (Japanese)",  "game",     "game (Japanese)", "system",
    "system (Japanese)", "author", "author (Japanese)", "date", "converter", "notes",
};

size_t vgm_command_length(uint8_t c, uint32_t version) {
  if (c >= 0x30 && c <= 0x3F) return 2;
  // Two operands since 1.60; one before.
  if (c >= 0x40 && c <= 0x4E) return version >= 0x160 ? 3 : 2;
  if (c == 0x4F || c == 0x50) return 2;
  if (c >= 0x51 && c <= 0x5F) return 3;
  if (c == 0x61) return 3;
  if (c == 0x62 || c == 0x63 || c == cmd_end) return 1;
  if (c == cmd_data_block) return 7;
  if (c == 0x68) return 12;
  if (c >= 0x70 && c <= 0x8F) return 1;
  switch (c) {
    case 0x90: case 0x91: case 0x95: return 5;
    case 0x92: return 6;
    case 0x93: return 11;
    case 0x94: return 2;
    default: break;
  }
  if (c >= 0xA0 && c <= 0xBF) return 3;
  if (c >= 0xC0 && c <= 0xDF) return 4;
  if (c >= 0xE0) return 5;
  return 0;
}

bool read_vgm(const uint8_t* file_data, size_t file_size, RegisterLog& log, std::string& error) {
  log = RegisterLog{};
  log.format = "VGM";
  log.ticks_per_second = vgm_sample_rate_hz;
  Bytes inflated;
  const uint8_t* data = file_data;
  size_t size = file_size;
  if (is_gzip(file_data, file_size)) {
    if (!gunzip(file_data, file_size, vgm_inflated_limit, inflated, error)) return false;
    data = inflated.data();
    size = inflated.size();
    log.compressed = true;
  }
  if (size < 0x40 || std::string(reinterpret_cast<const char*>(data), 4) != "Vgm ") {
    error = size < 0x40 ? "too short for a VGM header" : "no VGM signature";
    return false;
  }
  ByteReader header(data, size);
  auto u32_at = [&](size_t offset) {
    header.seek(offset);
    return header.u32le();
  };
  const uint32_t version = u32_at(0x08);
  log.version = version_text(version);

  size_t data_start = 0x40;
  if (version >= 0x150 && u32_at(0x34) != 0) data_start = 0x34 + size_t(u32_at(0x34));
  if (data_start > size) {
    error = "the data offset points past the end of the file";
    return false;
  }
  size_t data_end = size;
  if (uint32_t eof = u32_at(0x04); eof != 0 && 4 + size_t(eof) < size && 4 + size_t(eof) > data_start)
    data_end = 4 + size_t(eof);
  // The header ends where the data begins: fields beyond it read as 0.
  auto field = [&](uint32_t offset) -> uint32_t { return offset + 4 <= data_start ? u32_at(offset) : 0; };

  uint32_t clocks[0x100 / 4] = {};
  std::string other_chips;
  for (const HeaderChip& chip : header_chips) {
    if (version < chip.since) continue;
    uint32_t value = field(chip.offset);
    if ((value & clock_mask) == 0) continue;
    clocks[chip.offset / 4] = value;
    LogChip entry{chip.name, value & clock_mask, value & dual_chip_bit ? 2 : 1};
    log.chips.push_back(entry);
    bool opl2_family = chip.offset == ym3812_offset || chip.offset == ym3526_offset || chip.offset == y8950_offset;
    if (!opl2_family && chip.offset != ymf262_offset)
      other_chips += (other_chips.empty() ? "" : ", ") + std::string(chip.name);
  }

  // Played chips: a YMF262 and its second, or else each OPL2-family chip and its second, in
  // the order of the header.
  int8_t played_index[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
  int8_t opl3_index[2] = {-1, -1};
  const uint32_t family_offsets[3] = {ym3812_offset, ym3526_offset, y8950_offset};
  const OplType family_types[3] = {OplType::ym3812, OplType::ym3526, OplType::y8950};
  const uint32_t opl3_clock = clocks[ymf262_offset / 4];
  int family_count = 0;
  for (int f = 0; f < 3; ++f) {
    uint32_t value = clocks[family_offsets[f] / 4];
    if ((value & clock_mask) == 0) continue;
    for (int second = 0; second < (value & dual_chip_bit ? 2 : 1); ++second) {
      if (family_count < 2 && (opl3_clock & clock_mask) == 0) {
        played_index[f][second] = int8_t(log.played.size());
        log.played.push_back({family_types[f], value & clock_mask});
      }
      ++family_count;
    }
  }
  if (opl3_clock & clock_mask) {
    for (int second = 0; second < (opl3_clock & dual_chip_bit ? 2 : 1); ++second) {
      opl3_index[second] = int8_t(log.played.size());
      log.played.push_back({OplType::ymf262, opl3_clock & clock_mask});
    }
  }
  auto describe_chips = [&]() {
    std::string text;
    for (const LogChip& chip : log.chips)
      text += (text.empty() ? "" : ", ") + std::string(chip.count == 2 ? "two " : "") + chip.name + " at " +
              std::to_string(chip.clock_hz) + " Hz";
    return text.empty() ? std::string("no chip at all") : text;
  };
  if (opl3_clock & clock_mask) {
    if (family_count > 0) other_chips = "the OPL2-family chips beside the YMF262" + std::string(other_chips.empty() ? "" : ", ") + other_chips;
    if (!other_chips.empty()) log.notes.push_back("only the YMF262 plays; the writes to " + other_chips + " are left out");
  } else if (family_count == 0) {
    log.refusal = "no OPL2-family chip (YM3812, YM3526, Y8950) or YMF262 to play: the file holds " + describe_chips();
  } else if (family_count > 2) {
    log.refusal = "holds " + std::to_string(family_count) + " OPL2-family chips; at most two play (left and right)";
  } else if (log.played.size() == 2 && log.played[0].clock_hz != log.played[1].clock_hz) {
    log.refusal = "its two OPL2-family chips run at different clocks";
  } else if (!other_chips.empty()) {
    log.notes.push_back("only the OPL2-family chips play; the writes to " + other_chips + " are left out");
  }

  size_t loop_offset = 0;
  if (uint32_t loop = u32_at(0x1C); loop != 0) loop_offset = 0x1C + size_t(loop);
  if (uint32_t gd3 = u32_at(0x14); gd3 != 0) read_gd3(data, size, 0x14 + size_t(gd3), log);

  uint64_t tick = 0;
  bool y8950_adpcm = false;
  size_t at = data_start;
  size_t ignored_writes = 0, ignored_opl3_writes = 0;
  while (at < data_end) {
    if (at == loop_offset) {
      log.has_loop = true;
      log.loop_tick = tick;
      log.loop_write = log.writes.size();
    }
    uint8_t c = data[at];
    size_t length = vgm_command_length(c, version);
    if (length == 0) {
      char text[96];
      std::snprintf(text, sizeof text, "unknown command 0x%02X at offset 0x%zX", unsigned(c), at);
      error = text;
      return false;
    }
    if (length > data_end - at) {
      char text[96];
      std::snprintf(text, sizeof text, "command 0x%02X at offset 0x%zX is cut short by the end of the data", unsigned(c), at);
      error = text;
      return false;
    }
    const uint8_t* p = data + at;
    if (c == cmd_end) break;
    if (c == cmd_data_block) {
      uint64_t block = uint64_t(p[3] | p[4] << 8 | p[5] << 16 | uint32_t(p[6] & 0x7F) << 24);
      if (p[1] != cmd_end || block > data_end - at - 7) {
        char text[96];
        std::snprintf(text, sizeof text, "data block at offset 0x%zX %s", at,
                      p[1] != cmd_end ? "is malformed" : "runs past the end of the data");
        error = text;
        return false;
      }
      at += 7 + size_t(block);
      continue;
    }
    if (c == 0x61) tick += uint64_t(p[1] | p[2] << 8);
    else if (c == 0x62) tick += 735;
    else if (c == 0x63) tick += 882;
    else if (c >= 0x70 && c <= 0x7F) tick += uint64_t(c - 0x6F);
    else if (c >= 0x80 && c <= 0x8F) tick += uint64_t(c - 0x80);
    else if (c == cmd_ymf262_array0 || c == cmd_ymf262_array1 || c == cmd_ymf262_array0 + 0x50 ||
             c == cmd_ymf262_array1 + 0x50) {
      int second = c >= 0xA0 ? 1 : 0;
      int index = opl3_index[second];
      uint16_t reg = uint16_t(p[1] | ((c - (second ? 0x50 : 0)) == cmd_ymf262_array1 ? 0x100 : 0));
      if (index < 0)
        ++ignored_opl3_writes;
      else
        log.writes.push_back({tick, uint8_t(index), reg, p[2]});
    } else if ((c >= cmd_ym3812 && c <= cmd_y8950) || (c >= cmd_ym3812 + 0x50 && c <= cmd_y8950 + 0x50)) {
      int second = c >= 0xA0 ? 1 : 0;
      int family = c - (second ? 0x50 : 0) - cmd_ym3812;
      int index = played_index[family][second];
      uint8_t reg = p[1], value = p[2];
      if (index < 0) {
        // Beside a YMF262 a declared chip's writes are left out, as its note says.
        if (opl3_index[0] < 0 || !(clocks[family_offsets[family] / 4] & clock_mask)) ++ignored_writes;
      } else {
        OplType type = family_types[family];
        bool keep = true;
        if (type != OplType::ym3812) {
          // No waveform select on these chips: their operators are sines whatever E0-F5 hold.
          if (reg == 0x01) value &= uint8_t(~0x20);
          if (type == OplType::y8950) {
            if (reg == 0x07 && (value & 0x80)) y8950_adpcm = true;  // START of an ADPCM sample
            if (reg == 0x08) value &= 0xC0;  // the low bits set up the ADPCM unit
            keep = !y8950_only_register(reg);
          }
        }
        if (keep) log.writes.push_back({tick, uint8_t(index), reg, value});
      }
    }
    at += length;
  }
  log.length_ticks = tick;
  if (loop_offset != 0 && !log.has_loop)
    log.notes.push_back("the loop offset points at no command; the file plays without a loop");
  if (log.has_loop && log.loop_tick == log.length_ticks) {
    log.has_loop = false;
    log.notes.push_back("the loop takes no time; the file plays without a loop");
  }
  if (ignored_writes > 0)
    log.notes.push_back(std::to_string(ignored_writes) + " writes to an OPL2-family chip the header does not declare are left out");
  if (ignored_opl3_writes > 0)
    log.notes.push_back(std::to_string(ignored_opl3_writes) + " writes to a YMF262 the header does not declare are left out");
  if (y8950_adpcm && log.refusal.empty())
    log.refusal = "it plays samples on the Y8950's ADPCM unit, which a YM3812 does not have";
  return true;
}

uint64_t vgm_sample_of_osc(uint64_t osc) {
  unsigned __int128 scaled = (unsigned __int128)osc * vgm_sample_rate_hz * 2 + pc_osc_hz;
  return uint64_t(scaled / (2 * pc_osc_hz));
}

Bytes write_vgm(const std::vector<OscWrite>& writes, uint64_t end_osc, const std::string& title) {
  constexpr uint32_t header_size = 0x80;
  ByteWriter out;
  out.fixed_string("Vgm ", 4);
  for (uint32_t i = 4; i < header_size; i += 4) out.u32le(0);
  auto put_at = [&](size_t offset, uint32_t value) { out.put_u32le_at(offset, value); };
  put_at(0x08, 0x151);
  put_at(0x34, header_size - 0x34);
  put_at(0x50, standard_opl_clock_hz);

  uint64_t sample = 0;
  for (const OscWrite& write : writes) {
    uint64_t at = vgm_sample_of_osc(write.osc);
    if (at > sample) put_wait(out, at - sample);
    sample = at > sample ? at : sample;
    out.u8(cmd_ym3812).u8(write.reg).u8(write.value);
  }
  uint64_t end = vgm_sample_of_osc(end_osc);
  if (end > sample) {
    put_wait(out, end - sample);
    sample = end;
  }
  out.u8(cmd_end);
  put_at(0x18, uint32_t(sample > 0xFFFFFFFFu ? 0xFFFFFFFFu : sample));

  size_t gd3_at = out.size();
  put_at(0x14, uint32_t(gd3_at - 0x14));
  ByteWriter strings;
  std::string fields[11];
  fields[0] = title;
  fields[9] = "orbelle";
  for (const std::string& field : fields) put_utf16(strings, field);
  out.fixed_string("Gd3 ", 4).u32le(0x100).u32le(uint32_t(strings.size())).raw(strings.bytes());
  put_at(0x04, uint32_t(out.size() - 4));
  return out.bytes();
}

}  // namespace formats
