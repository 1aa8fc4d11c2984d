// What orbtool render leaves in its files besides the sound, read from their bytes: the title
// and the encoder in a WAV's LIST/INFO chunk, a FLAC's and an Ogg Vorbis stream's comments; and
// an existing file is replaced only with --force (or -y).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/host/sound/sound_test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;
using sound_test::ScratchDirectory;

uint32_t le32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
std::string text(const Bytes& b, size_t at, size_t length) {
  return std::string(b.begin() + long(at), b.begin() + long(at + length));
}

// The subchunks of a WAV's LIST/INFO chunk, by id, with their text up to its NUL.
std::map<std::string, std::string> wav_info(const Bytes& b) {
  std::map<std::string, std::string> info;
  if (b.size() < 12 || text(b, 0, 4) != "RIFF" || text(b, 8, 4) != "WAVE") return info;
  for (size_t at = 12; at + 8 <= b.size();) {
    uint32_t size = le32(b, at + 4);
    if (at + 8 + size > b.size()) break;
    if (text(b, at, 4) == "LIST" && size >= 4 && text(b, at + 8, 4) == "INFO") {
      for (size_t sub = at + 12; sub + 8 <= at + 8 + size;) {
        uint32_t length = le32(b, sub + 4);
        std::string value = text(b, sub + 8, length);
        info[text(b, sub, 4)] = value.substr(0, value.find('\0'));
        sub += 8 + length + (length & 1);
      }
    }
    at += 8 + size + (size & 1);
  }
  return info;
}

// The entries of a Vorbis comment block (vendor, count, then length-prefixed entries).
std::vector<std::string> vorbis_comments(const Bytes& b, size_t at, size_t end) {
  std::vector<std::string> entries;
  if (at + 4 > end) return entries;
  at += 4 + le32(b, at);  // the vendor string
  if (at + 4 > end) return entries;
  uint32_t count = le32(b, at);
  at += 4;
  for (uint32_t i = 0; i < count && at + 4 <= end; ++i) {
    uint32_t length = le32(b, at);
    if (at + 4 + length > end) break;
    entries.push_back(text(b, at + 4, length));
    at += 4 + length;
  }
  return entries;
}

// A FLAC file's comments: its metadata blocks follow "fLaC", each with a last-block flag, a
// type (4: comments) and a 24-bit big-endian length.
std::vector<std::string> flac_comments(const Bytes& b) {
  if (b.size() < 4 || text(b, 0, 4) != "fLaC") return {};
  for (size_t at = 4; at + 4 <= b.size();) {
    uint8_t type = b[at] & 0x7F;
    size_t length = size_t(b[at + 1]) << 16 | size_t(b[at + 2]) << 8 | b[at + 3];
    if (type == 4) return vorbis_comments(b, at + 4, std::min(b.size(), at + 4 + length));
    if (b[at] & 0x80) break;
    at += 4 + length;
  }
  return {};
}

// An Ogg Vorbis stream's comments: the comment header packet starts with 3 "vorbis"; it is
// small and lies whole in the stream's second page.
std::vector<std::string> ogg_comments(const Bytes& b) {
  const std::string mark = "\x03vorbis";
  std::string all(b.begin(), b.end());
  size_t at = all.find(mark);
  if (at == std::string::npos || all.compare(0, 4, "OggS") != 0) return {};
  return vorbis_comments(b, at + mark.size(), b.size());
}

using sound_test::Ran;

class RenderOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tool = ORBTOOL_PATH;
    std::string demo = std::string(ORBELLE_SOURCE_DIR) + "/demo/";
    std::ofstream(dir.file("song.txt")) << "tempo 100\nbeat 10\nbar 2\n"
                                           "track \"Tone\" channel 1 program 16\n  gate 50\n  notes C4/2\nend\n"
                                           "sequence \"Morning Tune\" bars 1\n  play \"Tone\"\nend\n"
                                           "song \"Morning Tune\"\n";
    ASSERT_EQ(run(tool + " song build " + dir.file("song.txt") + " -o " + dir.file("song.sng")).status, 0);
    ASSERT_EQ(run(tool + " bank build " + demo + "bank.txt -o " + dir.file("song.ins")).status, 0);
    ASSERT_EQ(run(tool + " bank build " + demo + "patches.txt -o " + dir.file("song.pat")).status, 0);
  }
  Ran run(const std::string& command) { return sound_test::run_command(command, dir); }
  Ran render(const std::string& arguments) {
    return run(std::string(ORBTOOL_PATH) + " render " + dir.file("song") + " " + arguments);
  }

  ScratchDirectory dir;
};

bool has(const std::vector<std::string>& entries, const std::string& entry) {
  return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

bool has_prefix(const std::vector<std::string>& entries, const std::string& prefix) {
  return std::any_of(entries.begin(), entries.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
}

TEST_F(RenderOutput, FilesCarryTheFirstSequencesNameAndTheEncoder) {
  ASSERT_EQ(render("-o " + dir.file("out.wav")).status, 0);
  std::map<std::string, std::string> info = wav_info(sound_test::read_bytes(dir.file("out.wav")));
  EXPECT_EQ(info["INAM"], "Morning Tune");
  EXPECT_EQ(info["ISFT"].rfind("orbtool ", 0), 0u) << info["ISFT"];

  ASSERT_EQ(render("-o " + dir.file("out.flac")).status, 0);
  std::vector<std::string> flac = flac_comments(sound_test::read_bytes(dir.file("out.flac")));
  EXPECT_TRUE(has(flac, "title=Morning Tune")) << testing::PrintToString(flac);
  EXPECT_TRUE(has_prefix(flac, "ENCODER=orbtool ")) << testing::PrintToString(flac);

  ASSERT_EQ(render("-o " + dir.file("out.ogg")).status, 0);
  std::vector<std::string> ogg = ogg_comments(sound_test::read_bytes(dir.file("out.ogg")));
  EXPECT_TRUE(has(ogg, "TITLE=Morning Tune")) << testing::PrintToString(ogg);
  EXPECT_TRUE(has_prefix(ogg, "ENCODER=orbtool ")) << testing::PrintToString(ogg);
  EXPECT_FALSE(has_prefix(ogg, "ENCODER=libsndfile")) << testing::PrintToString(ogg);
  // Its pages made again around the comments, the stream still decodes whole.
  std::vector<int16_t> decoded = sound_test::samples_of_file(dir.file("out.ogg"));
  EXPECT_EQ(decoded.size(), sound_test::samples_of_file(dir.file("out.wav")).size());
  EXPECT_TRUE(std::any_of(decoded.begin(), decoded.end(), [](int16_t v) { return v != 0; }));

  // Standard output gets the same chunk.
  ASSERT_EQ(render("-o - > " + dir.file("piped.wav")).status, 0);
  EXPECT_EQ(wav_info(sound_test::read_bytes(dir.file("piped.wav")))["INAM"], "Morning Tune");
}

TEST_F(RenderOutput, AnExistingFileIsReplacedOnlyWithForce) {
  const std::string out = dir.file("out.wav");
  std::ofstream(out) << "keep me";
  std::ofstream(dir.file("run.trace")) << "keep me too";
  struct Case {
    std::string arguments;
    int status;
    bool replaced;
  } cases[] = {
      {"-o " + out, 1, false},
      {"--trace " + dir.file("run.trace"), 1, false},
      {"-o " + dir.file("new.wav") + " --trace " + dir.file("run.trace"), 1, false},
      {"-o " + out + " --force", 0, true},
      {"-o " + out + " -y", 0, true},
      {"--trace /dev/null", 0, false},  // not a regular file: written, never refused
  };
  for (const Case& c : cases) {
    std::ofstream(out, std::ios::trunc) << "keep me";
    Ran ran = render(c.arguments);
    EXPECT_EQ(ran.status, c.status) << c.arguments << ": " << ran.error_output;
    Bytes now = sound_test::read_bytes(out);
    EXPECT_EQ(std::string(now.begin(), now.end()) != "keep me", c.replaced) << c.arguments;
    if (c.status == 1) {
      EXPECT_NE(ran.error_output.find("exists; --force (or -y) replaces it"), std::string::npos) << ran.error_output;
    }
  }
  Bytes trace = sound_test::read_bytes(dir.file("run.trace"));
  EXPECT_EQ(std::string(trace.begin(), trace.end()), "keep me too");
  EXPECT_FALSE(std::ifstream(dir.file("new.wav")).good());
}

}  // namespace
