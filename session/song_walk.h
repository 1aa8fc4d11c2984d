// The song list walked as the playback options ask: from a chosen entry, for some passes, at a
// scaled tempo, with a fade over the start of the next pass, and with seeks and a quit from the
// keys of orbtool play. It runs as the program on the virtual PC in place of
// orbelle_main: the same run sequence (timer, interpreter, files) and the player's own
// play_sequence for every entry, so that with the default options it makes the same run.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "driver/host_run.h"
#include "messages/report.h"
#include "platform/host/sound/audio_chain.h"
#include "session/playback.h"
#include "song/song.h"

namespace session {

class SongWalk {
 public:
  explicit SongWalk(const PlaybackOptions& options);
  SongWalk(const SongWalk&) = delete;
  SongWalk& operator=(const SongWalk&) = delete;

  // Makes the walk the run's program.
  void attach(host_run::Options& run);

  // Called whenever the walk knows (again) where the passes end: at the start, after a seek and
  // after a tempo change. `end_osc` is where the last pass ends, `fade_end_osc` where the fade
  // after it ends (equal without a fade); the run stops there.
  std::function<void(uint64_t end_osc, uint64_t fade_end_osc)> on_plan;

  // Called once the song is read, with its title: the name of the sequence of the first
  // song-list entry, or the base name when it has none.
  std::function<void(const std::string& title)> on_loaded;

  // Why the walk refused to play (an --entry past the song list), for the command to print.
  const std::string& problem() const { return problem_; }

  // From the key poll, while play_sequence runs: each stops the sequence as the space bar does
  // (all notes off) and the walk goes on where asked.
  // Past the last entry the walk ends as at the song's own end, its releases heard out.
  void seek(int entries);  // -1 the entry before, +1 the next
  void quit();
  // A quit (a key, the fade's end), not the end that a seek past the last entry makes.
  bool quit_asked() const { return quit_ && !sought_past_end_; }
  // A new tempo, in percent of the song's, from now on.
  void set_tempo(double percent);
  double tempo_percent() const { return tempo_percent_; }

  // Where the walk is, for the view. The entry is counted from 1 as orbtool info lists them.
  bool playing() const { return current_ < plan_.size(); }
  int entry_number() const { return playing() ? plan_[current_].index + 1 : 0; }
  int entry_count() const { return int(entries_.size()); }
  int pass_number() const { return playing() ? plan_[current_].pass + 1 : 0; }
  const Sequence* sequence() const;
  // Ticks played since the first entry of the walk and the ticks of all its passes, and the
  // tick rate they are played at.
  uint64_t elapsed_ticks() const;
  uint64_t total_ticks() const { return total_ticks_; }
  double ticks_per_second() const;

 private:
  struct Item {
    int pass;
    int index;  // in entries_
    uint64_t first_tick;  // ticks of the walk before it
  };

  int run_program(int argc, char** argv);
  bool make_plan();
  std::string title(const std::string& base_name) const;
  void program_timer();
  void replan();
  // The item after `at`, with the passes of the fade appended as they are needed.
  size_t next_item(size_t at);

  PlaybackOptions options_;
  std::vector<SongEntry*> entries_;
  std::vector<uint64_t> entry_ticks_;  // each entry's length in ticks (0: no sequence)
  std::vector<Item> plan_;
  size_t current_ = 0;
  uint64_t total_ticks_ = 0;
  uint32_t divisor_ = 0;
  double tempo_percent_ = 100;
  bool fading_ = false;
  uint64_t stop_generation_ = 0;
  // Requests from the key poll.
  bool quit_ = false;
  bool seek_pending_ = false;
  bool sought_past_end_ = false;
  size_t seek_target_ = 0;
  std::string problem_;
};

// The level of a walk's sound: the options' gain, and the fade from where the passes end to
// where the fade ends (virtual time), in chip samples.
sound::Level playback_level(const PlaybackOptions& options, uint64_t end_osc, uint64_t fade_end_osc);

// Warns how many of the samples the gain clipped, when any did.
void report_clipping(messages::Report& report, const PlaybackOptions& options, uint64_t clipped, uint64_t samples);

}  // namespace session
