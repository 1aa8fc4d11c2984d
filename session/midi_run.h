// A MIDI file that play or render is given runs as a song imported with the bundled bank into
// a temporary folder, which lives as long as this object.
#pragma once
#include <string>

#include "messages/report.h"
#include "session/song_files.h"

namespace session {

class MidiRun {
 public:
  // The base name to run: `name` itself unless it names a MIDI file; empty after an error,
  // said.
  std::string base_name_for(const std::string& name, messages::Report& report);

 private:
  TemporaryFolder folder_;
};

}  // namespace session
