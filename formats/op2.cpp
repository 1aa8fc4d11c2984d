#include "formats/op2.h"

#include <cstring>

namespace formats {
namespace {

void read_operator(ByteReader& reader, OplOperator& op) {
  op.character = reader.u8();
  op.attack_decay = reader.u8();
  op.sustain_release = reader.u8();
  op.waveform = reader.u8();
  uint8_t scale = reader.u8();
  op.scale_level = uint8_t((scale & 0xC0) | (reader.u8() & 0x3F));
}

void write_operator(ByteWriter& writer, const OplOperator& op) {
  writer.u8(op.character).u8(op.attack_decay).u8(op.sustain_release).u8(op.waveform);
  writer.u8(op.scale_level & 0xC0).u8(op.scale_level & 0x3F);
}

}  // namespace

std::optional<Op2Bank> read_op2(const Bytes& bytes, ReadProblems& problems) {
  if (bytes.size() < 8 || std::memcmp(bytes.data(), "#OPL_II#", 8) != 0) {
    problems.error = "not an OP2 bank (it does not start with \"#OPL_II#\")";
    return std::nullopt;
  }
  if (bytes.size() < op2_file_bytes) {
    problems.error = "truncated: " + std::to_string(bytes.size()) + " bytes, an OP2 bank holds " +
                     std::to_string(op2_file_bytes) + " (175 instruments and their names)";
    return std::nullopt;
  }
  if (bytes.size() > op2_file_bytes)
    problems.warnings.push_back(std::to_string(bytes.size() - op2_file_bytes) +
                                " bytes after the 175 names are ignored");
  ByteReader reader(bytes);
  reader.skip(8);
  Op2Bank bank;
  for (Op2Instrument& instrument : bank.instruments) {
    instrument.flags = reader.u16le();
    instrument.fine_tune = reader.u8();
    instrument.fixed_note = reader.u8();
    for (Op2Voice& v : instrument.voices) {
      read_operator(reader, v.voice.modulator);
      v.voice.feedback_connection = reader.u8();
      read_operator(reader, v.voice.carrier);
      v.spare = reader.u8();
      v.note_offset = int16_t(reader.u16le());
    }
  }
  for (Op2Instrument& instrument : bank.instruments) instrument.name = reader.fixed_string(op2_name_bytes);
  return bank;
}

Bytes write_op2(const Op2Bank& bank) {
  ByteWriter writer;
  writer.raw({'#', 'O', 'P', 'L', '_', 'I', 'I', '#'});
  for (const Op2Instrument& instrument : bank.instruments) {
    writer.u16le(instrument.flags).u8(instrument.fine_tune).u8(instrument.fixed_note);
    for (const Op2Voice& v : instrument.voices) {
      write_operator(writer, v.voice.modulator);
      writer.u8(v.voice.feedback_connection);
      write_operator(writer, v.voice.carrier);
      writer.u8(v.spare).u16le(uint16_t(v.note_offset));
    }
  }
  for (const Op2Instrument& instrument : bank.instruments)
    writer.fixed_string(instrument.name.substr(0, op2_name_bytes - 1), op2_name_bytes);
  return writer.bytes();
}

}  // namespace formats
