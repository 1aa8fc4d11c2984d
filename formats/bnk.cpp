#include "formats/bnk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>

namespace formats {
namespace {

// A name from a damaged file goes into a message for the terminal: bytes other than printable
// ASCII are shown as \xNN, never sent as they are.
std::string printable(const std::string& name) {
  std::string text;
  for (unsigned char byte : name) {
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      text += char(byte);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      text += escape;
    }
  }
  return text;
}

BnkOperator read_operator(ByteReader& reader) {
  BnkOperator op;
  op.key_scale_level = reader.u8();
  op.multiple = reader.u8();
  op.feedback = reader.u8();
  op.attack = reader.u8();
  op.sustain_level = reader.u8();
  op.sustaining = reader.u8();
  op.decay = reader.u8();
  op.release = reader.u8();
  op.level = reader.u8();
  op.am = reader.u8();
  op.vibrato = reader.u8();
  op.key_scale_rate = reader.u8();
  op.connection = reader.u8();
  return op;
}

void write_operator(ByteWriter& writer, const BnkOperator& op) {
  writer.u8(op.key_scale_level).u8(op.multiple).u8(op.feedback).u8(op.attack);
  writer.u8(op.sustain_level).u8(op.sustaining).u8(op.decay).u8(op.release).u8(op.level);
  writer.u8(op.am).u8(op.vibrato).u8(op.key_scale_rate).u8(op.connection);
}

}  // namespace

std::optional<BnkBank> read_bnk(const Bytes& bytes, ReadProblems& problems) {
  if (bytes.size() < 8 || std::memcmp(bytes.data() + 2, "ADLIB-", 6) != 0) {
    problems.error = "not a BNK bank (\"ADLIB-\" is not at offset 2)";
    return std::nullopt;
  }
  if (bytes.size() < bnk_header_bytes) {
    problems.error = "truncated: " + std::to_string(bytes.size()) + " bytes, shorter than the " +
                     std::to_string(bnk_header_bytes) + "-byte header";
    return std::nullopt;
  }
  ByteReader reader(bytes);
  BnkBank bank;
  bank.version_major = reader.u8();
  bank.version_minor = reader.u8();
  reader.skip(6);
  uint16_t used = reader.u16le();
  uint16_t entries = reader.u16le();
  uint32_t names_at = reader.u32le();
  uint32_t data_at = reader.u32le();

  uint64_t names_end = uint64_t(names_at) + uint64_t(entries) * bnk_name_record_bytes;
  if (names_end > bytes.size()) {
    problems.error = "truncated: the header lists " + std::to_string(entries) +
                     " entries, but the name list at offset " + std::to_string(names_at) +
                     " runs past the end of the file (" + std::to_string(bytes.size()) + " bytes)";
    return std::nullopt;
  }
  uint64_t end = std::max<uint64_t>(names_end, bnk_header_bytes);
  size_t used_seen = 0;
  for (uint16_t i = 0; i < entries; ++i) {
    reader.seek(names_at + size_t(i) * bnk_name_record_bytes);
    uint16_t index = reader.u16le();
    BnkInstrument instrument;
    instrument.used = reader.u8() != 0;
    instrument.name = reader.fixed_string(bnk_name_bytes);
    uint64_t record_at = uint64_t(data_at) + uint64_t(index) * bnk_data_record_bytes;
    if (record_at + bnk_data_record_bytes > bytes.size()) {
      problems.error = "truncated: entry " + std::to_string(i) + " (\"" + printable(instrument.name) +
                       "\") points at data record " + std::to_string(index) +
                       ", past the end of the file";
      return std::nullopt;
    }
    end = std::max(end, record_at + bnk_data_record_bytes);
    reader.seek(size_t(record_at));
    instrument.percussive = reader.u8();
    instrument.rhythm_voice = reader.u8();
    instrument.modulator = read_operator(reader);
    instrument.carrier = read_operator(reader);
    instrument.modulator_waveform = reader.u8();
    instrument.carrier_waveform = reader.u8();
    if (instrument.used) ++used_seen;
    bank.instruments.push_back(instrument);
  }
  if (used_seen != used)
    problems.warnings.push_back("the header counts " + std::to_string(used) +
                                " entries in use, the name list marks " + std::to_string(used_seen));
  if (end < bytes.size())
    problems.warnings.push_back(std::to_string(bytes.size() - end) +
                                " bytes after the last entry are ignored");
  return bank;
}

Bytes write_bnk(const BnkBank& bank) {
  size_t count = bank.instruments.size();
  std::vector<size_t> order(count);
  std::iota(order.begin(), order.end(), size_t(0));
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return bank.instruments[a].name < bank.instruments[b].name;
  });
  size_t used = size_t(std::count_if(bank.instruments.begin(), bank.instruments.end(),
                                     [](const BnkInstrument& i) { return i.used; }));
  ByteWriter writer;
  writer.u8(bank.version_major).u8(bank.version_minor).raw({'A', 'D', 'L', 'I', 'B', '-'});
  writer.u16le(uint16_t(used)).u16le(uint16_t(count));
  writer.u32le(uint32_t(bnk_header_bytes));
  writer.u32le(uint32_t(bnk_header_bytes + count * bnk_name_record_bytes));
  writer.raw(Bytes(8, 0));
  for (size_t i : order) {
    const BnkInstrument& instrument = bank.instruments[i];
    writer.u16le(uint16_t(i)).u8(instrument.used ? 1 : 0);
    writer.fixed_string(instrument.name.substr(0, bnk_name_bytes - 1), bnk_name_bytes);
  }
  for (const BnkInstrument& instrument : bank.instruments) {
    writer.u8(instrument.percussive).u8(instrument.rhythm_voice);
    write_operator(writer, instrument.modulator);
    write_operator(writer, instrument.carrier);
    writer.u8(instrument.modulator_waveform).u8(instrument.carrier_waveform);
  }
  return writer.bytes();
}

}  // namespace formats
