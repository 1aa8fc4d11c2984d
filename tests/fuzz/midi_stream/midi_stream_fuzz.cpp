// Feeds an arbitrary byte stream to the MIDI interpreter, with a patch map and a bank loaded,
// and checks after every byte that the voice bookkeeping is consistent. Reads and writes past
// a table are caught by the sanitizers (every table here has a size the compiler knows).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fm/fm.h"
#include "midi/midi.h"
#include "platform/host/machine.h"
#include "song/patch_map.h"

namespace {

[[noreturn]] void broken(const char* what, int a, int b, int c) {
  std::fprintf(stderr, "midi_stream: %s (%d %d %d)\n", what, a, b, c);
  std::abort();
}

// A patch map with every kind of entry: one layer, two layers, layer B alone, silent programs,
// and percussion keys reaching programs above 127 and pitches above 127.
void load_patch_map() {
  for (int p = 0; p < patch_map_entries; ++p) {
    patch_map[p][0] = (p % 7 == 3) ? no_instrument : uint8_t(p * 37);
    patch_map[p][1] = (p % 3 == 0) ? uint8_t(p * 11 + 1) : no_instrument;
  }
  for (int k = 0; k < drum_keys; ++k) {
    drum_program[k] = uint8_t(k * 5);
    drum_pitch[k] = uint8_t(k * 3);
  }
}

// A bank whose every byte is different, so that instruments with vibrato, detune and sweep
// run through the per-tick pass too.
void load_bank() {
  uint8_t* bytes = reinterpret_cast<uint8_t*>(instrument_bank);
  uint32_t state = 0x2545F491u;
  for (int i = 0; i < fm_bank_bytes; ++i) {
    state = state * 1664525u + 1013904223u;
    bytes[i] = uint8_t(state >> 24);
  }
}

host::Machine* machine() {
  static host::Machine* pc = [] {
    auto* m = new host::Machine;
    host::install_machine(m);
    if (midi_init() != 1) broken("the driver did not start", 0, 0, 0);
    load_bank();
    load_patch_map();
    return m;
  }();
  return pc;
}

// Every input starts from the state right after start-up.
void restart() {
  parse_state = idle;
  running_status = current_channel = note_key = controller_number = bend_lsb = 0;
  std::memset(voice_busy, 0, sizeof voice_busy);
  std::memset(channel_program, 0, sizeof channel_program);
  std::memset(channel_bend, 0, sizeof channel_bend);
  std::memset(channel_mod, 0, sizeof channel_mod);
  std::memset(voice_age, 0, sizeof voice_age);
  std::memset(voice_bend, 0, sizeof voice_bend);
  std::memset(voice_mod_depth, 0, sizeof voice_mod_depth);
  reset_voice_map();
}

using NoteMap = uint8_t[midi_channel_count][midi_key_count][midi_layer_count];

// A map entry is "stale" when the voice it names was freed or given to another channel while
// the entry stayed. Only all-sound-off does that directly (it frees voices and leaves the map
// alone); what follows from such an entry is stale too: a note through it keys the named voice
// on or off whatever that voice sounds by then, so the entries that also name that voice lose
// their hold on it. Every other entry is "live": it names a busy voice of its own channel, and
// no other live entry names the same voice.
NoteMap before_map;
uint8_t before_busy[midi_voice_count];
uint8_t before_channel[midi_voice_count];
uint8_t before_state;
bool stale[midi_channel_count][midi_key_count][midi_layer_count];

// The checks are not part of what the fuzzer should learn to steer, and they dominate the run
// time when instrumented for coverage.
#if defined(__clang__)
#define NOT_COVERED __attribute__((no_sanitize("coverage")))
#else
#define NOT_COVERED
#endif

NOT_COVERED void check_after_byte() {
  if (parse_state > in_sysex || parse_state == 3)
    broken("parser in an unknown state", parse_state, 0, 0);
  if (running_status == midi_sysex_start || running_status == midi_undefined_fd)
    broken("0xF0 or 0xFD became the running status", running_status, 0, 0);
  if (current_channel >= midi_channel_count) broken("channel out of range", current_channel, 0, 0);
  for (int v = 0; v < midi_voice_count; ++v) {
    if (voice_busy[v] > 1) broken("voice_busy not 0 or 1", v, voice_busy[v], 0);
    if (voice_channel[v] > no_channel) broken("voice_channel out of range", v, voice_channel[v], 0);
  }

  const bool completed = parse_state == idle;
  const uint8_t kind = running_status & 0xF0;
  const bool control = completed && before_state == await_controller_value;
  const bool all_off = control && (controller_number == controller_all_sound_off ||
                                   controller_number == controller_all_notes_off);
  const bool note = completed && before_state == await_note_velocity &&
                    (kind == midi_note_on || kind == midi_note_off);
  // A note through a stale entry (checked before this byte's changes) may disturb other entries.
  bool through_stale = false;
  if (note && note_key < midi_key_count)
    through_stale = stale[current_channel][note_key][0] || stale[current_channel][note_key][1];

  if (control && controller_number == controller_all_notes_off) {
    for (int k = 0; k < midi_key_count; ++k)
      for (int l = 0; l < midi_layer_count; ++l)
        if (note_voice_map[current_channel][k][l] != no_voice)
          broken("all-notes-off left a key in the map", current_channel, k, l);
  }

  bool map_changed = std::memcmp(before_map, note_voice_map, sizeof before_map) != 0;
  bool voices_changed = std::memcmp(before_busy, voice_busy, sizeof before_busy) != 0 ||
                        std::memcmp(before_channel, voice_channel, sizeof before_channel) != 0;
  // Everything below held before this byte; only a change can break it.
  if (!map_changed && !voices_changed) return;

  int live_names[midi_voice_count] = {};
  for (int c = 0; c < midi_channel_count; ++c)
    for (int k = 0; k < midi_key_count; ++k)
      for (int l = 0; l < midi_layer_count; ++l) {
        uint8_t w = note_voice_map[c][k][l];
        if (w == no_voice) {
          stale[c][k][l] = false;
          continue;
        }
        if (w >= midi_voice_count) broken("map names no voice", c, k, w);
        if (w != before_map[c][k][l]) {
          stale[c][k][l] = false;  // written by this byte: a fresh allocation
        }
        if (stale[c][k][l]) continue;
        bool holds = voice_busy[w] && voice_channel[w] == c;
        if (!holds && w == before_map[c][k][l] && (all_off || through_stale)) {
          stale[c][k][l] = true;
          continue;
        }
        if (!holds) broken("a live map entry lost its voice", c, k, w);
        ++live_names[w];
      }
  for (int v = 0; v < midi_voice_count; ++v) {
    if (live_names[v] > 1) broken("two live map entries share a voice", v, 0, 0);
    if (!voice_busy[v]) continue;
    // Every busy voice is known by a key of the channel it belongs to.
    int c = voice_channel[v];
    if (c >= midi_channel_count) broken("busy voice without a channel", v, c, 0);
    bool named = false;
    for (int k = 0; k < midi_key_count && !named; ++k)
      named = note_voice_map[c][k][0] == v || note_voice_map[c][k][1] == v;
    if (!named) broken("busy voice not in its channel's map", v, c, 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  machine();
  restart();
  std::memset(stale, 0, sizeof stale);
  for (size_t i = 0; i < size; ++i) {
    std::memcpy(before_map, note_voice_map, sizeof before_map);
    std::memcpy(before_busy, voice_busy, sizeof before_busy);
    std::memcpy(before_channel, voice_channel, sizeof before_channel);
    before_state = parse_state;
    midi_put(data[i]);
    check_after_byte();
    // A tick now and then: ages part, so the choice of voice varies, and the per-tick pass
    // meets the pitches and depths the stream sets. Each tick costs 18 chip writes, so not
    // after every byte.
    if (i % 16 == 15) fm_tick();
  }
  return 0;
}
