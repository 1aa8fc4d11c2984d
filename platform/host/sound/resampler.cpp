#include "platform/host/sound/resampler.h"

#include <soxr.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace sound {

namespace {
// Output room for one call: the rate ratio plus what the filter may release at once.
size_t output_room(size_t input_frames, int output_rate_hz, double input_rate_hz) {
  return size_t(double(input_frames) * output_rate_hz / input_rate_hz) + 64;
}
}  // namespace

Resampler::Resampler(int output_rate_hz, double input_rate_hz, int channels)
    : output_rate_hz_(output_rate_hz), input_rate_hz_(input_rate_hz), channels_(channels) {
  if (output_rate_hz <= 0 || !(input_rate_hz > 0) || channels < 1) {
    error_ = "sample rate must be positive";
    return;
  }
  // The chip's own rate: no conversion.
  if (output_rate_hz == chip_rate_whole_hz && input_rate_hz == chip_rate_hz) return;
  // Float in as well: the samples scaled here, by the same 1/32768 the converter would apply,
  // cost less than the converter's own conversion.
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  // One thread: the conversion is a small part of the work, and threads cost more than they save.
  soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t failure = nullptr;
  converter_ = soxr_create(input_rate_hz, double(output_rate_hz), unsigned(channels), &failure, &io, &quality, &runtime);
  if (failure) {
    error_ = std::string("cannot convert to ") + std::to_string(output_rate_hz) + " Hz: " + failure;
    soxr_delete(converter_);
    converter_ = nullptr;
  }
}

Resampler::~Resampler() { soxr_delete(converter_); }

void to_pcm16(const float* samples, size_t n, int16_t* out) {
  size_t i = 0;
#ifdef __SSE2__
  // Clamped, then rounded in the default mode, as the one-sample form does.
  const __m128 scale = _mm_set1_ps(32768.0f), low = _mm_set1_ps(-32768.0f), high = _mm_set1_ps(32767.0f);
  auto rounded = [&](const float* four) {
    return _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(four), scale), low), high));
  };
  for (; i + 8 <= n; i += 8)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(rounded(samples + i), rounded(samples + i + 4)));
#endif
  for (; i < n; ++i) out[i] = to_pcm16(samples[i]);
}

void Resampler::append_converted(size_t count, std::vector<int16_t>& out) {
  size_t at = out.size();
  size_t samples = count * size_t(channels_);
  out.resize(at + samples);
  to_pcm16(converted_.data(), samples, out.data() + at);
}

void Resampler::process(const int16_t* in, size_t count, std::vector<int16_t>& out) {
  if (!error_.empty()) return;
  if (!converter_) {
    out.insert(out.end(), in, in + count);
    return;
  }
  const size_t channels = size_t(channels_);
  size_t frames = count / channels;
  input_.resize(frames * channels);
  for (size_t i = 0; i < input_.size(); ++i) input_[i] = float(in[i]) * (1.0f / 32768.0f);
  const float* from = input_.data();
  while (frames > 0) {
    size_t room = output_room(frames, output_rate_hz_, input_rate_hz_);
    converted_.resize(room * channels);
    size_t used = 0, made = 0;
    soxr_process(converter_, from, frames, &used, converted_.data(), room, &made);
    append_converted(made, out);
    from += used * channels;
    frames -= used;
    if (used == 0 && made == 0) break;  // cannot happen with room to spare; never spin
  }
}

void Resampler::finish(std::vector<int16_t>& out) {
  if (!converter_) return;
  constexpr size_t room = 4096;
  converted_.resize(room * size_t(channels_));
  for (;;) {
    size_t made = 0;
    soxr_process(converter_, nullptr, 0, nullptr, converted_.data(), room, &made);
    if (made == 0) break;
    append_converted(made, out);
  }
}

}  // namespace sound
