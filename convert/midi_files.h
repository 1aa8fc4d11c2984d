// MIDI files on disk: read and imported with every warning said, and the three files of an
// imported song written.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "convert/midi_song.h"
#include "messages/report.h"

namespace convert {

// Reads and imports `path`; what was not sound, what was dropped and what the bend range
// could not keep are said as warnings. None after an error, also said.
std::optional<ImportResult> import_midi_file(const std::string& path, messages::Report& report);
// The same for a MIDI file's bytes; `name` leads each message and titles a file that has no
// title of its own.
std::optional<ImportResult> import_midi_bytes(const std::string& name, const std::vector<uint8_t>& bytes,
                                              messages::Report& report);

// The three files `base` names: the song, and copies of the bank and patch map.
bool write_song_files(const std::string& base, const notation::SongData& song, const std::vector<uint8_t>& bank,
                      const std::vector<uint8_t>& patches, messages::Report& report);

}  // namespace convert
