// orbelle on a modern host: the program runs on the virtual PC in real time, with the terminal
// as its keyboard. Sound comes from the sinks attached to the chip; without any, the song plays
// silently at its own pace.
#include "driver/host_run.h"
#include "driver/host_terminal.h"

int main(int argc, char** argv) {
  host_run::TerminalKeyboard terminal;
  host_run::RealTimePacer pacer;
  host_run::Options options;
  options.arguments.assign(argv, argv + argc);
  options.pacer = [&pacer](uint64_t osc) { pacer(osc); };
  options.key_poll = [&terminal](host::Keyboard& keyboard) { terminal.poll(keyboard); };
  return host_run::run_orbelle(options).status;
}
