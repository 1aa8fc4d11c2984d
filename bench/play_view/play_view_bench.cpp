// What the channel view of orbtool play costs a core. The busy song (all nine voices busy) is
// played once on the virtual PC as fast as the host goes, through the song walk and the view as
// orbtool play runs them, with a frame drawn every 33 ms of the song's time (the view's most)
// into /dev/null. The view's own work (its meters and frames, without the chip's rendering that
// the meters ask for earlier than it would come anyway) is timed inside the run and reported per
// second of music, as a share of one core. The chip's extra cost for being rendered in the
// meters' short steps is measured apart: the run's register writes rendered with and without
// those steps.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "driver/host_run.h"
#include "platform/host/devices.h"
#include "platform/host/opl2_chip_sink.h"
#include "platform/host/sound/chip_sound.h"
#include "session/play_view.h"
#include "session/song_walk.h"
#include "tools/terminal_screen.h"

namespace {

using Clock = std::chrono::steady_clock;

// The chip's samples go nowhere: only the view is measured.
class NoOutput : public sound::SampleOutput {
 public:
  int rate_hz() const override { return sound::chip_rate_whole_hz; }
  int channels() const override { return 1; }
  void write(const int16_t*, size_t) override {}
};

struct Run {
  double music_seconds = 0;
  double view_seconds = 0;    // in update(), the chip's rendering left out
  double frames = 0;
  double polls = 0;
  std::vector<host::Opl2WriteLog::Write> writes;
  uint64_t end_osc = 0;
};

const Run& run_once() {
  static Run result = [] {
    Run r;
    NoOutput output;
    sound::ChipSound sound(output);
    host::Opl2WriteLog log;
    session::PlaybackOptions options;
    session::SongWalk walk(options);
    session::PlayState state;
    tools::TerminalScreen screen;
    session::PlayView view(screen, session::PlayView::Style::channels, "busy", walk, state);
    host_run::Options run;
    const char* song = std::getenv("ORBELLE_BENCH_SONG");
    run.arguments = {"orbelle", song && *song ? song : BUSY_SONG};
    walk.attach(run);
    run.opl2_sinks = {&sound.sink(), &log};
    host::Machine* machine = nullptr;
    run.prepare = [&](host::Machine& pc) {
      machine = &pc;
      pc.opl2.set_status_source([&sound](uint64_t osc) { return sound.status(osc); });
    };
    // Frames go to /dev/null in place of the terminal.
    int saved_stderr = dup(STDERR_FILENO);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    double rendering = 0;
    auto render_to = [&](uint64_t osc) {
      auto start = Clock::now();
      sound.render_until(osc);
      rendering += std::chrono::duration<double>(Clock::now() - start).count();
    };
    uint64_t next_frame_osc = 0;
    const uint64_t frame_osc = host::osc_hz * 33 / 1000;
    run.key_poll = [&](host::Keyboard&) {
      ++r.polls;
      if (machine->now() >= next_frame_osc) {
        next_frame_osc = machine->now() + frame_osc;
        view.redraw();
        ++r.frames;
      }
      auto start = Clock::now();
      view.update(*machine, sound.chip(), 0, render_to);
      r.view_seconds += std::chrono::duration<double>(Clock::now() - start).count();
    };
    host_run::Result ran = host_run::run_orbelle(run);
    view.finish();
    dup2(saved_stderr, STDERR_FILENO);
    close(saved_stderr);
    close(null);
    sound.finish(ran.end_osc);
    r.view_seconds -= rendering;
    r.music_seconds = double(ran.end_osc - ran.start_osc) / double(host::osc_hz);
    r.writes = log.writes;
    r.end_osc = ran.end_osc;
    return r;
  }();
  return result;
}

void ChannelViewOverASong(benchmark::State& state) {
  const Run& r = run_once();
  for (auto _ : state) state.SetIterationTime(r.view_seconds);
  state.counters["music_s"] = r.music_seconds;
  state.counters["frames_per_music_s"] = r.frames / r.music_seconds;
  state.counters["polls_per_music_s"] = r.polls / r.music_seconds;
  state.counters["core_percent"] = 100 * r.view_seconds / r.music_seconds;
}
BENCHMARK(ChannelViewOverASong)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The chip on the run's writes, rendered as the writes need it, and with the meters' steps of
// 64 samples (a voice_output read of all 14 voices after each) on top.
void replay(benchmark::State& state, bool metered) {
  const Run& r = run_once();
  constexpr uint64_t step = 64 * host::osc_per_opl_sample;
  int64_t sink = 0;
  for (auto _ : state) {
    host::Opl2ChipSink chip;
    uint64_t next_step = step;
    for (const host::Opl2WriteLog::Write& w : r.writes) {
      while (metered && next_step < w.osc) {
        chip.run_until(next_step);
        for (int v = 0; v < opl2::voice_count; ++v) sink += chip.chip().voice_output(v);
        next_step += step;
      }
      chip.write(w.osc, w.reg, w.value);
    }
    chip.run_until(r.end_osc);
  }
  benchmark::DoNotOptimize(sink);
  // The time per iteration, per this many seconds of music: their difference is the meters' share.
  state.counters["music_s"] = r.music_seconds;
}
void ChipAsTheWritesNeedIt(benchmark::State& state) { replay(state, false); }
void ChipInTheMetersSteps(benchmark::State& state) { replay(state, true); }
BENCHMARK(ChipAsTheWritesNeedIt)->Unit(benchmark::kMillisecond);
BENCHMARK(ChipInTheMetersSteps)->Unit(benchmark::kMillisecond);

}  // namespace
