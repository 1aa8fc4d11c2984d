// orbelle on a modern host: the program runs on the virtual PC in real time, with the terminal
// as its keyboard and the chip's sound on the default sound card. Without a card it says why
// on stderr and the song plays silently at its own pace.
#include <cstdio>
#include <string>

#include "driver/host_run.h"
#include "driver/host_terminal.h"
#include "platform/host/sound/chip_sound.h"

int main(int argc, char** argv) {
  host_run::TerminalKeyboard terminal;
  host_run::Options options;
  options.arguments.assign(argv, argv + argc);
  options.key_poll = [&terminal](host::Keyboard& keyboard) { terminal.poll(keyboard); };

  // Sound: only a run that plays opens the card, so that a wrong command line prints nothing
  // but its usage line. The card (or, without one, the wall clock) paces the machine.
  if (argc != 2) return host_run::run_orbelle(options).status;
  sound::LivePlayback playback;
  std::string problem;
  auto say = [](const std::string& why) { std::fprintf(stderr, "orbelle: %s; playing on silently\n", why.c_str()); };
  if (!playback.open("", problem, say)) say(problem);
  options.opl2_sinks = {&playback.sound().sink()};
  options.prepare = [&playback](host::Machine& pc) {
    pc.opl2.set_status_source([&playback](uint64_t osc) { return playback.sound().status(osc); });
  };
  options.pacer = [&playback](uint64_t osc) { playback.pace(osc); };
  host_run::Result result = host_run::run_orbelle(options);
  playback.finish(result.end_osc);
  return result.status;
}
