// The song file reader: header, song list, sequences with their track references, tracks with
// their events; then references are resolved by id and the tick rate is set.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/file_access.h"
#include "platform/heap.h"
#include "player/clock.h"
#include "song/song.h"

namespace {

constexpr uint16_t end_of_list = 0xFFFF;
constexpr long event_record_bytes = 5;

// Low byte first; a word that the file does not hold whole reads as the end of a list.
uint16_t read_word(FILE* file) {
  int low = std::fgetc(file);
  int high = std::fgetc(file);
  if (low == EOF || high == EOF) return end_of_list;
  return (uint16_t)(low | (high << 8));
}

// Consumes a name up to and including its NUL (or the end of the file). The buffer keeps the
// first node_name_bytes bytes, NUL-filled behind a shorter name.
void read_name(FILE* file, char* buffer) {
  std::memset(buffer, 0, node_name_bytes);
  uint16_t length = 0;
  for (;;) {
    int byte = std::fgetc(file);
    if (byte == EOF || byte == 0) return;
    if (length < node_name_bytes) buffer[length++] = (char)byte;
  }
}

// Reads last_event + 1 records as one block into a buffer made for them. Records beyond
// track_event_count are passed over so the next track starts in the right place, and
// last_event is cut to the last record stored.
void read_events(FILE* file, Track* track) {
  uint16_t count = (uint16_t)(track->last_event + 1);
  uint16_t stored = track->event_capacity;
  if (stored > 0) std::fread(track->events, 1, (size_t)stored * event_record_bytes, file);
  if (count > stored) {
    std::fseek(file, (long)(count - stored) * event_record_bytes, SEEK_CUR);
    track->last_event = (uint16_t)(stored - 1);
  }
}

// Returns 0, or -1 when the heap ran out; reading stops there.
int16_t read_lists(FILE* file, SongEntry* head) {
  char name[node_name_bytes];

  ListNode* after = head;
  for (uint16_t id = read_word(file); id != end_of_list; id = read_word(file)) {
    SongEntry* entry = add_song_entry(nullptr, after);
    if (!entry) return -1;
    entry->id = (int16_t)id;
    entry->entry_param = read_word(file);
    after = entry;
  }

  for (uint16_t id = read_word(file); id != end_of_list; id = read_word(file)) {
    read_name(file, name);
    Sequence* sequence = create_sequence(name);
    if (!sequence) return -1;
    sequence->id = (int16_t)id;
    sequence->bars = read_word(file);
    sequence->beats_per_bar = read_word(file);
    sequence->ticks_per_beat = read_word(file);
    for (uint16_t track_id = read_word(file); track_id != end_of_list;
         track_id = read_word(file)) {
      TrackRef* ref = add_track_ref(nullptr, sequence);
      if (!ref) return -1;
      ref->id = (int16_t)track_id;
      ref->mute = read_word(file);
    }
  }

  for (uint16_t id = read_word(file); id != end_of_list; id = read_word(file)) {
    read_name(file, name);
    uint16_t last_event = read_word(file);
    uint16_t channel = read_word(file);
    uint16_t bank = read_word(file);
    uint16_t program = read_word(file);
    // A buffer holds what the file's track holds, so empty tracks cost no event memory.
    Track* track = create_track_holding(name, (uint16_t)(last_event + 1));
    if (!track) return -1;
    track->last_event = last_event;
    track->channel = channel;
    track->bank = bank;
    track->program = program;
    track->id = (int16_t)id;
    read_events(file, track);
  }
  return 0;
}

// A lookup that lands on a head (an id of -1) resolves to nothing: a head is no node to play.
ListNode* find_node(ListNode* head, int16_t id) {
  ListNode* node = find_by_id(head, id);
  return node && node->state != 0 ? node : nullptr;
}

// The nodes of a list sorted by id and, within an id, by list order, so that a lookup finds
// the node nearest the head as find_by_id does, without a walk of the list per reference.
struct IdSlot {
  ListNode* node;
  uint32_t order;
};

struct IdIndex {
  IdSlot* slots;  // null when the heap is out: lookups then walk the list
  uint32_t count;
};

int compare_slots(const void* a, const void* b) {
  const IdSlot* x = (const IdSlot*)a;
  const IdSlot* y = (const IdSlot*)b;
  if (x->node->id != y->node->id) return x->node->id < y->node->id ? -1 : 1;
  return x->order < y->order ? -1 : (x->order > y->order ? 1 : 0);
}

IdIndex build_index(ListNode* head) {
  IdIndex index = {nullptr, 0};
  uint32_t count = 0;
  for (ListNode* node = head->next; node; node = node->next) ++count;
  if (count == 0) return index;
  index.slots = (IdSlot*)heap_alloc((size_t)count * sizeof(IdSlot));
  if (!index.slots) return index;
  uint32_t order = 0;
  for (ListNode* node = head->next; node; node = node->next, ++order) {
    index.slots[order].node = node;
    index.slots[order].order = order;
  }
  index.count = count;
  std::qsort(index.slots, count, sizeof(IdSlot), compare_slots);
  return index;
}

ListNode* lookup(const IdIndex& index, ListNode* head, int16_t id) {
  if (!index.slots) return find_node(head, id);
  // The id -1 finds the head, which resolves to nothing.
  if (id == head_node_id) return nullptr;
  uint32_t low = 0, high = index.count;  // the first slot whose id is not below `id`
  while (low < high) {
    uint32_t middle = low + (high - low) / 2;
    if (index.slots[middle].node->id < id)
      low = middle + 1;
    else
      high = middle;
  }
  return low < index.count && index.slots[low].node->id == id ? index.slots[low].node : nullptr;
}

}  // namespace

int16_t read_song_file(const char* name, SongEntry* head) {
  FILE* file = open_file(name, "rb");
  if (!file) return song_read_no_file;

  // A faster timer would fire again before its handler is done, and the main flow would never
  // run again: the tempo is held at the highest rate whose handler fits its tick.
  tempo = read_word(file);
  if (tempo > highest_tick_rate) tempo = highest_tick_rate;
  tempo_scale = read_word(file);
  read_word(file);  // reserved
  next_node_id = read_word(file);
  int16_t lists = read_lists(file, head);
  close_file(file);

  IdIndex tracks = build_index(&track_list);
  for (ListNode* s = sequence_list.next; s; s = s->next)
    for (ListNode* r = ((Sequence*)s)->refs.next; r; r = r->next)
      ((TrackRef*)r)->track = (Track*)lookup(tracks, &track_list, r->id);
  heap_free(tracks.slots);
  IdIndex sequences = build_index(&sequence_list);
  for (ListNode* e = head->next; e; e = e->next)
    ((SongEntry*)e)->sequence = (Sequence*)lookup(sequences, &sequence_list, e->id);
  heap_free(sequences.slots);

  // The scaled rate is formed in signed 16-bit arithmetic, as the player always has: the
  // product's low 16 bits, divided by 100 truncating toward zero.
  int16_t product = (int16_t)(uint16_t)((uint32_t)tempo * tempo_scale);
  timer_set_rate((uint16_t)(int16_t)(product / 100));
  return lists == 0 ? song_read_ok : song_read_out_of_memory;
}
