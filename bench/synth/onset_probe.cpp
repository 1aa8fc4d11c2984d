// Loaded into orbtool synth with LD_PRELOAD by the synth benchmark: it stands between SDL and
// the audio callback and writes the monotonic time (8 bytes, nanoseconds) at which a buffer
// leaves the callback holding the first sample at or above the threshold after a buffer that
// held none, to the descriptor named by ORBELLE_ONSET_FD.
#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace {

constexpr int threshold = 1500;
SDL_AudioCallback program_callback = nullptr;
bool sounding = false;

void watching_callback(void* userdata, Uint8* stream, int length) {
  program_callback(userdata, stream, length);
  const int16_t* samples = reinterpret_cast<const int16_t*>(stream);
  bool loud = false;
  for (int i = 0; i < length / 2 && !loud; ++i) loud = samples[i] >= threshold || samples[i] <= -threshold;
  if (loud && !sounding) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t ns = int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
    if (const char* fd = std::getenv("ORBELLE_ONSET_FD")) {
      if (write(std::atoi(fd), &ns, sizeof ns) != sizeof ns) std::abort();
    }
  }
  sounding = loud;
}

}  // namespace

extern "C" SDL_AudioDeviceID SDL_OpenAudioDevice(const char* device, int iscapture, const SDL_AudioSpec* desired,
                                                 SDL_AudioSpec* obtained, int allowed_changes) {
  using Open = SDL_AudioDeviceID (*)(const char*, int, const SDL_AudioSpec*, SDL_AudioSpec*, int);
  static const Open sdl_open = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "SDL_OpenAudioDevice"));
  SDL_AudioSpec wanted = *desired;
  if (wanted.callback) {
    program_callback = wanted.callback;
    wanted.callback = watching_callback;
  }
  return sdl_open(device, iscapture, &wanted, obtained, allowed_changes);
}
