// The bank and patch map a live instrument plays, chosen as orbtool synth's options choose them
// and made as an import makes its copies, for the synth and the plugin alike.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "live/instrument.h"
#include "messages/report.h"

namespace live {

// `bank_path`, `patches_path`: empty for the bundled ones (an OP2, WOPL or IBK bank gives its own
// map), else a file of any format --bank takes. `bank_rate`: the tick rate the bank was made for,
// 0 for the bundled bank's own and another bank as it is. None after an error, said.
std::optional<Sounds> chosen_sounds(const std::string& bank_path, const std::string& patches_path, uint16_t bank_rate,
                                    messages::Report& report);

}  // namespace live
