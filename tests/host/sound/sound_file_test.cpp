// Sound files: the bytes of WAV headers and data, FLAC and Ogg read back through libsndfile,
// the temporary file that becomes the target only when complete, and clear failures that
// leave nothing behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>

#include "files/output.h"
#include "platform/host/sound/sound_file.h"
#include "tests/host/sound/sound_test_support.h"

namespace {

using sound::FileFormat;
using sound::SoundFileWriter;
using sound_test::ReadBack;
using sound_test::read_back;
using sound_test::ScratchDirectory;
using Bytes = std::vector<unsigned char>;

// Three mono samples 1, -2, 0x1234 at 44.1 kHz, as a 16-bit PCM WAV file.
const Bytes wav_mono_44100 = {
    'R', 'I', 'F', 'F', 42, 0, 0, 0, 'W', 'A', 'V', 'E',
    'f', 'm', 't', ' ', 16, 0, 0, 0,
    1, 0,                     // PCM
    1, 0,                     // one channel
    0x44, 0xAC, 0x00, 0x00,   // 44100 Hz
    0x88, 0x58, 0x01, 0x00,   // 88200 bytes per second
    2, 0, 16, 0,              // 2 bytes per frame, 16 bits
    'd', 'a', 't', 'a', 6, 0, 0, 0,
    0x01, 0x00, 0xFE, 0xFF, 0x34, 0x12,
};

// Two stereo frames (1, 1), (-2, -2) at the chip's own 49716 Hz.
const Bytes wav_stereo_49716 = {
    'R', 'I', 'F', 'F', 44, 0, 0, 0, 'W', 'A', 'V', 'E',
    'f', 'm', 't', ' ', 16, 0, 0, 0,
    1, 0, 2, 0,
    0x34, 0xC2, 0x00, 0x00,   // 49716 Hz
    0xD0, 0x08, 0x03, 0x00,   // 198864 bytes per second
    4, 0, 16, 0,
    'd', 'a', 't', 'a', 8, 0, 0, 0,
    0x01, 0x00, 0x01, 0x00, 0xFE, 0xFF, 0xFE, 0xFF,
};

// A sound file as a render writes it: the writer on an output file that is put in place when
// both are complete. Errors read as the text that reached stderr.
struct SoundFileOnDisk {
  messages::Collect report;
  files::OutputFile output;
  SoundFileWriter writer;

  bool open(const std::string& path, int rate_hz, int channels, std::string& error) {
    bool opened = output.open(path, report);
    error = report.text(messages::Kind::error);
    if (!opened) return false;
    if (writer.open(output.stream(), output.seekable(), path, rate_hz, channels, error)) return true;
    output.abandon();
    return false;
  }
  bool commit(std::string& error) {
    if (!writer.commit(error)) return false;
    bool committed = output.commit();
    error = report.text(messages::Kind::error);
    return committed;
  }
};

std::string must_write(const std::string& path, int rate_hz, int channels, const std::vector<int16_t>& frames) {
  SoundFileOnDisk file;
  std::string error;
  if (!file.open(path, rate_hz, channels, error)) return error;
  file.writer.write(frames.data(), frames.size() / size_t(channels));
  if (!file.commit(error)) return error;
  return "";
}

uint32_t little32(const Bytes& bytes, size_t at) {
  return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 | uint32_t(bytes[at + 3]) << 24;
}

TEST(SoundFile, FormatComesFromTheExtension) {
  struct Case {
    const char* path;
    bool known;
    FileFormat format;
  };
  for (Case c : {Case{"song.wav", true, FileFormat::wav}, Case{"SONG.WAV", true, FileFormat::wav},
                 Case{"a/b.flac", true, FileFormat::flac}, Case{"x.Ogg", true, FileFormat::ogg},
                 Case{"-", true, FileFormat::wav}, Case{"song.mp3", false, {}}, Case{"wav", false, {}},
                 Case{"song.wav.txt", false, {}}, Case{"", false, {}}}) {
    SCOPED_TRACE(c.path);
    FileFormat format = FileFormat::ogg;
    EXPECT_EQ(sound::format_for_path(c.path, format), c.known);
    if (c.known) {
      EXPECT_EQ(format, c.format);
    }
  }
}

TEST(SoundFile, WavBytesAreAPlainPcmFile) {
  ScratchDirectory dir;
  ASSERT_EQ(must_write(dir.file("mono.wav"), 44100, 1, {1, -2, 0x1234}), "");
  EXPECT_EQ(sound_test::read_bytes(dir.file("mono.wav")), wav_mono_44100);
  ASSERT_EQ(must_write(dir.file("stereo.wav"), 49716, 2, {1, 1, -2, -2}), "");
  EXPECT_EQ(sound_test::read_bytes(dir.file("stereo.wav")), wav_stereo_49716);
}

TEST(SoundFile, StandardOutputGetsACompleteWav) {
  // A pipe cannot seek back: the header must still carry the real lengths.
  ScratchDirectory dir;
  std::string captured = dir.file("stdout.bin");
  std::fflush(stdout);
  int saved = dup(1);
  int fd = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  dup2(fd, 1);
  close(fd);
  std::string result = must_write("-", 44100, 1, {1, -2, 0x1234});
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  EXPECT_EQ(result, "");
  EXPECT_EQ(sound_test::read_bytes(captured), wav_mono_44100);
}

TEST(SoundFile, FlacIsLosslessAndSaysItsRate) {
  ScratchDirectory dir;
  std::vector<int16_t> tone = sound_test::sine(440, 44100, 10000, 20000);
  tone[17] = -32768;
  tone[18] = 32767;
  ASSERT_EQ(must_write(dir.file("tone.flac"), 44100, 1, tone), "");
  Bytes bytes = sound_test::read_bytes(dir.file("tone.flac"));
  ASSERT_GT(bytes.size(), 42u);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{'f', 'L', 'a', 'C'}));
  // STREAMINFO: 20 bits of rate, 3 of channels - 1, 5 of bits per sample - 1, 36 of frames.
  uint64_t packed = 0;
  for (size_t i = 18; i < 26; ++i) packed = packed << 8 | bytes[i];
  EXPECT_EQ(packed >> 44, 44100u);
  EXPECT_EQ((packed >> 41) & 7, 0u);
  EXPECT_EQ((packed >> 36) & 31, 15u);
  EXPECT_EQ(packed & 0xFFFFFFFFFull, 10000u);
  ReadBack back = read_back(dir.file("tone.flac"));
  EXPECT_EQ(back.info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC);
  EXPECT_EQ(back.samples, tone);
}

TEST(SoundFile, OggVorbisKeepsLengthRateAndPitch) {
  ScratchDirectory dir;
  std::vector<int16_t> tone = sound_test::sine(440, 48000, 48000, 12000);
  ASSERT_EQ(must_write(dir.file("tone.ogg"), 48000, 1, tone), "");
  Bytes bytes = sound_test::read_bytes(dir.file("tone.ogg"));
  ASSERT_GT(bytes.size(), 44u);
  // The first page holds the Vorbis identification header: type 1, "vorbis", version,
  // channels, rate.
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{'O', 'g', 'g', 'S'}));
  EXPECT_EQ(Bytes(bytes.begin() + 28, bytes.begin() + 35), (Bytes{1, 'v', 'o', 'r', 'b', 'i', 's'}));
  EXPECT_EQ(bytes[39], 1);
  EXPECT_EQ(little32(bytes, 40), 48000u);
  ReadBack back = read_back(dir.file("tone.ogg"));
  EXPECT_EQ(back.info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_OGG);
  EXPECT_EQ(back.info.frames, 48000);
  EXPECT_NEAR(sound_test::measured_frequency_hz(back.samples, 48000, 2000), 440.0, 0.05);
}

TEST(SoundFile, StereoCarriesBothChannelsInEveryFormat) {
  ScratchDirectory dir;
  std::vector<int16_t> frames;
  for (int16_t s : sound_test::sine(1000, 44100, 4410, 9000)) {
    frames.push_back(s);
    frames.push_back(s);
  }
  for (const char* name : {"s.wav", "s.flac", "s.ogg"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(must_write(dir.file(name), 44100, 2, frames), "");
    ReadBack back = read_back(dir.file(name));
    EXPECT_EQ(back.info.channels, 2);
    EXPECT_EQ(back.info.samplerate, 44100);
    EXPECT_EQ(back.info.frames, 4410);
  }
}

TEST(SoundFile, TheTargetAppearsOnlyWhenComplete) {
  ScratchDirectory dir;
  { std::ofstream(dir.file("out.wav")) << "old"; }
  chmod(dir.file("out.wav").c_str(), 0640);
  SoundFileOnDisk file;
  std::string error;
  ASSERT_TRUE(file.open(dir.file("out.wav"), 44100, 1, error)) << error;
  int16_t samples[3] = {1, -2, 0x1234};
  file.writer.write(samples, 3);
  // Meanwhile the old file is untouched and the new one grows beside it.
  std::vector<std::string> names = dir.names();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].rfind(".out.wav.partial-", 0), 0u) << names[0];
  EXPECT_EQ(names[1], "out.wav");
  EXPECT_EQ(sound_test::read_bytes(dir.file("out.wav")), (Bytes{'o', 'l', 'd'}));
  ASSERT_TRUE(file.commit(error)) << error;
  EXPECT_EQ(dir.names(), std::vector<std::string>{"out.wav"});
  EXPECT_EQ(sound_test::read_bytes(dir.file("out.wav")), wav_mono_44100);
  // The finished file keeps the target's mode, not the temporary file's private one.
  struct stat status;
  ASSERT_EQ(stat(dir.file("out.wav").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
}

TEST(SoundFile, AnUnfinishedFileIsRemoved) {
  ScratchDirectory dir;
  {
    SoundFileOnDisk file;
    std::string error;
    ASSERT_TRUE(file.open(dir.file("a.flac"), 44100, 1, error)) << error;
    int16_t sample = 100;
    file.writer.write(&sample, 1);
  }  // never committed
  EXPECT_TRUE(dir.names().empty());
  SoundFileOnDisk file;
  std::string error;
  ASSERT_TRUE(file.open(dir.file("b.wav"), 44100, 1, error)) << error;
  file.writer.abandon();
  file.output.abandon();
  EXPECT_TRUE(dir.names().empty());
}

TEST(SoundFile, ARenderStoppedByASignalLeavesNoFile) {
  ScratchDirectory dir;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SoundFileOnDisk file;
    std::string error;
    if (!file.open(dir.file("stopped.wav"), 44100, 1, error)) _exit(3);
    int16_t samples[1000] = {};
    file.writer.write(samples, 1000);
    raise(SIGTERM);
    _exit(4);  // not reached
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_TRUE(dir.names().empty());
}

TEST(SoundFile, UnwritablePathsFailClearlyAndLeaveNothing) {
  ScratchDirectory dir;
  { std::ofstream(dir.file("plain")) << "x"; }
  mkdir(dir.file("folder.wav").c_str(), 0755);
  struct Case {
    std::string path;
    const char* reason;
  };
  for (const Case& c : {Case{dir.file("missing/out.wav"), "No such file or directory"},
                        Case{dir.file("plain/out.wav"), "Not a directory"},
                        Case{dir.file("folder.wav"), "is a directory"},
                        Case{dir.file("out.mp3"), "unknown sound file type"}}) {
    SCOPED_TRACE(c.path);
    SoundFileOnDisk file;
    std::string error;
    EXPECT_FALSE(file.open(c.path, 44100, 1, error));
    EXPECT_NE(error.find(c.path), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"folder.wav", "plain"}));
  }
}

TEST(SoundFile, AReadOnlyDirectoryIsUnwritable) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  ScratchDirectory dir;
  chmod(dir.path().c_str(), 0555);
  SoundFileOnDisk file;
  std::string error;
  EXPECT_FALSE(file.open(dir.file("out.wav"), 44100, 1, error));
  EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
  chmod(dir.path().c_str(), 0755);
  EXPECT_TRUE(dir.names().empty());
}

}  // namespace
