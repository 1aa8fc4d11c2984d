// Players share nothing: eight of them, each on a thread of its own and all at once, give what
// each gives alone. Built under ThreadSanitizer too (the tsan preset), where a shared write
// between the players, or between a player and its caller, is a failure.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "orbelle/orbelle.h"
#include "tests/convert/midi_bytes.h"

namespace {

const std::string demo = std::string(DEMO_DIR) + "/demo";

struct Input {
  int entry;
  double tempo_percent;
  unsigned mute_mask;
  bool midi;
};

std::vector<uint8_t> midi_file() {
  using namespace midi_bytes;
  std::vector<Bytes> events = {tempo(0, 400000), ev(0, {0xC0, 19})};
  for (uint8_t key : {57, 60, 64, 69, 64, 60}) {
    events.push_back(ev(0, {0x90, key, 96}));
    events.push_back(ev(0, {0x99, 42, 80}));
    events.push_back(ev(120, {0x80, key, 0}));
    events.push_back(ev(0, {0x89, 42, 0}));
  }
  return join({header(0, 1, 96), track(events)});
}

orb_player* open(const Input& input, const std::vector<uint8_t>& midi) {
  orb_config config;
  orb_config_init(&config);
  config.entry = input.entry;
  config.tempo_percent = input.tempo_percent;
  config.mute_mask = input.mute_mask;
  return input.midi ? orb_player_open_memory("tune.mid", midi.data(), midi.size(), &config, nullptr, 0)
                    : orb_player_open(demo.c_str(), &config, nullptr, 0);
}

// Four seconds, in blocks of an odd size so that the players' hand-offs fall everywhere.
std::vector<int16_t> render(orb_player* player) {
  std::vector<int16_t> out;
  std::vector<int16_t> block(2 * 1471);
  for (size_t total = 0; total < 48000 * 4;) {
    size_t made = orb_player_render(player, block.data(), 1471);
    out.insert(out.end(), block.begin(), block.begin() + std::ptrdiff_t(2 * made));
    total += made;
    if (made < 1471) break;
  }
  return out;
}

TEST(LibraryThreads, EightPlayersOnEightThreadsGiveWhatEachGivesAlone) {
  const Input inputs[] = {{1, 100, 0, false}, {2, 100, 0, false}, {3, 125, 0, false}, {4, 80, 0x1F0, false},
                          {5, 100, 0x00F, false}, {6, 150, 0, false}, {7, 100, 0, false}, {1, 100, 0, true}};
  std::vector<uint8_t> midi = midi_file();
  std::vector<std::vector<int16_t>> alone;
  for (const Input& input : inputs) {
    orb_player* player = open(input, midi);
    ASSERT_NE(player, nullptr);
    alone.push_back(render(player));
    orb_player_free(player);
  }
  std::vector<std::vector<int16_t>> together(std::size(inputs));
  std::vector<std::thread> threads;
  for (size_t i = 0; i < std::size(inputs); ++i) {
    threads.emplace_back([&, i] {
      orb_player* player = open(inputs[i], midi);
      if (!player) return;
      together[i] = render(player);
      // Views are asked of one while the others play.
      orb_voice voice;
      orb_player_voice(player, 1, &voice);
      orb_player_free(player);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t i = 0; i < std::size(inputs); ++i) {
    SCOPED_TRACE(i);
    ASSERT_GT(alone[i].size(), 48000u);
    EXPECT_TRUE(together[i] == alone[i]);
  }
  // Not eight copies of one: the inputs differ, and so do their sounds.
  EXPECT_NE(alone[0], alone[1]);
  EXPECT_NE(alone[0], alone[7]);
}

TEST(LibraryThreads, APlayerFreedWhilePlayingStopsItsRunAndLeavesNothingBehind) {
  std::vector<uint8_t> midi = midi_file();
  for (int i = 0; i < 20; ++i) {
    orb_player* player = open({1 + i % 7, 100, 0, false}, midi);
    ASSERT_NE(player, nullptr);
    std::vector<int16_t> block(2 * 1000);
    orb_player_render(player, block.data(), size_t(1 + i * 37));
    orb_player_free(player);
  }
}

}  // namespace
