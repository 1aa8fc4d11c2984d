// orbtool with register logs, run as a program: a song's writes exported with their times,
// hand-built logs described, rendered and refused.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/short_song.h"
#include "tests/common/tool_folder.h"
#include "tests/formats/log_bytes.h"

namespace {

using log_bytes::Bytes;

constexpr uint64_t osc_hz = 14318180;
constexpr uint32_t opl_clock = 3579545;

constexpr auto& slurp = test_files::slurp_text;
using test_files::ToolRun;

class OrbtoolLogs : public test_files::FolderTest {
 protected:
  OrbtoolLogs() : FolderTest("orbelle_log_command_") {}

  std::string write(const std::string& leaf, const Bytes& bytes) const {
    FolderTest::write(leaf, bytes);
    return path(leaf);
  }
  ToolRun orbtool(const std::string& arguments) const {
    std::string out = path("stdout"), err = path("stderr");
    int status = std::system((std::string(ORBTOOL_PATH) + " " + arguments + " >" + out + " 2>" + err + " </dev/null").c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
  }
};

// One voice keyed for a tenth of a second, on the first chip and, when `dual`, on the second.
Bytes note_vgm(bool dual, bool loop) {
  Bytes data;
  const std::vector<uint8_t> commands = dual ? std::vector<uint8_t>{0x5A, 0xAA} : std::vector<uint8_t>{0x5A};
  for (uint8_t command : commands)
    data.insert(data.end(), {command, 0x23, 0x01, command, 0x43, 0x00, command, 0x63, 0xE4, command, 0x83, 0x77,
                             command, 0xA0, 0x98, command, 0xB0, 0x31});
  data.insert(data.end(), {0x61, 0x3A, 0x11});  // 0.1 s
  for (uint8_t command : commands) data.insert(data.end(), {command, 0xB0, 0x11});
  data.insert(data.end(), {0x61, 0x3A, 0x11, 0x66});
  Bytes file = log_bytes::vgm(0x151, {{0x50, opl_clock | (dual ? 0x40000000u : 0)}}, data);
  if (loop) log_bytes::put32(file, 0x1C, 0x80 - 0x1C);
  return file;
}

// The WAV header's channel count and frame count (16-bit PCM).
std::pair<int, size_t> wav_shape(const std::string& bytes) {
  if (bytes.size() < 44) return {0, 0};
  size_t data = bytes.find("data");
  return {uint8_t(bytes[22]), data == std::string::npos ? 0 : (bytes.size() - data - 8) / (2 * uint8_t(bytes[22]))};
}

TEST_F(OrbtoolLogs, ASongsWritesGoOutWithTheSampleOfTheirAbsoluteTime) {
  write("short.sng", test_songs::short_song);
  write("short.ins", test_songs::short_bank());
  write("short.pat", test_songs::short_patch_map());
  ToolRun run = orbtool("render " + path("short") + " --trace " + path("t.trace") + " --vgm " + path("s.vgm") +
                        " --vgz " + path("s.vgz") + " --dro " + path("s.dro"));
  ASSERT_EQ(run.status, 0) << run.err;

  // The data writes of the trace: "OSC out 0389 VV", after "OSC out 0388 RR".
  struct Write {
    uint64_t sample;
    int reg, value;
  };
  std::vector<Write> traced;
  std::istringstream trace(slurp(path("t.trace")));
  int reg = 0;
  for (std::string line; std::getline(trace, line);) {
    std::istringstream fields(line);
    std::string osc, op, port, value;
    if (!(fields >> osc >> op >> port >> value) || op != "out") continue;
    if (port == "0388") reg = std::stoi(value, nullptr, 16);
    if (port == "0389") {
      uint64_t t = std::stoull(osc);
      traced.push_back({(t * 44100 * 2 + osc_hz) / (2 * osc_hz), reg, std::stoi(value, nullptr, 16)});
    }
  }
  ASSERT_GT(traced.size(), 100u);

  const std::string vgm = slurp(path("s.vgm"));
  ASSERT_GT(vgm.size(), 0x80u);
  auto u32 = [&](size_t at) {
    return uint32_t(uint8_t(vgm[at])) | uint32_t(uint8_t(vgm[at + 1])) << 8 | uint32_t(uint8_t(vgm[at + 2])) << 16 |
           uint32_t(uint8_t(vgm[at + 3])) << 24;
  };
  EXPECT_EQ(vgm.substr(0, 4), "Vgm ");
  EXPECT_EQ(u32(0x08), 0x151u);
  EXPECT_EQ(u32(0x50), opl_clock);
  EXPECT_EQ(u32(0x04), vgm.size() - 4);
  // Walk the commands: only writes and waits, each write at its traced sample.
  uint64_t sample = 0;
  size_t at = 0x34 + u32(0x34), writes = 0;
  while (at < vgm.size() && uint8_t(vgm[at]) != 0x66) {
    uint8_t c = uint8_t(vgm[at]);
    if (c == 0x5A) {
      ASSERT_LT(writes, traced.size());
      EXPECT_EQ(sample, traced[writes].sample) << "write " << writes;
      EXPECT_EQ(uint8_t(vgm[at + 1]), traced[writes].reg) << "write " << writes;
      EXPECT_EQ(uint8_t(vgm[at + 2]), traced[writes].value) << "write " << writes;
      ++writes;
      at += 3;
    } else if (c == 0x61) {
      sample += uint8_t(vgm[at + 1]) | uint8_t(vgm[at + 2]) << 8;
      at += 3;
    } else if (c == 0x62 || c == 0x63 || (c >= 0x70 && c <= 0x7F)) {
      sample += c == 0x62 ? 735 : c == 0x63 ? 882 : c - 0x6F;
      at += 1;
    } else {
      FAIL() << "command " << int(c) << " at " << at;
    }
  }
  EXPECT_EQ(writes, traced.size());
  EXPECT_EQ(u32(0x18), sample);
  // The tag: the first entry's sequence is "A"; the converter is ours.
  size_t gd3 = 0x14 + u32(0x14);
  ASSERT_EQ(vgm.substr(gd3, 4), "Gd3 ");
  EXPECT_EQ(vgm.substr(gd3 + 12, 4), std::string("A\0\0\0", 4));
  EXPECT_NE(vgm.find(std::string("o\0r\0b\0e\0l\0l\0e\0\0\0", 16)), std::string::npos);

  // The compressed copy is the same file, and the DRO holds the same writes.
  ToolRun info = orbtool("info --json " + path("s.vgz"));
  EXPECT_NE(info.out.find("\"compressed\":true"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("\"writes\":" + std::to_string(traced.size())), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("\"tags\":{\"title\":\"A\",\"converter\":\"orbelle\"}"), std::string::npos) << info.out;
  ToolRun dro = orbtool("info --json " + path("s.dro"));
  EXPECT_NE(dro.out.find("\"format\":\"DRO\",\"version\":\"2.0\""), std::string::npos) << dro.out;
  EXPECT_NE(dro.out.find("\"writes\":" + std::to_string(traced.size())), std::string::npos) << dro.out;

  // An export is not written over without --force.
  ToolRun again = orbtool("render " + path("short") + " --vgm " + path("s.vgm"));
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("exists"), std::string::npos) << again.err;
}

TEST_F(OrbtoolLogs, InfoShowsFormatChipsLengthLoopAndTag) {
  Bytes file = note_vgm(true, true);
  std::string vgm = write("note.vgm", file);
  ToolRun text = orbtool("info " + vgm);
  ASSERT_EQ(text.status, 0) << text.err;
  for (const char* line : {"format      VGM 1.51\n", "chips       2 x YM3812 at 3579545 Hz\n",
                           "length      0.200 s (8820 ticks at 44100 Hz)\n", "loop        from 0.000 s, 0.200 s long\n",
                           "writes      14\n", "plays       yes, on two YM3812s, left and right\n"})
    EXPECT_NE(text.out.find(line), std::string::npos) << line << "in\n" << text.out;

  // An OPL3 log names the YMF262 and whether it ever sets NEW (0x105 bit 0).
  struct Opl3Case {
    const char* leaf;
    Bytes bytes;
    const char* plays;
    const char* json;
  } opl3_cases[] = {
      {"new.vgm", log_bytes::vgm(0x151, {{0x5C, 14318180}}, {0x5F, 0x05, 0x00, 0x5F, 0x05, 0x01, 0x66}),
       "plays       yes, on the YMF262 (sets NEW)\n", "\"plays_on\":\"the YMF262\",\"sets_new\":true"},
      {"old.dro", {'D', 'B', 'R', 'A', 'W', 'O', 'P', 'L', 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 1, 2, 1, 0x05, 0x80, 0x00},
       "plays       yes, on the YMF262 (never sets NEW)\n", "\"sets_new\":false"},
  };
  for (const Opl3Case& c : opl3_cases) {
    std::string file = write(c.leaf, c.bytes);
    ToolRun info = orbtool("info " + file);
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("chips       YMF262 at 14318180 Hz\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find(c.plays), std::string::npos) << info.out;
    ToolRun as_json = orbtool("info --json " + file);
    EXPECT_NE(as_json.out.find(c.json), std::string::npos) << as_json.out;
  }

  ToolRun json = orbtool("info --json " + vgm);
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"chips\":[{\"name\":\"YM3812\",\"clock_hz\":3579545,\"count\":2}]"), std::string::npos);
  EXPECT_NE(json.out.find("\"loop\":{\"start_ticks\":0,\"start_seconds\":0.000,\"length_ticks\":8820,"), std::string::npos)
      << json.out;

  // A tag cannot drive the terminal.
  Bytes tagged = note_vgm(false, false);
  log_bytes::put32(tagged, 0x14, uint32_t(tagged.size() - 0x14));
  tagged.insert(tagged.end(), {'G', 'd', '3', ' ', 0, 1, 0, 0, 8, 0, 0, 0, 0x1B, 0, '[', 0, '2', 0, 0, 0});
  log_bytes::put32(tagged, 0x04, uint32_t(tagged.size() - 4));
  ToolRun escaped = orbtool("info " + write("tagged.vgm", tagged));
  EXPECT_NE(escaped.out.find("title       ?[2\n"), std::string::npos) << escaped.out;
  EXPECT_NE(orbtool("info --json " + path("tagged.vgm")).out.find("\"title\":\"\\u001B[2\""), std::string::npos);

  // IMF's rate comes from the extension or the option.
  Bytes records = {0x20, 0x01, 0x10, 0x00, 0xB0, 0x31, 0x00, 0x00};
  write("song.wlf", records);
  EXPECT_NE(orbtool("info " + path("song.wlf")).out.find("(16 ticks at 700 Hz)"), std::string::npos);
  EXPECT_NE(orbtool("info " + path("song.wlf") + " --imf-rate 280").out.find("(16 ticks at 280 Hz)"), std::string::npos);
}

TEST_F(OrbtoolLogs, RendersOneChipMonoTwoChipsStereoAndLoopsWithTheirFade) {
  std::string mono = write("mono.vgm", note_vgm(false, false));
  std::string dual = write("dual.vgm", note_vgm(true, false));
  std::string looped = write("looped.vgm", note_vgm(false, true));
  // The DAC's own values: the chip's silence is the file's.
  ASSERT_EQ(orbtool("render " + mono + " -o " + path("mono.wav") + " --rate 49716 --dac").status, 0);
  ASSERT_EQ(orbtool("render " + dual + " -o " + path("dual.wav") + " --rate 49716 --dac").status, 0);
  ToolRun loop = orbtool("render " + looped + " -o " + path("looped.wav") + " --rate 49716 --loops 3 --fade 0.5");
  ASSERT_EQ(loop.status, 0) << loop.err;
  auto [mono_channels, mono_frames] = wav_shape(slurp(path("mono.wav")));
  auto [dual_channels, dual_frames] = wav_shape(slurp(path("dual.wav")));
  auto [loop_channels, loop_frames] = wav_shape(slurp(path("looped.wav")));
  EXPECT_EQ(mono_channels, 1);
  EXPECT_EQ(dual_channels, 2);
  EXPECT_EQ(mono_frames, dual_frames);
  // 0.2 s, then the release sounds on until 100 ms are silent.
  std::string mono_file = slurp(path("mono.wav"));
  size_t last_sound = mono_file.find_last_not_of('\0');
  size_t data = mono_file.find("data") + 8;
  ASSERT_GT(last_sound, data);
  EXPECT_GT((last_sound - data) / 2, 9944u);
  EXPECT_EQ(mono_frames - (last_sound - data) / 2 - 1, 4972u);
  // Three passes of 0.2 s and the fade of 0.5 s over the next ones, and no tail.
  EXPECT_EQ(loop_channels, 1);
  EXPECT_EQ(loop_frames, 29830u + 24858u);
  // Muting the one voice leaves silence; the log plays live too (in real time, without a card).
  ASSERT_EQ(orbtool("render " + mono + " -o " + path("muted.wav") + " --rate 49716 --mute 1").status, 0);
  std::string sounding = slurp(path("mono.wav")), muted = slurp(path("muted.wav"));
  EXPECT_NE(sounding.find_first_not_of('\0', sounding.find("data") + 8), std::string::npos);
  EXPECT_EQ(muted.find_first_not_of('\0', muted.find("data") + 8), std::string::npos);
  ToolRun live = orbtool("play " + mono + " --quiet");
  EXPECT_EQ(live.status, 0) << live.err;

  // --stop-at ends it early; --max-seconds too, and says so.
  ToolRun stopped = orbtool("render " + looped + " -o " + path("stopped.wav") + " --rate 49716 --stop-at 0.1");
  ToolRun limited = orbtool("render " + looped + " -o " + path("limited.wav") + " --rate 49716 --max-seconds 0.1");
  EXPECT_EQ(stopped.err, "");
  EXPECT_NE(limited.err.find("--max-seconds"), std::string::npos);
  EXPECT_EQ(wav_shape(slurp(path("stopped.wav"))).second, 4971u);  // 0.1 s of chip samples, rounded down
  EXPECT_EQ(wav_shape(slurp(path("limited.wav"))).second, 4971u);
}

// The 16-bit samples of a WAV file after its "data" chunk's header.
std::vector<int16_t> wav_samples(const std::string& bytes) {
  size_t data = bytes.find("data");
  std::vector<int16_t> samples;
  for (size_t at = data == std::string::npos ? bytes.size() : data + 8; at + 1 < bytes.size(); at += 2)
    samples.push_back(int16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8));
  return samples;
}

TEST_F(OrbtoolLogs, TheDacsOwnSamplesAtTheChipsRateAreThoseOfTheChipCommandFromTheFirst) {
  // The log's burst at tick 0 lands one write a sample from sample 0, the key-off at tick 4410
  // at sample 4972: the same writes as a script.
  std::string log = write("note.vgm", note_vgm(false, false));
  std::ofstream(path("note.txt")) << "0 23 01\n1 43 00\n2 63 E4\n3 83 77\n4 A0 98\n5 B0 31\n4972 B0 11\n9944 end\n";
  ToolRun rendered = orbtool("render " + log + " -o " + path("log.wav") + " --rate 49716 --dac");
  ToolRun chip = orbtool("chip " + path("note.txt") + " -o " + path("chip.wav"));
  ASSERT_EQ(rendered.status, 0) << rendered.err;
  ASSERT_EQ(chip.status, 0) << chip.err;
  std::vector<int16_t> from_log = wav_samples(slurp(path("log.wav"))), from_chip = wav_samples(slurp(path("chip.wav")));
  ASSERT_EQ(from_chip.size(), 9944u);
  ASSERT_GT(from_log.size(), from_chip.size());
  EXPECT_NE(std::count(from_chip.begin(), from_chip.end(), 0), long(from_chip.size()));  // the note sounds
  for (size_t i = 0; i < from_chip.size(); ++i) ASSERT_EQ(from_log[i], from_chip[i]) << i;
}

TEST_F(OrbtoolLogs, RefusalsAndDamageAreErrorsThatNameTheCause) {
  struct Case {
    const char* leaf;
    Bytes bytes;
    const char* says;
  };
  const Case cases[] = {
      {"psg.vgm", log_bytes::vgm(0x151, {{0x0C, 3579545}}, {0x66}), "the file holds SN76489 at 3579545 Hz"},
      {"bad.vgm", log_bytes::vgm(0x151, {{0x50, opl_clock}}, {0x5A, 0x20, 0x01, 0x00}), "unknown command 0x00"},
  };
  for (const Case& c : cases) {
    std::string file = write(c.leaf, c.bytes);
    for (const std::string& command : {"render " + file + " -o " + path("x.wav"), "play " + file + " --quiet"}) {
      ToolRun run = orbtool(command);
      EXPECT_EQ(run.status, 1) << command;
      EXPECT_NE(run.err.find(c.says), std::string::npos) << command << ": " << run.err;
    }
    EXPECT_FALSE(std::filesystem::exists(path("x.wav"))) << c.leaf;
  }
  std::filesystem::create_directory(path("folder.vgm"));
  ToolRun folder = orbtool("info " + path("folder.vgm"));
  EXPECT_EQ(folder.status, 1);
  EXPECT_NE(folder.err.find("folder.vgm: cannot open (is a directory)"), std::string::npos) << folder.err;
  std::string note = write("n.vgm", note_vgm(false, false));
  ToolRun no_output = orbtool("render " + note);
  EXPECT_EQ(no_output.status, 2);
  EXPECT_NE(no_output.err.find("-o FILE"), std::string::npos);
  ToolRun export_again = orbtool("render " + note + " --dro " + path("n.dro"));
  EXPECT_EQ(export_again.status, 2);
  EXPECT_NE(export_again.err.find("register log already"), std::string::npos) << export_again.err;
}

}  // namespace
