// MIDI files on disk for orbtool's commands: read and imported with every warning said on
// stderr, the bank and patch map chosen for an import, and the in-memory import that play and
// render run a MIDI file through.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/lib_midi_song.h"
#include "tools/lib_song_files.h"

namespace tools {

// Reads and imports `path`; what was not sound, what was dropped and what the bend range
// could not keep are said on stderr after `command`. None after an error, also said.
std::optional<ImportResult> import_midi_file(const std::string& path, const char* command);

// The three files `base` names: the song, and copies of the bank and patch map.
bool write_song_files(const std::string& base, const SongData& song, const std::vector<uint8_t>& bank,
                      const std::vector<uint8_t>& patches);

// A MIDI file that play or render is given runs as a song imported into a temporary folder,
// which lives as long as this object, with copies of the bank and patch map that --bank and
// --patches choose (the bundled ones by default).
class MidiRun {
 public:
  // When `choice` names a MIDI file, imports it and makes `choice` name the files of the
  // import; otherwise leaves it as it is. False after an error, said on stderr.
  bool prepare(SongChoice& choice, const char* command);
  // The MIDI file as the user named it, for messages about the run; empty when none was imported.
  const std::string& source() const { return source_; }

 private:
  TemporaryFolder folder_;
  std::string source_;
};

}  // namespace tools
