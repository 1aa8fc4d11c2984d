#include "driver/host_run.h"

#include "driver/run_sequence.h"

namespace host_run {

Result run_orbelle(const Options& options) {
  host::Machine pc;
  host::install_machine(&pc);
  for (host::Opl2Sink* sink : options.opl2_sinks) pc.opl2.attach(sink);
  pc.pacer = options.pacer;
  pc.key_poll = options.key_poll;
  if (options.prepare) options.prepare(pc);

  Result result;
  result.start_osc = pc.now();
  for (const ScriptedKey& key : options.keys) pc.keyboard.press_at(result.start_osc + key.osc, key.byte);
  // The machine enforces the limit itself, also when the program's main flow cannot run.
  if (options.limit_osc > 0) pc.stop_at(result.start_osc + options.limit_osc);

  // orbelle_main sees a C command line, as a program's main does.
  std::vector<std::string> arguments = options.arguments;
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pc.trace = options.trace;
  long refusals = host::heap_failed_allocations();
  result.status = options.program ? options.program(int(arguments.size()), argv.data())
                                  : orbelle_main(int(arguments.size()), argv.data());
  result.heap_ran_out = host::heap_failed_allocations() != refusals;
  result.end_osc = pc.now();
  result.reached_limit = pc.stop_cause() == host::Machine::StopCause::limit;
  result.overran = pc.stop_cause() == host::Machine::StopCause::overrun;
  result.stop_forced = pc.stop_forced();
  pc.trace = nullptr;
  if (options.trace) options.trace->flush();

  for (host::Opl2Sink* sink : options.opl2_sinks) pc.opl2.detach(sink);
  host::install_machine(nullptr);
  return result;
}

double osc_to_seconds(uint64_t osc) { return double(osc) / double(host::osc_hz); }

uint64_t seconds_to_osc(double seconds) {
  if (!(seconds > 0)) return 0;
  return uint64_t(seconds * double(host::osc_hz));
}

}  // namespace host_run
