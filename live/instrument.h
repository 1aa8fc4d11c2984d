// The player as a live instrument: a program for the virtual PC, run in place of the song walk,
// that starts as a song's run starts (the timer, the interpreter and the FM driver, then a
// song, the bank and the patch map through the player's own readers, here from memory: a song
// with no list, so that the timer runs at the tick rate of an import) and then feeds the MIDI
// bytes it is given to the player's parser as they come, through voice taking.
//
// Bytes come through the machine's MIDI port, which a port trace records as the program reads
// them.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "convert/midi_song.h"
#include "driver/host_run.h"
#include "live/midi_port.h"
#include "live/voice_taking.h"

namespace live {

// The timer's rate for live input: the import's, so that a song made of the same messages plays
// them at the same moments.
constexpr uint16_t tick_rate = convert::import_tick_rate;

// The player's bank (.ins) and patch map (.pat) bytes, and the semitones by which each melodic
// program's notes move to carry another format's note offsets.
struct Sounds {
  std::vector<uint8_t> bank;
  std::vector<uint8_t> patch_map;
  std::array<int8_t, 128> note_shift{};
};

// The song the instrument loads: nothing to play, at the tick rate.
std::vector<uint8_t> empty_song_bytes();

class Instrument {
 public:
  explicit Instrument(Sounds sounds);
  Instrument(const Instrument&) = delete;
  Instrument& operator=(const Instrument&) = delete;

  // Makes the instrument the run's program and its files those in memory; the program reads
  // the machine's MIDI port between ticks as well (see MidiPort::wake_every).
  void attach(host_run::Options& run);
  MidiPort& port() { return port_; }

  // From any thread: every note is released and the program ends (at its next pass).
  void quit() { quit_.store(true); }
  // The program ends once the port's input has ended and every byte is fed.
  void end_when_input_ends() { end_with_input_.store(true); }
  // Before attach: the bytes come from this instead of the MIDI port, called on the player's
  // thread at every pass (first right after each tick's handler) to put what is due. Nothing
  // touches a port on their way in, so their writes reach the chip at the moments a song's
  // events of that tick reach it; the port is not looked at between ticks.
  std::function<void(VoiceTaking&)> direct_input;

  // Called on the player's thread once the program waits for bytes: the timer runs at the tick
  // rate, the bank and the patch map are loaded.
  std::function<void(host::Machine&)> on_ready;
  // Where the timer's ticks fall, known from on_ready on: tick k (k >= 1) of the program's
  // clock comes at first_tick_osc + (k - 1) * tick_period_osc.
  uint64_t first_tick_osc() const { return first_tick_osc_; }
  uint64_t tick_period_osc() const { return tick_period_osc_; }
  // The player's thread only: ticks since the program began to wait for bytes.
  uint64_t ticks() const { return ticks_; }
  uint64_t notes_taken() const { return taking_.notes_taken(); }

 private:
  int run_program(int argc, char** argv);
  // Feeds what has come; false once the program should end.
  bool feed();

  Sounds sounds_;
  std::vector<uint8_t> song_;
  MidiPort port_;
  VoiceTaking taking_;
  std::atomic<bool> quit_{false};
  std::atomic<bool> end_with_input_{false};
  uint64_t first_tick_osc_ = 0;
  uint64_t tick_period_osc_ = 0;
  uint64_t ticks_ = 0;
  uint16_t last_tick_ = 0;
};

}  // namespace live
