// Loaded into orbtool with LD_PRELOAD by the live benchmark: it stands between SDL and the audio
// callback it is given, and writes the monotonic time (8 bytes, nanoseconds) at which the first
// buffer holding a non-zero sample leaves the callback to the descriptor named by
// ORBELLE_FIRST_SOUND_FD.
#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace {

SDL_AudioCallback program_callback = nullptr;
bool heard = false;

void watching_callback(void* userdata, Uint8* stream, int length) {
  program_callback(userdata, stream, length);
  if (heard) return;
  for (int i = 0; i < length; ++i) {
    if (stream[i] == 0) continue;
    heard = true;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t ns = int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
    if (const char* fd = std::getenv("ORBELLE_FIRST_SOUND_FD")) {
      if (write(std::atoi(fd), &ns, sizeof ns) != sizeof ns) std::abort();
    }
    return;
  }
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
