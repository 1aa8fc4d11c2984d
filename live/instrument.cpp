#include "live/instrument.h"

#include <cstdio>
#include <cstring>

#include "driver/run_sequence.h"
#include "midi/midi.h"
#include "notation/song_writer.h"
#include "platform/console.h"
#include "platform/cpu.h"
#include "platform/ports.h"
#include "player/clock.h"
#include "player/player.h"
#include "song/song.h"

namespace live {

namespace {

// The player opens BASE.sng, BASE.ins and BASE.pat.
constexpr char base_name[] = "live";
constexpr uint16_t start_rate_hz = 70;  // as the run sequence starts the timer
// The program looks at the port eight times a tick.
constexpr uint64_t port_looks_per_tick = 8;
constexpr uint16_t pic_mask_port = 0x21;
constexpr uint8_t pic_timer_line = 0x01;

FILE* open_bytes(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return std::fopen("/dev/null", "rb");
  return fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb");
}

}  // namespace

std::vector<uint8_t> empty_song_bytes() {
  notation::SongData song;
  song.tempo = tick_rate;
  return notation::write_song_bytes(song);
}

Instrument::Instrument(Sounds sounds) : sounds_(std::move(sounds)), song_(empty_song_bytes()) {
  taking_.set_note_shift(sounds_.note_shift);
}

void Instrument::attach(host_run::Options& run) {
  run.arguments = {"orbelle", base_name};
  run.program = [this](int argc, char** argv) { return run_program(argc, argv); };
  std::function<void(host::Machine&)> before = run.prepare;
  run.prepare = [this, before](host::Machine& pc) {
    if (before) before(pc);
    pc.open_file = [this](const char* name, const char* mode) -> FILE* {
      if (std::strcmp(mode, "rb") != 0 && std::strcmp(mode, "r") != 0) return nullptr;
      std::string wanted(name), base(base_name);
      if (wanted == base + ".sng") return open_bytes(song_);
      if (wanted == base + ".ins") return open_bytes(sounds_.bank);
      if (wanted == base + ".pat") return open_bytes(sounds_.patch_map);
      return nullptr;
    };
    pc.map(midi_data_port, midi_status_port, &port_);
  };
}

int Instrument::run_program(int, char**) {
  host::Machine& pc = *host::installed_machine();
  timer_hook();
  timer_set_rate(start_rate_hz);
  midi_init();
  load_song_files(base_name, &song_list);
  clock_reset();
  // A live stream has no sequence to end: the clock's bars never reach a limit of 0.
  clock_bars = 0;
  tick_period_osc_ = pc.pit.period_osc(0);
  uint64_t since_start = pc.now() - pc.pit.channel(0).start_osc;
  first_tick_osc_ = pc.pit.channel(0).start_osc + (since_start / tick_period_osc_ + 1) * tick_period_osc_;
  last_tick_ = sequence_tick;
  if (!direct_input)
    port_.wake_every(pc.scheduler, first_tick_osc_ - tick_period_osc_, tick_period_osc_ / port_looks_per_tick);
  if (on_ready) on_ready(pc);
  for (;;) {
    ticks_ += uint16_t(sequence_tick - last_tick_);
    last_tick_ = sequence_tick;
    if (!feed()) break;
    if (console_key_available() && console_read_key() == player_stop_key) break;
    // As the player waits for its next tick: a tick that comes after the test ends the halt.
    cpu_disable_interrupts();
    if (sequence_tick == last_tick_)
      cpu_enable_interrupts_and_halt();
    else
      cpu_enable_interrupts();
  }
  silence_all();
  timer_unhook();
  return 0;
}

bool Instrument::feed() {
  if (quit_.load()) return false;
  if (direct_input) {
    direct_input(taking_);
    return true;
  }
  // Each byte is read and carried out with the timer's line masked at the interrupt controller,
  // so that its message acts wholly between the ticks on either side of the read, as a song's
  // event acts between two ticks. The driver's own cli and sti around each voice would let a
  // tick in between the voices of one all-notes-off, or between a note taken and its taker.
  while ((port_in(midi_status_port) & midi_status_no_data) == 0) {
    uint8_t mask = port_in(pic_mask_port);
    port_out(pic_mask_port, uint8_t(mask | pic_timer_line));
    taking_.put(port_in(midi_data_port));
    port_out(pic_mask_port, mask);
  }
  return !(end_with_input_.load() && port_.ended());
}

}  // namespace live
