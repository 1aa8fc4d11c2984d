// orbtool chip: a register script played on the YM3812 into a mono 16-bit WAV at 49716 Hz, or
// on the YMF262 into a stereo one (A left, B right), and malformed scripts refused with their
// line number.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <sstream>
#include <vector>

#include "opl2/chip.h"
#include "opl3/chip.h"
#include "tests/common/tool_folder.h"

namespace {

struct ToolRun {
  int status;
  std::string err;
};

class OrbtoolChip : public test_files::FolderTest {
 protected:
  OrbtoolChip() : FolderTest("orbelle_chip_test_") {}

  ToolRun run(const std::string& script_text, const std::string& options = "") const {
    std::ofstream(path("script.txt")) << script_text;
    return run_file(path("script.txt"), options);
  }

  // Each run replaces the last one's WAV.
  ToolRun run_file(const std::string& script, const std::string& options = "") const {
    std::string command = std::string(ORBTOOL_PATH) + " chip " + script + " -y -o " + path("out.wav") + " " + options +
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

std::vector<uint8_t> stereo_wav_header(uint32_t frames) {
  uint32_t data = 4 * frames, riff = 36 + data;
  auto le32 = [](uint32_t v) {
    return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  };
  std::vector<uint8_t> h = {'R', 'I', 'F', 'F'};
  for (uint8_t b : le32(riff)) h.push_back(b);
  for (uint8_t b : std::initializer_list<uint8_t>{'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0,  // PCM, stereo
                    0x34, 0xC2, 0x00, 0x00,                                              // 49716 Hz
                    0xD0, 0x08, 0x03, 0x00,                                              // 198864 bytes/s
                    4, 0, 16, 0, 'd', 'a', 't', 'a'})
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

// However a script is laid out, read from a file or a FIFO, and whether the WAV goes to a file
// (in pieces of a megabyte, this one's last piece short) or to standard output, its bytes are the
// same.
TEST_F(OrbtoolChip, TheSameScriptInAnyLayoutAndToAnyOutputGivesTheSameBytes) {
  ASSERT_EQ(run("0 20 01\n0 23 01\n0 60 F0\n0 63 F0\n3 a0 44\n3 B0 32\n40 B0 12\n600000 end\n").status, 0);
  const std::vector<uint8_t> plain = wav();
  ASSERT_EQ(plain.size(), 44u + 1200000);
  for (const char* layout : {
           "0 20 01\r\n0 23 01\r\n0 60 F0\r\n0 63 F0\r\n3 a0 44\r\n3 B0 32\r\n40 B0 12\r\n600000 end\r\n",
           "\t0\t0x20\t0X01\n 0  23  01 # c\n0 60 f0#c\n0 63 F0\n\n \t \n3 A0 44\n003 b0 32\n040 B0 12\n600000 end",
       }) {
    ToolRun r = run(layout);
    ASSERT_EQ(r.status, 0) << layout << r.err;
    EXPECT_EQ(wav(), plain) << layout;
  }
  const std::string to_stdout = std::string(ORBTOOL_PATH) + " chip " + path("script.txt") + " -o - >" + path("out.wav");
  ASSERT_EQ(std::system(to_stdout.c_str()), 0);
  EXPECT_EQ(wav(), plain);
  ASSERT_EQ(mkfifo(path("fifo.txt").c_str(), 0600), 0);
  const std::string from_fifo = "cat " + path("script.txt") + " >" + path("fifo.txt") + " & " + ORBTOOL_PATH + " chip " +
                                path("fifo.txt") + " -y -o " + path("out.wav");
  ASSERT_EQ(std::system(from_fifo.c_str()), 0);
  EXPECT_EQ(wav(), plain);
}

// Registers written as three hex digits select the YMF262, and so does --opl3: the WAV is
// stereo, A left and B right, a script's frame n the chip's cycle n.
TEST_F(OrbtoolChip, YMF262ScriptsMakeStereoWavs) {
  struct Case {
    const char* script;
    const char* options;
  };
  const Case cases[] = {
      {"0 105 01\n0 120 01\n2 123 21\n4 160 F0\n6 163 F0\n8 1C0 11\n10 1A0 44\n12 1B0 32\n"
       "14 0C3 01\n16 020 01\n18 023 01\n20 060 F0\n22 063 F0\n24 0C0 21\n26 0A0 44\n28 0B0 32\n60 end\n",
       ""},
      {"0 05 01\n0 20 01\n2 23 21\n4 60 F0\n6 63 F0\n8 C0 11\n10 A0 44\n12 B0 32\n60 end\n", "--opl3"},
      {"0 20 01\n2 23 21\n4 60 F0\n6 63 F0\n8 C0 11\n10 A0 44\n12 0B0 32\n60 end\n", ""},
  };
  for (const Case& c : cases) {
    ToolRun r = run(c.script, std::string(c.options) + " -y");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<uint8_t> bytes = wav();
    ASSERT_EQ(bytes.size(), 44u + 240) << c.script;
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 44), stereo_wav_header(60));

    opl3::Chip chip;
    std::vector<int16_t> expected(2 * 60);
    std::istringstream lines(c.script);
    uint32_t at = 0, frame;
    std::string reg, value;
    while (lines >> frame >> reg && reg != "end") {
      lines >> value;
      chip.generate(expected.data() + 2 * at, frame - at);
      at = frame;
      chip.write_register(uint16_t(std::stoul(reg, nullptr, 16)), uint8_t(std::stoul(value, nullptr, 16)));
    }
    chip.generate(expected.data() + 2 * at, 60 - at);
    int audible = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
      int16_t got = int16_t(bytes[44 + 2 * i] | bytes[45 + 2 * i] << 8);
      ASSERT_EQ(got, expected[i]) << c.script << "\nsample " << i;
      audible += got != 0;
    }
    EXPECT_GT(audible, 20) << c.script;
  }
}

// On every probe the WAV holds the die's own samples (their hashes are in tests/golden/opl3).
TEST_F(OrbtoolChip, YMF262ProbesGiveTheDiesSamples) {
  for (const char* name : {"new_sine_b4_f244", "wave4", "pan_six_channels", "fourop_alg1_ch9_12", "fourop_pan_split",
                           "opl2_bank1_writes_alias", "rhythm_opl3_noise_hh_sd", "newtoggle_2op_pan_wave"}) {
    const std::string base = std::string(ORBELLE_SOURCE_DIR) + "/tests/golden/opl3/" + name;
    ToolRun r = run_file(base + ".txt", "-y");
    ASSERT_EQ(r.status, 0) << name << ": " << r.err;
    std::vector<uint8_t> bytes = wav();
    ASSERT_GT(bytes.size(), 44u) << name;
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 44; i < bytes.size(); ++i) {
      h ^= bytes[i];
      h *= 1099511628211ull;
    }
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(h));
    std::ifstream in(base + ".fnv1a");
    std::string die;
    in >> die;
    EXPECT_EQ(hash, die) << name;
  }
}

TEST_F(OrbtoolChip, AnEmptyScriptMakesAnEmptyWav) {
  ToolRun r = run("0 end\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(wav(), wav_header(0));
}

// Each fault is said whole, on its line, and nothing is written.
TEST_F(OrbtoolChip, MalformedScriptsAreRefusedWithTheirLine) {
  struct Case {
    const char* script;
    int line;
    std::string says;
  };
  const std::string expected = "expected \"<sample> <reg_hex> <value_hex>\" or \"<N> end\"";
  auto not_a_register = [](const char* text) {
    return "register \"" + std::string(text) + "\" is not a hex byte or a YMF262 register 000-1FF";
  };
  const Case cases[] = {
      {"0 20 01\n", 2, "missing the \"<N> end\" line"},
      {"", 1, "missing the \"<N> end\" line"},
      {"5 20 01\n4 20 02\n9 end\n", 2, "sample index 4 is before the previous line's"},
      {"5 20 01\n4 end\n", 2, "sample index 4 is before the previous line's"},
      {"0 20 01\n4 B0 32\n2 end\n", 3, "sample index 2 is before the previous line's"},
      {"0 20 01\n9 end\n10 20 01\n", 3, "text after the end line"},
      {"0 20 01\n9 end\n\n# fine\n9 end", 5, "text after the end line"},
      {"# fine\nx 20 01\n9 end\n", 2, "sample index \"x\" is not a decimal number"},
      {"-1 20 01\n9 end\n", 1, "sample index \"-1\" is not a decimal number"},
      {"+0 20 01\n9 end\n", 1, "sample index \"+0\" is not a decimal number"},
      {"18446744073709551616 end\n", 1, "sample index \"18446744073709551616\" is not a decimal number"},
      {"0 200 01\n9 end\n", 1, not_a_register("200")},
      {"0 1FG 01\n9 end\n", 1, not_a_register("1FG")},
      {"0 1234 01\n9 end\n", 1, not_a_register("1234")},
      {"0 2g 01\n9 end\n", 1, not_a_register("2g")},
      {"0 0x 01\n9 end\n", 1, not_a_register("0x")},
      {"0 end 01\n", 1, not_a_register("end")},
      {"0 20 100\n9 end\n", 1, "value \"100\" is not a hex byte"},
      {"0 20 0x\n9 end\n", 1, "value \"0x\" is not a hex byte"},
      {"0 20\n9 end\n", 1, expected},
      {"0 20 01 02\n9 end\n", 1, expected},
      {"1 2 3 4 5 6\n9 end\n", 1, expected},
      {"0 20 01\n9 end x\n", 2, not_a_register("end")},
      {"9 stop\n", 1, expected},
      {"3000000000 end\n", 1, "length 3000000000 is more than a WAV file holds"},
      // Just below 2^31 samples the data fits 32 bits but the RIFF size, which counts the header
      // too, would wrap.
      {"2147483647 end\n", 1, "length 2147483647 is more than a WAV file holds"},
      {"2147481601 end\n", 1, "length 2147481601 is more than a WAV file holds"},
      // A stereo frame takes 4 bytes: the YMF262's limit is half the YM3812's.
      {"0 105 01\n1073740801 end\n", 2, "length 1073740801 is more than a WAV file holds"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(path("out.wav"));
    ToolRun r = run(c.script);
    EXPECT_EQ(r.status, 2) << c.script;
    EXPECT_EQ(r.err, path("script.txt") + ":" + std::to_string(c.line) + ": " + c.says + "\n") << c.script;
    EXPECT_FALSE(std::filesystem::exists(path("out.wav"))) << c.script;
  }
}

// A file that may not grow past half a megabyte: the failed write is said in our words, and
// neither the WAV nor a piece of it is left.
TEST_F(OrbtoolChip, AFailedWriteIsSaidAndLeavesNoFile) {
  std::ofstream(path("script.txt")) << "0 20 01\n0 23 01\n0 60 F0\n0 63 F0\n3 a0 44\n3 B0 32\n600000 end\n";
  std::string command = "trap '' XFSZ; ulimit -f 1000; " + std::string(ORBTOOL_PATH) + " chip " + path("script.txt") +
                        " -o " + path("out.wav") + " 2>" + path("stderr");
  int status = std::system(command.c_str());
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
  std::ifstream in(path("stderr"));
  std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(err, "orbtool chip: " + path("out.wav") + ": write failed: the file would pass the largest size allowed\n");
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(path(""))) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"script.txt", "stderr"}));
}

TEST_F(OrbtoolChip, CommandLineFaults) {
  std::string command = std::string(ORBTOOL_PATH) + " chip " + path("none.txt") + " -o " + path("o.wav") + " 2>/dev/null";
  int status = std::system(command.c_str());
  EXPECT_EQ(WEXITSTATUS(status), 2);  // no script to read
  status = std::system((std::string(ORBTOOL_PATH) + " chip 2>/dev/null").c_str());
  EXPECT_EQ(WEXITSTATUS(status), 2);
}

}  // namespace
