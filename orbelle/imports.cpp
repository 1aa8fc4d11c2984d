// The conversions a player is opened through: another format's bank into the player's own
// layouts, a MIDI file into a song, a register log read whole.
#include <cctype>
#include <cstring>

#include "convert/bank_import.h"
#include "convert/bank_rate.h"
#include "convert/midi_files.h"
#include "convert/midi_song.h"
#include "convert/note_offsets.h"
#include "convert/voice_steal.h"
#include "formats/catalog.h"
#include "formats/smf.h"
#include "messages/report.h"
#include "notation/bank_format.h"
#include "notation/song_writer.h"
#include "orbelle/bundled.h"
#include "orbelle/inputs.h"

namespace orbelle {

namespace {

std::vector<std::string> texts(const messages::Collect& said) {
  std::vector<std::string> out;
  for (const messages::Message& message : said.messages()) out.push_back(message.text);
  return out;
}

// Falls back to a stock text when no message is of kind error, so that a failure still has
// something to say.
std::string first_error(const messages::Collect& said) {
  for (const messages::Message& message : said.messages())
    if (message.kind == messages::Kind::error) return message.text;
  return "cannot be read";
}

}  // namespace

bool carries_patch_map(formats::FileKind kind) {
  return kind == formats::FileKind::op2 || kind == formats::FileKind::wopl || kind == formats::FileKind::ibk;
}

// Bytes whose kind is not a bank format are copied unchanged, as being in the player's layout
// already. For another format build_bank makes a bank and a patch map at once, and `patch_map`
// picks which of the two goes into `out`.
bool convert_bank(const std::string& name, const std::vector<uint8_t>& bytes, bool patch_map,
                  std::vector<uint8_t>& out, std::vector<std::string>& warnings, std::string& error) {
  formats::FileKind kind = formats::file_kind(name, bytes.data(), bytes.size());
  if (!convert::is_bank_format(kind)) {
    out = bytes;
    return true;
  }
  convert::ConversionReport report;
  std::optional<convert::SourceBank> source = convert::read_source_bank(kind, bytes, 0, report, error);
  if (!source) {
    error = name + ": " + error;
    return false;
  }
  convert::ConvertedBank converted = convert::build_bank({*source}, report);
  // One file may come through twice, once for its bank and once for its map. The report's lines go
  // out with the bank, or they would be said twice.
  if (patch_map) {
    notation::PatchImage image = notation::write_patch_image(converted.map);
    out.assign(image.begin(), image.end());
  } else {
    for (const std::string& line : report.lines()) warnings.push_back(name + ": " + line);
    out.assign(converted.bank.begin(), converted.bank.end());
  }
  return true;
}

Opened import_midi_bytes(const std::string& name, const std::vector<uint8_t>& bytes, const orb_config& config) {
  Opened opened;
  messages::Collect said;
  std::optional<convert::ImportResult> imported = convert::import_midi_bytes(name, bytes, said);
  if (!imported) {
    opened.error = first_error(said);
    return opened;
  }
  // The bank and patch map the config chooses, the bundled ones where it chooses none.
  orb_config with_bundled = config;
  // No bank at all, or the name "default", counts as the bundled bank; bytes in memory do not,
  // whatever `bank` says.
  bool bundled_bank = !config.bank_data && (!config.bank || std::strcmp(config.bank, "default") == 0);
  if (!with_bundled.bank && !with_bundled.bank_data) with_bundled.bank = "default";
  if (!with_bundled.patches && !with_bundled.patches_data) with_bundled.patches = "default";
  // Called with an empty song just to get the bank and patch map. The song's bytes are put in at
  // the end, and `ok` is carried over from here.
  Opened as_song = open_song_bytes({}, nullptr, nullptr, with_bundled);
  if (!as_song.ok) return as_song;
  // Another format's bank has the note offsets its multiples cannot carry carried by the notes,
  // with its own patch map where it gives one.
  if (!bundled_bank) {
    // The bank is fetched again because as_song holds it already converted, while the note offsets
    // come from the source bytes. Without bank_data, config.bank cannot be null here, or
    // bundled_bank would be true.
    std::vector<uint8_t> raw;
    std::string bank_name = config.bank_data ? std::string("bank") : std::string(config.bank);
    if (config.bank_data) {
      const uint8_t* from = static_cast<const uint8_t*>(config.bank_data);
      raw.assign(from, from + config.bank_size);
    } else if (std::string why; !read_whole_file(config.bank, raw, why)) {
      opened.error = std::string("--bank ") + config.bank + ": cannot read the instrument bank (" + why + ")";
      return opened;
    }
    messages::Collect conversion;
    bool ok = true;
    std::optional<convert::NoteCarriedBank> carried = convert::bank_bytes_with_note_offsets(bank_name, raw, conversion, ok);
    if (!ok) {
      opened.error = first_error(conversion);
      return opened;
    }
    if (carried) {
      // Replaced, not appended: both conversions are of the same bank, and its losses could be
      // said twice.
      as_song.warnings = texts(conversion);
      as_song.song.bank = carried->bank;
      if (!config.patches && !config.patches_data) as_song.song.patch_map = carried->patches;
      // The notes are shifted where the carried bank is taken, and left alone otherwise: the bank
      // and the shift belong together.
      convert::shift_notes(*imported->song, carried->note_shift);
    }
  }
  if (bundled_bank)
    convert::scale_bank_rate(as_song.song.bank, convert::bundled_bank_rate, imported->song->tempo);
  else if (config.bank_rate > 0)
    convert::scale_bank_rate(as_song.song.bank, uint16_t(config.bank_rate), imported->song->tempo);
  // Needs the patch map that will be played, so it runs after carried->patches may have replaced
  // it, and before the song is turned into bytes.
  convert::steal_voices(*imported->song, notation::read_patch_image(as_song.song.patch_map));
  as_song.song.song = notation::write_song_bytes(*imported->song);
  as_song.kind = "midi";
  std::vector<std::string> import_warnings = texts(said);
  as_song.warnings.insert(as_song.warnings.begin(), import_warnings.begin(), import_warnings.end());
  return as_song;
}

Opened read_log(const std::string& name, const std::vector<uint8_t>& bytes, unsigned imf_rate_hz) {
  Opened opened;
  auto log = std::make_shared<formats::RegisterLog>();
  std::string error;
  if (!formats::read_register_log(name, bytes.data(), bytes.size(), imf_rate_hz, *log, error)) {
    opened.error = name + ": " + error;
    return opened;
  }
  // A log can be read and still not be playable: the read succeeds and the reason stands in
  // `refusal`.
  if (!log->refusal.empty()) {
    opened.error = name + ": cannot be played: " + log->refusal;
    return opened;
  }
  for (const std::string& note : log->notes) opened.warnings.push_back(name + ": " + note);
  opened.kind = log->format;
  // The cast matters: tolower is undefined for a negative char. A format of "VGM" becomes the kind
  // "vgm".
  for (char& c : opened.kind) c = char(std::tolower(static_cast<unsigned char>(c)));
  opened.tags = log->tags;
  // Moved last, since the notes, format and tags above are read through `log`, which is null
  // afterwards.
  opened.log = std::move(log);
  opened.ok = true;
  return opened;
}

}  // namespace orbelle
