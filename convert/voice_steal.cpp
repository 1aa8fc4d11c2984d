#include "convert/voice_steal.h"

#include <algorithm>
#include <array>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace convert {

using namespace notation;

namespace {

constexpr int voices = 9;
constexpr int channels = 16;
constexpr int percussion = 9;
constexpr uint8_t none = 0xFF;
constexpr size_t most_refs = 100;  // cursors a player handles per sequence

uint64_t clock_limit(uint16_t value) { return value == 0 ? 65536 : value; }  // counted to by equality

bool is_note_on(const SongEvent& event) { return (event.status & 0xF0) == 0x90 && event.data2 != 0; }
bool is_note_off(const SongEvent& event) {
  return (event.status & 0xF0) == 0x80 || ((event.status & 0xF0) == 0x90 && event.data2 == 0);
}
size_t note_index(const SongEvent& event) { return size_t(event.status & 0x0F) * 128 + (event.data1 & 0x7F); }

struct Cursor {
  SongTrack* track;
  size_t position = 0;
};

// The interpreter's voice allocation as the player's notes drive it, with what the import
// needs to choose whom to end: when each note was keyed and in what order.
class Stealer {
 public:
  Stealer(SongData& song, const PatchMap& patches) : song_(song), patches_(patches) {
    map_.fill(none);
    owner_.fill(0);
    keyed_at_.fill(uint64_t(-1));
    program_.fill(0);
  }

  StealReport run() {
    std::unordered_map<uint16_t, size_t> track_at, sequence_at;
    for (size_t i = 0; i < song_.tracks.size(); ++i) track_at.emplace(song_.tracks[i].id, i);
    for (size_t i = 0; i < song_.sequences.size(); ++i) sequence_at.emplace(song_.sequences[i].id, i);
    std::array<uint8_t, channels> selected;
    selected.fill(none);
    uint64_t start = 0;
    for (const SongListEntry& entry : song_.entries) {
      auto found = sequence_at.find(entry.sequence_id);
      if (found == sequence_at.end()) continue;
      const SongSequence& sequence = song_.sequences[found->second];
      uint64_t length = clock_limit(sequence.bars) * clock_limit(sequence.beats_per_bar) *
                        clock_limit(sequence.ticks_per_beat);
      std::vector<Cursor> cursors;
      for (size_t i = 0; i < std::min(sequence.refs.size(), most_refs); ++i) {
        auto track = track_at.find(sequence.refs[i].track_id);
        if (track == track_at.end()) continue;
        SongTrack& t = song_.tracks[track->second];
        uint8_t channel = uint8_t(t.channel), program = uint8_t(t.program);
        if (channel < channels && selected[channel] != program) {
          selected[channel] = program;
          program_[channel] = program;
        }
        if (sequence.refs[i].mute == 0) cursors.push_back({&t});
      }
      start_ = start;
      play(cursors, start, length);
      start += length;
    }
    for (size_t n = 0; n < dropping_.size(); ++n)
      if (dropping_[n]) report_.ticks_shortened += start - ended_at_[n];
    return report_;
  }

  // Tracks past a player's 500 records are cut where a tick begins; the later part is
  // referenced right after the earlier. At any tick only one of them has records, in the same
  // place among the sequence's cursors, so the player sends what it sent before.
  void split_full_tracks() {
    std::unordered_map<uint16_t, size_t> track_at;
    for (size_t i = 0; i < song_.tracks.size(); ++i) track_at.emplace(song_.tracks[i].id, i);
    for (SongSequence& sequence : song_.sequences) {
      for (size_t r = 0; r < sequence.refs.size(); ++r) {
        auto found = track_at.find(sequence.refs[r].track_id);
        if (found == track_at.end() || song_.tracks[found->second].events.size() <= song_track_events) continue;
        if (song_.next_id >= song_list_end) return;
        std::vector<SongEvent>& events = song_.tracks[found->second].events;
        size_t cut = song_track_events;
        while (cut > 0 && events[cut].time == events[cut - 1].time) --cut;
        if (cut == 0) cut = song_track_events;  // one tick holds more than a track: as the import cuts it
        SongTrack tail = song_.tracks[found->second];
        tail.id = song_.next_id++;
        tail.events.assign(events.begin() + long(cut), events.end());
        events.resize(cut);
        sequence.refs.insert(sequence.refs.begin() + long(r) + 1, {tail.id, sequence.refs[r].mute});
        track_at.emplace(tail.id, song_.tracks.size());
        song_.tracks.push_back(std::move(tail));
      }
    }
  }

 private:
  uint8_t& slot(size_t note, int layer) { return map_[note * 2 + size_t(layer)]; }

  void play(std::vector<Cursor>& cursors, uint64_t start, uint64_t length) {
    uint64_t tick = 0;
    for (;;) {
      uint64_t next = length;
      for (const Cursor& cursor : cursors)
        if (cursor.position < cursor.track->events.size())
          next = std::min<uint64_t>(next, std::max<uint64_t>(tick, cursor.track->events[cursor.position].time));
      if (next >= length) return;
      tick = next;
      // Passes until nothing more is due: each cursor sends at most one record a pass.
      for (bool sent = true; sent;) {
        sent = false;
        for (size_t i = 0; i < cursors.size(); ++i) sent |= send(cursors, i, tick, start + tick, length);
      }
    }
  }

  // The record the cursor sends in this pass, if one is due.
  bool send(std::vector<Cursor>& cursors, size_t i, uint64_t tick, uint64_t now, uint64_t length) {
    std::vector<SongEvent>& events = cursors[i].track->events;
    size_t& at = cursors[i].position;
    while (at < events.size() && events[at].time <= tick) {
      SongEvent event = events[at];
      if (is_note_off(event) && dropping_[note_index(event)]) {
        // The note this ends was ended already; a record less makes the player send the next
        // one in this pass, as the song now stands.
        dropping_[note_index(event)] = false;
        report_.ticks_shortened += now - ended_at_[note_index(event)];
        events.erase(events.begin() + long(at));
        continue;
      }
      if (is_note_on(event) && needs_voice(event, now)) {
        size_t victim = choose_victim(cursors, tick, now);
        if (victim != no_note) {
          uint8_t channel = uint8_t(victim / 128), key = uint8_t(victim % 128);
          events.insert(events.begin() + long(at), SongEvent{uint8_t(0x80 | channel), key, 0x40, event.time});
          release(victim);
          dropping_[victim] = true;
          ended_at_[victim] = now;
          ++report_.notes_ended;
          ++at;
          return true;
        }
        if (delay(events, at, tick, length)) {
          ++report_.notes_delayed;
          continue;
        }
        ++report_.unplaced;
      }
      apply(event, now);
      ++at;
      return true;
    }
    return false;
  }

  // A chord of more notes than voices: the note at `at` waits until the chord's notes have
  // been keyed on and one of them can be ended for it, after what its track holds until then.
  // Only where that is nothing of its channel but other notes (its own note-off, a program
  // change or a bend would be out of order).
  bool delay(std::vector<SongEvent>& events, size_t at, uint64_t tick, uint64_t length) {
    SongEvent event = events[at];
    // Until the oldest of the voices' notes is no longer fresh.
    uint64_t now = start_ + tick, keyed = now;
    for (int w = 0; w < voices; ++w)
      if (busy_[w]) keyed = std::min(keyed, struck_at_[owner_[w]]);
    uint64_t wait = std::max(now + 1, keyed + 2) - start_;
    if (wait >= length) return false;
    size_t end = at + 1;
    for (; end < events.size() && events[end].time <= wait; ++end) {
      const SongEvent& later = events[end];
      if ((later.status & 0x0F) != (event.status & 0x0F)) continue;
      bool other_note = (is_note_on(later) || is_note_off(later)) && (later.data1 & 0x7F) != (event.data1 & 0x7F);
      if (!other_note) return false;
    }
    event.time = uint16_t(wait);
    events.insert(events.begin() + long(end), event);
    events.erase(events.begin() + long(at));
    return true;
  }

  // Whether the note's first sounding layer finds no voice: the player would drop it.
  bool needs_voice(const SongEvent& event, uint64_t now) {
    int c = event.status & 0x0F, key = event.data1 & 0x7F;
    for (int layer = 0; layer < 2; ++layer) {
      uint8_t program = c == percussion ? patches_.drum_program[key] : program_[c];
      if (patches_.layers[program][layer] == patch_no_instrument) continue;
      if (slot(note_index(event), layer) != none) return false;
      // A voice keyed a moment ago may not have had its key-on written yet: taking it would
      // leave that note unheard, so it counts as busy, and an older note is ended instead. The
      // player then takes the older note's voice, as the free voice keyed longest ago.
      // A voice that the same key left in this tick is the key struck again: nothing else is cut.
      for (int w = 0; w < voices; ++w)
        if (!busy_[w] && (!fresh(keyed_at_[w], now) || owner_[w] == note_index(event))) return false;
      return true;
    }
    return false;  // no instrument: nothing sounds either way
  }

  static constexpr size_t no_note = size_t(-1);

  // A key-on reaches the chip with the tick after it, and a wide chord takes the player more
  // than a tick to key on: a note keyed in this tick or the one before may not be heard yet.
  static bool fresh(uint64_t keyed, uint64_t now) { return keyed != uint64_t(-1) && now - keyed < 2; }

  size_t choose_victim(const std::vector<Cursor>& cursors, uint64_t tick, uint64_t now) {
    std::vector<size_t> ending;  // notes whose note-off is still to come in this tick
    for (const Cursor& cursor : cursors)
      for (size_t at = cursor.position; at < cursor.track->events.size(); ++at) {
        const SongEvent& event = cursor.track->events[at];
        if (event.time > tick) break;
        if (is_note_off(event)) ending.push_back(note_index(event));
      }
    size_t best = no_note;
    using Rank = std::tuple<bool, bool, uint64_t, int, uint64_t>;
    Rank best_rank{};
    for (int w = 0; w < voices; ++w) {
      if (!busy_[w]) continue;
      size_t note = owner_[w];
      if (fresh(struck_at_[note], now)) continue;
      int held = 0;
      for (int layer = 0; layer < 2; ++layer) {
        uint8_t v = slot(note, layer);
        if (v != none && busy_[v]) ++held;
      }
      if (held == 0) continue;
      bool ends_now = std::find(ending.begin(), ending.end(), note) != ending.end();
      // Lower ranks first: ending now, doubling another note, keyed earliest, more voices, keyed first.
      Rank rank{!ends_now, !doubled(note), struck_at_[note], -held, struck_order_[note]};
      if (best == no_note || rank < best_rank) {
        best = note;
        best_rank = rank;
      }
    }
    return best;
  }

  // Whether another note sounds the same pitch: ending this one loses a doubling, not a pitch.
  bool doubled(size_t note) const {
    for (int w = 0; w < voices; ++w)
      if (busy_[w] && owner_[w] != note && pitch_[w] == pitch_of(note)) return true;
    return false;
  }
  uint8_t pitch_of(size_t note) const {
    for (int w = 0; w < voices; ++w)
      if (busy_[w] && owner_[w] == note) return pitch_[w];
    return none;
  }

  void release(size_t note) {
    for (int layer = 0; layer < 2; ++layer) {
      uint8_t& w = slot(note, layer);
      if (w == none) continue;
      busy_[w] = false;
      w = none;
    }
  }

  void apply(const SongEvent& event, uint64_t now) {
    int c = event.status & 0x0F;
    size_t note = note_index(event);
    switch (event.status & 0xF0) {
      case 0xC0: program_[c] = event.data1; break;
      case 0xB0:
        if (event.data1 == 120 || event.data1 == 123) {
          for (int w = 0; w < voices; ++w)
            if (busy_[w] && owner_[w] / 128 == size_t(c)) busy_[w] = false;
          if (event.data1 == 123)
            for (size_t k = 0; k < 128; ++k) slot(size_t(c) * 128 + k, 0) = slot(size_t(c) * 128 + k, 1) = none;
        }
        break;
      case 0x90:
        if (event.data2 != 0) {
          strike(event, now);
          break;
        }
        [[fallthrough]];
      case 0x80: release(note); break;
    }
  }

  void strike(const SongEvent& event, uint64_t now) {
    int c = event.status & 0x0F, key = event.data1 & 0x7F;
    size_t note = note_index(event);
    bool sounded = false;
    for (int layer = 0; layer < 2; ++layer) {
      uint8_t program = c == percussion ? patches_.drum_program[key] : program_[c];
      if (patches_.layers[program][layer] == patch_no_instrument) continue;
      uint8_t w = slot(note, layer);
      if (w == none) {
        auto free = std::find(busy_.begin(), busy_.end(), false);
        if (free == busy_.end()) break;
        w = uint8_t(free - busy_.begin());
        busy_[w] = true;
      }
      owner_[w] = note;
      keyed_at_[w] = now;
      pitch_[w] = c == percussion ? patches_.drum_note[key] : uint8_t(key);
      slot(note, layer) = w;
      sounded = true;
    }
    if (!sounded) return;
    if (dropping_[note]) {  // struck again: the key's note-off ends this strike now
      dropping_[note] = false;
      report_.ticks_shortened += now - ended_at_[note];
    }
    struck_at_[note] = now;
    struck_order_[note] = ++strikes_;
  }

  SongData& song_;
  const PatchMap& patches_;
  StealReport report_;
  std::array<bool, voices> busy_{};
  std::array<size_t, voices> owner_;  // the note (channel * 128 + key) that took the voice last
  std::array<uint64_t, voices> keyed_at_;
  std::array<uint8_t, voices> pitch_{};  // the note the voice sounds
  std::array<uint8_t, channels * 128 * 2> map_;
  std::array<uint8_t, channels> program_;
  std::array<uint64_t, channels * 128> struck_at_{};
  std::array<uint64_t, channels * 128> struck_order_{};
  std::array<bool, channels * 128> dropping_{};  // ended early: its own note-off is to go
  std::array<uint64_t, channels * 128> ended_at_{};
  uint64_t strikes_ = 0;
  uint64_t start_ = 0;  // of the sequence being played
};

}  // namespace

StealReport steal_voices(SongData& song, const PatchMap& patches) {
  Stealer stealer(song, patches);
  StealReport report = stealer.run();
  stealer.split_full_tracks();
  return report;
}

}  // namespace convert
