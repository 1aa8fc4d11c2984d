#include "platform/host/sound/parallel_chip_sound.h"

#include <pthread.h>
#include <sched.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <chrono>
#include <system_error>

#include "platform/host/opl2_chip_sink.h"
#include "platform/host/sound/chip_sound.h"

namespace sound {

namespace {

// Channels 6-8 go together once rhythm mode makes them the drums: three shares of three
// channels, four of two, two, two and three, or five with channel 6 apart from 7-8 until then.
constexpr uint16_t three_shares[3] = {0x007, 0x038, 0x1C0};
constexpr uint16_t four_shares[4] = {0x003, 0x00C, 0x030, 0x1C0};
constexpr uint16_t five_shares[5] = {0x003, 0x00C, 0x030, 0x040, 0x180};
constexpr int channel_six_share = 3, channels_seven_eight_share = 4;

// Moves a count on and wakes whoever waits for it.
void count_up(std::atomic<uint32_t>& count) {
  count.fetch_add(1, std::memory_order_release);
  count.notify_all();
}

// Waits until `count` passes `seen`, or a stop is asked. A stage that has caught up usually
// gets its next chunk within a fraction of a millisecond: spinning that long first spares it
// the sleep, and the stage before it the system call that wakes it.
void wait_past(const std::atomic<uint32_t>& count, uint32_t seen, const std::atomic<bool>& stop) {
  auto passed = [&] { return count.load(std::memory_order_acquire) != seen || stop.load(std::memory_order_relaxed); };
  const auto spin_end = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
  while (!passed()) {
    if (std::chrono::steady_clock::now() >= spin_end) {
      while (!passed()) count.wait(seen);
      return;
    }
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
  }
}

}  // namespace

int ParallelChipSound::processors() {
  // A container or taskset may allow fewer than the machine has.
  cpu_set_t allowed;
  int cpus = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed)
                                                                 : int(std::thread::hardware_concurrency());
  return cpus > 0 ? cpus : 1;
}

int ParallelChipSound::chip_threads_for(int processors) {
  // One alone is best left to the caller's thread.
  return processors >= 9 ? 5 : processors >= 6 ? 4 : processors >= 2 ? 3 : 0;
}

int ParallelChipSound::default_chip_threads() { return chip_threads_for(processors()); }

ParallelChipSound::ParallelChipSound(SampleOutput& output, int chip_threads) : chain_(output) {
  int shares = chip_threads >= 5 ? 5 : chip_threads == 4 ? 4 : chip_threads == 3 ? 3 : 1;
  for (int k = 0; k < shares; ++k) {
    chips_.push_back(std::make_unique<opl2::Chip>());
    if (shares > 1)
      chips_.back()->compute_only(shares == 5 ? five_shares[k] : shares == 4 ? four_shares[k] : three_shares[k]);
  }
  drums_split_ = shares == 5;
  for (Chunk& chunk : chunks_) {
    chunk.writes.reserve(4096);
    for (int k = 0; k < shares; ++k) chunk.sums[k].resize(chunk_samples);
    chunk.samples.resize(chunk_samples);
  }
  if (chip_threads <= 0) return;
  try {
    for (int k = 0; k < shares; ++k) threads_.emplace_back([this, k] { render_loop(k); });
    // Beside five chips the conversion would be the slowest stage on the mixer's thread.
    feed_thread_ = shares == 5;
    threads_.emplace_back([this] { mix_loop(); });
    if (feed_thread_) threads_.emplace_back([this] { feed_loop(); });
  } catch (const std::system_error&) {
    // No threads to be had: the caller's thread does all the work as it publishes.
    stop_threads();
    stop_ = false;
    feed_thread_ = false;
    published_ = 0;
    summed_ = 0;
    mixed_ = 0;
    for (auto& rendered : rendered_) rendered = 0;
    return;
  }
  // Named for debuggers and profilers.
  for (size_t t = 0; t < threads_.size(); ++t) {
    std::string name = t < chips_.size()    ? "orbelle-chip" + std::to_string(t)
                       : t == chips_.size() ? std::string("orbelle-mix")
                                            : std::string("orbelle-feed");
    pthread_setname_np(threads_[t].native_handle(), name.c_str());
  }
}

ParallelChipSound::~ParallelChipSound() { stop_threads(); }

void ParallelChipSound::stop_threads() {
  stop_ = true;
  // Every count moves on once more, so that every wait returns and sees the stop.
  count_up(published_);
  for (auto& rendered : rendered_) count_up(rendered);
  count_up(summed_);
  count_up(mixed_);
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

void ParallelChipSound::set_muted_channels(uint16_t channels) {
  // The threads touch a chip only for a published chunk, and publishing releases what came before.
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
  if (reg == 0xBD && (value & 0x20) && drums_split_) join_drum_channels();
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
      count_up(rendered_[k]);
    }
    mix(chunk);
    feed(chunk);
    count_mixed();
  }
  count_up(published_);
  // The next chunk's slot is free once the chain has taken what it held. A full ring is
  // waited on until half of it is free, so that the virtual PC sleeps once for several chunks.
  if (published_ - mixed_.load(std::memory_order_acquire) >= ring_size) wait_for_mixed(published_ - ring_size / 2);
  current().writes.clear();
  current().tail = false;
  current().new_level = false;
  current().actions.clear();
}

void ParallelChipSound::drain() {
  publish_pending();
  wait_until_mixed();
}

void ParallelChipSound::publish_pending() {
  Chunk& chunk = current();
  if (due_ > chunk_start_ || !chunk.writes.empty() || chunk.new_level || !chunk.actions.empty()) publish();
}

void ParallelChipSound::wait_until_mixed() { wait_for_mixed(published_); }

void ParallelChipSound::join_drum_channels() {
  // Once every chunk before the write is through, the chips wait for the next one: they can be
  // changed here, and publishing it hands the change over with it.
  publish_pending();
  wait_until_mixed();
  chips_[channel_six_share]->adopt_channels(*chips_[channels_seven_eight_share], 0x180);
  chips_[channels_seven_eight_share]->compute_only(0);
  drums_split_ = false;
}

void ParallelChipSound::wait_for_mixed(uint32_t count) {
  if (mixed_.load(std::memory_order_acquire) >= count) return;
  // The chain's thread reads what is wanted after it counts, and this reads the count after
  // saying what it wants (both in one order): one of the two sees the other, so no wake is lost.
  mixed_wanted_.store(count);
  for (uint32_t mixed; (mixed = mixed_.load()) < count;) mixed_.wait(mixed);
  mixed_wanted_.store(0, std::memory_order_relaxed);
}

void ParallelChipSound::count_mixed() {
  uint32_t mixed = mixed_.fetch_add(1) + 1;
  uint32_t wanted = mixed_wanted_.load();
  if (wanted != 0 && mixed >= wanted) mixed_.notify_all();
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
  publish_pending();
  // The tail goes on in whole chunks until the chain finds where it ends, so that no stage
  // waits for the others at each step; what the chips render past the end reaches nothing.
  for (uint64_t tail = 0; tail < tail_limit_samples && !tail_over_.load(std::memory_order_acquire);
       tail += chunk_samples) {
    current().tail = true;
    due_ = chunk_start_ + chunk_samples;
    publish();
  }
  wait_until_mixed();
  chain_.finish();
  return chain_.chip_samples() - tail_start_;
}

void ParallelChipSound::render_loop(int share) {
  std::atomic<uint32_t>& rendered = rendered_[share];
  for (uint32_t done = 0;; ++done) {
    wait_past(published_, done, stop_);
    if (stop_) return;
    render(share, chunks_[done % ring_size]);
    count_up(rendered);
  }
}

void ParallelChipSound::mix_loop() {
  for (uint32_t done = 0;; ++done) {
    for (size_t k = 0; k < chips_.size(); ++k) wait_past(rendered_[k], done, stop_);
    if (stop_) return;
    Chunk& chunk = chunks_[done % ring_size];
    mix(chunk);
    if (feed_thread_) {
      count_up(summed_);
    } else {
      feed(chunk);
      count_mixed();
    }
  }
}

void ParallelChipSound::feed_loop() {
  for (uint32_t done = 0;; ++done) {
    wait_past(summed_, done, stop_);
    if (stop_) return;
    feed(chunks_[done % ring_size]);
    count_mixed();
  }
}

void ParallelChipSound::render(int share, Chunk& chunk) {
  chips_[size_t(share)]->generate_sums(chunk.sums[share].data(), chunk.length, chunk.writes.data(),
                                       chunk.writes.size());
}

void ParallelChipSound::mix(Chunk& chunk) {
  // The shares' sums add up to the whole chip's, gathered in the first share's.
  const size_t n = chunk.length;
  int32_t* sums = chunk.sums[0].data();
  for (size_t k = 1; k < chips_.size(); ++k) {
    const int32_t* share = chunk.sums[k].data();
    for (size_t i = 0; i < n; ++i) sums[i] += share[i];
  }
  opl2::dac_output(sums, n, chunk.samples.data());
}

void ParallelChipSound::feed(Chunk& chunk) {
  if (chunk.new_level) chain_.set_level(chunk.level);
  for (const auto& action : chunk.actions) action();
  if (chunk.tail)
    add_tail(chunk.samples.data(), chunk.length);
  else
    chain_.add(chunk.samples.data(), chunk.length);
}

void ParallelChipSound::add_tail(const int16_t* samples, size_t count) {
  if (!in_tail_) {
    in_tail_ = true;
    tail_start_ = chain_.chip_samples();
  }
  // run_tail's steps: the chain is never given a sample past the end they reach.
  for (size_t given = 0; !tail_over_.load(std::memory_order_relaxed);) {
    uint64_t made = chain_.chip_samples() - tail_start_;
    if (chain_.silent_run() >= tail_silence_samples || made >= tail_limit_samples) {
      tail_over_.store(true, std::memory_order_release);
      break;
    }
    if (given == count) break;
    size_t piece = size_t(std::min<uint64_t>(
        count - given, std::min(tail_silence_samples - chain_.silent_run(), tail_limit_samples - made)));
    chain_.add(samples + given, piece);
    given += piece;
  }
}

}  // namespace sound
