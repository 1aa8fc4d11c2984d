// Shared by the song tests: byte fixtures written to files, a virtual PC with the clock hooked
// as the run sequence leaves it, and a check that a list's links agree.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/common/file_bytes.h"
#include "platform/host/machine.h"
#include "player/clock.h"
#include "song/song.h"

namespace song_test {

using test_bytes::Bytes;
using test_bytes::FileBytes;

inline std::string temp_path(const std::string& leaf) {
  auto dir = std::filesystem::temp_directory_path() /
             ("orbelle_song_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  return (dir / leaf).string();
}

inline std::string write_file(const std::string& leaf, const Bytes& bytes) {
  std::string path = temp_path(leaf);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

// The virtual PC with the tick clock hooked, as the run sequence has it when files are read.
class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::install_machine(&pc);
    timer_hook();
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(temp_path("x")).parent_path(), ignored);
  }
  uint32_t timer_divisor() const { return pc.pit.channel(0).count; }

  host::Machine pc;
};

// Every node's neighbours point back at it, the head has no prev, and members are linked.
inline void expect_list_consistent(ListNode* head) {
  EXPECT_EQ(head->prev, nullptr);
  EXPECT_EQ(head->state, 0);
  for (ListNode* node = head; node; node = node->next) {
    if (node->next) {
      EXPECT_EQ(node->next->prev, node);
    }
    if (node != head) {
      EXPECT_EQ(node->state, node_state_linked);
    }
  }
}

inline std::string name_of(const char* field) {
  return std::string(field, strnlen(field, node_name_bytes));
}

template <typename Node>
std::vector<Node*> nodes_after(ListNode* head) {
  std::vector<Node*> nodes;
  for (ListNode* node = head->next; node; node = node->next) nodes.push_back((Node*)node);
  return nodes;
}

}  // namespace song_test
