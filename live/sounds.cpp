#include "live/sounds.h"

#include "convert/bank_choice.h"
#include "convert/bank_rate.h"
#include "convert/note_offsets.h"
#include "session/song_files.h"

namespace live {

// Made as an import makes its copies: another format's note offsets carried by the notes, the
// tick-counted settings scaled to the instrument's tick rate.
std::optional<Sounds> chosen_sounds(const std::string& bank_path, const std::string& patches_path, uint16_t bank_rate,
                                    messages::Report& report) {
  std::string bank_choice = bank_path.empty() ? "default" : bank_path;
  bool carried_ok = true;
  std::optional<convert::NoteCarriedBank> carried =
      bank_choice == "default" ? std::nullopt : convert::bank_with_note_offsets(bank_choice, report, carried_ok);
  if (!carried_ok) return std::nullopt;
  std::optional<std::vector<uint8_t>> bank = carried ? carried->bank : session::chosen_bank_bytes(bank_choice, report);
  if (!bank) return std::nullopt;
  // A bank that carries its own program order and percussion map gives the patch map too.
  bool from_bank = patches_path.empty() && bank_choice != "default" && convert::carries_patch_map(bank_choice);
  std::string patches_choice = from_bank ? bank_choice : patches_path.empty() ? "default" : patches_path;
  std::optional<std::vector<uint8_t>> patches =
      from_bank && carried ? carried->patches : session::chosen_patch_bytes(patches_choice, report);
  if (!patches) return std::nullopt;
  if (bank_rate == 0 && bank_choice == "default") bank_rate = convert::bundled_bank_rate;
  if (bank_rate != 0)
    for (const std::string& line : convert::scale_bank_rate(*bank, bank_rate, tick_rate).held)
      report.warning(bank_choice + ": " + line);
  Sounds sounds{std::move(*bank), std::move(*patches), {}};
  if (carried) sounds.note_shift = carried->note_shift;
  return sounds;
}

}  // namespace live
