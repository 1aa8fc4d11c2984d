// The demo song as the program plays it: its three files built from demo/ and played by orbelle
// on the virtual PC, whose OPL2 feeds the chip emulator.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "driver/host_run.h"
#include "notation/score.h"
#include "notation/song_writer.h"
#include "tests/notation/demo_sound_fixture.h"

using namespace demo_test;

namespace {

void write_file(const std::string& path, const uint8_t* bytes, size_t size) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes), std::streamsize(size));
}

notation::SongData demo_song() {
  notation::Diagnostics diagnostics;
  auto song = notation::compile_score(read_source("song.txt"), "song.txt", diagnostics);
  EXPECT_TRUE(song.has_value()) << (diagnostics.errors.empty() ? "" : diagnostics.errors[0]);
  return song.value_or(notation::SongData{});
}

// The note-ons the player sends: every unmuted track's note-ons before its sequence's end, for
// every entry of the song list.
size_t note_ons_played(const notation::SongData& song) {
  size_t count = 0;
  for (const notation::SongListEntry& entry : song.entries)
    for (const notation::SongSequence& sequence : song.sequences) {
      if (sequence.id != entry.sequence_id) continue;
      for (const notation::SongTrackRef& ref : sequence.refs) {
        if (ref.mute) continue;
        for (const notation::SongTrack& track : song.tracks)
          if (track.id == ref.track_id)
            for (const notation::SongEvent& event : track.events)
              if ((event.status & 0xF0) == 0x90 && event.data2 > 0 && event.time < sequence.length_ticks())
                ++count;
      }
    }
  return count;
}

// Counts key-ons: each one cuts the voice's previous sound by writing 0xFF to register 0x80 and
// then 0x60 of its carrier and then of its modulator, a pair that key-off never writes.
class KeyOnCounter : public host::Opl2Sink {
 public:
  void write(uint64_t, uint8_t reg, uint8_t value) override {
    bool cut_rate = value == 0xFF && reg >= 0x60 && reg <= 0x75;
    if (cut_rate && last_reg_ == reg + 0x20 && last_value_ == 0xFF) ++cuts_;
    last_reg_ = reg;
    last_value_ = value;
  }
  size_t key_ons() const { return cuts_ / 2; }

 private:
  size_t cuts_ = 0;
  uint8_t last_reg_ = 0;
  uint8_t last_value_ = 0;
};

}  // namespace

TEST(DemoSong, PlaysForMoreThanAMinuteWithEveryNoteSoundingAndNeverClips) {
  notation::SongData song = demo_song();
  notation::BankImage bank = demo_bank();
  notation::PatchImage patch = notation::write_patch_image(demo_patch_map());
  // Every program and percussion key the demo uses sounds one instrument, so each note-on keys
  // one voice.
  notation::PatchMap map = demo_patch_map();
  for (const auto& layers : map.layers) ASSERT_EQ(layers[1], notation::patch_no_instrument);

  auto dir = std::filesystem::temp_directory_path() / ("orbelle_demo_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string base = (dir / "demo").string();
  std::vector<uint8_t> song_bytes = notation::write_song_bytes(song);
  write_file(base + ".sng", song_bytes.data(), song_bytes.size());
  write_file(base + ".ins", bank.data(), bank.size());
  write_file(base + ".pat", patch.data(), patch.size());

  VoiceRecorder recorder(false);
  KeyOnCounter key_ons;
  host_run::Options options;
  options.arguments = {"orbelle", base};
  options.opl2_sinks = {&recorder, &key_ons};
  options.limit_osc = host_run::seconds_to_osc(300);
  host_run::Result result = host_run::run_orbelle(options);
  std::filesystem::remove_all(dir);

  EXPECT_EQ(result.status, 0);
  EXPECT_FALSE(result.reached_limit);
  double seconds = host_run::osc_to_seconds(result.end_osc - result.start_osc);
  EXPECT_GE(seconds, 60.0);
  EXPECT_EQ(key_ons.key_ons(), note_ons_played(song)) << "notes were dropped for want of a voice";
  EXPECT_EQ(recorder.clipped_samples, 0u) << "the loudest sum was " << recorder.peak_sum;
  double rms_db = 10.0 * std::log10(recorder.sum_of_squares / double(recorder.samples)) -
                  20.0 * std::log10(32768.0);
  EXPECT_GT(rms_db, -30.0) << "the demo is barely audible";
  std::printf("demo: %.1f s, %zu notes, peak %d, %.1f dB RMS\n", seconds, key_ons.key_ons(),
              recorder.peak_sum, rms_db);
}
