#include "plugins/lv2/engine.h"

#include <algorithm>

#include "driver/host_run.h"
#include "platform/host/machine.h"
#include "platform/host/sound/chip_sound.h"

namespace orbelle_lv2 {

// The chain's output: each piece of frames is queued for the caller, and the program waits here
// while the caller has what it asked for.
class Engine::Output final : public sound::SampleOutput {
 public:
  explicit Output(Engine& engine) : engine_(engine) {}
  int rate_hz() const override { return engine_.rate_hz_; }
  int channels() const override { return 2; }
  void write(const int16_t* frames, size_t count) override {
    std::unique_lock<std::mutex> lock(engine_.mutex_);
    if (engine_.cancelled_) return;
    engine_.frames_.insert(engine_.frames_.end(), frames, frames + 2 * count);
    // Until the program waits for messages the caller waits for that, not for frames.
    while (engine_.ready_ && !engine_.cancelled_ &&
           engine_.frames_.size() / 2 - engine_.frames_read_ >= engine_.wanted_)
      engine_.handoff_.program_wait(lock);
  }

 private:
  Engine& engine_;
};

Engine::Engine(live::Sounds sounds, int rate_hz) : instrument_(std::move(sounds)), rate_hz_(rate_hz) {
  // A second of frames: the queue never grows past a few pieces.
  frames_.reserve(2 * size_t(rate_hz));
}

Engine::~Engine() {
  if (!handoff_.started()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
  }
  instrument_.quit();
  handoff_.wake_program();
  handoff_.join();
}

bool Engine::start(std::string& error) {
  if (!handoff_.start([this] { run(); }, error)) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  handoff_.caller_wait(lock, [this] { return ready_ || finished_; });
  if (!ready_) {
    error = "the instrument's program ended as it started";
    return false;
  }
  // The frames of the program's start go unheard: the first frame handed out is the moment its
  // clock's ticks begin, so that a message in the first block enters as soon as any may.
  skipped_frames_ = (first_tick_osc_ - tick_period_osc_) * uint64_t(rate_hz_) / host::osc_hz;
  lock.unlock();
  std::vector<float> left(skipped_frames_), right(skipped_frames_);
  render(left.data(), right.data(), skipped_frames_);
  return true;
}

void Engine::run() {
  Output output(*this);
  sound::ChipSound sound(output, chain_block);
  host_run::Options run;
  run.opl2_sinks = {&sound.sink()};
  run.prepare = [&sound](host::Machine& pc) {
    pc.opl2.set_status_source([&sound](uint64_t osc) { return sound.status(osc); });
  };
  // The chip is rendered up to each halt, so that frames come while the program waits.
  run.pacer = [&sound](uint64_t osc) { sound.render_until(osc); };
  sound_ = &sound;
  instrument_.direct_input = [this](live::VoiceTaking& taking) { feed(taking); };
  instrument_.attach(run);
  instrument_.on_ready = [this](host::Machine&) {
    std::lock_guard<std::mutex> lock(mutex_);
    first_tick_osc_ = instrument_.first_tick_osc();
    tick_period_osc_ = instrument_.tick_period_osc();
    ready_ = true;
    handoff_.wake_caller();
  };
  host_run::Result result = host_run::run_orbelle(run);
  sound_ = nullptr;
  sound.finish(result.end_osc, false);
  host::heap_release_all();
  std::lock_guard<std::mutex> lock(mutex_);
  finished_ = true;
  handoff_.wake_caller();
}

void Engine::feed(live::VoiceTaking& taking) {
  // The chip first catches up with the program: the driver's port waits move the clock on
  // without a halt, and a dense passage's writes could otherwise take the program ticks past
  // the frames handed out, past where the next block's messages are due.
  sound_->render_until(host::installed_machine()->now());
  uint64_t tick = instrument_.ticks();
  {
    // The bytes go in with the lock let go: their writes render the chip, whose frames the
    // output queues under it.
    std::lock_guard<std::mutex> lock(mutex_);
    fed_tick_ = tick;
    due_now_.clear();
    while (!bytes_.empty() && bytes_.front().first <= tick) {
      due_now_.push_back(bytes_.front());
      bytes_.pop_front();
    }
  }
  for (auto [due, byte] : due_now_) taking.put(byte);
}

uint64_t Engine::due_tick(uint64_t frame) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The frame's moment on the machine's clock (the chain's frame 0 is chip sample 0), rounded up.
  uint64_t at = ((skipped_frames_ + frame) * host::osc_hz + uint64_t(rate_hz_) - 1) / uint64_t(rate_hz_) +
                event_latency_chip_samples(rate_hz_) * host::osc_per_opl_sample;
  if (at <= first_tick_osc_) return 1;
  return 1 + (at - first_tick_osc_ + tick_period_osc_ - 1) / tick_period_osc_;
}

uint32_t Engine::latency_frames() const {
  return uint32_t((event_latency_chip_samples(rate_hz_) * host::osc_per_opl_sample * uint64_t(rate_hz_) + host::osc_hz / 2) /
                  host::osc_hz);
}

uint64_t Engine::late_messages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return late_;
}

void Engine::put(uint64_t frame, const uint8_t* bytes, size_t count) {
  uint64_t tick = due_tick(frame);
  std::lock_guard<std::mutex> lock(mutex_);
  if (tick <= fed_tick_) {
    ++late_;
    tick = fed_tick_ + 1;
  }
  for (size_t i = 0; i < count; ++i)
    if (!live::is_real_time(bytes[i])) bytes_.push_back({tick, bytes[i]});
}

void Engine::render(float* left, float* right, size_t frames) {
  std::unique_lock<std::mutex> lock(mutex_);
  wanted_ = frames;
  handoff_.wake_program();
  handoff_.caller_wait(lock, [&] { return frames_.size() / 2 - frames_read_ >= frames || finished_; });
  size_t made = std::min(frames, frames_.size() / 2 - frames_read_);
  const int16_t* from = frames_.data() + 2 * frames_read_;
  for (size_t i = 0; i < made; ++i) {
    left[i] = float(from[2 * i]) / 32768.0f;
    right[i] = float(from[2 * i + 1]) / 32768.0f;
  }
  std::fill(left + made, left + frames, 0.0f);
  std::fill(right + made, right + frames, 0.0f);
  frames_read_ += made;
  wanted_ = 0;
  // What was taken leaves the queue once it is most of it, so that it stays a few pieces long.
  if (frames_read_ * 2 >= frames_.size()) {
    frames_.erase(frames_.begin(), frames_.begin() + std::ptrdiff_t(2 * frames_read_));
    frames_read_ = 0;
  }
}

}  // namespace orbelle_lv2
