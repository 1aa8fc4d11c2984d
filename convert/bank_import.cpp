/*
 * Converts instrument banks between the OPL formats and the player's own records and patch map, in
 * both directions. On import, read_source_bank turns a parsed file into a SourceBank of voices in
 * chip-register form, and build_bank places these as records and fills the patch map. On export,
 * export_bank and export_sbi turn records back into register voices and write them out. The two
 * directions meet in record_from_voice and voice_from_record, which have to agree on the levels at
 * velocity 127. Losses along the way are counted or noted in the ConversionReport handed through
 * the calls.
 */
#include "convert/bank_import.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "formats/bnk.h"
#include "formats/ibk.h"
#include "formats/op2.h"
#include "formats/sbi.h"
#include "formats/wopl.h"

namespace convert {

using namespace notation;
namespace {

using formats::OplOperator;
using formats::OplVoice;

// Record offsets (modulator at the offset, carrier one after where the chip has a pair).
enum : size_t {
  // Paired fields are addressed as offset + i, with i 0 for the modulator and 1 for the carrier,
  // so the two bytes of a pair must stay adjacent. The reserved block at 38 is five bytes long, as
  // count_export_losses reads it.
  at_ksl = 0, at_mult = 2, at_feedback = 4, at_reserved_5 = 5, at_attack = 6, at_sustain_level = 8,
  at_sustaining = 10, at_decay = 12, at_release = 14, at_level = 16, at_am = 18, at_vib = 20,
  at_ksr = 22, at_fm_synthesis = 24, at_waveform = 25, at_vibrato_depth = 27,
  at_vibrato_half_period = 28, at_detune = 29, at_off_decay = 30, at_off_sustain_level = 32,
  at_velocity_sens = 34, at_sweep_offset = 36, at_sweep_ticks = 37, at_reserved_38 = 38,
};
constexpr uint8_t no_sweep = 32;
// Decay at key-off aims at the lowest sustain level; the off-decay rate does the releasing.
constexpr uint8_t off_sustain_level = 15;
// The velocity whose key-on registers are the format's: the loudest.
constexpr int full_level = 63;  // velocity_level[127]
// The player's note table covers these notes; the others have pitch word 0.
constexpr int lowest_note = 12, highest_note = 107;

// Frequency multiples in halves, by MULT register value.
constexpr int multiple_halves[16] = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 24, 24, 30, 30};

// Works in half multiples so that MULT 0, a multiple of one half, stays an integer. MULT 1 up one
// octave is 2 << 1 = 4, found at MULT 2. The first match is taken, so a value listed twice gives
// the lower register number. The four flag bits above MULT are kept, and on failure the character
// is untouched.
bool shift_multiple(uint8_t& character, int octaves) {
  int halves = multiple_halves[character & 0x0F];
  int wanted = octaves >= 0 ? halves << octaves : halves >> -octaves;
  // Catches bits lost in the right shift: MULT 3 down two octaves is 6 >> 2 = 1, but 1 << 2 = 4 is
  // not 6. Without this test the search would settle on MULT 0, a wrong pitch.
  if (octaves < 0 && (wanted << -octaves) != halves) return false;
  for (uint8_t m = 0; m < 16; ++m) {
    if (multiple_halves[m] == wanted) {
      character = uint8_t((character & 0xF0) | m);
      return true;
    }
  }
  return false;
}

bool empty_voice(const OplVoice& voice) { return voice == OplVoice{}; }

std::string quoted(const std::string& name) { return name.empty() ? "" : " \"" + name + "\""; }

// SourceVoice has no place for the rhythm-mode marker, so it is counted and the timbre goes on as
// an ordinary two-operator voice, with its transpose as the note offset.
SourceVoice timbre_voice(const formats::Timbre& timbre, ConversionReport& report) {
  if (timbre.percussion_voice != 0) report.count("rhythm-mode instruments played as melodic voices");
  return {timbre.voice, timbre.transpose};
}

void count_name(const std::string& name, ConversionReport& report) {
  if (!name.empty()) report.count("instrument names dropped (the bank has no names)");
}

SourceBank from_sbi(const formats::SbiInstrument& instrument, ConversionReport& report) {
  SourceBank source;
  SourceProgram program;
  program.name = instrument.name;
  count_name(instrument.name, report);
  program.voices[0] = timbre_voice(instrument.timbre, report);
  source.melodic.push_back(program);
  return source;
}

// Empty timbres are kept as nullopt rather than skipped, because build_bank numbers programs by
// position: dropping entry 5 would make entry 6 play as program 5.
SourceBank from_ibk(const formats::IbkBank& bank, ConversionReport& report) {
  SourceBank source;
  source.maps_programs = true;
  for (size_t i = 0; i < formats::ibk_instruments; ++i) {
    if (empty_voice(bank.timbres[i].voice)) {
      source.melodic.push_back(std::nullopt);
      continue;
    }
    SourceProgram program;
    program.name = bank.names[i];
    count_name(program.name, report);
    program.voices[0] = timbre_voice(bank.timbres[i], report);
    source.melodic.push_back(program);
  }
  return source;
}

// The second voice is copied even without the double-voice flag; two_voices decides whether
// build_bank uses it. fine_tune is stored around a neutral value, and subtracting that gives a
// signed detune, negative when the second voice lies below the first.
SourceProgram op2_program(const formats::Op2Instrument& in, ConversionReport& report) {
  SourceProgram program;
  program.name = in.name;
  count_name(in.name, report);
  for (int v = 0; v < 2; ++v) program.voices[v] = {in.voices[v].voice, in.voices[v].note_offset};
  program.two_voices = (in.flags & formats::op2_double_voice) != 0;
  if (program.two_voices) program.detune = int(in.fine_tune) - formats::op2_fine_tune_none;
  program.fixed_note = (in.flags & formats::op2_fixed_note) != 0;
  program.note = in.fixed_note;
  if (in.flags & ~(formats::op2_fixed_note | formats::op2_double_voice))
    report.count("OP2 flags other than fixed note and double voice dropped");
  return program;
}

// The fixed-note flag and the name are not looked at. export_op2 sets that flag on silent
// percussion keys too, so testing it here would bring those keys back as instruments.
bool empty_op2(const formats::Op2Instrument& in) {
  return empty_voice(in.voices[0].voice) && !(in.flags & formats::op2_double_voice);
}

SourceBank from_op2(const formats::Op2Bank& bank, ConversionReport& report) {
  SourceBank source;
  source.maps_programs = true;
  for (size_t i = 0; i < formats::op2_melodic; ++i) {
    // An entry of zeros is an empty program (what an export writes for one).
    if (empty_op2(bank.instruments[i])) {
      source.melodic.push_back(std::nullopt);
      continue;
    }
    SourceProgram program = op2_program(bank.instruments[i], report);
    // Neither a record nor a row of layers can hold a fixed note for a melodic program, so the
    // flag is cleared and the loss counted.
    if (program.fixed_note) {
      report.count("fixed-note melodic programs play the key's note instead");
      program.fixed_note = false;
    }
    source.melodic.push_back(program);
  }
  for (size_t i = 0; i < formats::op2_percussion; ++i) {
    const formats::Op2Instrument& in = bank.instruments[formats::op2_melodic + i];
    uint8_t key = uint8_t(formats::op2_first_percussion_key + i);
    if (empty_op2(in)) continue;
    SourceProgram program = op2_program(in, report);
    // An entry without the flag sounds at its own key. With the flag then set on every percussion
    // entry, build_bank finds the pitch in note.
    if (!program.fixed_note) program.note = key;
    program.fixed_note = true;
    source.percussion.emplace_back(key, program);
  }
  return source;
}

// Packs the file's one-value-per-field operators into register bytes, masking each numeric field
// so that a large value cannot spill into its neighbours. Tremolo, sustaining and multiple 2 give
// character 0x80 | 0x20 | 0x02 = 0xA2; key scale level 2 with level 10 gives 0x8A. bnk_operator is
// the way back.
OplVoice bnk_voice(const formats::BnkInstrument& in) {
  auto op = [](const formats::BnkOperator& p, uint8_t waveform) {
    OplOperator o;
    o.character = uint8_t((p.am ? 0x80 : 0) | (p.vibrato ? 0x40 : 0) | (p.sustaining ? 0x20 : 0) |
                          (p.key_scale_rate ? 0x10 : 0) | (p.multiple & 0x0F));
    o.scale_level = uint8_t((p.key_scale_level & 3) << 6 | (p.level & 0x3F));
    o.attack_decay = uint8_t((p.attack & 0x0F) << 4 | (p.decay & 0x0F));
    o.sustain_release = uint8_t((p.sustain_level & 0x0F) << 4 | (p.release & 0x0F));
    o.waveform = waveform;
    return o;
  };
  OplVoice voice;
  voice.modulator = op(in.modulator, in.modulator_waveform);
  voice.carrier = op(in.carrier, in.carrier_waveform);
  // The file's connection flag is the reverse of the register bit: set means FM (bit 0 clear),
  // clear means additive (bit 0 set). Feedback 5 with connection set gives 5 << 1 = 10. Both
  // values are taken from the modulator's half of the entry.
  voice.feedback_connection = uint8_t((in.modulator.feedback & 7) << 1 | (in.modulator.connection ? 0 : 1));
  return voice;
}

// Unused entries are skipped without leaving a gap, unlike in the IBK and OP2 readers, so later
// ones move up: if entry 1 of three is unused, entry 2 becomes program 1.
SourceBank from_bnk(const formats::BnkBank& bank, ConversionReport& report) {
  SourceBank source;
  for (const formats::BnkInstrument& in : bank.instruments) {
    if (!in.used) continue;
    SourceProgram program;
    program.name = in.name;
    count_name(in.name, report);
    program.voices[0].voice = bnk_voice(in);
    if (in.percussive) report.count("rhythm-mode instruments played as melodic voices");
    source.melodic.push_back(program);
  }
  return source;
}

// What our player makes of a level TL at `velocity` under the import's velocity curve.
int level_at_velocity(int level, int velocity) {
  // TL is an attenuation, so 63 is the quietest. Velocity 127 gives scaled 63 and returns the
  // level unchanged: for 10, 63 - 54 * 63 / 64 = 10. Velocity 64 gives scaled 45, and the same
  // level becomes 63 - 54 * 45 / 64 = 26.
  double pi = std::acos(-1.0);
  int scaled = int(64.0 * std::sin(pi * std::clamp(velocity, 0, 127) / 256.0));  // velocity_level
  return 63 - (64 - level) * scaled / 64;
}

// The heard operators' levels as they sound at `velocity`, so that a velocity offset plays on.
void soften_to_velocity(OplVoice& voice, int velocity) {
  // Only the low six bits change; the key scale bits above them are kept. With FM the modulator
  // shapes the tone instead of being heard, so it is softened just when the connection bit makes
  // the voice additive.
  auto soften = [&](OplOperator& op) {
    int level = level_at_velocity(op.scale_level & 0x3F, velocity);
    op.scale_level = uint8_t((op.scale_level & 0xC0) | level);
  };
  soften(voice.carrier);
  if (voice.feedback_connection & 1) soften(voice.modulator);
}

// An empty result leaves the slot out: from_wopl keeps it as a hole among the melodic programs and
// skips it among the percussion keys. The blank test comes first, so unused slots pass without a
// message.
std::optional<SourceProgram> wopl_program(const formats::WoplInstrument& in, const std::string& where,
                                          ConversionReport& report) {
  if (in.flags & formats::wopl_blank) return std::nullopt;
  if (in.flags & formats::wopl_four_operator) {
    report.note(where + quoted(in.name) +
                ": a four-operator instrument, which needs an OPL3; the OPL2 has two operators per "
                "voice, so it is left out");
    report.count("four-operator instruments refused");
    return std::nullopt;
  }
  SourceProgram program;
  program.name = in.name;
  count_name(in.name, report);
  for (int v = 0; v < 2; ++v) program.voices[v] = {in.voices[v], in.note_offset[v]};
  program.two_voices = (in.flags & formats::wopl_pseudo_four_operator) != 0;
  if (program.two_voices) program.detune = in.second_voice_detune;
  // An offset of -20 makes the loudest key sound as velocity 107 would, which turns level 10 into
  // 12. For softer keys the player's curve then works on the changed level, so the match is exact
  // at 127 and approximate below.
  if (in.velocity_offset < 0) {
    report.count("negative velocity offsets folded into the levels (exact at velocity 127)");
    for (SourceVoice& v : program.voices) soften_to_velocity(v.voice, 127 + in.velocity_offset);
  } else if (in.velocity_offset > 0) {
    report.count("positive velocity offsets dropped (velocity 127 is the loudest)");
  }
  if (in.flags & formats::wopl_rhythm_mask) report.count("rhythm-mode instruments played as melodic voices");
  return program;
}

// One index picks both the melodic and the percussion bank, and it fails when neither list reaches
// that far. With three melodic banks and one percussion bank, index 2 imports the melodic bank and
// notes the missing percussion. On failure the returned source is empty and error is the sign to
// go by.
SourceBank from_wopl(const formats::WoplFile& file, int index, ConversionReport& report,
                     std::string& error) {
  SourceBank source;
  source.maps_programs = true;
  size_t n = size_t(index);
  if (index < 0 || (n >= file.melodic.size() && n >= file.percussion.size())) {
    error = "bank index " + std::to_string(index) + " is not in the file (" +
            std::to_string(file.melodic.size()) + " melodic and " +
            std::to_string(file.percussion.size()) + " percussion banks)";
    return source;
  }
  if (file.melodic.size() > 1 || file.percussion.size() > 1)
    report.note("bank " + std::to_string(index) + " of " + std::to_string(file.melodic.size()) +
                " melodic and " + std::to_string(file.percussion.size()) +
                " percussion banks imported (--bank-index picks another)");
  if (n < file.melodic.size()) {
    for (size_t p = 0; p < formats::wopl_instruments_per_bank; ++p)
      source.melodic.push_back(wopl_program(file.melodic[n].instruments[p],
                                            "melodic program " + std::to_string(p), report));
  } else {
    report.note("no melodic bank " + std::to_string(index) + ": no melodic programs imported");
  }
  if (n < file.percussion.size()) {
    for (size_t k = 0; k < formats::wopl_instruments_per_bank; ++k) {
      const formats::WoplInstrument& in = file.percussion[n].instruments[k];
      std::optional<SourceProgram> program = wopl_program(in, "percussion key " + std::to_string(k), report);
      if (!program) continue;
      program->fixed_note = true;
      // A percussion_key of 0 counts as not set and falls back to the slot number, so slot 38 then
      // plays note 38.
      program->note = in.percussion_key != 0 ? in.percussion_key : uint8_t(k);
      source.percussion.emplace_back(uint8_t(k), *program);
    }
  } else {
    report.note("no percussion bank " + std::to_string(index) + ": no percussion keys imported");
  }
  if (file.chip_flags & (formats::wopl_deep_tremolo | formats::wopl_deep_vibrato))
    report.note("the bank's deep tremolo and deep vibrato (chip-wide) are not kept: the player "
                "keeps the chip's normal depths");
  if (file.volume_model != 0)
    report.note("the bank's volume model " + std::to_string(file.volume_model) +
                " is not kept: levels follow our velocity response");
  return source;
}

// Places a converted voice, moving it by octaves when its note offset is whole octaves.
struct Placed {
  InstrumentRecord record{};
  bool offset_left = false;  // a note offset that neither tone nor patch map carries
};

// An offset of -24 is tried as two octaves down through MULT. An offset of 7 is no whole octave,
// and some octave moves have no MULT value; in both cases the voice is placed unmoved and
// offset_left tells the caller to count the loss. The voice comes by value, so the source bank is
// not altered.
Placed melodic_record(SourceVoice voice, ConversionReport& report) {
  Placed placed;
  if (voice.note_offset != 0) {
    if (voice.note_offset % 12 != 0 || !shift_octaves(voice.voice, voice.note_offset / 12))
      placed.offset_left = true;
  }
  placed.record = record_from_voice(voice.voice, report);
  return placed;
}

// A second layer waiting for its record. program is the row of map.layers to fill, and voice
// already carries the offset worked out by the caller of add_layers, so the last pass need not
// look at the source program again.
struct PendingVoice {
  size_t program;
  SourceVoice voice;
  int detune;
};

}  // namespace

// Totals are keyed by the exact text, so callers that want one sum must use the same wording, as
// the SBI, BNK and WOPL readers do for rhythm-mode instruments. The list is searched in order
// rather than sorted, which keeps the losses in the order they were first met.
void ConversionReport::count(const std::string& what, size_t n) {
  for (auto& entry : counts_) {
    if (entry.first == what) {
      entry.second += n;
      return;
    }
  }
  counts_.emplace_back(what, n);
}

// Counts add up while notes are kept once: 3 and 3 of the same loss give 6, but a note present in
// both reports appears a single time.
void ConversionReport::merge(const ConversionReport& other) {
  for (const auto& [what, n] : other.counts_) count(what, n);
  for (const std::string& line : other.notes_)
    if (std::find(notes_.begin(), notes_.end(), line) == notes_.end()) notes_.push_back(line);
}

size_t ConversionReport::count_of(const std::string& what) const {
  for (const auto& entry : counts_)
    if (entry.first == what) return entry.second;
  return 0;
}

std::vector<std::string> ConversionReport::lines() const {
  std::vector<std::string> out;
  for (const auto& entry : counts_) out.push_back(std::to_string(entry.second) + ": " + entry.first);
  out.insert(out.end(), notes_.begin(), notes_.end());
  return out;
}

// Moves both operators or neither: shifting one alone would change their frequency ratio and with
// it the tone, so the work is done on a copy. Multiples run from 1 to 30 halves, so five octaves
// already fail in the table; the limit also keeps the shift count small.
bool shift_octaves(OplVoice& voice, int octaves) {
  if (octaves == 0) return true;
  if (octaves > 5 || octaves < -5) return false;
  OplVoice moved = voice;
  if (!shift_multiple(moved.modulator.character, octaves) || !shift_multiple(moved.carrier.character, octaves))
    return false;
  voice = moved;
  return true;
}

// Starts from a zeroed record and leaves vibrato depth, detune, sweep ticks and the reserved bytes
// at 0. count_export_losses relies on those zeros to see what registers cannot carry, and
// build_bank writes the detune afterwards.
InstrumentRecord record_from_voice(const OplVoice& voice, ConversionReport& report) {
  InstrumentRecord r{};
  const OplOperator* ops[2] = {&voice.modulator, &voice.carrier};
  bool additive = (voice.feedback_connection & 1) != 0;
  for (int i = 0; i < 2; ++i) {
    const OplOperator& op = *ops[i];
    r[at_ksl + i] = op.scale_level >> 6;
    r[at_mult + i] = op.character & 0x0F;
    r[at_attack + i] = op.attack_decay >> 4;
    r[at_decay + i] = op.attack_decay & 0x0F;
    r[at_sustain_level + i] = op.sustain_release >> 4;
    r[at_release + i] = op.sustain_release & 0x0F;
    r[at_sustaining + i] = (op.character >> 5) & 1;
    r[at_am + i] = op.character >> 7;
    r[at_vib + i] = (op.character >> 6) & 1;
    r[at_ksr + i] = (op.character >> 4) & 1;
    r[at_waveform + i] = op.waveform & 3;
    // Waveform 6 becomes 6 & 3 = 2. The count is per operator, so one voice can add two.
    if (op.waveform & ~3) report.count("operators with an OPL3 waveform (4-7) play waveform & 3");
    // Key-off leaves the attack and release rates alone and decays at the off-decay rate: at
    // the release rate, that is, the envelope falls as it does from a cleared KEY-ON.
    r[at_off_decay + i] = r[at_release + i];
    r[at_off_sustain_level + i] = off_sustain_level;
  }
  int mod_level = voice.modulator.scale_level & 0x3F;
  int car_level = voice.carrier.scale_level & 0x3F;
  // The carrier scales as 63 - (64 - TL) * L / 64: exactly TL at velocity 127, softer below.
  r[at_level + 1] = 63;
  // TL 10 gives a sensitivity of 54, and at velocity 127 the player arrives at 63 - 54 * 63 / 64 =
  // 63 - 53 = 10. Since TL is 0 to 63, the value stays within 1 to 64.
  r[at_velocity_sens + 1] = uint8_t(64 - car_level);
  if (additive) {
    // The player scales a heard modulator as 63 - (63 - level) * L / 64: the same curve with
    // one step less; level 0 cannot go lower and plays one step (0.75 dB) soft.
    if (mod_level == 0) report.count("additive modulators at full level play 0.75 dB softer");
    // TL 10 is stored as 9, which plays as 63 - 54 * 63 / 64 = 10. TL 0 has to be stored as 0 and
    // plays as 63 - 63 * 63 / 64 = 1.
    r[at_level] = uint8_t(mod_level > 0 ? mod_level - 1 : 0);
  } else {
    // An FM modulator keeps its TL at every velocity: its sensitivity byte stays 0, so the
    // brightness of the tone does not follow the key.
    r[at_level] = uint8_t(mod_level);
  }
  r[at_feedback] = (voice.feedback_connection >> 1) & 7;
  r[at_fm_synthesis] = additive ? 0 : 1;
  r[at_sweep_offset] = no_sweep;
  return r;
}

// Gives the registers as they stand for a key-on at velocity 127. A voice that went through
// record_from_voice comes back with the same levels, except that an additive modulator at TL 0
// returns as 1.
OplVoice voice_from_record(const InstrumentRecord& r) {
  OplVoice voice;
  OplOperator* ops[2] = {&voice.modulator, &voice.carrier};
  bool fm = r[at_fm_synthesis] != 0;
  for (int i = 0; i < 2; ++i) {
    OplOperator& op = *ops[i];
    op.character = uint8_t(r[at_mult + i] | (r[at_ksr + i] ? 0x10 : 0) | (r[at_sustaining + i] ? 0x20 : 0) |
                           (r[at_vib + i] ? 0x40 : 0) | (r[at_am + i] ? 0x80 : 0));
    int t;
    // A heard modulator follows the fixed curve and its sensitivity byte is not read; the carrier
    // and an FM modulator go through the sensitivity formula below.
    if (i == 0 && !fm) {
      t = 63 - ((63 - int(r[at_level])) * full_level) / 64;
    } else {
      t = int(r[at_level + i]) - (int(r[at_velocity_sens + i]) * full_level) / 64;
      // A result out of range becomes 0, full loudness, and not the nearer end: level 10 with
      // sensitivity 64 gives 10 - 63 = -53, then 0. It also keeps t clear of the key scale bits it
      // is joined with.
      if (t < 0 || t > 63) t = 0;
    }
    op.scale_level = uint8_t((r[at_ksl + i] << 6) | t);
    // Added, not masked, so a decay wider than four bits carries into the attack: attack 1 and
    // decay 18 give 16 + 18 = 0x22, read back as attack 2 and decay 2. count_export_losses reports
    // such records.
    op.attack_decay = uint8_t((r[at_attack + i] << 4) + r[at_decay + i]);
    op.sustain_release = uint8_t((r[at_sustain_level + i] << 4) + r[at_release + i]);
    op.waveform = r[at_waveform + i];
  }
  voice.feedback_connection = uint8_t((r[at_feedback] << 1) | (fm ? 0 : 1));
  return voice;
}

// Has to name the same kinds as the switch in read_source_bank: a kind added here alone would be
// taken as a bank and then refused there.
bool is_bank_format(formats::FileKind kind) {
  using formats::FileKind;
  return kind == FileKind::sbi || kind == FileKind::ibk || kind == FileKind::op2 ||
         kind == FileKind::bnk || kind == FileKind::wopl;
}

// error must be empty on entry, because the WOPL branch takes any text in it as a failed bank
// index. bank_index matters for WOPL alone. The result is empty exactly when the bank could not be
// read, and error then comes from the reader, the index check or the default case.
std::optional<SourceBank> read_source_bank(formats::FileKind kind, const formats::Bytes& bytes,
                                           int bank_index, ConversionReport& report,
                                           std::string& error) {
  using formats::FileKind;
  formats::ReadProblems problems;
  std::optional<SourceBank> source;
  switch (kind) {
    case FileKind::sbi:
      if (auto in = formats::read_sbi(bytes, problems)) source = from_sbi(*in, report);
      break;
    case FileKind::ibk:
      if (auto in = formats::read_ibk(bytes, problems)) source = from_ibk(*in, report);
      break;
    case FileKind::op2:
      if (auto in = formats::read_op2(bytes, problems)) source = from_op2(*in, report);
      break;
    case FileKind::bnk:
      if (auto in = formats::read_bnk(bytes, problems)) source = from_bnk(*in, report);
      break;
    case FileKind::wopl:
      if (auto in = formats::read_wopl(bytes, problems)) {
        source = from_wopl(*in, bank_index, report, error);
        if (!error.empty()) return std::nullopt;
      }
      break;
    default:
      error = "not an instrument bank of a kind orbtool imports (SBI, IBK, OP2, BNK, WOPL)";
      return std::nullopt;
  }
  // Noted before the failure test, so the reader's warnings reach the report even when the file
  // itself is refused.
  for (const std::string& warning : problems.warnings) report.note(warning);
  if (!source) error = problems.error;
  return source;
}

// Records are placed in three passes: melodic first layers, percussion first layers, then all
// second layers. The later a voice comes, the sooner it misses out on a full bank, so programs
// lose their second layer before others lose their only one.
ConvertedBank build_bank(const std::vector<SourceBank>& sources, ConversionReport& report) {
  ConvertedBank out;
  size_t next_record = 0;
  size_t overflow = 0;
  // A record for the next free place, or patch_no_instrument when the bank is full.
  auto place = [&](const InstrumentRecord& record) -> uint8_t {
    // The returned number is the byte that goes into the patch map. Going through this one
    // function keeps each layer pointing at the record just copied, and a full bank gives the
    // no-instrument mark instead of a number that wraps.
    if (next_record >= bank_instruments) {
      ++overflow;
      return patch_no_instrument;
    }
    std::copy(record.begin(), record.end(), out.bank.begin() + next_record * instrument_bytes);
    return uint8_t(next_record++);
  };
  std::vector<PendingVoice> second_voices;
  // Layer A now, layer B after every first layer; each voice moved by its own offset.
  auto add_layers = [&](const SourceProgram& program, size_t p, int first_offset, int second_offset,
                        const char* offset_lost) {
    // The offsets are passed in instead of read from the program, because percussion has already
    // put the first voice's offset into the key's note and must not apply it twice.
    Placed a = melodic_record({program.voices[0].voice, first_offset}, report);
    if (a.offset_left) report.count(offset_lost);
    if (program.two_voices && program.detune < 0) {
      // Only upward detune exists: the first voice goes up instead, keeping the interval.
      report.count("negative second-voice detunes applied upward to the first voice");
      // A detune of -5 puts 5 on the first record and 0 on the second, so the interval between
      // them holds although both sound higher. The field is one byte, hence the cap.
      a.record[at_detune] = uint8_t(std::min(-program.detune, 255));
    }
    out.map.layers[p][0] = place(a.record);
    if (program.two_voices)
      second_voices.push_back({p, {program.voices[1].voice, second_offset}, std::max(program.detune, 0)});
  };

  size_t program_number = 0;
  size_t melodic_dropped = 0;
  std::map<uint8_t, const SourceProgram*> keys;
  for (const SourceBank& source : sources) {
    for (const std::optional<SourceProgram>& program : source.melodic) {
      // Numbers run on across the sources, so three SBI files become programs 0, 1 and 2. Empty
      // entries use up a number too. Past 127, just the entries that hold a program count as
      // dropped.
      if (program_number >= 128) {
        if (program) ++melodic_dropped;
        continue;
      }
      size_t p = program_number++;
      if (program)
        add_layers(*program, p, program->voices[0].note_offset, program->voices[1].note_offset,
                   "melodic note offsets the tone cannot carry dropped (the program plays the key's note)");
    }
    // Bound by reference because keys stores the program's address; a loop copy would leave a
    // dangling pointer. The sources outlive the map, which is local.
    for (const auto& [key, program] : source.percussion) {
      if (key >= patch_map_keys) continue;
      if (keys.count(key)) report.count("percussion keys given again by a later file (the later one plays)");
      keys[key] = &program;
    }
  }
  if (melodic_dropped) report.count("melodic programs past 127 left out", melodic_dropped);

  // Percussion programs follow at 128; the first voice's offset goes into the key's note.
  size_t drum_index = 0;
  // std::map gives the keys in ascending order whatever their order in the files, so keys 38 and
  // 36 get programs 129 and 128.
  for (const auto& [key, program] : keys) {
    size_t p = 128 + drum_index++;
    int note = (program->fixed_note ? program->note : key) + program->voices[0].note_offset;
    // A note outside the player's table moves by octaves, its voices the other way.
    int octaves = 0;
    while (note + 12 * octaves < lowest_note) ++octaves;
    while (note + 12 * octaves > highest_note) --octaves;
    // Note 8 takes octaves = 1 and is stored as 20, with its voices moved by -12; note 110 is
    // stored as 98, with its voices moved by +12. The table spans 96 notes, so steps of 12 cannot
    // jump over it.
    out.map.drum_program[key] = uint8_t(p);
    out.map.drum_note[key] = uint8_t(note + 12 * octaves);
    // The key's note carries the first voice's offset, so the second voice gets the difference.
    // With offsets -12 and 0 on note 48, the key plays 36 and the second voice is moved up by 12,
    // back to 48.
    add_layers(*program, p, -12 * octaves,
               program->voices[1].note_offset - program->voices[0].note_offset - 12 * octaves,
               "percussion notes outside 12-107 moved by octaves (they sound at another octave)");
  }
  // Runs after both kinds of first layer have their records. Only now is the second voice moved by
  // its offset, and a voice that finds the bank full still gets its layer written, as the
  // no-instrument mark.
  for (const PendingVoice& pending : second_voices) {
    Placed b = melodic_record(pending.voice, report);
    if (b.offset_left) report.count("second-voice note offsets the tone cannot carry dropped");
    b.record[at_detune] = uint8_t(std::min(pending.detune, 255));
    out.map.layers[pending.program][1] = place(b.record);
  }
  if (overflow)
    report.count("records past the bank's 256 left out (their programs lose that layer)", overflow);
  return out;
}

// A one-to-one map: program p below 128 plays record p with no second layer, while later programs
// have both layers on record 0. All drum keys point to program 0 with note 0.
PatchMap player_start_patch_map() {
  PatchMap map;
  for (size_t p = 0; p < patch_map_programs; ++p)
    map.layers[p] = p < 128 ? std::array<uint8_t, 2>{uint8_t(p), patch_no_instrument} : std::array<uint8_t, 2>{0, 0};
  map.drum_program.fill(0);
  map.drum_note.fill(0);
  return map;
}

}  // namespace convert

namespace convert {
namespace {

InstrumentRecord record_at(const BankImage& bank, uint8_t index) {
  InstrumentRecord r{};
  std::copy(bank.begin() + size_t(index) * instrument_bytes,
            bank.begin() + size_t(index + 1) * instrument_bytes, r.begin());
  return r;
}

// Marks an unused place for the BNK and SBI exports. A record from record_from_voice never
// matches, since its carrier level byte is 63.
bool all_zero(const InstrumentRecord& r) {
  return std::all_of(r.begin(), r.end(), [](uint8_t b) { return b == 0; });
}

// Counts the fields of a record that an export through registers does not bring back.
void count_export_losses(const InstrumentRecord& r, bool detune_carried, const char* format,
                         ConversionReport& report) {
  // Sends the record through registers and back, then compares bytes. A record with carrier level
  // 20 and sensitivity 0 returns as 63 and 44: equally loud at velocity 127, yet counted as a lost
  // velocity response. The inner report is thrown away, because its waveform count belongs to
  // imports.
  ConversionReport ignored;
  InstrumentRecord back = record_from_voice(voice_from_record(r), ignored);
  struct Group {
    const char* what;
    std::vector<size_t> offsets;
  };
  static const std::vector<Group> groups = {
      {"software vibrato", {at_vibrato_depth, at_vibrato_half_period}},
      {"detune", {at_detune}},
      {"pitch sweep", {at_sweep_offset, at_sweep_ticks}},
      {"velocity response (the levels at velocity 127 are kept)",
       {at_level, at_level + 1, at_velocity_sens, at_velocity_sens + 1}},
      {"off-envelope (the release rate is kept)",
       {at_off_decay, at_off_decay + 1, at_off_sustain_level, at_off_sustain_level + 1}},
      {"reserved bytes", {at_reserved_5, at_reserved_38, at_reserved_38 + 1, at_reserved_38 + 2,
                          at_reserved_38 + 3, at_reserved_38 + 4}},
  };
  std::vector<bool> grouped(instrument_bytes, false);
  for (const Group& group : groups) {
    bool differs = false;
    for (size_t at : group.offsets) {
      grouped[at] = true;
      // detune_carried is set when the format stores the detune between two voices; the byte is
      // still marked as grouped, so the last loop does not count it as a wide field.
      if (at == at_detune && detune_carried) continue;
      // With no sweep ticks the offset has no effect, so a stored 0 against the neutral value
      // written on the way back is no loss.
      if (at == at_sweep_offset && r[at_sweep_ticks] == 0 && back[at_sweep_ticks] == 0) continue;
      differs |= r[at] != back[at];
    }
    if (differs) report.count(std::string("records whose ") + group.what + " has no place in " + format);
  }
  // The fields left over should survive unless they exceed their register bits: MULT 18 comes back
  // as 2. The loop stops at the first one, so a record counts once however many fields differ.
  for (size_t at = 0; at < instrument_bytes; ++at) {
    if (!grouped[at] && r[at] != back[at]) {
      report.count(std::string("records with fields wider than their chip field (written as the "
                               "player writes them) in ") + format);
      break;
    }
  }
}

// A program's voices: layer A and layer B, or layer B alone.
struct ExportEntry {
  bool present = false;
  bool two_voices = false;
  OplVoice voices[2];
  int detune = 0;  // of the second voice against the first, 1/32 semitone
};

// Reads one program's layers back into register voices and counts what is lost for this format.
// With keeps_two false the second layer is dropped and counted, and the first is then judged as a
// single voice. An entry with both layers unused returns early with present false.
ExportEntry export_entry(const BankImage& bank, const PatchMap& map, size_t program, bool keeps_two,
                         const char* format, ConversionReport& report) {
  ExportEntry entry;
  uint8_t a = map.layers[program][0], b = map.layers[program][1];
  // A program with layer B alone is moved to the first place, so the code below can rely on a
  // being the voice that sounds.
  if (a == patch_no_instrument) std::swap(a, b);
  if (a == patch_no_instrument) return entry;
  entry.present = true;
  InstrumentRecord ra = record_at(bank, a);
  entry.voices[0] = voice_from_record(ra);
  bool second = b != patch_no_instrument;
  if (second && !keeps_two) {
    report.count(std::string("second layers dropped (") + format + " holds one voice per instrument)");
    second = false;
  }
  if (second) {
    InstrumentRecord rb = record_at(bank, b);
    entry.two_voices = true;
    entry.voices[1] = voice_from_record(rb);
    // The difference undoes what build_bank did with negative values: 5 on the first record and 0
    // on the second give -5.
    entry.detune = int(rb[at_detune]) - int(ra[at_detune]);
    count_export_losses(rb, true, format, report);
  }
  // A single voice has nothing to be detuned against, so its detune is carried only when a second
  // voice goes along.
  count_export_losses(ra, second, format, report);
  return entry;
}

bool key_sounds(const PatchMap& map, size_t key) {
  const auto& layers = map.layers[map.drum_program[key]];
  return layers[0] != patch_no_instrument || layers[1] != patch_no_instrument;
}

// Silent programs keep a default timbre, which from_ibk takes as an empty entry. The format has no
// percussion part, so keys that would sound are counted, not written.
formats::Bytes export_ibk(const BankImage& bank, const PatchMap& map, ConversionReport& report) {
  formats::IbkBank ibk;
  for (size_t p = 0; p < formats::ibk_instruments; ++p) {
    ExportEntry entry = export_entry(bank, map, p, false, "IBK", report);
    if (entry.present) ibk.timbres[p].voice = entry.voices[0];
  }
  for (size_t key = 0; key < patch_map_keys; ++key)
    if (key_sounds(map, key)) report.count("percussion keys with no place in IBK");
  return formats::write_ibk(ibk);
}

// An absent entry comes out with default voices and no double-voice flag, which empty_op2
// recognises. The detune is stored around the neutral value and held to 0-255, the range of the
// byte.
formats::Op2Instrument op2_instrument(const ExportEntry& entry, ConversionReport& report) {
  formats::Op2Instrument in;
  for (int v = 0; v < 2; ++v) in.voices[v].voice = entry.voices[v];
  if (entry.two_voices) {
    in.flags |= formats::op2_double_voice;
    int tune = formats::op2_fine_tune_none + entry.detune;
    if (tune < 0 || tune > 255) report.count("second-voice detunes beyond OP2's range held at its end");
    in.fine_tune = uint8_t(std::clamp(tune, 0, 255));
  }
  return in;
}

// Percussion keys inside the range are stored by their distance from the first one: key 36 lands
// in the second percussion slot. drum_note goes in as the fixed note, so a key moved by octaves on
// import keeps its note and its shifted voices together.
formats::Bytes export_op2(const BankImage& bank, const PatchMap& map, ConversionReport& report) {
  formats::Op2Bank op2;
  for (size_t p = 0; p < formats::op2_melodic; ++p)
    op2.instruments[p] = op2_instrument(export_entry(bank, map, p, true, "OP2", report), report);
  for (size_t key = 0; key < patch_map_keys; ++key) {
    bool inside = key >= formats::op2_first_percussion_key &&
                  key < formats::op2_first_percussion_key + formats::op2_percussion;
    if (!inside) {
      if (key_sounds(map, key)) report.count("percussion keys outside 35-81 with no place in OP2");
      continue;
    }
    formats::Op2Instrument& in = op2.instruments[formats::op2_melodic + key - formats::op2_first_percussion_key];
    in = op2_instrument(export_entry(bank, map, map.drum_program[key], true, "OP2", report), report);
    in.flags |= formats::op2_fixed_note;
    in.fixed_note = map.drum_note[key];
  }
  return formats::write_op2(op2);
}

// An absent entry needs the blank flag, since wopl_program tells empty slots by that flag and not
// by zeroed voices. Detunes are held to the signed byte's range before the cast, which would
// otherwise change their sign: 130 would turn into -126.
formats::WoplInstrument wopl_instrument(const ExportEntry& entry, ConversionReport& report) {
  formats::WoplInstrument in;
  if (!entry.present) {
    in.flags = formats::wopl_blank;
    return in;
  }
  in.voices[0] = entry.voices[0];
  in.voices[1] = entry.voices[1];
  if (entry.two_voices) {
    in.flags |= formats::wopl_pseudo_four_operator;
    if (entry.detune < -128 || entry.detune > 127) report.count("second-voice detunes beyond WOPL's range held at its end");
    in.second_voice_detune = int8_t(std::clamp(entry.detune, -128, 127));
  }
  return in;
}

formats::Bytes export_wopl(const BankImage& bank, const PatchMap& map, ConversionReport& report) {
  formats::WoplFile file;
  file.melodic.resize(1);
  file.percussion.resize(1);
  for (size_t p = 0; p < formats::wopl_instruments_per_bank; ++p)
    file.melodic[0].instruments[p] = wopl_instrument(export_entry(bank, map, p, true, "WOPL", report), report);
  for (size_t key = 0; key < patch_map_keys; ++key) {
    formats::WoplInstrument& in = file.percussion[0].instruments[key];
    in = wopl_instrument(export_entry(bank, map, map.drum_program[key], true, "WOPL", report), report);
    // Blank slots get no note. A drum_note of 0 reads back as the slot's own number, because
    // from_wopl takes 0 as not set.
    if (!(in.flags & formats::wopl_blank)) in.percussion_key = map.drum_note[key];
  }
  return formats::write_wopl(file);
}

std::string record_name(size_t index) {
  char name[16];
  std::snprintf(name, sizeof name, "inst%03zu", index);
  return name;
}

// The reverse of bnk_voice. Feedback goes to the modulator alone, where bnk_voice reads it, while
// the connection is written to both operators, again as the opposite of the register bit.
formats::BnkOperator bnk_operator(const OplOperator& op, uint8_t c0, bool modulator) {
  formats::BnkOperator p;
  p.key_scale_level = op.scale_level >> 6;
  p.multiple = op.character & 0x0F;
  p.attack = op.attack_decay >> 4;
  p.decay = op.attack_decay & 0x0F;
  p.sustain_level = op.sustain_release >> 4;
  p.release = op.sustain_release & 0x0F;
  p.sustaining = (op.character >> 5) & 1;
  p.level = op.scale_level & 0x3F;
  p.am = op.character >> 7;
  p.vibrato = (op.character >> 6) & 1;
  p.key_scale_rate = (op.character >> 4) & 1;
  if (modulator) p.feedback = (c0 >> 1) & 7;
  p.connection = (c0 & 1) ? 0 : 1;
  return p;
}

// Walks the records, not the programs, so the two layers of a program become two separate
// instruments and their detune counts as lost. Zeroed records are skipped, and the number in each
// name still tells which record it came from.
formats::Bytes export_bnk(const BankImage& bank, ConversionReport& report) {
  formats::BnkBank bnk;
  for (size_t i = 0; i < bank_instruments; ++i) {
    InstrumentRecord r = record_at(bank, uint8_t(i));
    if (all_zero(r)) continue;
    count_export_losses(r, false, "BNK", report);
    OplVoice voice = voice_from_record(r);
    formats::BnkInstrument in;
    in.name = record_name(i);
    in.modulator = bnk_operator(voice.modulator, voice.feedback_connection, true);
    in.carrier = bnk_operator(voice.carrier, voice.feedback_connection, false);
    in.modulator_waveform = voice.modulator.waveform;
    in.carrier_waveform = voice.carrier.waveform;
    bnk.instruments.push_back(in);
  }
  report.note("BNK names its instruments and has no program order: the patch map is not exported");
  return formats::write_bnk(bnk);
}

}  // namespace

// Kinds without a case give empty bytes. SBI is one of them: it needs one file per record, which
// export_sbi provides.
formats::Bytes export_bank(formats::FileKind kind, const BankImage& bank, const PatchMap& map,
                           ConversionReport& report) {
  switch (kind) {
    case formats::FileKind::ibk: return export_ibk(bank, map, report);
    case formats::FileKind::op2: return export_op2(bank, map, report);
    case formats::FileKind::bnk: return export_bnk(bank, report);
    case formats::FileKind::wopl: return export_wopl(bank, map, report);
    default: return {};
  }
}

// Returns pairs of file name and contents and leaves the writing to the caller. The names come
// from the record number, so record 7 becomes inst007.sbi, and zeroed records leave gaps in the
// numbering.
std::vector<std::pair<std::string, formats::Bytes>> export_sbi(const BankImage& bank,
                                                               ConversionReport& report) {
  std::vector<std::pair<std::string, formats::Bytes>> files;
  for (size_t i = 0; i < bank_instruments; ++i) {
    InstrumentRecord r = record_at(bank, uint8_t(i));
    if (all_zero(r)) continue;
    count_export_losses(r, false, "SBI", report);
    formats::SbiInstrument sbi;
    sbi.name = record_name(i);
    sbi.timbre.voice = voice_from_record(r);
    files.emplace_back(sbi.name + ".sbi", formats::write_sbi(sbi));
  }
  report.note("SBI files hold one instrument each: the patch map is not exported");
  return files;
}

}  // namespace convert
