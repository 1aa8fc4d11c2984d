// A register log on the chip, rendered on demand: the log's player and its chain run in the
// caller's own render calls, as far as the frames asked for need.
#pragma once
#include <memory>
#include <string>

#include "formats/register_log.h"
#include "orbelle/orbelle.h"
#include "orbelle/source.h"

namespace orbelle {

std::unique_ptr<Source> start_log(const formats::RegisterLog& log, const orb_config& config, std::string& error);

}  // namespace orbelle
