// The song file as orbtool writes and reads it on the host: a plain description of the header,
// the song list, the sequences with their track references, and the tracks with their events.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "notation/bank_format.h"

namespace notation {

constexpr uint16_t song_list_end = 0xFFFF;     // ends every list; no id may take it
constexpr size_t song_track_events = 500;      // records a player's track buffer holds
constexpr size_t song_sequence_refs = 100;     // references a player handles per sequence
constexpr size_t song_name_characters = 31;    // before the NUL that ends a name in the file

struct SongEvent {
  uint8_t status = 0;
  uint8_t data1 = 0;
  uint8_t data2 = 0;
  uint16_t time = 0;  // ticks from the start of the sequence
  bool operator==(const SongEvent&) const = default;
};

struct SongTrack {
  uint16_t id = 0;
  std::string name;
  uint16_t channel = 0;  // the channel whose program is selected when a sequence starts
  uint16_t bank = 0;
  uint16_t program = 0;
  std::vector<SongEvent> events;  // in sending order, times non-decreasing
  bool operator==(const SongTrack&) const = default;
};

struct SongTrackRef {
  uint16_t track_id = 0;
  uint16_t mute = 0;
  bool operator==(const SongTrackRef&) const = default;
};

struct SongSequence {
  uint16_t id = 0;
  std::string name;
  uint16_t bars = 8;
  uint16_t beats_per_bar = 4;
  uint16_t ticks_per_beat = 32;
  std::vector<SongTrackRef> refs;  // in playing order: the first is selected and sent first
  bool operator==(const SongSequence&) const = default;
  uint32_t length_ticks() const { return uint32_t{bars} * beats_per_bar * ticks_per_beat; }
};

struct SongListEntry {
  uint16_t sequence_id = 0;
  uint16_t entry_param = 1;
  bool operator==(const SongListEntry&) const = default;
};

// Every list is held in the order a player's model has it after loading. The file stores
// sequences, references and tracks in the opposite order (the reader links each at the front of
// its list), so the writer reverses them and the reader here reverses them back.
struct SongData {
  uint16_t tempo = 70;         // timer ticks per second
  uint16_t tempo_scale = 100;  // percent
  uint16_t reserved = 0;
  uint16_t next_id = 1;        // the id the model gives the next node it links
  std::vector<SongListEntry> entries;
  std::vector<SongSequence> sequences;
  std::vector<SongTrack> tracks;
  bool operator==(const SongData&) const = default;
};

// Checks what a player relies on: ids other than 0xFFFF and unique per list, names that fit,
// at most 500 events per track in time order, at most 100 references per sequence, references
// and entries that resolve, and no played track with an event at or past its sequence's end
// (it would never be sent, and a lost note off holds its voice into the next sequence).
void check_song(const SongData& song, const std::string& file_name, Diagnostics& diagnostics);

// The file's bytes. A track without events is written with one all-zero record, which sends
// nothing: its last_event would otherwise read as 0xFFFF.
std::vector<uint8_t> write_song_bytes(const SongData& song);

// Reads a song file as a player does: a word past the end reads 0xFFFF, names stop at their NUL
// (characters past 32 are dropped), a track keeps at most 500 records.
SongData read_song_bytes(const std::vector<uint8_t>& bytes);

}  // namespace notation
