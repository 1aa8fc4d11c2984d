// orbtool chip: a register script played on the chip into a mono 16-bit WAV at 49716 Hz, and
// malformed scripts refused with their line number.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "opl2/chip.h"
#include "tests/common/tool_folder.h"

namespace {

struct ToolRun {
  int status;
  std::string err;
};

class OrbtoolChip : public test_files::FolderTest {
 protected:
  OrbtoolChip() : FolderTest("orbelle_chip_test_") {}

  ToolRun run(const std::string& script_text) const {
    std::ofstream(path("script.txt")) << script_text;
    std::string command = std::string(ORBTOOL_PATH) + " chip " + path("script.txt") + " -o " + path("out.wav") +
                          " 2>" + path("stderr");
    int status = std::system(command.c_str());
    std::ifstream in(path("stderr"));
    std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err};
  }

  std::vector<uint8_t> wav() const {
    std::ifstream in(path("out.wav"), std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

std::vector<uint8_t> wav_header(uint32_t samples) {
  uint32_t data = 2 * samples, riff = 36 + data;
  auto le32 = [](uint32_t v) {
    return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  };
  std::vector<uint8_t> h = {'R', 'I', 'F', 'F'};
  for (uint8_t b : le32(riff)) h.push_back(b);
  for (uint8_t b : std::initializer_list<uint8_t>{'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,  // PCM, mono
                    0x34, 0xC2, 0x00, 0x00,                                              // 49716 Hz
                    0x68, 0x84, 0x01, 0x00,                                              // 99432 bytes/s
                    2, 0, 16, 0, 'd', 'a', 't', 'a'})
    h.push_back(b);
  for (uint8_t b : le32(data)) h.push_back(b);
  return h;
}

TEST_F(OrbtoolChip, WritesApplyBeforeTheirSampleAndTheWavHoldsTheChipOutput) {
  ToolRun r = run(
      "# a note on channel 0, with a comment and a blank line\n"
      "0 20 01\n0 23 01\n0 60 F0\n0 63 0xF0\n"
      "\n"
      "3 a0 44   # F-number low byte\n"
      "3 B0 32\n"
      "40 B0 12\n"
      "60 end\n");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<uint8_t> bytes = wav();
  std::vector<uint8_t> header = wav_header(60);
  ASSERT_EQ(bytes.size(), header.size() + 120);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 44), header);

  opl2::Chip chip;
  for (auto [reg, value] : {std::pair{0x20, 0x01}, {0x23, 0x01}, {0x60, 0xF0}, {0x63, 0xF0}})
    chip.write_register(uint8_t(reg), uint8_t(value));
  // The WAV leaves out the silent sample that the chip's output starts with.
  std::vector<int16_t> expected(60 + opl2::latency_samples);
  chip.generate(expected.data(), 3);
  chip.write_register(0xA0, 0x44);
  chip.write_register(0xB0, 0x32);
  chip.generate(expected.data() + 3, 37);
  chip.write_register(0xB0, 0x12);
  chip.generate(expected.data() + 40, 20 + opl2::latency_samples);
  EXPECT_EQ(expected[0], 0);
  for (size_t i = 0; i < 60; ++i) {
    int16_t got = int16_t(bytes[44 + 2 * i] | bytes[45 + 2 * i] << 8);
    ASSERT_EQ(got, expected[i + opl2::latency_samples]) << i;
  }
  EXPECT_NE(expected[10], 0);  // the note sounds
}

TEST_F(OrbtoolChip, AnEmptyScriptMakesAnEmptyWav) {
  ToolRun r = run("0 end\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(wav(), wav_header(0));
}

TEST_F(OrbtoolChip, MalformedScriptsAreRefusedWithTheirLine) {
  struct Case {
    const char* script;
    int line;
    const char* says;
  };
  const Case cases[] = {
      {"0 20 01\n", 2, "missing"},
      {"", 1, "missing"},
      {"5 20 01\n4 20 02\n9 end\n", 2, "before"},
      {"5 20 01\n4 end\n", 2, "before"},
      {"0 20 01\n9 end\n10 20 01\n", 3, "after the end"},
      {"# fine\nx 20 01\n9 end\n", 2, "decimal"},
      {"-1 20 01\n9 end\n", 1, "decimal"},
      {"0 200 01\n9 end\n", 1, "register"},
      {"0 2g 01\n9 end\n", 1, "register"},
      {"0 20 100\n9 end\n", 1, "value"},
      {"0 20\n9 end\n", 1, "expected"},
      {"0 20 01 02\n9 end\n", 1, "expected"},
      {"9 stop\n", 1, "expected"},
      {"3000000000 end\n", 1, "WAV"},
      // Just below 2^31 samples the data fits 32 bits but the RIFF size, which counts the header
      // too, would wrap.
      {"2147483647 end\n", 1, "WAV"},
      {"2147481601 end\n", 1, "WAV"},
  };
  for (const Case& c : cases) {
    ToolRun r = run(c.script);
    EXPECT_EQ(r.status, 2) << c.script;
    std::string where = path("script.txt") + ":" + std::to_string(c.line) + ": ";
    EXPECT_NE(r.err.find(where), std::string::npos) << c.script << "\n" << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.script << "\n" << r.err;
  }
}

TEST_F(OrbtoolChip, CommandLineFaults) {
  std::string command = std::string(ORBTOOL_PATH) + " chip " + path("none.txt") + " -o " + path("o.wav") + " 2>/dev/null";
  int status = std::system(command.c_str());
  EXPECT_EQ(WEXITSTATUS(status), 2);  // no script to read
  status = std::system((std::string(ORBTOOL_PATH) + " chip 2>/dev/null").c_str());
  EXPECT_EQ(WEXITSTATUS(status), 2);
}

}  // namespace
