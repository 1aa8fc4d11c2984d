// A folder of a test's own under the system's temporary folder, for tests that run orbtool on
// files: made before each test and removed after it, with the files written there and read back.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace test_files {

// A run of a program: its exit status (-1 when it did not exit) and what it wrote on stdout
// and stderr.
struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

// A whole file as text; empty when it does not open.
inline std::string slurp_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A whole file's bytes; empty when it does not open.
inline std::vector<uint8_t> slurp_bytes(const std::filesystem::path& file) {
  std::string text = slurp_text(file);
  return std::vector<uint8_t>(text.begin(), text.end());
}

class FolderTest : public ::testing::Test {
 protected:
  // The folder is named `prefix` and the process id.
  explicit FolderTest(std::string prefix) : prefix_(std::move(prefix)) {}

  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / (prefix_ + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const std::string& leaf) const { return (dir_ / leaf).string(); }
  void write(const std::string& leaf, const std::vector<uint8_t>& bytes) const {
    std::ofstream out(dir_ / leaf, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }

  std::filesystem::path dir_;

 private:
  std::string prefix_;
};

}  // namespace test_files
