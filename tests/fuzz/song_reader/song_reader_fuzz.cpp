// Feeds any bytes to the song file reader, once with the heap it needs and once with a heap that
// runs out part way, then walks everything the load built, touching every record the model
// says is loaded, and deletes it all again. Inconsistent links, reads or writes outside a
// buffer, and blocks left allocated all abort.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/host/machine.h"
#include "song/song.h"
#include "tests/fuzz/reader_input.h"

namespace {

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "song reader fuzz: %s\n", what);
    std::abort();
  }
}

void check_links(ListNode* head) {
  check(head->prev == nullptr && head->state == 0, "head links");
  for (ListNode* node = head; node; node = node->next) {
    if (node->next) check(node->next->prev == node, "a node's next does not point back");
    if (node != head) check(node->state == node_state_linked, "a member is not marked linked");
  }
}

// Reads every loaded record and every name, so that a buffer shorter than the model claims
// shows under the address sanitizer.
unsigned walk_model() {
  unsigned sum = 0;
  check_links(&song_list);
  check_links(&sequence_list);
  check_links(&track_list);
  for (ListNode* t = track_list.next; t; t = t->next) {
    Track* track = (Track*)t;
    uint16_t count = (uint16_t)(track->last_event + 1);
    check(count <= track->event_capacity && track->event_capacity <= track_event_count,
          "last_event points past the buffer");
    const uint8_t* bytes = (const uint8_t*)track->events;
    for (uint16_t i = 0; i < count * 5; ++i) sum += bytes[i];
  }
  for (ListNode* s = sequence_list.next; s; s = s->next) {
    Sequence* sequence = (Sequence*)s;
    check_links(&sequence->refs);
    for (ListNode* r = sequence->refs.next; r; r = r->next) {
      Track* track = ((TrackRef*)r)->track;
      if (track && track->event_capacity > 0)
        sum += (uint8_t)track->events[track->last_event % track->event_capacity].status;
    }
    char** names = track_ref_names(sequence);
    for (char** slot = names; slot && *slot; ++slot) sum += (uint8_t)(*slot)[0];
    free_name_list(names);
  }
  char** names = song_entry_names(&song_list);
  for (char** slot = names; slot && *slot; ++slot) sum += (uint8_t)(*slot)[0];
  free_name_list(names);
  build_sequence_names();
  build_track_names();
  return sum;
}

void delete_model() {
  while (song_list.next) delete_song_entry((SongEntry*)song_list.next);
  while (sequence_list.next) delete_sequence((Sequence*)sequence_list.next);
  while (track_list.next) delete_track((Track*)track_list.next);
  free_name_list(sequence_names);
  free_name_list(track_names);
  sequence_names = nullptr;
  track_names = nullptr;
}

// The input, which the program's file opens read from memory: no disk between two runs.
const uint8_t* input_data = nullptr;
size_t input_size = 0;

std::FILE* open_input(const char*, const char* mode) {
  // A stream in memory needs a byte at least; an empty input is an empty file.
  if (input_size == 0) return std::fopen("/dev/null", mode);
  return fmemopen(const_cast<uint8_t*>(input_data), input_size, mode);
}

void load(const uint8_t* data, size_t size, long heap_successes) {
  input_data = data;
  input_size = size;
  host::installed_machine()->open_file = open_input;

  long blocks = host::heap_live_blocks();
  host::heap_fail_after(heap_successes);
  int16_t result = read_song_file("input.sng", &song_list);
  host::heap_fail_after(-1);
  check(result == song_read_ok || result == song_read_out_of_memory, "unexpected result");
  volatile unsigned sink = walk_model();
  (void)sink;
  delete_model();
  check(host::heap_live_blocks() == blocks, "blocks left allocated");
}

}  // namespace

// Inputs of up to 1 MB unless the command line sets -max_len: lists of 65536 nodes and more
// take a few hundred kilobytes.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  for (int i = 1; i < *argc; ++i)
    if (std::strncmp((*argv)[i], "-max_len=", 9) == 0) return 0;
  static std::vector<char*> arguments((*argv), (*argv) + *argc);
  static char max_len[] = "-max_len=1048576";
  arguments.push_back(max_len);
  arguments.push_back(nullptr);
  *argc += 1;
  *argv = arguments.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::install_reader_machine();
  load(data, size, -1);
  if (size) load(data, size, data[size - 1] % 16);
  return 0;
}
