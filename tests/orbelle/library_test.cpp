// The C interface against orbtool itself: the same input gives, sample for sample, what orbtool
// renders and what its chip command writes, in any block sizes, and a failure says what orbtool
// would say.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <string>
#include <vector>

#include "orbelle/orbelle.h"
#include "tests/common/tool_folder.h"
#include "tests/convert/midi_bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;
using test_files::slurp_text;

// The path carries no extension; the failure test below expects such a path to be looked up as a
// song with .sng added.
const std::string demo = std::string(DEMO_DIR) + "/demo";

// Each char goes through uint8_t first, because a signed char of 0x80 or more would otherwise
// spread ones over the upper bytes. The caller makes sure that four bytes exist from at on.
uint32_t le32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
         uint32_t(uint8_t(s[at + 3])) << 24;
}

// The samples of a WAV file's data chunk, whatever chunks stand before it.
std::vector<int16_t> wav_samples(const std::string& file) {
  std::vector<int16_t> samples;
  // A file too short or of another kind gives an empty vector, as does one without a data chunk,
  // so callers check the size before they compare.
  if (file.size() < 12 || file.compare(0, 4, "RIFF") != 0 || file.compare(8, 4, "WAVE") != 0) return samples;
  for (size_t at = 12; at + 8 <= file.size();) {
    uint32_t size = le32(file, at + 4);
    if (file.compare(at, 4, "data") == 0) {
      // The stated size is cut to the bytes really present, which keeps the copy below inside the
      // file even if its header promises more.
      size = std::min<uint32_t>(size, uint32_t(file.size() - at - 8));
      samples.resize(size / 2);
      // The bytes are copied as they lie, so this takes a little-endian host, like the WAV samples
      // themselves.
      std::memcpy(samples.data(), file.data() + at + 8, samples.size() * 2);
      return samples;
    }
    // RIFF chunks are padded to an even length: a chunk of 5 bytes moves at by 8 + 5 + 1 = 14.
    at += 8 + size + (size & 1);
  }
  return samples;
}

// A player's whole output, rendered in blocks of the sizes given in turn.
std::vector<int16_t> render_all(orb_player* player, const std::vector<size_t>& blocks) {
  // A call that makes fewer frames than asked marks the end. If the music stops exactly at a
  // block's edge, the next call makes 0 frames and ends the loop.
  std::vector<int16_t> out, block;
  for (size_t i = 0;; ++i) {
    size_t n = blocks[i % blocks.size()];
    block.resize(2 * n);
    size_t made = orb_player_render(player, block.data(), n);
    // Only the frames made are kept, two samples each; the rest of the block may still hold an
    // earlier call's samples.
    out.insert(out.end(), block.begin(), block.begin() + std::ptrdiff_t(2 * made));
    if (made < n) return out;
  }
}

class LibraryTest : public test_files::FolderTest {
 protected:
  LibraryTest() : FolderTest("orbelle-library-") {}

  // Runs orbtool through the shell and returns its exit code, or -1 if it did not exit normally.
  // Both output streams go to files in the test's folder, where the next run replaces them, so a
  // failure message has to read stderr at once.
  int orbtool(const std::string& arguments) const {
    std::string command = std::string(ORBTOOL_PATH) + " " + arguments + " >" + path("stdout") + " 2>" + path("stderr");
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // What `orbtool render INPUT --rate RATE --stereo ARGS` writes.
  std::vector<int16_t> orbtool_render(const std::string& input, int rate, const std::string& arguments = "") const {
    std::string out = path("orbtool.wav");
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot stand
    // in a function that returns one. The callers check the number of samples.
    EXPECT_EQ(orbtool("render " + input + " --rate " + std::to_string(rate) + " --stereo -y -o " + out + " " +
                      arguments),
              0)
        << slurp_text(path("stderr"));
    return wav_samples(slurp_text(out));
  }

  static Bytes midi_file() {
    using namespace midi_bytes;
    // Two bars of a melody on channel 1 over a bass on channel 2, with a drum on channel 10.
    std::vector<Bytes> events = {tempo(0, 500000), ev(0, {0xC0, 0}), ev(0, {0xC1, 33})};
    const uint8_t melody[] = {60, 64, 67, 72, 67, 64, 62, 60};
    // Only the melody's note-off carries a delta, 240 ticks, so it alone moves time. At 480 ticks
    // and 500000 microseconds a quarter note, the eight steps last 1920 ticks or 2 seconds.
    for (int i = 0; i < 8; ++i) {
      events.push_back(ev(0, {0x90, melody[i], 100}));
      if (i % 4 == 0) events.push_back(ev(0, {0x91, uint8_t(36 + i), 90}));
      events.push_back(ev(0, {0x99, 36, 110}));
      events.push_back(ev(240, {0x80, melody[i], 0}));
      events.push_back(ev(0, {0x89, 36, 0}));
      // Releases the bass note begun three steps earlier: at i = 7 that is 36 + 7 - 3 = 40, the
      // note started at i = 4.
      if (i % 4 == 3) events.push_back(ev(0, {0x81, uint8_t(36 + i - 3), 0}));
    }
    return join({header(0, 1, 480), track(events)});
  }

  // A VGM of one YMF262: NEW set, a 4-operator voice on channels 0 and 3 (A and B), a voice of
  // the second array on B alone, a second of time, then the notes released.
  static Bytes opl3_vgm() {
    // 0x105 leads, since 0x104 and the second array depend on NEW, and the key-on writes to the B0
    // rows come after their voices are set up.
    const uint16_t writes[][2] = {
        {0x105, 0x01}, {0x104, 0x01}, {0x020, 0x01}, {0x023, 0x02}, {0x028, 0x01}, {0x02B, 0x01}, {0x040, 0x18},
        {0x043, 0x10}, {0x048, 0x14}, {0x04B, 0x00}, {0x060, 0xF3}, {0x063, 0xF3}, {0x068, 0xF3}, {0x06B, 0xF3},
        {0x080, 0x45}, {0x083, 0x45}, {0x088, 0x45}, {0x08B, 0x45}, {0x0C0, 0x3E}, {0x0C3, 0x31}, {0x120, 0x01},
        {0x123, 0x01}, {0x140, 0x20}, {0x143, 0x00}, {0x160, 0xF5}, {0x163, 0xF5}, {0x180, 0x35}, {0x183, 0x35},
        {0x1C0, 0x20}, {0x0A0, 0x81}, {0x0B0, 0x2D}, {0x1A0, 0x41}, {0x1B0, 0x32}};
    Bytes vgm(0x80, 0);
    auto put32 = [&](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) vgm[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    std::memcpy(vgm.data(), "Vgm ", 4);
    // The header says version 1.51, whose layout has the YMF262 clock at 0x5C. The data offset at
    // 0x34 counts from its own position: 0x80 - 0x34 = 0x4C.
    put32(0x08, 0x151);
    put32(0x34, 0x80 - 0x34);
    put32(0x5C, 14318180);
    // Command 0x5E writes the first array and 0x5F the second, so bit 8 of the register picks
    // between them. The 0x70 after each write waits one sample.
    for (const auto& w : writes) vgm.insert(vgm.end(), {uint8_t(0x5E + (w[0] >> 8)), uint8_t(w[0]), uint8_t(w[1]), 0x70});
    // Waits 0xAC44 = 44100 samples, a second at VGM's fixed rate, and rewrites both B0 registers
    // without the key bit (0x2D becomes 0x0D, 0x32 becomes 0x12). Another 0x5622 = 22050 samples
    // leave room for the releases before 0x66 ends the data.
    vgm.insert(vgm.end(), {0x61, 0x44, 0xAC, 0x5E, 0xB0, 0x0D, 0x5F, 0xB0, 0x12, 0x61, 0x22, 0x56, 0x66});
    // This offset also counts from its own position, and it can be set only now that the vector
    // has its final size.
    put32(0x04, uint32_t(vgm.size() - 4));
    return vgm;
  }
};

TEST_F(LibraryTest, SongsMidiFilesAndLogsRenderAsOrbtoolRendersThemInAnyBlockSizes) {
  write("tune.mid", midi_file());
  write("opl3.vgm", opl3_vgm());
  // The log and the bank made here from the demo are inputs of the cases below, so a failure stops
  // the test.
  ASSERT_EQ(orbtool("render " + demo + " --stop-at 6 --vgm " + path("demo.vgm") + " -y"), 0)
      << slurp_text(path("stderr"));
  ASSERT_EQ(orbtool("bank export " + demo + " -o " + path("demo.op2")), 0) << slurp_text(path("stderr"));
  // Each case states its settings twice, as orbtool arguments and as config values, and the two
  // must agree. Mask bits count from 0 while the arguments count from 1: --mute 2,4 is 0x0A and
  // --mute 10 is 0x200. A fade of -1 stands where no --fade is given.
  struct Case {
    std::string input;
    int rate;
    std::string arguments;  // the same for orbtool and the config below
    int loops;
    double fade;
    double gain_db;
    unsigned mute_mask;
    unsigned mute_channel_mask = 0;
    int dac = 0;
    std::string bank;
  };
  const Case cases[] = {
      {demo, 48000, "--entry 2 --loops 1", 1, -1, 0, 0, 0, 0, ""},
      {demo, 44100, "--entry 5 --loops 2 --fade 3 --gain -6 --mute 2,4", 2, 3, -6, 0x0A, 0, 0, ""},
      {path("tune.mid"), 48000, "", 0, -1, 0, 0, 0, 0, ""},
      {path("tune.mid"), 48000, "--dac --mute-channel 2", 0, -1, 0, 0, 0x2, 1, ""},
      {path("tune.mid"), 44100, "--bank " + path("demo.op2"), 0, -1, 0, 0, 0, 0, path("demo.op2")},
      {path("demo.vgm"), 32000, "--loops 1 --fade 0", 1, 0, 0, 0, 0, 0, ""},
      {path("demo.vgm"), 32000, "--loops 1 --fade 0 --dac", 1, 0, 0, 0, 0, 1, ""},
      {path("opl3.vgm"), 44100, "", 0, -1, 0, 0, 0, 0, ""},
      {path("opl3.vgm"), 48000, "--mute 10 --gain 3", 0, -1, 3, 0x200, 0, 0, ""},
  };
  // The first list mixes single frames, an odd size and a large block in turn; the second keeps to
  // one size. Both must give the same samples, so nothing may depend on where a call ends.
  const std::vector<std::vector<size_t>> block_sizes = {{1, 997, 48000}, {4096}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + " " + c.arguments);
    std::vector<int16_t> expected = orbtool_render(c.input, c.rate, c.arguments);
    ASSERT_GT(expected.size(), 1000u);
    for (const std::vector<size_t>& blocks : block_sizes) {
      orb_config config;
      orb_config_init(&config);
      config.sample_rate = c.rate;
      config.loops = c.loops;
      config.fade_seconds = c.fade;
      config.gain_db = c.gain_db;
      config.mute_mask = c.mute_mask;
      config.mute_channel_mask = c.mute_channel_mask;
      config.dac = c.dac;
      // The config only points at the string, which belongs to the case and outlives the player.
      if (!c.bank.empty()) config.bank = c.bank.c_str();
      // The entry has no field of its own in the case and is read from the arguments; otherwise
      // the default from orb_config_init stays.
      if (c.arguments.find("--entry 2") != std::string::npos) config.entry = 2;
      if (c.arguments.find("--entry 5") != std::string::npos) config.entry = 5;
      char error[256] = "";
      orb_player* player = orb_player_open(c.input.c_str(), &config, error, sizeof error);
      ASSERT_NE(player, nullptr) << error;
      std::vector<int16_t> got = render_all(player, blocks);
      EXPECT_EQ(orb_player_render(player, got.data(), 1), 0u) << "nothing after the end";
      orb_player_free(player);
      // The sizes must match before std::mismatch runs, since it takes the second range to be as
      // long as the first. The index it reports counts single samples, so the frame is half of it.
      ASSERT_EQ(got.size(), expected.size());
      EXPECT_TRUE(got == expected) << "first difference at sample "
                                   << std::mismatch(got.begin(), got.end(), expected.begin()).first - got.begin();
    }
  }
}

TEST_F(LibraryTest, ASeekGivesWhatARenderFromTheStartReaches) {
  orb_config config;
  orb_config_init(&config);
  orb_player* whole = orb_player_open(demo.c_str(), &config, nullptr, 0);
  orb_player* seeking = orb_player_open(demo.c_str(), &config, nullptr, 0);
  ASSERT_TRUE(whole && seeking);
  // Twelve seconds at 48000 frames a second, the rate this test's arithmetic takes the default
  // config to have. The latest block compared ends at 7.6 seconds, well inside.
  std::vector<int16_t> reference(2 * 48000 * 12);
  ASSERT_EQ(orb_player_render(whole, reference.data(), 48000 * 12), size_t(48000 * 12));
  std::vector<int16_t> block(2 * 4800);
  // Forward, then back to an earlier place.
  for (double seconds : {7.5, 2.25}) {
    ASSERT_EQ(orb_player_seek(seeking, seconds), 0);
    EXPECT_DOUBLE_EQ(orb_player_position(seeking), seconds);
    ASSERT_EQ(orb_player_render(seeking, block.data(), 4800), 4800u);
    // Two samples a frame: 2.25 seconds is frame 108000, so the comparison starts at sample
    // 216000.
    size_t at = size_t(seconds * 48000) * 2;
    EXPECT_TRUE(std::equal(block.begin(), block.end(), reference.begin() + std::ptrdiff_t(at))) << seconds;
  }
  EXPECT_GT(orb_player_length(whole), 60);
  orb_player_free(whole);
  orb_player_free(seeking);
}

TEST_F(LibraryTest, TheChipGivesWhatTheChipCommandWritesOneSampleLater) {
  // A voice keyed on, changed at sample 700 and keyed off at sample 3000.
  struct Write {
    uint32_t at;
    uint8_t reg, value;
  };
  const Write writes[] = {{0, 0x20, 0x01}, {0, 0x23, 0x01}, {0, 0x40, 0x10}, {0, 0x43, 0x00}, {0, 0x60, 0xF4},
                          {0, 0x63, 0xF4}, {0, 0x80, 0x77}, {0, 0x83, 0x77}, {0, 0xA0, 0x98}, {0, 0xC0, 0x0E},
                          {0, 0xB0, 0x31}, {700, 0xA0, 0x41}, {700, 0xB0, 0x32}, {3000, 0xB0, 0x12}};
  std::string script;
  for (const Write& w : writes) {
    char line[64];
    // Frames are written in decimal, registers and values in hex.
    std::snprintf(line, sizeof line, "%u %02X %02X\n", w.at, w.reg, w.value);
    script += line;
  }
  const size_t samples = 6000;
  script += std::to_string(samples) + " end\n";
  std::ofstream(path("voice.txt")) << script;
  ASSERT_EQ(orbtool("chip " + path("voice.txt") + " -o " + path("voice.wav")),
            0)
      << slurp_text(path("stderr"));
  std::vector<int16_t> expected = wav_samples(slurp_text(path("voice.wav")));
  ASSERT_EQ(expected.size(), samples);

  orb_chip* chip = orb_chip_new();
  ASSERT_NE(chip, nullptr);
  // One sample more than the script asks for, because the library's output starts one sample
  // before the command's.
  std::vector<int16_t> got(samples + 1);
  size_t made = 0;
  for (const Write& w : writes) {
    // Generates up to the write's moment and then writes. Writes that share a moment generate 0
    // samples between them. The table has to be in time order, as the unsigned difference would
    // wrap if a write went back.
    orb_chip_generate(chip, got.data() + made, w.at - made);
    made = w.at;
    orb_chip_write(chip, w.reg, w.value);
  }
  orb_chip_generate(chip, got.data() + made, got.size() - made);
  EXPECT_EQ(got[0], 0) << "the pipeline's sample";
  // Compares expected[i] with got[i + 1], which leaves out the leading sample checked above.
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin() + 1));
  EXPECT_EQ(orb_chip_register(chip, 0xA0), 0x41u);
  orb_chip_free(chip);
}

TEST_F(LibraryTest, FailuresSayWhatOrbtoolSaysAndReturnNothing) {
  write("notes.txt", {'h', 'e', 'l', 'l', 'o'});
  struct Case {
    std::string path;
    std::string said;  // a part of the message
  };
  const Case cases[] = {
      {path("missing"), "missing.sng: cannot read the song"},
      {path("notes.txt"), "notes.txt"},
  };
  for (const Case& c : cases) {
    char error[512] = "";
    EXPECT_EQ(orb_player_open(c.path.c_str(), nullptr, error, sizeof error), nullptr) << c.path;
    EXPECT_NE(std::string(error).find(c.said), std::string::npos) << error;
  }
  orb_config config;
  orb_config_init(&config);
  config.entry = 99;
  char error[512] = "";
  EXPECT_EQ(orb_player_open(demo.c_str(), &config, error, sizeof error), nullptr);
  EXPECT_NE(std::string(error).find("the song list has"), std::string::npos) << error;
  // The entry is made valid again so that the sample rate is the one thing left to refuse.
  config.entry = 1;
  config.sample_rate = 10;
  EXPECT_EQ(orb_player_open(demo.c_str(), &config, error, sizeof error), nullptr);
  EXPECT_NE(std::string(error).find("sample rate"), std::string::npos) << error;
  // A short buffer is cut, not overrun.
  char tiny[8];
  std::memset(tiny, 'x', sizeof tiny);
  // The call is told of 5 bytes out of 8: four characters and the terminator fill them, and the x
  // at index 5 shows that nothing was written past the limit.
  EXPECT_EQ(orb_player_open(path("missing").c_str(), nullptr, tiny, 5), nullptr);
  EXPECT_EQ(std::strlen(tiny), 4u);
  EXPECT_EQ(tiny[5], 'x');
}

TEST(LibraryVersion, TheHeaderAndTheLibraryCarryTheProjectsVersion) {
  // The string comes from the linked library and the macros from the header compiled into this
  // test; checking both against the build's version catches a header and a library that do not
  // belong together.
  EXPECT_STREQ(orb_version(), PROJECT_VERSION);
  std::string macros = std::to_string(ORB_VERSION_MAJOR) + "." + std::to_string(ORB_VERSION_MINOR) + "." +
                       std::to_string(ORB_VERSION_PATCH);
  EXPECT_EQ(macros, PROJECT_VERSION);
}

TEST_F(LibraryTest, TheYmf262GivesWhatTheChipCommandWritesForTheSameWrites) {
  // Both arrays, a 4-operator pair and a voice on B alone, keyed at 0, changed at 900 and
  // released at 2500; written through the ports where bit 8 is A1.
  struct Write {
    uint32_t at;
    uint16_t reg;
    uint8_t value;
  };
  const Write writes[] = {{0, 0x105, 0x01}, {0, 0x104, 0x01}, {0, 0x020, 0x01}, {0, 0x023, 0x02}, {0, 0x028, 0x01},
                          {0, 0x02B, 0x01}, {0, 0x043, 0x10}, {0, 0x060, 0xF3}, {0, 0x063, 0xF3}, {0, 0x068, 0xF3},
                          {0, 0x06B, 0xF3}, {0, 0x0C0, 0x3E}, {0, 0x0C3, 0x31}, {0, 0x123, 0x01}, {0, 0x163, 0xF5},
                          {0, 0x1C0, 0x20}, {0, 0x0A0, 0x81}, {0, 0x0B0, 0x2D}, {0, 0x1A0, 0x41}, {0, 0x1B0, 0x32},
                          {900, 0x1A0, 0x61}, {900, 0x0C0, 0x1F}, {2500, 0x0B0, 0x0D}, {2500, 0x1B0, 0x12}};
  std::string script;
  for (const Write& w : writes) {
    char line[64];
    std::snprintf(line, sizeof line, "%u %03X %02X\n", w.at, unsigned(w.reg), w.value);
    script += line;
  }
  const size_t frames = 5000;
  script += std::to_string(frames) + " end\n";
  std::ofstream(path("voice3.txt")) << script;
  ASSERT_EQ(orbtool("chip " + path("voice3.txt") + " -o " + path("voice3.wav")), 0) << slurp_text(path("stderr"));
  std::vector<int16_t> expected = wav_samples(slurp_text(path("voice3.wav")));
  // The YMF262's file is stereo, so there are two samples a frame.
  ASSERT_EQ(expected.size(), 2 * frames);

  for (bool by_ports : {false, true}) {
    orb_opl3* chip = orb_opl3_new();
    ASSERT_NE(chip, nullptr);
    std::vector<int16_t> got(2 * frames), quad(4 * frames);
    std::vector<float> floats(2 * frames);
    size_t made = 0;
    for (const Write& w : writes) {
      orb_opl3_generate(chip, got.data() + 2 * made, w.at - made);
      made = w.at;
      if (by_ports) {
        // Ports 0 and 1 are the first array's address and data, 2 and 3 the second's: 0x1A0 sends
        // 0xA0 to port 2 and its value to port 3.
        orb_opl3_write_port(chip, 2u * (w.reg >> 8), w.reg & 0xFF);
        orb_opl3_write_port(chip, 2u * (w.reg >> 8) + 1, w.value);
      } else {
        orb_opl3_write(chip, w.reg, w.value);
      }
    }
    orb_opl3_generate(chip, got.data() + 2 * made, frames - made);
    // Unlike the mono chip above, this output is compared from its very first sample, with no
    // shift.
    EXPECT_TRUE(got == expected) << "by ports " << by_ports << ": first difference at "
                                 << std::mismatch(got.begin(), got.end(), expected.begin()).first - got.begin();
    EXPECT_EQ(orb_opl3_register(chip, 0x1A0), 0x61u);
    EXPECT_EQ(orb_opl3_read_status(chip), 0u);

    // From the same state: quad frames carry A and B as the stereo ones do, floats scale them.
    orb_opl3_reset(chip);
    for (const Write& w : writes) orb_opl3_write(chip, w.reg, w.value);
    // Generating moves a chip on, so the second format needs a chip of its own, brought to the
    // same state by the same writes. Their frame times are ignored here, for both alike.
    orb_opl3* twin = orb_opl3_new();
    for (const Write& w : writes) orb_opl3_write(twin, w.reg, w.value);
    orb_opl3_generate_quad(chip, quad.data(), frames);
    orb_opl3_generate_float(twin, floats.data(), frames);
    for (size_t i = 0; i < frames; ++i) {
      // A and B are the first two of the four values in a quad frame, and 32768 maps the 16-bit
      // range to -1 up to just under 1.
      ASSERT_EQ(floats[2 * i], float(quad[4 * i]) / 32768.0f) << i;
      ASSERT_EQ(floats[2 * i + 1], float(quad[4 * i + 1]) / 32768.0f) << i;
    }
    // A muted 4-operator voice (its first channel) leaves only the voice on B.
    orb_opl3_reset(twin);
    // Voices count from 1, so this is channel 0, the first of the joined pair. The next call shows
    // that a number out of range is refused with -1.
    EXPECT_EQ(orb_opl3_mute_voice(twin, 1, 1), 0);
    EXPECT_EQ(orb_opl3_mute_voice(twin, 24, 1), -1);
    for (const Write& w : writes) orb_opl3_write(twin, w.reg, w.value);
    orb_opl3_generate(twin, got.data(), 1000);
    // Even samples are output A, which the second array's voice does not use, so any sound there
    // would come from the muted pair. Output B is then checked for not being all zeros.
    for (size_t i = 0; i < 1000; ++i) ASSERT_EQ(got[2 * i], 0) << i;
    EXPECT_NE(std::count(got.begin(), got.begin() + 2000, 0), 2000);
    orb_opl3_free(twin);
    orb_opl3_free(chip);
  }
  EXPECT_DOUBLE_EQ(orb_opl3_rate(), 14318180.0 / 288);
}

TEST_F(LibraryTest, AnOpl3LogHasEighteenVoices) {
  write("opl3.vgm", opl3_vgm());
  orb_player* player = orb_player_open(path("opl3.vgm").c_str(), nullptr, nullptr, 0);
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(orb_player_voice_count(player), 18);
  std::vector<int16_t> block(2 * 4800);
  // Only 4800 frames are rendered, while the log holds its notes for a full second, so both voices
  // are still keyed when they are looked at.
  ASSERT_EQ(orb_player_render(player, block.data(), 4800), 4800u);
  orb_voice voice;
  ASSERT_EQ(orb_player_voice(player, 1, &voice), 0);
  EXPECT_TRUE(voice.keyed);
  EXPECT_GT(voice.level, 0);
  ASSERT_EQ(orb_player_voice(player, 10, &voice), 0);  // channel 9: the second array's first
  EXPECT_TRUE(voice.keyed);
  EXPECT_GT(voice.level, 0);
  EXPECT_EQ(orb_player_voice(player, 19, &voice), -1);
  orb_player_free(player);
}

TEST_F(LibraryTest, APlayerTellsItsTitleEntriesAndVoices) {
  orb_player* player = orb_player_open(demo.c_str(), nullptr, nullptr, 0);
  ASSERT_NE(player, nullptr);
  EXPECT_STREQ(orb_player_kind(player), "song");
  EXPECT_GT(std::strlen(orb_player_title(player)), 0u);
  // Entries count from 1, so with seven of them name 7 is the last and 8 gives null.
  EXPECT_EQ(orb_player_entry_count(player), 7);
  EXPECT_NE(orb_player_entry_name(player, 1), nullptr);
  EXPECT_EQ(orb_player_entry_name(player, 8), nullptr);
  std::vector<int16_t> block(2 * 48000);
  ASSERT_EQ(orb_player_render(player, block.data(), 48000), 48000u);
  EXPECT_EQ(orb_player_entry(player), 1);
  int keyed = 0;
  for (int v = 1; v <= orb_player_voice_count(player); ++v) {
    orb_voice voice;
    ASSERT_EQ(orb_player_voice(player, v, &voice), 0);
    // Channel and note are checked for keyed voices alone, as an idle voice need not have either.
    if (voice.keyed) {
      ++keyed;
      EXPECT_GE(voice.channel, 1);
      EXPECT_LE(voice.channel, 16);
      EXPECT_GE(voice.note, 0);
    }
  }
  EXPECT_GT(keyed, 0);
  orb_voice none;
  EXPECT_EQ(orb_player_voice(player, 10, &none), -1);
  // A short block is rendered after the seek, so the entry reported is the one being played.
  ASSERT_EQ(orb_player_seek_entry(player, 3), 0);
  ASSERT_EQ(orb_player_render(player, block.data(), 4800), 4800u);
  EXPECT_EQ(orb_player_entry(player), 3);
  // Muting every voice silences what follows, once the chip's releases have gone.
  orb_player_set_mute(player, 0x1FF);
  ASSERT_EQ(orb_player_render(player, block.data(), 48000), 48000u);
  // Skips 24000 samples, which is 12000 stereo frames or a quarter of a second at 48000, for the
  // releases to die away; after that each sample must be exactly 0.
  EXPECT_TRUE(std::all_of(block.begin() + 24000, block.end(), [](int16_t s) { return s == 0; }));
  for (int v = 1; v <= 9; ++v) {
    orb_voice voice;
    ASSERT_EQ(orb_player_voice(player, v, &voice), 0);
    EXPECT_EQ(voice.level, 0) << "muted voice " << v;
  }
  orb_player_free(player);
}

}  // namespace
