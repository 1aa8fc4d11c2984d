#include "platform/host/sound/live_output.h"

#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>
#include <type_traits>

namespace sound {

namespace {

// The sound system's own libraries print their complaints on stderr while SDL looks for a
// card; what went wrong comes back through SDL_GetError and is reported in one line instead.
class QuietStandardError {
 public:
  QuietStandardError() {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    int null = ::open("/dev/null", O_WRONLY);
    if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    if (null >= 0) close(null);
  }
  ~QuietStandardError() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  QuietStandardError(const QuietStandardError&) = delete;
  QuietStandardError& operator=(const QuietStandardError&) = delete;

 private:
  int saved_ = -1;
};

// SDL2 is loaded when the audio system is first asked for, not with the program: it brings
// dozens of libraries (X11, Wayland, PulseAudio...) that every run, a render too, would spend
// milliseconds loading. Its functions come from the process's global scope, where a preloaded
// stand-in comes first.
struct SdlLibrary {
  decltype(&SDL_SetHint) set_hint = nullptr;
  decltype(&SDL_InitSubSystem) init_subsystem = nullptr;
  decltype(&SDL_QuitSubSystem) quit_subsystem = nullptr;
  decltype(&SDL_GetError) get_error = nullptr;
  decltype(&SDL_OpenAudioDevice) open_audio_device = nullptr;
  decltype(&SDL_PauseAudioDevice) pause_audio_device = nullptr;
  decltype(&SDL_CloseAudioDevice) close_audio_device = nullptr;
  decltype(&SDL_GetNumAudioDevices) get_num_audio_devices = nullptr;
  decltype(&SDL_GetAudioDeviceName) get_audio_device_name = nullptr;
  // Newer than the rest: left null where the library lacks them.
  decltype(&SDL_GetDefaultAudioInfo) get_default_audio_info = nullptr;
  decltype(&SDL_GetAudioDeviceSpec) get_audio_device_spec = nullptr;
  decltype(&SDL_free) free = nullptr;
  std::string problem;  // why it cannot be used; empty when it can
};

const SdlLibrary& sdl() {
  static const SdlLibrary library = [] {
    constexpr const char* soname = "libSDL2-2.0.so.0";
    SdlLibrary sdl;
    if (!dlopen(soname, RTLD_NOW | RTLD_GLOBAL)) {
      const char* why = dlerror();
      sdl.problem = why ? why : std::string(soname) + " cannot be loaded";
      return sdl;
    }
    auto take = [&](auto& function, const char* name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(RTLD_DEFAULT, name));
      if (!function && sdl.problem.empty()) sdl.problem = std::string(soname) + " has no " + name;
    };
    take(sdl.set_hint, "SDL_SetHint");
    take(sdl.init_subsystem, "SDL_InitSubSystem");
    take(sdl.quit_subsystem, "SDL_QuitSubSystem");
    take(sdl.get_error, "SDL_GetError");
    take(sdl.open_audio_device, "SDL_OpenAudioDevice");
    take(sdl.pause_audio_device, "SDL_PauseAudioDevice");
    take(sdl.close_audio_device, "SDL_CloseAudioDevice");
    take(sdl.get_num_audio_devices, "SDL_GetNumAudioDevices");
    take(sdl.get_audio_device_name, "SDL_GetAudioDeviceName");
    auto take_if_there = [](auto& function, const char* name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(RTLD_DEFAULT, name));
    };
    take_if_there(sdl.get_default_audio_info, "SDL_GetDefaultAudioInfo");
    take_if_there(sdl.get_audio_device_spec, "SDL_GetAudioDeviceSpec");
    take_if_there(sdl.free, "SDL_free");
    return sdl;
  }();
  return library;
}

// The threads SDL starts (the card's, its audio system's) are born with the signals that end or
// stop the process held, so those reach the thread that draws the view: its handler then puts
// the terminal back after the last frame, which no other thread can draw after it.
class SignalsHeldFromNewThreads {
 public:
  SignalsHeldFromNewThreads() {
    sigset_t held;
    sigemptyset(&held);
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH}) sigaddset(&held, number);
    pthread_sigmask(SIG_BLOCK, &held, &saved_);
  }
  ~SignalsHeldFromNewThreads() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  SignalsHeldFromNewThreads(const SignalsHeldFromNewThreads&) = delete;
  SignalsHeldFromNewThreads& operator=(const SignalsHeldFromNewThreads&) = delete;

 private:
  sigset_t saved_;
};

// The audio subsystem, started without SDL's own signal handlers: the terminal's raw mode and
// the unfinished-file cleanup handle signals themselves.
bool start_audio_subsystem(std::string& error) {
  if (!sdl().problem.empty()) {
    error = "no audio system: " + sdl().problem;
    return false;
  }
  QuietStandardError quiet;
  sdl().set_hint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SignalsHeldFromNewThreads held;
  if (sdl().init_subsystem(SDL_INIT_AUDIO) != 0) {
    error = std::string("no audio system: ") + sdl().get_error();
    return false;
  }
  return true;
}

void sleep_ms(int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int64_t steady_ns() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Where the output named `device` stands in the audio system's list, or -1.
int output_index(const std::string& device) {
  int count = sdl().get_num_audio_devices(0);
  for (int i = 0; i < count; ++i) {
    const char* name = sdl().get_audio_device_name(i, 0);
    if (name && device == name) return i;
  }
  return -1;
}

// The rate the card runs at, as the audio system tells it before the device opens; 0 when it
// does not say. `index`: the output's place in the list, -1 for the default.
int card_rate_hz(int index) {
  SDL_AudioSpec format = {};
  bool told = false;
  if (index < 0) {
    char* name = nullptr;
    if (sdl().get_default_audio_info && sdl().free) {
      told = sdl().get_default_audio_info(&name, &format, 0) == 0;
      sdl().free(name);
    }
  } else if (sdl().get_audio_device_spec) {
    told = sdl().get_audio_device_spec(index, 0, &format) == 0;
  }
  return told && format.freq >= 8000 && format.freq <= 384000 ? format.freq : 0;
}

}  // namespace

LiveOutput::LiveOutput() : gaps_(new Gap[gap_log_size]) { sem_init(&low_reached_, 0, 0); }

LiveOutput::~LiveOutput() {
  drain_and_close();
  sem_destroy(&low_reached_);
}

bool LiveOutput::open(const LiveSettings& settings, std::string& error) {
  drain_and_close();
  if (!start_audio_subsystem(error)) return false;
  subsystem_started_ = true;
  int rate = 0;
  {
    QuietStandardError quiet;
    // A device asked for by name that is not there is known now, before anything plays.
    int index = settings.device.empty() ? -1 : output_index(settings.device);
    if (!settings.device.empty() && index < 0) {
      error = "cannot open sound device \"" + settings.device + "\": no such output";
      sdl().quit_subsystem(SDL_INIT_AUDIO);
      subsystem_started_ = false;
      return false;
    }
    // The card's own rate, so that the one conversion goes straight to it.
    rate = card_rate_hz(index);
  }
  device_name_ = settings.device;
  lost_report_ = settings.lost;
  rate_hz_ = settings.rate_hz > 0 ? settings.rate_hz : rate > 0 ? rate : settings.fallback_rate_hz;
  channels_ = settings.channels;
  size_t least = std::max<size_t>(1, size_t(rate_hz_) * size_t(std::max(settings.period_ms, 1)) / 1000);
  period_frames_ = 1;
  while (period_frames_ < least) period_frames_ *= 2;
  ahead_periods_ = std::max(settings.ahead_periods, 1);
  ahead_frames_ = period_frames_ * size_t(ahead_periods_);
  low_frames_ = period_frames_;
  period_ns_ = int64_t(period_frames_) * 1000000000 / rate_hz_;
  // Room for the window, a period and a burst of the producer, with some to spare.
  ring_ = std::make_unique<SampleRing>((ahead_frames_ + period_frames_ + 4096) * size_t(channels_) * 2);
  lost_.reset();
  wake_every_period_ = false;
  ready_ = true;
  started_ = false;
  paused_ = false;
  playing_ = false;
  underruns_ = 0;
  underrun_frames_ = 0;
  card_frames_ = 0;
  callbacks_ = 0;
  gap_count_ = 0;
  return true;
}

void LiveOutput::callback(void* self, uint8_t* stream, int length) {
  static_cast<LiveOutput*>(self)->fill(reinterpret_cast<int16_t*>(stream), size_t(length) / sizeof(int16_t));
}

void LiveOutput::fill(int16_t* samples, size_t count) {
  size_t channels = size_t(channels_);
  size_t got = ring_->read(samples, count, channels);
  uint64_t at_frame = card_frames_.load(std::memory_order_relaxed);
  if (got < count) {
    std::memset(samples + got, 0, (count - got) * sizeof(int16_t));
    if (playing_.load(std::memory_order_acquire)) {
      uint64_t gap_start = at_frame + got / channels;
      uint64_t gap_frames = (count - got) / channels;
      underruns_.fetch_add(1, std::memory_order_relaxed);
      underrun_frames_.fetch_add(gap_frames, std::memory_order_relaxed);
      Gap* last = gap_count_ > 0 ? &gaps_[gap_count_ - 1] : nullptr;
      if (last && last->at_frame + last->frames == gap_start) {
        last->frames += gap_frames;
      } else if (gap_count_ < gap_log_size) {
        gaps_[gap_count_++] = {gap_start, gap_frames};
      }
    }
  }
  card_frames_.store(at_frame + count / channels, std::memory_order_relaxed);
  int64_t now = steady_ns(), last = last_callback_ns_.load(std::memory_order_relaxed);
  if (last != 0) {
    int64_t interval = now - last, smoothed = callback_interval_ns_.load(std::memory_order_relaxed);
    callback_interval_ns_.store(smoothed == 0 ? interval : smoothed + (interval - smoothed) / 8, std::memory_order_relaxed);
  }
  last_callback_ns_.store(now, std::memory_order_relaxed);
  callbacks_.fetch_add(1, std::memory_order_release);
  // Pairs with the fence in wait_for_low_mark: either the producer sees what this read took, or
  // this sees that it waits.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  // Waking every period, the producer keeps its own time, and is woken from here only when it
  // means to sleep past half the next period.
  bool wake = wake_every_period_.load(std::memory_order_relaxed)
                  ? producer_wakes_ns_.load(std::memory_order_relaxed) > now + period_ns_ / 2
                  : ring_->size() <= low_frames_ * channels;
  if (wake && producer_waiting_.load(std::memory_order_relaxed) &&
      producer_waiting_.exchange(false, std::memory_order_relaxed)) {
    sem_post(&low_reached_);
  }
}

void LiveOutput::start() {
  if (started_ || !ready_) return;
  started_ = true;
  SDL_AudioSpec wanted = {};
  wanted.freq = rate_hz_;
  wanted.format = AUDIO_S16SYS;
  wanted.channels = Uint8(channels_);
  wanted.samples = Uint16(std::min<size_t>(period_frames_, 32768));
  wanted.callback = &LiveOutput::callback;
  wanted.userdata = this;
  SDL_AudioSpec obtained = {};
  const char* name = device_name_.empty() ? nullptr : device_name_.c_str();
  // The rate and the period are the ones the stream was made for: where the card differs,
  // SDL bridges it.
  {
    QuietStandardError quiet;
    SignalsHeldFromNewThreads held;
    device_ = sdl().open_audio_device(name, 0, &wanted, &obtained, 0);
    // At once: the card's thread has just started, and a first period it finds paused is a
    // period of silence before the music.
    if (device_ != 0 && !paused_) sdl().pause_audio_device(device_, 0);
  }
  if (device_ != 0) return;
  std::string problem = (name ? "cannot open sound device \"" + device_name_ + "\": " : std::string("cannot open the sound card: ")) +
                        sdl().get_error();
  // From here on the music keeps its pace in silence, what is queued included.
  size_t queued = ring_->size() / size_t(channels_);
  ring_.reset();
  lost_ = std::make_unique<SilentRealTimeOutput>(rate_hz_, channels_,
                                                 int(ahead_frames_ * 1000 / size_t(rate_hz_)));
  lost_->set_paused(paused_);
  lost_->write(nullptr, queued);
  if (lost_report_) lost_report_(problem);
}

void LiveOutput::set_wake_every_period(bool every) {
  wake_every_period_.store(every, std::memory_order_relaxed);
  ahead_frames_ = period_frames_ * size_t(every ? std::min(ahead_periods_, 2) : ahead_periods_);
}

void LiveOutput::set_paused(bool paused) {
  paused_ = paused;
  if (lost_) lost_->set_paused(paused);
  if (device_ != 0) sdl().pause_audio_device(device_, paused ? 1 : 0);
}

void LiveOutput::write(const int16_t* frames, size_t frame_count) {
  if (!ready_) return;
  size_t channels = size_t(channels_);
  size_t remaining = frame_count * channels;
  while (remaining > 0 && !lost_) {
    size_t queued = ring_->write(frames, remaining, channels);
    frames += queued;
    remaining -= queued;
    if (!started_ && (ring_->size() >= ahead_frames_ * channels || remaining > 0)) {
      playing_.store(true, std::memory_order_release);
      start();
    }
    if (remaining > 0 && !lost_) sleep_ms(1);  // the ring is full: let the card take some
  }
  if (lost_) {
    lost_->write(frames, remaining / channels);
    return;
  }
  // Ahead of the card by more than the window: sleep until the card has played the queue down
  // to the low mark (or, while something is shown, for one period).
  if (started_ && ring_->size() / channels > ahead_frames_) wait_for_low_mark();
}

void LiveOutput::wait_for_low_mark() {
  const bool every = wake_every_period_.load(std::memory_order_relaxed);
  // Waking every period, the producer sleeps until the queue is back within its window, so
  // that a block it made when woken early drains away; otherwise until the low mark.
  const size_t until = (every ? ahead_frames_ : low_frames_) * size_t(channels_);
  const int64_t period_ns = period_ns_;
  // Only the callback brings the queue down. Without waking every period, the one that takes it
  // to the low mark posts; a post left over from an earlier wait (the queue was down before this
  // one began) only costs one more look.
  while (ring_->size() > until) {
    producer_waiting_.store(true, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (ring_->size() <= until) break;
    if (every) {
      // Just after the next callback is due. One that is late is looked for every eighth of a
      // period, and after a few periods (a paused card) every period.
      int64_t interval = callback_interval_ns_.load(std::memory_order_relaxed);
      int64_t due = last_callback_ns_.load(std::memory_order_relaxed) + (interval > 0 ? interval : period_ns) +
                    period_ns / 16;
      int64_t now = steady_ns();
      if (due <= now) due = now + (now - due < 4 * period_ns ? period_ns / 8 : period_ns);
      producer_wakes_ns_.store(due, std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_seq_cst);
      timespec deadline = {time_t(due / 1000000000), long(due % 1000000000)};
      if (sem_clockwait(&low_reached_, CLOCK_MONOTONIC, &deadline) == 0 && woken_.exchange(false)) break;
    } else {
      while (sem_wait(&low_reached_) != 0) {
      }
      if (woken_.exchange(false)) break;
    }
  }
  producer_waiting_.store(false, std::memory_order_relaxed);
}

void LiveOutput::wake_producer() {
  if (producer_waiting_.exchange(false)) {
    woken_.store(true);
    sem_post(&low_reached_);
  }
}

void LiveOutput::drain_and_close(const std::function<bool()>& stop) {
  if (ready_ && !started_) {
    // A stream shorter than the window: the card opens for what there is.
    playing_.store(true, std::memory_order_release);
    start();
  }
  ready_ = false;
  if (lost_) {
    lost_->drain(stop);
    lost_.reset();
  }
  if (device_ != 0) {
    // Nothing more is coming: a short callback from here on is the end of the stream, not an
    // underrun.
    playing_.store(false, std::memory_order_release);
    if (paused_) sdl().pause_audio_device(device_, 0);
    // A card that stops calling back must not hold the program: wait at most the time the
    // queue takes to play, and two seconds more.
    auto give_up = std::chrono::steady_clock::now() +
                   std::chrono::milliseconds(int64_t(queued_frames()) * 1000 / rate_hz_ + 2000);
    bool stopped = false;
    while (ring_->size() > 0 && std::chrono::steady_clock::now() < give_up && !stopped) {
      stopped = stop && stop();
      if (!stopped) sleep_ms(2);
    }
    // The callback that took the last frames has returned once the next one has run, and SDL
    // sends each buffer to the card before calling back again.
    uint64_t seen = callbacks_.load(std::memory_order_acquire);
    while (!stopped && callbacks_.load(std::memory_order_acquire) < seen + 2 &&
           std::chrono::steady_clock::now() < give_up)
      sleep_ms(1);
  }
  close_now();
}

void LiveOutput::close_now() {
  ready_ = false;
  lost_.reset();
  if (device_ != 0) {
    playing_.store(false, std::memory_order_release);
    sdl().close_audio_device(device_);
    device_ = 0;
  }
  if (subsystem_started_) sdl().quit_subsystem(SDL_INIT_AUDIO);
  subsystem_started_ = false;
}

std::vector<LiveOutput::Gap> LiveOutput::gaps() const { return std::vector<Gap>(gaps_.get(), gaps_.get() + gap_count_); }

bool LiveOutput::device_names(std::vector<std::string>& names, std::string& error) {
  names.clear();
  if (!start_audio_subsystem(error)) return false;
  QuietStandardError quiet;
  int count = sdl().get_num_audio_devices(0);
  for (int i = 0; i < count; ++i) {
    if (const char* name = sdl().get_audio_device_name(i, 0)) names.push_back(name);
  }
  sdl().quit_subsystem(SDL_INIT_AUDIO);
  return true;
}

// ---- No card ----

uint64_t SilentRealTimeOutput::frames_due_now() const {
  auto elapsed = std::chrono::steady_clock::now() - start_;
  return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()) * uint64_t(rate_hz_) / 1000000;
}

void SilentRealTimeOutput::write(const int16_t*, size_t frame_count) {
  if (!started_) {
    started_ = true;
    start_ = std::chrono::steady_clock::now();
  }
  frames_written_ += frame_count;
  // As the card does: past the window, sleep until real time is within the low mark of it.
  if (frames_written_ <= frames_due_now() + ahead_frames_) return;
  const uint64_t low_frames = ahead_frames_ * 3 / 5;
  for (;;) {
    uint64_t due = frames_due_now() + low_frames;
    if (frames_written_ <= due) return;
    int64_t excess_ms = int64_t((frames_written_ - due) * 1000 / uint64_t(rate_hz_));
    sleep_ms(std::clamp<int64_t>(excess_ms, 1, 50));
  }
}

void SilentRealTimeOutput::set_paused(bool paused) {
  if (paused == paused_) return;
  paused_ = paused;
  if (paused) {
    paused_at_ = std::chrono::steady_clock::now();
  } else if (started_) {
    start_ += std::chrono::steady_clock::now() - paused_at_;
  }
}

void SilentRealTimeOutput::drain(const std::function<bool()>& stop) {
  if (!started_) return;
  while (frames_due_now() < frames_written_ && !(stop && stop())) {
    int64_t left_ms = int64_t((frames_written_ - frames_due_now()) * 1000 / uint64_t(rate_hz_));
    sleep_ms(std::clamp<int64_t>(left_ms, 1, 10));
  }
}

}  // namespace sound
