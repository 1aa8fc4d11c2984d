// Drives the library through its C interface as a user would: any bytes opened from memory
// (the first byte chooses how: as a file of some name, or split into a song's three files),
// rendered in blocks of changing size, sought back and forth, asked about, and freed. A crash,
// a sanitizer report or a hang is a finding; a refusal is an answer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "orbelle/orbelle.h"

namespace {

// Names whose extensions tell what content cannot (IMF's rate), and plain ones.
const char* const names[] = {"in.mid", "in.vgm", "in.vgz", "in.dro", "in.imf", "in.wlf", "in", "in.sng"};

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "library fuzz: %s\n", what);
    std::abort();
  }
}

void exercise(orb_player* player) {
  std::vector<int16_t> block(2 * 2048);
  size_t sizes[] = {1, 2047, 333, 2048};
  for (size_t size : sizes) {
    size_t made = orb_player_render(player, block.data(), size);
    check(made <= size, "more frames than asked");
  }
  check(orb_player_position(player) >= 0, "a negative position");
  orb_player_seek(player, 0.01);
  orb_player_render(player, block.data(), 512);
  orb_player_seek(player, 0);
  orb_voice voice;
  for (int v = 0; v <= 10; ++v) orb_player_voice(player, v, &voice);
  for (int e = 0; e <= orb_player_entry_count(player) + 1; ++e) orb_player_entry_name(player, e);
  if (orb_player_entry_count(player) > 1) orb_player_seek_entry(player, 2);
  orb_player_set_solo(player, 0x3);
  orb_player_render(player, block.data(), 700);
  for (size_t i = 0; i < orb_player_warning_count(player); ++i) check(orb_player_warning(player, i), "a lost warning");
  check(orb_player_title(player) != nullptr, "no title");
  orb_player_tag(player, "game");
  orb_player_length(player);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  orb_config config;
  orb_config_init(&config);
  config.sample_rate = 8000 + 4000 * (data[0] >> 4);
  config.max_seconds = 0.5;  // a song that runs on is stopped early
  char error[256];
  orb_player* player = nullptr;
  uint8_t how = data[0] & 0x0F;
  if (how < 8) {
    player = orb_player_open_memory(names[how], data + 1, size - 1, &config, error, sizeof error);
  } else if (size >= 5) {
    // A song: the next two 16-bit lengths cut the rest into the song, the bank and the patch map.
    size_t song = size_t(data[1] | data[2] << 8), bank = size_t(data[3] | data[4] << 8);
    size_t rest = size - 5;
    song = song < rest ? song : rest;
    bank = bank < rest - song ? bank : rest - song;
    const uint8_t* at = data + 5;
    player = orb_player_open_song(at, song, how & 1 ? at + song : nullptr, bank,
                                  how & 2 ? at + song + bank : nullptr, rest - song - bank, &config, error,
                                  sizeof error);
  }
  if (!player) {
    check(std::strlen(error) > 0, "a refusal that says nothing");
    return 0;
  }
  exercise(player);
  orb_player_free(player);
  return 0;
}
