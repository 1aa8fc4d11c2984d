#include "orbelle/song_run.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/host_run.h"
#include "fm/fm.h"
#include "midi/midi.h"
#include "platform/host/machine.h"
#include "platform/host/sound/chip_sound.h"
#include "session/channel_mute.h"
#include "session/playback.h"
#include "session/song_walk.h"
#include "song/song.h"

namespace orbelle {

namespace {

// The player reads BASE.sng, BASE.ins and BASE.pat; the base name is the one the title falls
// back on.
constexpr char base_name[] = "song";

// A stream over bytes in memory, as the player's file access takes it. An empty file reads as
// one with nothing in it.
FILE* open_bytes(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return std::fopen("/dev/null", "rb");
  return fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb");
}

}  // namespace

// The chain's output: each piece of frames is queued for the caller, and the program waits here
// while the caller has what it asked for.
class SongRun::Output final : public sound::SampleOutput {
 public:
  Output(SongRun& run, sound::ChipSound*& sound, session::ChannelMuteSink*& channel_mute, session::SongWalk*& walk)
      : run_(run), sound_(sound), channel_mute_(channel_mute), walk_(walk) {}
  int rate_hz() const override { return run_.settings_.rate_hz; }
  int channels() const override { return 2; }
  void write(const int16_t* frames, size_t count) override;

 private:
  void take_voices();
  // The mutes the caller asked for since, applied on the program's thread.
  void take_mutes();
  SongRun& run_;
  sound::ChipSound*& sound_;
  session::ChannelMuteSink*& channel_mute_;
  session::SongWalk*& walk_;
  bool quit_sent_ = false;
};

void SongRun::Output::take_voices() {
  // On the program's thread: the player's state read here is this run's.
  for (int v = 0; v < song_voices; ++v) {
    VoiceState& state = run_.voices_[v];
    uint8_t channel = voice_channel[v];
    state.channel = channel < midi_channel_count ? channel + 1 : 0;
    state.program = channel < midi_channel_count && channel != percussion_channel ? channel_program[channel] : -1;
    state.note = state.channel ? voice_note[v] : -1;
    state.keyed = voice_busy[v] != 0;
    // A muted voice is heard at no level, whatever the chip computes for it.
    const opl2::Chip& chip = sound_->chip_in_output();
    if (!chip.voice_muted(v)) run_.peaks_[v] = std::max(run_.peaks_[v], std::abs(chip.voice_output(v)));
  }
  if (walk_) run_.entry_now_ = walk_->entry_number();
}

void SongRun::Output::write(const int16_t* frames, size_t count) {
  std::unique_lock<std::mutex> lock(run_.mutex_);
  if (run_.cancelled_) {
    // The caller has gone: the program is asked to stop, as by its stop key.
    if (!quit_sent_ && walk_) {
      quit_sent_ = true;
      lock.unlock();
      walk_->quit();
    }
    return;
  }
  run_.frames_.insert(run_.frames_.end(), frames, frames + 2 * count);
  take_voices();
  take_mutes();
  // Until the walk is planned the caller waits for the plan, not for frames.
  while (run_.planned_ && !run_.cancelled_ && run_.frames_.size() / 2 - run_.frames_read_ >= run_.wanted_) {
    run_.handoff_.program_wait(lock);
    take_mutes();
  }
}

void SongRun::Output::take_mutes() {
  if (run_.mute_changed_) {
    sound::set_muted_channels(sound_->chip_in_output(), run_.muted_voices_);
    run_.mute_changed_ = false;
  }
  if (run_.channel_mute_changed_) {
    channel_mute_->set_muted(run_.muted_midi_channels_);
    run_.channel_mute_changed_ = false;
  }
}

SongRun::SongRun(const SongFiles& files, const SongSettings& settings)
    : files_(files), settings_(settings), muted_voices_(settings.muted_voices),
      muted_midi_channels_(settings.muted_midi_channels) {}

SongRun::~SongRun() {
  if (!handoff_.started()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
  }
  handoff_.wake_program();
  handoff_.join();
}

bool SongRun::start(std::string& error) {
  if (!handoff_.start([this] { run(); }, error)) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  handoff_.caller_wait(lock, [this] { return planned_ || finished_; });
  if (!problem_.empty()) {
    error = problem_;
    return false;
  }
  return true;
}

void SongRun::run() {
  session::PlaybackOptions options;
  options.entry = settings_.entry;
  options.loops = settings_.loops;
  options.fade_seconds = settings_.fade_seconds;
  options.gain_db = settings_.gain_db;
  options.tempo_percent = settings_.tempo_percent;
  for (int v = 0; v < song_voices; ++v)
    if (settings_.muted_voices >> v & 1) options.mute.push_back(v + 1);

  sound::ChipSound* sound_ptr = nullptr;
  session::ChannelMuteSink* channel_mute_ptr = nullptr;
  session::SongWalk* walk_ptr = nullptr;
  Output output(*this, sound_ptr, channel_mute_ptr, walk_ptr);
  sound::ChipSound sound(output);
  sound.set_dc_filter(settings_.dc_filter);
  // MIDI channels are muted in front of the chip, as orbtool's renders mute them.
  session::ChannelMuteSink channel_mute(sound.sink());
  channel_mute.set_muted(settings_.muted_midi_channels);
  session::SongWalk walk(options);
  sound_ptr = &sound;
  channel_mute_ptr = &channel_mute;
  walk_ptr = &walk;

  host_run::Options run;
  run.arguments = {"orbelle", base_name};
  run.limit_osc = host_run::seconds_to_osc(settings_.max_seconds);
  run.opl2_sinks.push_back(&channel_mute);
  run.prepare = [this, &sound](host::Machine& pc) {
    pc.opl2.set_status_source([&sound](uint64_t osc) { return sound.status(osc); });
    pc.open_file = [this](const char* name, const char* mode) -> FILE* {
      std::string wanted(name);
      if (std::strcmp(mode, "rb") != 0 && std::strcmp(mode, "r") != 0) return nullptr;
      std::string base(base_name);
      if (wanted == base + ".sng") return open_bytes(files_.song);
      if (wanted == base + ".ins" && files_.has_bank) return open_bytes(files_.bank);
      if (wanted == base + ".pat" && files_.has_patch_map) return open_bytes(files_.patch_map);
      return nullptr;
    };
  };
  walk.attach(run);
  sound.set_muted_channels(options.muted_channels());
  sound.set_level(session::playback_level(options, 0, 0));
  walk.on_loaded = [this](const std::string& title) {
    std::vector<std::string> names;
    for (ListNode* node = song_list.next; node; node = node->next) {
      const Sequence* sequence = static_cast<SongEntry*>(node)->sequence;
      names.push_back(sequence ? std::string(sequence->name, strnlen(sequence->name, sizeof sequence->name))
                               : std::string());
    }
    std::lock_guard<std::mutex> lock(mutex_);
    title_ = title;
    entry_names_ = std::move(names);
  };
  walk.on_plan = [this, &sound, &options](uint64_t end_osc, uint64_t fade_end_osc) {
    sound.set_level(session::playback_level(options, end_osc, fade_end_osc));
    std::lock_guard<std::mutex> lock(mutex_);
    end_osc_ = fade_end_osc;
    end_known_ = true;
    planned_ = true;
    handoff_.wake_caller();
  };

  host_run::Result result = host_run::run_orbelle(run);
  bool cancelled;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled = cancelled_;
  }
  sound.finish(result.end_osc, !cancelled);
  host::heap_release_all();
  std::lock_guard<std::mutex> lock(mutex_);
  problem_ = walk.problem();
  entry_now_ = 0;
  finished_ = true;
  handoff_.wake_caller();
}

size_t SongRun::render(int16_t* stereo, size_t frames) {
  std::unique_lock<std::mutex> lock(mutex_);
  std::fill(std::begin(peaks_), std::end(peaks_), 0);
  wanted_ = frames;
  handoff_.wake_program();
  handoff_.caller_wait(lock, [&] { return frames_.size() / 2 - frames_read_ >= frames || finished_; });
  size_t made = std::min(frames, frames_.size() / 2 - frames_read_);
  std::memcpy(stereo, frames_.data() + 2 * frames_read_, made * 2 * sizeof(int16_t));
  frames_read_ += made;
  wanted_ = 0;
  // What was taken leaves the queue once it is most of it, so that it stays a few pieces long.
  if (frames_read_ * 2 >= frames_.size()) {
    frames_.erase(frames_.begin(), frames_.begin() + std::ptrdiff_t(2 * frames_read_));
    frames_read_ = 0;
  }
  for (int v = 0; v < song_voices; ++v) voices_[v].level = double(peaks_[v]) / 32768.0;
  return made;
}

double SongRun::length_seconds() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return end_known_ ? host_run::osc_to_seconds(end_osc_) : -1;
}

int SongRun::entry_now() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entry_now_;
}

void SongRun::voices(VoiceState* states, int count) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int v = 0; v < count && v < song_voices; ++v) states[v] = voices_[v];
}

void SongRun::set_muted_midi_channels(uint16_t channels) {
  std::lock_guard<std::mutex> lock(mutex_);
  muted_midi_channels_ = channels;
  channel_mute_changed_ = true;
}

void SongRun::set_muted_voices(uint32_t voices) {
  std::lock_guard<std::mutex> lock(mutex_);
  muted_voices_ = uint16_t(voices & 0x1FF);
  mute_changed_ = true;
}

}  // namespace orbelle
