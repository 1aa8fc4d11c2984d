#include "formats/wopl.h"

#include <cstring>

namespace formats {
namespace {

const char wopl_magic[11] = {'W', 'O', 'P', 'L', '3', '-', 'B', 'A', 'N', 'K', 0};

OplOperator read_operator(ByteReader& reader) {
  OplOperator op;
  op.character = reader.u8();
  op.scale_level = reader.u8();
  op.attack_decay = reader.u8();
  op.sustain_release = reader.u8();
  op.waveform = reader.u8();
  return op;
}

void write_operator(ByteWriter& writer, const OplOperator& op) {
  writer.u8(op.character).u8(op.scale_level).u8(op.attack_decay).u8(op.sustain_release);
  writer.u8(op.waveform);
}

WoplInstrument read_instrument(ByteReader& reader, uint16_t version) {
  WoplInstrument in;
  in.name = reader.fixed_string(wopl_name_bytes);
  in.note_offset[0] = int16_t(reader.u16be());
  in.note_offset[1] = int16_t(reader.u16be());
  in.velocity_offset = int8_t(reader.u8());
  in.second_voice_detune = int8_t(reader.u8());
  in.percussion_key = reader.u8();
  in.flags = reader.u8();
  in.voices[0].feedback_connection = reader.u8();
  in.voices[1].feedback_connection = reader.u8();
  for (OplVoice& voice : in.voices) {
    voice.carrier = read_operator(reader);
    voice.modulator = read_operator(reader);
  }
  if (version >= 3) {
    in.delay_on_ms = reader.u16be();
    in.delay_off_ms = reader.u16be();
  }
  return in;
}

void write_instrument(ByteWriter& writer, const WoplInstrument& in, uint16_t version) {
  writer.fixed_string(in.name.substr(0, wopl_name_bytes - 1), wopl_name_bytes);
  writer.u16be(uint16_t(in.note_offset[0])).u16be(uint16_t(in.note_offset[1]));
  writer.u8(uint8_t(in.velocity_offset)).u8(uint8_t(in.second_voice_detune));
  writer.u8(in.percussion_key).u8(in.flags);
  writer.u8(in.voices[0].feedback_connection).u8(in.voices[1].feedback_connection);
  for (const OplVoice& voice : in.voices) {
    write_operator(writer, voice.carrier);
    write_operator(writer, voice.modulator);
  }
  if (version >= 3) writer.u16be(in.delay_on_ms).u16be(in.delay_off_ms);
}

}  // namespace

std::optional<WoplFile> read_wopl(const Bytes& bytes, ReadProblems& problems) {
  if (bytes.size() < sizeof wopl_magic || std::memcmp(bytes.data(), wopl_magic, sizeof wopl_magic) != 0) {
    problems.error = "not a WOPL bank (it does not start with \"WOPL3-BANK\" and a NUL)";
    return std::nullopt;
  }
  if (bytes.size() < wopl_header_bytes) {
    problems.error = "truncated: " + std::to_string(bytes.size()) + " bytes, shorter than the " +
                     std::to_string(wopl_header_bytes) + "-byte header";
    return std::nullopt;
  }
  ByteReader reader(bytes);
  reader.skip(sizeof wopl_magic);
  WoplFile file;
  file.version = reader.u16le();
  if (file.version < 1 || file.version > wopl_latest_version) {
    problems.error = "WOPL version " + std::to_string(file.version) + " is not known (1 to 3 are)";
    return std::nullopt;
  }
  size_t melodic = reader.u16be();
  size_t percussion = reader.u16be();
  file.chip_flags = reader.u8();
  file.volume_model = reader.u8();

  size_t banks = melodic + percussion;
  size_t meta = file.version >= 2 ? wopl_bank_meta_bytes : 0;
  size_t needed = wopl_header_bytes + banks * (meta + wopl_instruments_per_bank * wopl_instrument_bytes(file.version));
  if (bytes.size() < needed) {
    problems.error = "truncated: the header lists " + std::to_string(melodic) + " melodic and " +
                     std::to_string(percussion) + " percussion banks, " + std::to_string(needed) +
                     " bytes, and the file holds " + std::to_string(bytes.size());
    return std::nullopt;
  }
  if (bytes.size() > needed)
    problems.warnings.push_back(std::to_string(bytes.size() - needed) +
                                " bytes after the last bank are ignored");
  file.melodic.resize(melodic);
  file.percussion.resize(percussion);
  if (meta) {
    for (std::vector<WoplBank>* kind : {&file.melodic, &file.percussion}) {
      for (WoplBank& bank : *kind) {
        bank.meta.name = reader.fixed_string(wopl_name_bytes);
        bank.meta.lsb = reader.u8();
        bank.meta.msb = reader.u8();
      }
    }
  }
  for (std::vector<WoplBank>* kind : {&file.melodic, &file.percussion})
    for (WoplBank& bank : *kind)
      for (WoplInstrument& instrument : bank.instruments) instrument = read_instrument(reader, file.version);
  return file;
}

Bytes write_wopl(const WoplFile& file) {
  uint16_t version = file.version < 1 ? 1 : (file.version > wopl_latest_version ? wopl_latest_version : file.version);
  ByteWriter writer;
  writer.raw(Bytes(wopl_magic, wopl_magic + sizeof wopl_magic));
  writer.u16le(version).u16be(uint16_t(file.melodic.size())).u16be(uint16_t(file.percussion.size()));
  writer.u8(file.chip_flags).u8(file.volume_model);
  if (version >= 2) {
    for (const std::vector<WoplBank>* kind : {&file.melodic, &file.percussion}) {
      for (const WoplBank& bank : *kind) {
        writer.fixed_string(bank.meta.name.substr(0, wopl_name_bytes - 1), wopl_name_bytes);
        writer.u8(bank.meta.lsb).u8(bank.meta.msb);
      }
    }
  }
  for (const std::vector<WoplBank>* kind : {&file.melodic, &file.percussion})
    for (const WoplBank& bank : *kind)
      for (const WoplInstrument& instrument : bank.instruments) write_instrument(writer, instrument, version);
  return writer.bytes();
}

}  // namespace formats
