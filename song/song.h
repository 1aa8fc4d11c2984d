// The song model: tracks, sequences, track references and song entries in doubly linked lists
// that begin with a head node of their kind; the song file reader; and the operations that edit
// and list a model once it is built.
#pragma once
#include <cstdint>
#include "platform/state.h"

constexpr uint16_t track_event_count = 500;  // records a track's event buffer holds at most
// The highest tick rate a song file keeps: the timer handler's chip writes take about 0.93 ms,
// so at this rate they fill less than half of each tick and leave the rest to the main flow.
constexpr uint16_t highest_tick_rate = 500;
constexpr uint16_t node_name_bytes = 32;     // a name field; a full field has no terminator
constexpr uint16_t name_copy_bytes = 33;     // a name list's copy: 32 bytes and a NUL

// Marks a node that the model has linked (or, for a SongEntry, created); heads hold 0.
constexpr uint16_t node_state_linked = 3;
constexpr int16_t head_node_id = -1;

// The header every node begins with.
struct ListNode {
  ListNode* next;  // null at the end of the list
  ListNode* prev;  // the list's head for the first node; null in a head
  uint16_t state;  // node_state_linked, or 0 in a head
  int16_t id;      // Track, Sequence: its own id; TrackRef, SongEntry: the referenced node's id
};

// One timed MIDI message, laid out as in the song file: 5 bytes, time little-endian. The
// reader loads a track's records as one block, so the layout must not gain padding.
#pragma pack(push, 1)
struct Event {
  uint8_t status;  // MIDI status byte, channel nibble included; 0 sends nothing
  uint8_t data1;
  uint8_t data2;   // not sent for program change and channel pressure
  uint16_t time;   // tick from the start of the sequence at which the event is due
};
#pragma pack(pop)
static_assert(sizeof(Event) == 5, "Event is a 5-byte file record");

struct Track : ListNode {
  char name[node_name_bytes];
  Event* events;        // event_capacity records, zero-filled at creation; owned
  uint16_t last_event;  // index of the last loaded record; 0xFFFF when the file held none
  uint16_t channel;     // low byte: the channel whose program is selected at sequence start
  uint16_t bank;        // read from the file; playback does not use it
  uint16_t program;     // low byte: the program selected on that channel
  uint16_t event_capacity;  // records in events: track_event_count, or what a file's track holds
};

struct TrackRef : ListNode {
  Track* track;   // null until resolved, and when no track has the id
  uint16_t mute;  // nonzero: the track neither sends nor consumes events in this sequence
};

struct Sequence : ListNode {
  char name[node_name_bytes];
  uint16_t bars;
  uint16_t beats_per_bar;
  uint16_t ticks_per_beat;
  TrackRef refs;  // head of the reference list: state 0, id -1, null track
};

struct SongEntry : ListNode {
  Sequence* sequence;    // null until resolved, and when no sequence has the id
  uint16_t entry_param;  // 1 for a new entry, else the file's value; playback does not read it
};

extern PLAYER_STATE Track track_list;        // head: "NoTrk"
extern PLAYER_STATE Sequence sequence_list;  // head: "NoSeq", 8 bars of 4 beats of 32 ticks
extern PLAYER_STATE SongEntry song_list;     // head of the song list that a run plays
extern PLAYER_STATE uint16_t next_node_id;   // each link takes the next value; the first id is 1
extern PLAYER_STATE uint16_t song_dirty;     // 1 once any operation has changed the model

// Object lists. A creation returns null, and leaves the model as it was, when the heap is out.
void link_after(ListNode* node, ListNode* anchor);
void unlink_node(ListNode* node);
ListNode* find_by_id(ListNode* start, int16_t id);
Track* create_track(const char* name);
// A track whose buffer holds `records` records (at most track_event_count); none: no buffer.
Track* create_track_holding(const char* name, uint16_t records);
TrackRef* new_track_ref(Track* track);
TrackRef* add_track_ref(Track* track, Sequence* sequence);
Sequence* create_sequence(const char* name);
void use_sequence_timing(Sequence* sequence);
SongEntry* new_song_entry(Sequence* sequence);
SongEntry* add_song_entry(Sequence* sequence, ListNode* after);

// Song file reader results.
constexpr int16_t song_read_ok = 0;
constexpr int16_t song_read_no_file = -1;
// The heap ran out part way: what was read before stays in the model, linked and resolved.
constexpr int16_t song_read_out_of_memory = -2;

int16_t read_song_file(const char* name, SongEntry* head);

// Editing and walks.
void delete_track(Track* track);
void delete_track_ref(TrackRef* ref);
void delete_sequence(Sequence* sequence);
void delete_song_entry(SongEntry* entry);
ListNode* last_node(ListNode* node);
ListNode* first_node(ListNode* node);
ListNode* nth_node(int16_t count, ListNode* node);
uint16_t count_nodes(ListNode* first);

// Name lists: arrays of pointers to name_copy_bytes blocks in list order, ended by a null
// pointer. Null when the heap is out.
extern char** sequence_names;
extern char** track_names;
void build_sequence_names();
void build_track_names();
char** track_ref_names(Sequence* sequence);
char** song_entry_names(SongEntry* head);
void free_name_list(char** list);
