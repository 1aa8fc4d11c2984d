// Live input from the ALSA sequencer: a client with one writable port, which keyboards, aconnect,
// aplaymidi -p and the MIDI output of other programs reach; the events that come in are turned
// back into MIDI bytes for the machine's MIDI port.
#pragma once
#include <string>
#include <thread>

#include "live/midi_port.h"

struct _snd_seq;

namespace live {

class SequencerInput {
 public:
  SequencerInput() = default;
  ~SequencerInput();
  SequencerInput(const SequencerInput&) = delete;
  SequencerInput& operator=(const SequencerInput&) = delete;

  // A client and a port named `name`; false, with `error`, when there is no sequencer to open.
  bool open(const std::string& name, std::string& error);
  // "client:port", as aconnect takes it.
  std::string address() const;
  // Hands what comes in to `port` on a thread of its own until this object goes.
  bool start(MidiPort& port, std::string& error);

 private:
  void loop(MidiPort& port);

  _snd_seq* seq_ = nullptr;
  int client_ = -1;
  int port_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace live
