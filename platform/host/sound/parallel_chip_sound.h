// A render's sound on several threads: the virtual PC only queues the chip's register writes
// with the sample each lands at; chips that share the nine channels render the queue on their
// own threads, one more thread adds their sums and reconstructs the DAC's samples, and (beside
// five chips) one more feeds the chain, whose conversion is then the longest stage. The samples
// are those of ChipSound, whatever the number of threads.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "opl2/chip.h"
#include "platform/host/devices.h"
#include "platform/host/sound/audio_chain.h"

namespace sound {

class ParallelChipSound {
 public:
  // Five chip threads where nine processors are available (channels 0-1, 2-3, 4-5, 6 and 7-8,
  // channel 6's chip taking 7 and 8 over when rhythm mode makes them the drums: five chips, the
  // mixing, the chain, the file and the virtual PC), four where six are (0-1, 2-3, 4-5, 6-8),
  // three on fewer (0-2, 3-5, 6-8), or none where only one processor is available.
  static int default_chip_threads();
  // The processors this process may run on, and the chip threads for a render given so many.
  static int processors();
  static int chip_threads_for(int processors);

  // 5 or more chip threads share the channels five ways, 4 four ways, 3 three ways; 1 or 2
  // give one thread the whole chip; with 0 (or when the system gives no threads) the caller's
  // thread does all the work as it hands each chunk over. The mixing has a thread of its own
  // whenever the chips do, and feeding the chain one more beside five chips.
  ParallelChipSound(SampleOutput& output, int chip_threads = default_chip_threads());
  ~ParallelChipSound();  // without finish, what is still queued is dropped
  ParallelChipSound(const ParallelChipSound&) = delete;
  ParallelChipSound& operator=(const ParallelChipSound&) = delete;

  // Empty when the chain can convert to the output's rate.
  const std::string& error() const { return chain_.error(); }
  host::Opl2Sink& sink() { return sink_; }
  // The status port. Only a write to register 04, or a running timer, changes what it reads;
  // otherwise the last answer stands and the threads go on undisturbed.
  uint8_t read_status(uint64_t osc);
  host::Opl2Status status(uint64_t osc) {
    uint8_t value = read_status(osc);
    return {value, status_known_};
  }
  // Before the run starts: the channels (bit c for channel c) that sound nothing.
  void set_muted_channels(uint16_t channels);
  // Before the run: false keeps the DAC's own values (AudioChain::set_dc_filter).
  void set_dc_filter(bool on) { chain_.set_dc_filter(on); }
  // The level from the samples now queued on (their chunk's start, at the latest).
  void set_level(const Level& level);
  // Runs `action` on the thread that feeds the output, before the samples now queued reach it:
  // the place to change the output while the threads run.
  void before_output(std::function<void()> action);

  // The program returned at `end_osc`: the tail, then the end of the stream. Returns the tail's
  // length in chip samples.
  uint64_t finish(uint64_t end_osc);

  // Only while the threads are idle: after finish.
  const AudioChain& chain() const { return chain_; }

 private:
  // 8192 samples (165 ms) per chunk, so that the threads seldom wait for each other; eight
  // chunks in flight at most.
  static constexpr uint32_t chunk_samples = 8192;
  static constexpr uint32_t ring_size = 8;
  static constexpr size_t most_shares = 5;

  struct Chunk {
    uint32_t length = 0;
    std::vector<opl2::Chip::TimedWrite> writes;  // `at`: samples into the chunk
    std::vector<int32_t> sums[most_shares];  // one per chip thread
    std::vector<int16_t> samples;  // the DAC's, from the mixer for the chain
    bool tail = false;             // after the program's end: the chain takes what the tail keeps
    bool new_level = false;        // the chain takes `level` before this chunk's samples
    Level level;
    std::vector<std::function<void()>> actions;  // and runs these
  };

  struct QueueSink : host::Opl2Sink {
    explicit QueueSink(ParallelChipSound& owner) : owner_(owner) {}
    void run_until(uint64_t osc) override { owner_.advance(osc); }
    void write(uint64_t osc, uint8_t reg, uint8_t value) override { owner_.queue_write(osc, reg, value); }
    ParallelChipSound& owner_;
  };
  Chunk& current() { return chunks_[published_.load(std::memory_order_relaxed) % ring_size]; }
  void advance(uint64_t osc);
  void queue_write(uint64_t osc, uint8_t reg, uint8_t value);
  // Hands the current chunk (its samples up to due_) to the threads and starts the next.
  void publish();
  // Publishes what is due and waits until every thread has done all of it.
  void drain();
  void publish_pending();
  void wait_until_mixed();
  // The virtual PC waits until the chain has taken `count` chunks; the chain counts one more.
  void wait_for_mixed(uint32_t count);
  void count_mixed();
  // Before a write that turns rhythm mode on: channel 6's chip takes 7 and 8 over.
  void join_drum_channels();
  void render_loop(int share);
  void mix_loop();
  void feed_loop();
  void render(int share, Chunk& chunk);
  void mix(Chunk& chunk);
  // Hands a mixed chunk to the chain, with its level and actions first.
  void feed(Chunk& chunk);
  // Hands a tail chunk's samples to the chain as far as the tail goes.
  void add_tail(const int16_t* samples, size_t count);
  void stop_threads();

  AudioChain chain_;
  QueueSink sink_{*this};
  std::vector<std::unique_ptr<opl2::Chip>> chips_;
  Chunk chunks_[ring_size];

  // Main thread only: samples due so far, and where the current chunk starts.
  uint64_t due_ = 0;
  uint64_t chunk_start_ = 0;
  bool status_known_ = false;
  uint8_t status_ = 0;
  bool drums_split_ = false;  // channel 6 and channels 7-8 are on two chips

  // Counts of chunks, each moved on by one thread and waited on by the next stage: a stage
  // sleeps only when it has caught up, and is woken only by the count it waits for.
  std::atomic<uint32_t> published_{0};                 // the virtual PC's; the chip threads wait
  std::atomic<uint32_t> rendered_[most_shares] = {};   // each chip thread's; the mixer waits
  std::atomic<uint32_t> summed_{0};                    // the mixer's, with a feeding thread; it waits
  std::atomic<uint32_t> mixed_{0};                     // the chain's; the virtual PC waits
  std::atomic<uint32_t> mixed_wanted_{0};              // for this many (0: it does not)
  std::atomic<bool> stop_{false};
  bool finished_ = false;
  std::atomic<bool> tail_over_{false};  // the chain found the tail's end
  bool feed_thread_ = false;  // the chain is fed on a thread of its own
  // The feeding thread's: where the tail began in the chain.
  bool in_tail_ = false;
  uint64_t tail_start_ = 0;

  std::vector<std::thread> threads_;
};

}  // namespace sound
