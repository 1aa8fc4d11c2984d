// One run of the program on the virtual PC: the machine is built and installed, whatever the
// caller attaches is attached, scripted keys are scheduled, and orbelle_main runs on it. Renders,
// live playback and tests all go through here, so that they run the same program on the same
// machine and differ only in what they attach.
//
// The player's globals start from their program-start values once per process, so a process
// makes one run.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/host/machine.h"

namespace host_run {

// One key byte that the keyboard delivers at a moment of the run.
struct ScriptedKey {
  uint64_t osc;  // counted from the start of orbelle_main
  uint8_t byte;
};

// The space bar: the player's stop key.
constexpr uint8_t stop_key = 32;

struct Options {
  // The command line orbelle_main sees, the program's name first.
  std::vector<std::string> arguments;
  // What runs on the machine in orbelle_main's place (orbtool's walks of the song list); none:
  // orbelle_main.
  std::function<int(int argc, char** argv)> program;
  std::vector<ScriptedKey> keys;
  // A run that has not ended this long after its start is stopped as by the space bar: the
  // keyboard delivers the space bar at that moment, and the machine sees that the run ends
  // (see host::Machine::request_stop). 0: no limit.
  uint64_t limit_osc = 0;
  // The port trace of the whole run; flushed when the run ends.
  host::Trace* trace = nullptr;
  // Sinks that receive every chip register write, in this order, after the machine's own
  // register file.
  std::vector<host::Opl2Sink*> opl2_sinks;
  // Called with the machine built and the sinks attached, before the program starts: the place
  // for anything else a run needs (a chip status source, a console replacement...).
  std::function<void(host::Machine&)> prepare;
  // The machine's pacer and key poll (see platform/host/machine.h); none for a render.
  std::function<void(uint64_t osc)> pacer;
  std::function<void(host::Keyboard&)> key_poll;
};

struct Result {
  int status = 0;           // what orbelle_main returned
  uint64_t start_osc = 0;   // virtual time when orbelle_main began
  uint64_t end_osc = 0;     // and when it returned
  bool reached_limit = false;  // the limit's space bar was delivered before the program ended
  // The timer handler kept the processor to itself for the machine's overrun limit, so the
  // machine asked for the stop.
  bool overran = false;
  // The program did not end within the machine's grace after the stop was asked, and got no
  // more interrupts from then on.
  bool stop_forced = false;
  // The heap could not give an allocation during the run: the player went on without it (a
  // song loaded in part, for instance), as it does.
  bool heap_ran_out = false;
};

Result run_orbelle(const Options& options);

// Virtual time in seconds, and seconds in virtual time (rounded down to whole osc).
double osc_to_seconds(uint64_t osc);
uint64_t seconds_to_osc(double seconds);

}  // namespace host_run
