#include "formats/sbi.h"

#include <cstring>

namespace formats {

Timbre read_timbre(ByteReader& reader) {
  Timbre t;
  t.voice.modulator.character = reader.u8();
  t.voice.carrier.character = reader.u8();
  t.voice.modulator.scale_level = reader.u8();
  t.voice.carrier.scale_level = reader.u8();
  t.voice.modulator.attack_decay = reader.u8();
  t.voice.carrier.attack_decay = reader.u8();
  t.voice.modulator.sustain_release = reader.u8();
  t.voice.carrier.sustain_release = reader.u8();
  t.voice.modulator.waveform = reader.u8();
  t.voice.carrier.waveform = reader.u8();
  t.voice.feedback_connection = reader.u8();
  t.percussion_voice = reader.u8();
  t.transpose = int8_t(reader.u8());
  t.drum_pitch = reader.u8();
  t.spare[0] = reader.u8();
  t.spare[1] = reader.u8();
  return t;
}

void write_timbre(ByteWriter& writer, const Timbre& t) {
  writer.u8(t.voice.modulator.character).u8(t.voice.carrier.character);
  writer.u8(t.voice.modulator.scale_level).u8(t.voice.carrier.scale_level);
  writer.u8(t.voice.modulator.attack_decay).u8(t.voice.carrier.attack_decay);
  writer.u8(t.voice.modulator.sustain_release).u8(t.voice.carrier.sustain_release);
  writer.u8(t.voice.modulator.waveform).u8(t.voice.carrier.waveform);
  writer.u8(t.voice.feedback_connection).u8(t.percussion_voice).u8(uint8_t(t.transpose));
  writer.u8(t.drum_pitch).u8(t.spare[0]).u8(t.spare[1]);
}

std::optional<SbiInstrument> read_sbi(const Bytes& bytes, ReadProblems& problems) {
  if (bytes.size() < 4 || std::memcmp(bytes.data(), "SBI\x1a", 4) != 0) {
    problems.error = "not an SBI instrument (it does not start with \"SBI\" and 0x1A)";
    return std::nullopt;
  }
  constexpr size_t registers_end = 4 + sbi_name_bytes + timbre_register_bytes;
  if (bytes.size() < registers_end) {
    problems.error = "truncated: " + std::to_string(bytes.size()) + " bytes, an SBI instrument holds " +
                     std::to_string(sbi_file_bytes);
    return std::nullopt;
  }
  if (bytes.size() < sbi_file_bytes)
    problems.warnings.push_back(std::to_string(bytes.size()) + " bytes of " +
                                std::to_string(sbi_file_bytes) + ": the bytes after the registers read as 0");
  if (bytes.size() > sbi_file_bytes)
    problems.warnings.push_back(std::to_string(bytes.size() - sbi_file_bytes) +
                                " bytes after the instrument are ignored");
  ByteReader reader(bytes);
  reader.skip(4);
  SbiInstrument instrument;
  instrument.name = reader.fixed_string(sbi_name_bytes);
  instrument.timbre = read_timbre(reader);
  return instrument;
}

Bytes write_sbi(const SbiInstrument& instrument) {
  ByteWriter writer;
  writer.raw({'S', 'B', 'I', 0x1a}).fixed_string(instrument.name.substr(0, sbi_name_bytes - 1), sbi_name_bytes);
  write_timbre(writer, instrument.timbre);
  return writer.bytes();
}

}  // namespace formats
