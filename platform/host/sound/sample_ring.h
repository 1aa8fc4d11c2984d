// A lock-free ring of samples between one producer thread (the virtual PC) and one consumer
// thread (the audio callback). Neither side ever waits for the other.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace sound {

class SampleRing {
 public:
  // Holds at least `minimum_capacity` samples (rounded up to a power of two).
  explicit SampleRing(size_t minimum_capacity) {
    size_t capacity = 1;
    while (capacity < minimum_capacity) capacity <<= 1;
    capacity_ = capacity;
    buffer_.reset(new int16_t[capacity]());
  }

  size_t capacity() const { return capacity_; }
  // Samples waiting to be read; exact for the consumer, a lower bound of the free space seen by
  // the producer.
  size_t size() const {
    return size_t(write_count_.load(std::memory_order_acquire) - read_count_.load(std::memory_order_acquire));
  }
  // Every sample ever written and read; both only grow.
  uint64_t written() const { return write_count_.load(std::memory_order_acquire); }
  uint64_t read_total() const { return read_count_.load(std::memory_order_acquire); }

  // Producer: copies up to `count` samples in, as many as there is room for, in multiples of
  // `granule` (a frame of interleaved channels). Returns how many went in.
  size_t write(const int16_t* samples, size_t count, size_t granule = 1) {
    uint64_t writing = write_count_.load(std::memory_order_relaxed);
    uint64_t reading = read_count_.load(std::memory_order_acquire);
    size_t room = capacity_ - size_t(writing - reading);
    size_t n = std::min(count, room);
    n -= n % granule;
    copy_in(size_t(writing) & (capacity_ - 1), samples, n);
    write_count_.store(writing + n, std::memory_order_release);
    return n;
  }

  // Consumer: copies up to `count` samples out, in multiples of `granule`. Returns how many.
  size_t read(int16_t* samples, size_t count, size_t granule = 1) {
    uint64_t reading = read_count_.load(std::memory_order_relaxed);
    uint64_t writing = write_count_.load(std::memory_order_acquire);
    size_t n = std::min(count, size_t(writing - reading));
    n -= n % granule;
    copy_out(size_t(reading) & (capacity_ - 1), samples, n);
    read_count_.store(reading + n, std::memory_order_release);
    return n;
  }

 private:
  void copy_in(size_t at, const int16_t* samples, size_t n) {
    if (n == 0) return;
    size_t first = std::min(n, capacity_ - at);
    std::memcpy(buffer_.get() + at, samples, first * sizeof(int16_t));
    if (n > first) std::memcpy(buffer_.get(), samples + first, (n - first) * sizeof(int16_t));
  }
  void copy_out(size_t at, int16_t* samples, size_t n) const {
    if (n == 0) return;
    size_t first = std::min(n, capacity_ - at);
    std::memcpy(samples, buffer_.get() + at, first * sizeof(int16_t));
    if (n > first) std::memcpy(samples + first, buffer_.get(), (n - first) * sizeof(int16_t));
  }

  size_t capacity_;
  std::unique_ptr<int16_t[]> buffer_;
  // Each counter is written by one side only, and kept on a cache line of its own.
  alignas(64) std::atomic<uint64_t> write_count_{0};
  alignas(64) std::atomic<uint64_t> read_count_{0};
};

}  // namespace sound
