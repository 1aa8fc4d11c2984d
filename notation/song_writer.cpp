/*
 * Turns a song between its in-memory model and the bytes of a song file, and checks a model before
 * it is written. Writing and reading walk the same layout, so a change to one needs the same
 * change in the other: header words, song list, sequences with their references, then tracks with
 * their events. Lists carry no count; each ends with 0xFFFF in the place of the next id, while a
 * track's events are counted. The check only adds messages to the diagnostics, and neither writing
 * nor reading calls it, so a caller has to run it and look at the errors first.
 */
#include "notation/song_writer.h"

#include <algorithm>

#include <set>

namespace notation {

namespace {

// Low byte first, whatever the host's byte order: 0x1234 goes out as 34 12.
void put_word(std::vector<uint8_t>& out, uint16_t word) {
  out.push_back(static_cast<uint8_t>(word & 0xFF));
  out.push_back(static_cast<uint8_t>(word >> 8));
}

// Cuts the name to 31 characters, so a longer one does not survive a write and a read unchanged.
void put_name(std::vector<uint8_t>& out, const std::string& name) {
  std::string kept = name.substr(0, song_name_characters);
  out.insert(out.end(), kept.begin(), kept.end());
  out.push_back(0);
}

void put_event(std::vector<uint8_t>& out, const SongEvent& event) {
  out.push_back(event.status);
  out.push_back(event.data1);
  out.push_back(event.data2);
  put_word(out, event.time);
}

// Reads the stream as a player does: bytes past the end are missing, words there read 0xFFFF.
struct SongStream {
  // Held by reference: the byte vector has to outlive the stream.
  const std::vector<uint8_t>& bytes;
  size_t at = 0;
  uint16_t word() {
    // A single byte left over does not make a word. Moving to the end drops it, so later reads
    // also give 0xFFFF and the list loops finish on a file cut short.
    if (at + 2 > bytes.size()) {
      at = bytes.size();
      return song_list_end;
    }
    uint16_t value = static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
    at += 2;
    return value;
  }
  std::string name() {
    std::string text;
    while (at < bytes.size()) {
      char c = static_cast<char>(bytes[at++]);
      if (c == '\0') break;
      // Characters past the limit are still consumed, which leaves the stream just behind the NUL,
      // where the next field starts.
      if (text.size() < 32) text.push_back(c);
    }
    return text;
  }
};

}  // namespace

void check_song(const SongData& song, const std::string& file_name, Diagnostics& diagnostics) {
  auto error = [&](const std::string& text) { diagnostics.errors.push_back(file_name + ": " + text); };
  auto check_name = [&](const std::string& kind, const std::string& name) {
    if (name.size() > song_name_characters)
      error(kind + " name \"" + name + "\" is longer than 31 characters");
    // A NUL inside a name would end it early on reading, and the rest of its characters would be
    // taken for the words that follow.
    if (name.find('\0') != std::string::npos) error(kind + " name holds a NUL byte");
  };

  std::set<uint16_t> track_ids, sequence_ids;
  for (const SongTrack& track : song.tracks) {
    std::string label = "track \"" + track.name + "\"";
    check_name("track", track.name);
    if (track.id == song_list_end) error(label + " has the id 0xFFFF, which ends a list");
    if (!track_ids.insert(track.id).second)
      error(label + " shares its id " + std::to_string(track.id) + " with another track");
    if (track.events.size() > song_track_events)
      error(label + " has " + std::to_string(track.events.size()) + " events; a track holds " +
            std::to_string(song_track_events));
    // Equal times pass, since several events may share a tick. Starting at 1 lets an empty track
    // through, and only the first step back is reported.
    for (size_t i = 1; i < track.events.size(); ++i)
      if (track.events[i].time < track.events[i - 1].time) {
        error(label + ": event " + std::to_string(i) + " at tick " +
              std::to_string(track.events[i].time) + " comes before the one ahead of it");
        break;
      }
  }
  for (const SongSequence& sequence : song.sequences) {
    std::string label = "sequence \"" + sequence.name + "\"";
    check_name("sequence", sequence.name);
    if (sequence.id == song_list_end) error(label + " has the id 0xFFFF, which ends a list");
    if (!sequence_ids.insert(sequence.id).second)
      error(label + " shares its id " + std::to_string(sequence.id) + " with another sequence");
    if (sequence.refs.size() > song_sequence_refs)
      error(label + " has " + std::to_string(sequence.refs.size()) +
            " track references; a player handles " + std::to_string(song_sequence_refs));
    // The length is a product, so a zero in bars, beats or ticks is enough to trigger this.
    if (sequence.length_ticks() == 0) error(label + " has no length");
    for (const SongTrackRef& ref : sequence.refs) {
      if (ref.track_id == song_list_end) {
        error(label + " refers to the id 0xFFFF, which ends a list");
        continue;
      }
      const SongTrack* track = nullptr;
      for (const SongTrack& candidate : song.tracks)
        if (candidate.id == ref.track_id) track = &candidate;
      if (track == nullptr) {
        error(label + " refers to track id " + std::to_string(ref.track_id) + ", which no track has");
        continue;
      }
      // A muted reference still has to resolve, but its events may lie past the end of the
      // sequence.
      if (ref.mute != 0) continue;
      // With the default 8 bars of 4 beats of 32 ticks the length is 1024: an event at 1023
      // passes, one at 1024 is an error. One message per reference is enough.
      for (const SongEvent& event : track->events)
        if (event.time >= sequence.length_ticks()) {
          error("track \"" + track->name + "\" has an event at tick " + std::to_string(event.time) +
                ", at or past the end of " + label + " (" +
                std::to_string(sequence.length_ticks()) + " ticks): it would never be sent");
          break;
        }
    }
  }
  // The id 0xFFFF is tested by itself because a sequence that wrongly has it is in the set too.
  for (const SongListEntry& entry : song.entries)
    if (sequence_ids.count(entry.sequence_id) == 0 || entry.sequence_id == song_list_end)
      error("the song list refers to sequence id " + std::to_string(entry.sequence_id) +
            ", which no sequence has");
}

std::vector<uint8_t> write_song_bytes(const SongData& song) {
  std::vector<uint8_t> out;
  put_word(out, song.tempo);
  put_word(out, song.tempo_scale);
  put_word(out, song.reserved);
  put_word(out, song.next_id);

  // Entries go out front to back, unlike the sequences, references and tracks below.
  for (const SongListEntry& entry : song.entries) {
    put_word(out, entry.sequence_id);
    put_word(out, entry.entry_param);
  }
  put_word(out, song_list_end);

  for (auto sequence = song.sequences.rbegin(); sequence != song.sequences.rend(); ++sequence) {
    put_word(out, sequence->id);
    put_name(out, sequence->name);
    put_word(out, sequence->bars);
    put_word(out, sequence->beats_per_bar);
    put_word(out, sequence->ticks_per_beat);
    for (auto ref = sequence->refs.rbegin(); ref != sequence->refs.rend(); ++ref) {
      put_word(out, ref->track_id);
      put_word(out, ref->mute);
    }
    // Closes this sequence's references; the one after the loop closes the list of sequences. Both
    // are needed, even when a list is empty.
    put_word(out, song_list_end);
  }
  put_word(out, song_list_end);

  for (auto track = song.tracks.rbegin(); track != song.tracks.rend(); ++track) {
    put_word(out, track->id);
    put_name(out, track->name);
    // Works on a copy, so the filler record does not reach the caller's song. Reading the file
    // back gives such a track one zero event, not none.
    std::vector<SongEvent> events = track->events;
    if (events.empty()) events.push_back(SongEvent{});
    // Stores the index of the last event, not the count: 500 events are written as 499.
    put_word(out, static_cast<uint16_t>(events.size() - 1));
    put_word(out, track->channel);
    put_word(out, track->bank);
    put_word(out, track->program);
    for (const SongEvent& event : events) put_event(out, event);
  }
  put_word(out, song_list_end);
  return out;
}

SongData read_song_bytes(const std::vector<uint8_t>& bytes) {
  SongStream in{bytes};
  SongData song;
  song.tempo = in.word();
  song.tempo_scale = in.word();
  song.reserved = in.word();
  song.next_id = in.word();

  for (uint16_t id = in.word(); id != song_list_end; id = in.word()) {
    SongListEntry entry;
    entry.sequence_id = id;
    entry.entry_param = in.word();
    song.entries.push_back(entry);
  }
  for (uint16_t id = in.word(); id != song_list_end; id = in.word()) {
    SongSequence sequence;
    sequence.id = id;
    sequence.name = in.name();
    sequence.bars = in.word();
    sequence.beats_per_bar = in.word();
    sequence.ticks_per_beat = in.word();
    for (uint16_t track_id = in.word(); track_id != song_list_end; track_id = in.word()) {
      SongTrackRef ref;
      ref.track_id = track_id;
      ref.mute = in.word();
      sequence.refs.push_back(ref);
    }
    // Lists come out in the model's order, the reverse of the file's; built forwards and
    // turned once, so that a long list loads in linear time.
    std::reverse(sequence.refs.begin(), sequence.refs.end());
    song.sequences.push_back(std::move(sequence));
  }
  std::reverse(song.sequences.begin(), song.sequences.end());
  for (uint16_t id = in.word(); id != song_list_end; id = in.word()) {
    SongTrack track;
    track.id = id;
    track.name = in.name();
    uint16_t last_event = in.word();
    track.channel = in.word();
    track.bank = in.word();
    track.program = in.word();
    // Widened before adding, so 0xFFFF does not wrap to 0 here; the next line takes that value as
    // no events.
    size_t count = static_cast<size_t>(last_event) + 1;
    if (last_event == 0xFFFF) count = 0;
    // Stops before a record that is not wholly there, whatever count the file claims.
    for (size_t i = 0; i < count && in.at + 5 <= bytes.size(); ++i) {
      SongEvent event;
      event.status = bytes[in.at];
      event.data1 = bytes[in.at + 1];
      event.data2 = bytes[in.at + 2];
      event.time = static_cast<uint16_t>(bytes[in.at + 3] | (bytes[in.at + 4] << 8));
      in.at += 5;
      // Records over the limit are stepped over, not kept, so that the next track's id is read
      // from the right place.
      if (track.events.size() < song_track_events) track.events.push_back(event);
    }
    song.tracks.push_back(std::move(track));
  }
  std::reverse(song.tracks.begin(), song.tracks.end());
  return song;
}

}  // namespace notation
