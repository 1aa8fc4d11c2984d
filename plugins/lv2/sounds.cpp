/*
 * Settles the default choices first, then reads the bank before the patch map, so that after a
 * bank error the map is not tried.
 */
#include "plugins/lv2/sounds.h"

#include "convert/bank_choice.h"
#include "session/song_files.h"

namespace orbelle_lv2 {

std::optional<live::Sounds> chosen_sounds(const std::string& bank, const std::string& patches,
                                          messages::Report& report) {
  std::string bank_choice = bank.empty() ? "default" : bank;
  std::string patches_choice = patches;
  // A named bank supplies its own map if it carries one; with both names empty, both become
  // "default".
  if (patches_choice.empty())
    patches_choice = !bank.empty() && convert::carries_patch_map(bank) ? bank : "default";
  std::optional<std::vector<uint8_t>> bank_bytes = session::chosen_bank_bytes(bank_choice, report);
  if (!bank_bytes) return std::nullopt;
  std::optional<std::vector<uint8_t>> patch_bytes = session::chosen_patch_bytes(patches_choice, report);
  if (!patch_bytes) return std::nullopt;
  return live::Sounds{std::move(*bank_bytes), std::move(*patch_bytes)};
}

}  // namespace orbelle_lv2
