// The song file reader: header, song list, sequences with their track references, tracks with
// their events; then references are resolved by id and the tick rate is set.
#include <cstdio>
#include <cstring>

#include "driver/file_access.h"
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

// Reads last_event + 1 records as one block. Records beyond the buffer are passed over so the
// next track starts in the right place, and last_event is cut to the last record stored.
void read_events(FILE* file, Track* track) {
  uint16_t count = (uint16_t)(track->last_event + 1);
  uint16_t stored = count < track_event_count ? count : track_event_count;
  std::fread(track->events, 1, (size_t)stored * event_record_bytes, file);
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
    Track* track = create_track(name);
    if (!track) return -1;
    track->last_event = read_word(file);
    track->channel = read_word(file);
    track->bank = read_word(file);
    track->program = read_word(file);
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

}  // namespace

int16_t read_song_file(const char* name, SongEntry* head) {
  FILE* file = open_file(name, "rb");
  if (!file) return song_read_no_file;

  tempo = read_word(file);
  tempo_scale = read_word(file);
  read_word(file);  // reserved
  next_node_id = read_word(file);
  int16_t lists = read_lists(file, head);
  close_file(file);

  for (ListNode* s = sequence_list.next; s; s = s->next)
    for (ListNode* r = ((Sequence*)s)->refs.next; r; r = r->next)
      ((TrackRef*)r)->track = (Track*)find_node(&track_list, r->id);
  for (ListNode* e = head->next; e; e = e->next)
    ((SongEntry*)e)->sequence = (Sequence*)find_node(&sequence_list, e->id);

  // The scaled rate is formed in signed 16-bit arithmetic, as the player always has: the
  // product's low 16 bits, divided by 100 truncating toward zero.
  int16_t product = (int16_t)(uint16_t)((uint32_t)tempo * tempo_scale);
  timer_set_rate((uint16_t)(int16_t)(product / 100));
  return lists == 0 ? song_read_ok : song_read_out_of_memory;
}
