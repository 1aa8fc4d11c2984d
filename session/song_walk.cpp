#include "session/song_walk.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "driver/run_sequence.h"
#include "midi/midi.h"
#include "platform/host/machine.h"
#include "platform/host/opl2_chip_sink.h"
#include "platform/ports.h"
#include "player/clock.h"
#include "player/player.h"

namespace session {

namespace {

constexpr uint16_t start_rate_hz = 70;  // as the run sequence starts the timer
constexpr double pit_hz = 1193180;

// A limit of the clock: 0 counts 65536.
uint64_t limit(uint16_t value) { return value == 0 ? 65536 : value; }

}  // namespace

SongWalk::SongWalk(const PlaybackOptions& options) : options_(options), tempo_percent_(options.tempo_percent) {}

void SongWalk::attach(host_run::Options& run) {
  run.program = [this](int argc, char** argv) { return run_program(argc, argv); };
}

int SongWalk::run_program(int argc, char** argv) {
  // A wrong command line is the program's own answer.
  if (argc != 2) return orbelle_main(argc, argv);
  timer_hook();
  timer_set_rate(start_rate_hz);
  midi_init();
  load_song_files(argv[1], &song_list);
  if (!make_plan()) {
    timer_unhook();
    return 1;
  }
  if (on_loaded) on_loaded(title(argv[1]));
  divisor_ = timer_divisor(tempo);
  if (tempo_percent_ != 100) program_timer();
  clock_reset();
  replan();
  while (current_ < plan_.size()) {
    if (play_sequence(entries_[size_t(plan_[current_].index)]->sequence) == play_stopped) {
      // A stop that the machine asked for (a limit, a handler that overran) ends the walk too.
      if (quit_ || !seek_pending_ || host::installed_machine()->stop_cause() != host::Machine::StopCause::none) break;
      current_ = seek_target_;
      seek_pending_ = false;
      clock_reset();
      replan();
      continue;
    }
    current_ = next_item(current_);
  }
  silence_all();
  timer_unhook();
  return 0;
}

std::string SongWalk::title(const std::string& base_name) const {
  if (!entries_.empty() && entries_[0]->sequence) {
    const char* name = entries_[0]->sequence->name;
    std::string text(name, strnlen(name, sizeof entries_[0]->sequence->name));
    if (!text.empty()) return text;
  }
  size_t slash = base_name.rfind('/');
  return slash == std::string::npos ? base_name : base_name.substr(slash + 1);
}

bool SongWalk::make_plan() {
  for (ListNode* node = song_list.next; node; node = node->next) {
    SongEntry* entry = static_cast<SongEntry*>(node);
    entries_.push_back(entry);
    const Sequence* s = entry->sequence;
    entry_ticks_.push_back(s ? limit(s->bars) * limit(s->beats_per_bar) * limit(s->ticks_per_beat) : 0);
  }
  if (options_.entry > 1 && size_t(options_.entry) > entries_.size()) {
    problem_ = "--entry " + std::to_string(options_.entry) + ": the song list has " +
               std::to_string(entries_.size()) + (entries_.size() == 1 ? " entry" : " entries");
    return false;
  }
  int passes = options_.loops_or(song_default_loops);
  for (int pass = 0; pass < passes; ++pass) {
    for (size_t i = pass == 0 ? size_t(options_.entry - 1) : 0; i < entries_.size(); ++i) {
      if (entry_ticks_[i] == 0) continue;  // the player passes over an entry without a sequence
      plan_.push_back({pass, int(i), total_ticks_});
      total_ticks_ += entry_ticks_[i];
    }
  }
  fading_ = options_.fade_or(song_default_fade_seconds) > 0 && !plan_.empty();
  return true;
}

size_t SongWalk::next_item(size_t at) {
  if (at + 1 == plan_.size() && fading_) {
    // The fade goes on into another pass, as long as it lasts.
    const Item& last = plan_.back();
    int pass = last.pass + 1;
    uint64_t first_tick = last.first_tick + entry_ticks_[size_t(last.index)];
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (entry_ticks_[i] == 0) continue;
      plan_.push_back({pass, int(i), first_tick});
      first_tick += entry_ticks_[i];
    }
  }
  return at + 1;
}

// The song reader's highest tick rate holds for a scaled tempo as well: above it the timer
// handler no longer leaves the main flow room.
void SongWalk::program_timer() {
  double rate = std::min(double(tempo) * tempo_percent_ / 100.0, double(highest_tick_rate));
  uint32_t divisor = uint32_t(std::lround(pit_hz / rate));
  divisor_ = std::min<uint32_t>(divisor, 65536);
  // As timer_set_rate programs channel 0: square wave, low byte then high byte.
  port_out(0x43, 0x36);
  port_out(0x40, uint8_t(divisor_ & 0xFF));
  port_out(0x40, uint8_t(divisor_ >> 8 & 0xFF));
}

void SongWalk::replan() {
  host::Machine& pc = *host::installed_machine();
  uint64_t played = elapsed_ticks();
  uint64_t remaining = played < total_ticks_ ? total_ticks_ - played : 0;
  // The ticks come at the ends of the timer's periods, counted from where its count began.
  const host::Pit::Channel& timer = pc.pit.channel(0);
  uint64_t period = pc.pit.period_osc(0);
  uint64_t next_tick = timer.start_osc + ((pc.now() - timer.start_osc) / period + 1) * period;
  uint64_t end_osc = remaining == 0 ? pc.now() : next_tick + (remaining - 1) * period;
  uint64_t fade_end_osc = end_osc;
  if (fading_) {
    fade_end_osc += uint64_t(options_.fade_or(song_default_fade_seconds) * double(host::osc_hz));
    uint64_t generation = ++stop_generation_;
    pc.scheduler.schedule_at(fade_end_osc, [this, generation](uint64_t) {
      if (generation != stop_generation_) return;  // planned again since
      quit();
    });
  }
  if (on_plan) on_plan(end_osc, fade_end_osc);
}

void SongWalk::seek(int entries) {
  if (!playing() || quit_) return;
  size_t from = seek_pending_ ? seek_target_ : current_;
  if (entries < 0) {
    seek_target_ = from >= size_t(-entries) ? from - size_t(-entries) : 0;
  } else {
    seek_target_ = from + size_t(entries);
    while (fading_ && seek_target_ >= plan_.size()) next_item(plan_.size() - 1);
    if (seek_target_ >= plan_.size()) {
      quit();
      sought_past_end_ = true;
      return;
    }
  }
  if (!seek_pending_) host::installed_machine()->keyboard.push(host_run::stop_key);
  seek_pending_ = true;
}

void SongWalk::quit() {
  sought_past_end_ = false;  // a quit after a seek past the end is a quit all the same
  if (quit_) return;
  quit_ = true;
  // Asked of the machine as well, so that the run ends even where the main flow cannot run.
  host::Machine& pc = *host::installed_machine();
  if (!seek_pending_) pc.keyboard.push(host_run::stop_key);
  pc.request_stop(host::Machine::StopCause::key);
}

void SongWalk::set_tempo(double percent) {
  tempo_percent_ = percent;
  if (divisor_ == 0) return;  // not yet started: the start programs it
  program_timer();
  replan();
}

const Sequence* SongWalk::sequence() const {
  return playing() ? entries_[size_t(plan_[current_].index)]->sequence : nullptr;
}

uint64_t SongWalk::elapsed_ticks() const {
  if (!playing()) return total_ticks_;
  const Item& item = plan_[current_];
  uint64_t within = (uint64_t(bar_in_sequence) * limit(clock_beats_per_bar) + beat_in_bar) *
                        limit(clock_ticks_per_beat) + tick_in_beat;
  return item.first_tick + std::min(within, entry_ticks_[size_t(item.index)]);
}

double SongWalk::ticks_per_second() const {
  return divisor_ ? double(host::osc_hz) / double(uint64_t(divisor_) * host::osc_per_pit_clock) : 0;
}

sound::Level playback_level(const PlaybackOptions& options, uint64_t end_osc, uint64_t fade_end_osc) {
  sound::Level level;
  level.gain = options.gain_factor();
  if (fade_end_osc > end_osc) {
    level.fade_start = host::Opl2ChipSink::samples_due_before(end_osc);
    level.fade_samples = host::Opl2ChipSink::samples_due_before(fade_end_osc) - level.fade_start;
  }
  return level;
}

void report_clipping(messages::Report& report, const PlaybackOptions& options, uint64_t clipped, uint64_t samples) {
  if (clipped == 0) return;
  report.warning(messages::format("--gain %g dB clipped %llu of %llu samples (%.2f %%)", options.gain_db,
                                  (unsigned long long)clipped, (unsigned long long)samples,
                                  samples ? 100.0 * double(clipped) / double(samples) : 0.0));
}

}  // namespace session
