// The bank and patch map the plugin's file parameters choose, as orbtool synth chooses them.
#pragma once
#include <optional>
#include <string>

#include "live/instrument.h"
#include "messages/report.h"

namespace orbelle_lv2 {

// `bank`: empty for the bundled one, else a file of any format --bank takes. `patches`: empty
// for the bank's own map (an OP2, WOPL or IBK file carries one) or else the bundled one. None
// after an error, said.
std::optional<live::Sounds> chosen_sounds(const std::string& bank, const std::string& patches,
                                          messages::Report& report);

}  // namespace orbelle_lv2
