// The song model's lists: linking, unlinking, lookup and the creation of nodes.
#include <cstring>

#include "platform/heap.h"
#include "player/clock.h"
#include "song/song.h"
#include "platform/state.h"

PLAYER_STATE Track track_list = {{nullptr, nullptr, 0, head_node_id}, "NoTrk", nullptr, 0, 0, 0, 0, 0};
PLAYER_STATE Sequence sequence_list = {{nullptr, nullptr, 0, head_node_id}, "NoSeq", 8, 4, 32,
                          {{nullptr, nullptr, 0, head_node_id}, nullptr, 0}};
PLAYER_STATE SongEntry song_list = {{nullptr, nullptr, 0, head_node_id}, nullptr, 0};
PLAYER_STATE uint16_t next_node_id = 0;
PLAYER_STATE uint16_t song_dirty = 0;

// Copies at most node_name_bytes of the text and fills the rest of the field with NULs, so a
// name of exactly node_name_bytes characters fills the field without a terminator.
static void copy_node_name(char* field, const char* text) {
  uint16_t i = 0;
  for (; i < node_name_bytes && text[i] != '\0'; ++i) field[i] = text[i];
  for (; i < node_name_bytes; ++i) field[i] = '\0';
}

void link_after(ListNode* node, ListNode* anchor) {
  node->prev = anchor;
  node->next = anchor->next;
  song_dirty = 1;
  if (node->next) node->next->prev = node;
  if (node->prev) node->prev->next = node;
  ++next_node_id;
  node->id = (int16_t)next_node_id;
  node->state = node_state_linked;
}

void unlink_node(ListNode* node) {
  song_dirty = 1;
  if (node->next) node->next->prev = node->prev;
  if (node->prev) node->prev->next = node->next;
}

ListNode* find_by_id(ListNode* start, int16_t id) {
  for (ListNode* node = start; node; node = node->next)
    if (node->id == id) return node;
  return nullptr;
}

// Nodes are allocated zero-filled so that fields their creator leaves to the caller, and the
// links of a node not yet linked, never hold stale heap bytes.
Track* create_track(const char* name) { return create_track_holding(name, track_event_count); }

Track* create_track_holding(const char* name, uint16_t records) {
  if (records > track_event_count) records = track_event_count;
  Track* track = (Track*)heap_alloc_zeroed(sizeof(Track));
  if (!track) return nullptr;
  if (records > 0) {
    track->events = (Event*)heap_alloc_zeroed(records * sizeof(Event));
    if (!track->events) {
      heap_free(track);
      return nullptr;
    }
  }
  track->event_capacity = records;
  song_dirty = 1;
  copy_node_name(track->name, name);
  link_after(track, &track_list);
  track->last_event = 0;
  return track;
}

TrackRef* new_track_ref(Track* track) {
  song_dirty = 1;
  TrackRef* ref = (TrackRef*)heap_alloc_zeroed(sizeof(TrackRef));
  if (!ref) return nullptr;
  ref->track = track;
  ref->mute = 0;
  return ref;
}

TrackRef* add_track_ref(Track* track, Sequence* sequence) {
  song_dirty = 1;
  TrackRef* ref = new_track_ref(track);
  if (!ref) return nullptr;
  link_after(ref, &sequence->refs);
  return ref;
}

Sequence* create_sequence(const char* name) {
  song_dirty = 1;
  Sequence* sequence = (Sequence*)heap_alloc_zeroed(sizeof(Sequence));
  if (!sequence) return nullptr;
  sequence->bars = clock_bars;
  sequence->beats_per_bar = clock_beats_per_bar;
  sequence->ticks_per_beat = clock_ticks_per_beat;
  sequence->refs.next = nullptr;
  sequence->refs.prev = nullptr;
  sequence->refs.track = nullptr;
  sequence->refs.state = 0;
  sequence->refs.id = head_node_id;
  copy_node_name(sequence->name, name);
  link_after(sequence, &sequence_list);
  return sequence;
}

void use_sequence_timing(Sequence* sequence) {
  clock_bars = sequence->bars;
  clock_beats_per_bar = sequence->beats_per_bar;
  clock_ticks_per_beat = sequence->ticks_per_beat;
}

SongEntry* new_song_entry(Sequence* sequence) {
  song_dirty = 1;
  SongEntry* entry = (SongEntry*)heap_alloc_zeroed(sizeof(SongEntry));
  if (!entry) return nullptr;
  entry->sequence = sequence;
  entry->entry_param = 1;
  entry->state = node_state_linked;
  return entry;
}

SongEntry* add_song_entry(Sequence* sequence, ListNode* after) {
  song_dirty = 1;
  SongEntry* entry = new_song_entry(sequence);
  if (!entry) return nullptr;
  link_after(entry, after);
  return entry;
}
