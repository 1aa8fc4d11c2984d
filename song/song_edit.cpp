// Editing a built model: deleting nodes, walks, counts and name lists.
#include <cstdint>
#include <cstring>

#include "platform/heap.h"
#include "song/song.h"

char** sequence_names = nullptr;
char** track_names = nullptr;

// A head (state 0) is never deleted: the heads are static, and a sequence's refs head is part
// of its node. References to a deleted node are cleared so that none is left dangling.
void delete_track(Track* track) {
  if (!track || track->state == 0) return;
  song_dirty = 1;
  for (ListNode* s = sequence_list.next; s; s = s->next)
    for (ListNode* r = ((Sequence*)s)->refs.next; r; r = r->next)
      if (((TrackRef*)r)->track == track) ((TrackRef*)r)->track = nullptr;
  unlink_node(track);
  heap_free(track->events);
  heap_free(track);
}

void delete_track_ref(TrackRef* ref) {
  if (!ref || ref->state == 0) return;
  song_dirty = 1;
  unlink_node(ref);
  heap_free(ref);
}

void delete_sequence(Sequence* sequence) {
  if (!sequence || sequence->state == 0) return;
  song_dirty = 1;
  unlink_node(sequence);
  ListNode* node = &sequence->refs;
  while (node) {
    ListNode* next = node->next;
    delete_track_ref((TrackRef*)node);
    node = next;
  }
  for (ListNode* e = song_list.next; e; e = e->next)
    if (((SongEntry*)e)->sequence == sequence) ((SongEntry*)e)->sequence = nullptr;
  heap_free(sequence);
}

void delete_song_entry(SongEntry* entry) {
  if (!entry || entry->state == 0) return;
  song_dirty = 1;
  unlink_node(entry);
  heap_free(entry);
}

ListNode* last_node(ListNode* node) {
  if (!node) return nullptr;
  while (node->next) node = node->next;
  return node;
}

ListNode* first_node(ListNode* node) {
  if (!node) return nullptr;
  while (node->prev) node = node->prev;
  return node;
}

// Null when the list ends before count steps.
ListNode* nth_node(int16_t count, ListNode* node) {
  for (int16_t step = 0; step < count && node; ++step) node = node->next;
  return node;
}

uint16_t count_nodes(ListNode* first) {
  uint16_t count = 0;
  for (ListNode* node = first; node; node = node->next) ++count;
  return count;
}

namespace {

using NameOf = const char* (*)(ListNode* node);

const char* own_name_of_track(ListNode* node) { return ((Track*)node)->name; }
const char* own_name_of_sequence(ListNode* node) { return ((Sequence*)node)->name; }

// An unresolved reference has no name to show; it appears as an empty name.
const char* referenced_track_name(ListNode* node) {
  Track* track = ((TrackRef*)node)->track;
  return track ? track->name : "";
}
const char* referenced_sequence_name(ListNode* node) {
  Sequence* sequence = ((SongEntry*)node)->sequence;
  return sequence ? sequence->name : "";
}

// One copy per node from first on, NUL-terminated; null, with nothing left allocated, when
// the heap runs out.
char** new_name_list(ListNode* first, NameOf name_of) {
  // A list may hold more nodes than a 16-bit count: the array is sized by a wide count, and
  // a list too long for one block has no name list.
  uint32_t count = 0;
  for (ListNode* node = first; node; node = node->next) ++count;
  if (count >= SIZE_MAX / sizeof(char*)) return nullptr;
  char** list = (char**)heap_alloc_zeroed(((size_t)count + 1) * sizeof(char*));
  if (!list) return nullptr;
  uint32_t slot = 0;
  for (ListNode* node = first; node; node = node->next, ++slot) {
    char* copy = (char*)heap_alloc(name_copy_bytes);
    if (!copy) {
      free_name_list(list);
      return nullptr;
    }
    const char* name = name_of(node);
    uint16_t i = 0;
    for (; i < node_name_bytes && name[i] != '\0'; ++i) copy[i] = name[i];
    copy[i] = '\0';
    list[slot] = copy;
  }
  return list;
}

}  // namespace

void build_sequence_names() {
  free_name_list(sequence_names);
  sequence_names = new_name_list(sequence_list.next, own_name_of_sequence);
}

void build_track_names() {
  free_name_list(track_names);
  track_names = new_name_list(track_list.next, own_name_of_track);
}

char** track_ref_names(Sequence* sequence) {
  return new_name_list(sequence->refs.next, referenced_track_name);
}

char** song_entry_names(SongEntry* head) {
  return new_name_list(head->next, referenced_sequence_name);
}

void free_name_list(char** list) {
  if (!list) return;
  for (char** slot = list; *slot; ++slot) heap_free(*slot);
  heap_free(list);
}
