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

// A MIDI file that play or render is given runs as a song imported with the bundled bank into
// a temporary folder, which lives as long as this object.
class MidiRun {
 public:
  // The base name to run: `name` itself unless it names a MIDI file; empty after an error,
  // said on stderr.
  std::string base_name_for(const std::string& name, const char* command);

 private:
  TemporaryFolder folder_;
};

}  // namespace tools
