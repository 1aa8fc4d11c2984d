#include "platform/host/sound/parallel_chip_sound.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <system_error>

#include "platform/host/opl2_chip_sink.h"
#include "platform/host/sound/chip_sound.h"

namespace sound {

namespace {

// Channels 6-8 go together (the drums live in them): three shares of three channels.
constexpr uint16_t share_channels[3] = {0x007, 0x038, 0x1C0};

}  // namespace

int ParallelChipSound::default_chip_threads() {
  // The processors this process may run on (a container or taskset may allow fewer than the
  // machine has). One alone is best left to the caller's thread.
  cpu_set_t allowed;
  int cpus = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed)
                                                                 : int(std::thread::hardware_concurrency());
  return cpus >= 2 ? 3 : 0;
}

ParallelChipSound::ParallelChipSound(SampleOutput& output, int chip_threads) : chain_(output) {
  int shares = chip_threads >= 3 ? 3 : 1;
  for (int k = 0; k < shares; ++k) {
    chips_.push_back(std::make_unique<opl2::Chip>());
    if (shares > 1) chips_.back()->compute_only(share_channels[k]);
  }
  for (Chunk& chunk : chunks_) {
    chunk.writes.reserve(4096);
    for (int k = 0; k < shares; ++k) chunk.sums[k].resize(chunk_samples);
  }
  mixed_samples_.resize(chunk_samples);
  if (chip_threads <= 0) return;
  try {
    for (int k = 0; k < shares; ++k) threads_.emplace_back([this, k] { render_loop(k); });
    threads_.emplace_back([this] { mix_loop(); });
  } catch (const std::system_error&) {
    // No threads to be had: the caller's thread does all the work as it publishes.
    stop_threads();
    return;
  }
  // Named for debuggers and profilers.
  for (size_t t = 0; t < threads_.size(); ++t) {
    std::string name = t + 1 < threads_.size() ? "orbelle-chip" + std::to_string(t) : "orbelle-mix";
    pthread_setname_np(threads_[t].native_handle(), name.c_str());
  }
}

ParallelChipSound::~ParallelChipSound() { stop_threads(); }

void ParallelChipSound::stop_threads() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  done_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

void ParallelChipSound::set_muted_channels(uint16_t channels) {
  // The threads touch a chip only for a published chunk, and publishing takes the mutex.
  for (auto& chip : chips_) sound::set_muted_channels(*chip, channels);
}

void ParallelChipSound::set_level(const Level& level) {
  current().new_level = true;
  current().level = level;
}

void ParallelChipSound::before_output(std::function<void()> action) { current().actions.push_back(std::move(action)); }

void ParallelChipSound::advance(uint64_t osc) {
  due_ = std::max(due_, host::Opl2ChipSink::samples_due_before(osc));
  while (due_ - chunk_start_ >= chunk_samples) publish();
}

void ParallelChipSound::queue_write(uint64_t osc, uint8_t reg, uint8_t value) {
  advance(osc);
  current().writes.push_back({uint32_t(due_ - chunk_start_), reg, value});
  if (reg == 0x04) status_known_ = false;
}

void ParallelChipSound::publish() {
  Chunk& chunk = current();
  chunk.length = uint32_t(std::min<uint64_t>(due_ - chunk_start_, chunk_samples));
  chunk_start_ += chunk.length;
  if (threads_.empty()) {
    for (size_t k = 0; k < chips_.size(); ++k) {
      render(int(k), chunk);
      ++rendered_[k];
    }
    mix(chunk);
    ++mixed_;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  ++published_;
  work_.notify_all();
  // The next chunk's slot is free once the mixer is done with what it held.
  done_.wait(lock, [this] { return published_ - mixed_ < ring_size; });
  lock.unlock();
  current().writes.clear();
  current().new_level = false;
  current().actions.clear();
}

void ParallelChipSound::drain() {
  Chunk& chunk = current();
  if (due_ > chunk_start_ || !chunk.writes.empty() || chunk.new_level || !chunk.actions.empty()) publish();
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return mixed_ == published_; });
}

uint8_t ParallelChipSound::read_status(uint64_t osc) {
  if (status_known_) return status_;
  // The chips catch up with the queue, and with `osc` (which matters while a timer runs); the
  // threads are idle when drain returns.
  advance(osc);
  drain();
  const opl2::Chip& chip = *chips_[0];
  status_ = chip.read_status();
  status_known_ = (chip.register_value(0x04) & 0x03) == 0;
  return status_;
}

uint64_t ParallelChipSound::finish(uint64_t end_osc) {
  if (finished_) return 0;
  finished_ = true;
  advance(end_osc);
  drain();
  uint64_t tail = run_tail(sync_sink_, end_osc, chain_);
  chain_.finish();
  return tail;
}

void ParallelChipSound::render_loop(int share) {
  for (;;) {
    std::unique_lock<std::mutex> lock(mutex_);
    work_.wait(lock, [&] { return stop_ || rendered_[share] < published_; });
    if (stop_) return;
    Chunk& chunk = chunks_[rendered_[share] % ring_size];
    lock.unlock();
    render(share, chunk);
    lock.lock();
    ++rendered_[share];
    done_.notify_all();
  }
}

void ParallelChipSound::mix_loop() {
  size_t shares = chips_.size();
  auto ready = [&] {
    return stop_ || std::all_of(rendered_, rendered_ + shares, [&](uint64_t r) { return r > mixed_; });
  };
  for (;;) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, ready);
    if (stop_) return;
    Chunk& chunk = chunks_[mixed_ % ring_size];
    lock.unlock();
    mix(chunk);
    lock.lock();
    ++mixed_;
    done_.notify_all();
  }
}

void ParallelChipSound::render(int share, Chunk& chunk) {
  chips_[size_t(share)]->generate_sums(chunk.sums[share].data(), chunk.length, chunk.writes.data(),
                                       chunk.writes.size());
}

void ParallelChipSound::mix(Chunk& chunk) {
  if (chunk.new_level) chain_.set_level(chunk.level);
  for (const auto& action : chunk.actions) action();
  size_t shares = chips_.size();
  for (uint32_t i = 0; i < chunk.length; ++i) {
    int32_t sum = 0;
    for (size_t k = 0; k < shares; ++k) sum += chunk.sums[k][i];
    mixed_samples_[i] = opl2::dac_output(sum);
  }
  chain_.add(mixed_samples_.data(), chunk.length);
}

}  // namespace sound
