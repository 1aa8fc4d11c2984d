// A song's register log against the song: the demo played by the program on the virtual PC,
// its writes exported as VGM and DRO, read back and played on the chip, compared with the chip
// samples the run itself made.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "driver/host_run.h"
#include "formats/dro.h"
#include "formats/log_player.h"
#include "formats/vgm.h"
#include "notation/score.h"
#include "notation/song_writer.h"
#include "platform/host/opl2_chip_sink.h"
#include "tests/notation/demo_sound_fixture.h"

using namespace demo_test;

namespace {

struct SongRun {
  std::vector<host::Opl2WriteLog::Write> writes;
  std::vector<int16_t> samples;  // the run's chip samples up to its end
  uint64_t end_osc = 0;
};

// The first 20 s of the demo.
const SongRun& demo_run() {
  static SongRun run = [] {
    SongRun made;
    notation::Diagnostics diagnostics;
    auto song = notation::compile_score(read_source("song.txt"), "song.txt", diagnostics);
    EXPECT_TRUE(song.has_value());
    notation::BankImage bank = demo_bank();
    notation::PatchImage patch = notation::write_patch_image(demo_patch_map());
    auto dir = std::filesystem::temp_directory_path() / ("orbelle_log_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string base = (dir / "demo").string();
    std::vector<uint8_t> song_bytes = notation::write_song_bytes(song.value_or(notation::SongData{}));
    auto put = [](const std::string& path, const uint8_t* bytes, size_t size) {
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes), std::streamsize(size));
    };
    put(base + ".sng", song_bytes.data(), song_bytes.size());
    put(base + ".ins", bank.data(), bank.size());
    put(base + ".pat", patch.data(), patch.size());

    host::Opl2WriteLog log;
    host::Opl2ChipSink chip([&made](const int16_t* samples, size_t count) {
      made.samples.insert(made.samples.end(), samples, samples + count);
    });
    host_run::Options options;
    options.arguments = {"orbelle", base};
    options.opl2_sinks = {&log, &chip};
    options.limit_osc = host_run::seconds_to_osc(20);
    host_run::Result result = host_run::run_orbelle(options);
    chip.run_until(result.end_osc);
    std::filesystem::remove_all(dir);
    made.writes = log.writes;
    made.end_osc = result.end_osc;
    return made;
  }();
  return run;
}

std::vector<formats::OscWrite> osc_writes(const SongRun& run) {
  std::vector<formats::OscWrite> writes;
  for (const auto& w : run.writes) writes.push_back({w.osc, w.reg, w.value});
  return writes;
}

std::vector<int16_t> play(const formats::RegisterLog& log, size_t frames) {
  formats::LogPlayer player(log, {});
  std::vector<int16_t> out(frames);
  size_t made = 0;
  while (made < frames) {
    size_t n = player.render(out.data() + made, frames - made);
    if (n == 0) break;
    made += n;
  }
  out.resize(made);
  return out;
}

struct Closeness {
  double identical;     // share of samples that are the same
  double snr_db;        // the run's power over the difference's
  double loudness_db;   // the mean difference of the loudness of 50 ms windows that sound
};

Closeness compare(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  size_t n = std::min(a.size(), b.size()), same = 0;
  double signal = 0, noise = 0;
  for (size_t i = 0; i < n; ++i) {
    same += a[i] == b[i];
    signal += double(a[i]) * a[i];
    noise += double(a[i] - b[i]) * (a[i] - b[i]);
  }
  // A write one sample late shifts the phase of what it changes, which the sample difference
  // counts in full; the ear hears the loudness, which it leaves as it is.
  const size_t window = 2486;
  double level_difference = 0;
  size_t windows = 0;
  for (size_t at = 0; at + window <= n; at += window) {
    double pa = 0, pb = 0;
    for (size_t i = at; i < at + window; ++i) pa += double(a[i]) * a[i], pb += double(b[i]) * b[i];
    if (pa < window * 100.0) continue;  // below -50 dB
    level_difference += std::abs(10 * std::log10(pa / std::max(pb, 1.0)));
    ++windows;
  }
  return {double(same) / double(n), noise > 0 ? 10 * std::log10(signal / noise) : 999,
          windows ? level_difference / double(windows) : 0};
}

TEST(LogRoundTrip, WritesAtTheRunsOwnSamplesPlayBackSampleForSample) {
  const SongRun& run = demo_run();
  ASSERT_GT(run.writes.size(), 1000u);
  // A time base of the chip's own samples: each write lands where the run landed it.
  formats::RegisterLog log;
  log.ticks_per_second = 49716;
  log.played = {{formats::OplType::ym3812, 49716 * 72}};
  for (const auto& w : run.writes) log.writes.push_back({host::Opl2ChipSink::samples_due_before(w.osc), uint8_t(0), w.reg, w.value});
  log.length_ticks = host::Opl2ChipSink::samples_due_before(run.end_osc);
  // The log's frame n is the chip's cycle n; the run's sound starts with the chip's pipeline sample.
  std::vector<int16_t> from_cycle_0(run.samples.begin() + opl2::latency_samples, run.samples.end());
  std::vector<int16_t> played = play(log, from_cycle_0.size());
  ASSERT_EQ(played.size(), from_cycle_0.size());
  EXPECT_TRUE(played == from_cycle_0);
}

TEST(LogRoundTrip, VgmAndDroExportsLandEveryWriteWithinTheirRounding) {
  const SongRun& run = demo_run();
  formats::Bytes vgm = formats::write_vgm(osc_writes(run), run.end_osc, "Intro");
  formats::Bytes dro = formats::write_dro(osc_writes(run), run.end_osc);
  formats::RegisterLog from_vgm, from_dro;
  std::string error;
  ASSERT_TRUE(formats::read_vgm(vgm.data(), vgm.size(), from_vgm, error)) << error;
  ASSERT_TRUE(formats::read_dro(dro.data(), dro.size(), from_dro, error)) << error;
  ASSERT_EQ(from_vgm.writes.size(), run.writes.size());
  ASSERT_EQ(from_dro.writes.size(), run.writes.size());

  // 44.1 kHz rounds a write by at most half a VGM sample, 0.56 chip samples: it lands on its
  // own chip sample or the next or previous one. A millisecond's rounding moves it by up to 25.
  formats::LogPlayer vgm_player(from_vgm, {}), dro_player(from_dro, {});
  const std::vector<uint64_t> vgm_landed = vgm_player.landing_samples(), dro_landed = dro_player.landing_samples();
  size_t vgm_same = 0;
  int64_t dro_worst = 0;
  for (size_t i = 0; i < run.writes.size(); ++i) {
    ASSERT_EQ(from_vgm.writes[i].reg, run.writes[i].reg);
    ASSERT_EQ(from_vgm.writes[i].value, run.writes[i].value);
    int64_t own = int64_t(host::Opl2ChipSink::samples_due_before(run.writes[i].osc));
    int64_t by_vgm = int64_t(vgm_landed[i]), by_dro = int64_t(dro_landed[i]);
    ASSERT_LE(std::abs(by_vgm - own), 1) << "write " << i;
    vgm_same += by_vgm == own;
    dro_worst = std::max(dro_worst, std::abs(by_dro - own));
  }
  EXPECT_LE(dro_worst, 25);

  const std::vector<int16_t> from_cycle_0(run.samples.begin() + opl2::latency_samples, run.samples.end());
  Closeness vgm_close = compare(from_cycle_0, play(from_vgm, from_cycle_0.size()));
  Closeness dro_close = compare(from_cycle_0, play(from_dro, from_cycle_0.size()));
  std::printf("VGM: %.1f%% of %zu writes on their own chip sample, the rest one away; samples %.1f%% identical, "
              "%.1f dB signal to difference, loudness of 50 ms within %.3f dB on average\n",
              100.0 * double(vgm_same) / double(run.writes.size()), run.writes.size(), 100 * vgm_close.identical,
              vgm_close.snr_db, vgm_close.loudness_db);
  std::printf("DRO: writes up to %lld chip samples away; samples %.1f%% identical, %.1f dB signal to difference, "
              "loudness of 50 ms within %.3f dB on average\n",
              (long long)dro_worst, 100 * dro_close.identical, dro_close.snr_db, dro_close.loudness_db);
  // The same music: every 50 ms as loud as the run's, to a few hundredths of a decibel. Coarser
  // times cost closeness: the VGM export is nearer to the run than the DRO one.
  EXPECT_LT(vgm_close.loudness_db, 0.1);
  EXPECT_GT(vgm_close.snr_db, dro_close.snr_db);
}

}  // namespace
