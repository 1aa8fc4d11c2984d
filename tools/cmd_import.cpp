// orbtool import: a Standard MIDI File becomes a song with copies of a bank and a patch map.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "convert/bank_choice.h"
#include "convert/midi_files.h"
#include "session/song_files.h"
#include "tools/command.h"
#include "convert/bank_rate.h"
#include "convert/note_offsets.h"
#include "convert/voice_steal.h"

namespace tools {
namespace {

struct ImportOptions {
  std::string midi;
  std::string output;
  std::string bank = "default";
  std::string patches = "default";
  bool report = false;
  bool no_steal = false;
  uint16_t bank_rate = 0;  // ticks a second the bank is made for; 0: the bundled bank's, others as they are
};

void print_report(const std::string& midi, const convert::ImportResult& result, const notation::PatchMap& patches,
                  const convert::StealReport* steals) {
  const convert::ImportReport& report = result.report;
  double seconds = convert::TickClock(result.song->tempo).seconds(report.song_ticks);
  std::printf("%s: %zu sequences, %zu tracks, %d:%04.1f at %u ticks a second\n", midi.c_str(), report.sequences,
              report.tracks, int(seconds) / 60, seconds - 60 * (int(seconds) / 60), unsigned(result.song->tempo));
  std::printf("timing: events lie within %.4f ms of their time in the file (%.4f ms on average)\n",
              report.largest_timing_error * 1e3, report.mean_timing_error * 1e3);
  convert::VoiceReport voices = convert::count_voiceless_notes(*result.song, patches);
  std::printf("voices: %llu notes, %llu would find no voice, %llu would sound one of their two layers; "
              "at most %u of the 9 voices busy\n",
              (unsigned long long)voices.notes, (unsigned long long)voices.silent,
              (unsigned long long)voices.layers_lost, voices.most_voices);
  if (steals) {
    std::printf("stealing: %llu notes ended early so that later ones sound, by %.3f s in all",
                (unsigned long long)steals->notes_ended, convert::TickClock(result.song->tempo).seconds(steals->ticks_shortened));
    if (steals->notes_delayed > 0)
      std::printf("; %llu notes of chords wider than the voices a tick later", (unsigned long long)steals->notes_delayed);
    if (steals->unplaced > 0)
      std::printf("; %llu notes find every voice taken by notes of their own tick", (unsigned long long)steals->unplaced);
    std::printf("\n");
  }
  std::printf("notes: %llu in the file, %llu in the song, %llu left out under a volume or expression of 0\n",
              (unsigned long long)report.file_notes, (unsigned long long)report.notes,
              (unsigned long long)report.silent_notes);
}

int run(const ImportOptions& options) {
  CommandReport said("orbtool import");
  std::string base = options.output.empty() ? std::filesystem::path(options.midi).stem().string() : options.output;
  if (base.size() > 4 && base.compare(base.size() - 4, 4, ".sng") == 0) base.resize(base.size() - 4);
  std::optional<convert::ImportResult> result = convert::import_midi_file(options.midi, said);
  if (!result) return 1;
  // Another format's bank has its note offsets carried by the notes.
  bool carried_ok = true;
  std::optional<convert::NoteCarriedBank> carried =
      options.bank == "default" ? std::nullopt : convert::bank_with_note_offsets(options.bank, said, carried_ok);
  if (!carried_ok) return 1;
  std::optional<std::vector<uint8_t>> bank = carried ? carried->bank : session::chosen_bank_bytes(options.bank, said);
  if (!bank) return 1;  // a bank that gives the patch map too would be refused a second time
  // A bank that carries its own program order and percussion map gives the patch map too.
  bool from_bank =
      options.patches == "default" && options.bank != "default" && convert::carries_patch_map(options.bank);
  std::optional<std::vector<uint8_t>> patches =
      from_bank && carried ? carried->patches
                           : session::chosen_patch_bytes(from_bank ? options.bank : options.patches, said);
  if (!patches) return 1;
  std::optional<convert::NoteShiftReport> shifted;
  if (carried) shifted = convert::shift_notes(*result->song, carried->note_shift);
  uint16_t bank_rate = options.bank_rate ? options.bank_rate : options.bank == "default" ? convert::bundled_bank_rate : 0;
  if (bank_rate != 0) {
    for (const std::string& line : convert::scale_bank_rate(*bank, bank_rate, result->song->tempo).held)
      said.warning(options.bank + ": " + line);
  }
  notation::PatchMap patch_map = notation::read_patch_image(*patches);
  std::optional<convert::StealReport> steals;
  if (!options.no_steal) steals = convert::steal_voices(*result->song, patch_map);
  result->report.tracks = result->song->tracks.size();
  if (options.report) {
    print_report(options.midi, *result, patch_map, steals ? &*steals : nullptr);
    if (shifted)
      std::printf("note offsets: %llu notes moved to carry the bank's note offsets, %llu of them folded back "
                  "by octaves into 0-127\n",
                  (unsigned long long)shifted->notes_moved, (unsigned long long)shifted->folded);
  }
  return convert::write_song_files(base, *result->song, *bank, *patches, said) ? 0 : 1;
}

void setup(CLI::App& app) {
  auto options = std::make_shared<ImportOptions>();
  CLI::App* command = app.add_subcommand("import", "Turn a Standard MIDI File into a song, bank and patch map");
  command->add_option("midi", options->midi, "the MIDI file")->required();
  command->add_option("-o,--output", options->output,
                      "base name of the three files to write (default: the MIDI file's name without extension)")
      ->type_name("NAME");
  command->add_option("--bank", options->bank,
                      "the instrument bank to copy, ours or SBI, IBK, OP2, BNK, WOPL converted (default: "
                      "the bundled General MIDI one)")
      ->type_name("FILE.ins|default");
  command->add_option("--patches", options->patches,
                      "the patch map to copy (default: the bank's own for OP2, WOPL and IBK, else the "
                      "bundled one)")
      ->type_name("FILE.pat|default");
  command->add_flag("--report", options->report,
                    "print the song's length, the timing error, the notes ended early for later ones and "
                    "the notes that would find no voice");
  command->add_option("--bank-rate", options->bank_rate,
                      "the tick rate the bank's vibratos and sweeps are counted for: the copy has them scaled "
                      "to the song's (default: 96 for the bundled bank; other banks are copied as they are)")
      ->type_name("HZ")
      ->check(CLI::Range(1, 65535));
  command->add_flag("--no-steal", options->no_steal,
                    "keep the file's notes as they are: a note that finds every voice busy is not heard, "
                    "where by default an older note is ended for it");
  command->callback([options] { exit_status = run(*options); });
}

const CommandRegistration registration(setup);

}  // namespace
}  // namespace tools
