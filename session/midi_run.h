// A MIDI file that play or render is given runs as a song imported into a temporary folder,
// which lives as long as this object, with copies of the bank and patch map that --bank and
// --patches choose (the bundled ones by default).
#pragma once
#include <string>

#include "messages/report.h"
#include "session/song_files.h"

namespace session {

class MidiRun {
 public:
  // When `choice` names a MIDI file, imports it and makes `choice` name the files of the
  // import; otherwise leaves it as it is. False after an error, said.
  bool prepare(SongChoice& choice, messages::Report& report);
  // The MIDI file as the user named it, for messages about the run; empty when none was imported.
  const std::string& source() const { return source_; }

 private:
  TemporaryFolder folder_;
  std::string source_;
};

}  // namespace session
