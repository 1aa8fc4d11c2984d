/*
 * Turns ALSA sequencer events back into MIDI bytes and pushes them to a MidiPort from a thread of
 * its own. open() has to succeed before start(), since the thread polls the handle that open()
 * sets. The MidiPort must outlive this object, because the thread keeps a reference to it until
 * the destructor stops it through the pipe.
 */
#include "live/alsa_sequencer.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <unistd.h>

#include <vector>

namespace live {

SequencerInput::~SequencerInput() {
  if (thread_.joinable()) {
    char stop = 0;
    if (write(stop_pipe_[1], &stop, 1) != 1) {
      // The thread also ends when the sequencer goes.
    }
    // Joined before the closes below: loop() uses the pipe and seq_ until it returns.
    thread_.join();
  }
  for (int fd : stop_pipe_)
    if (fd >= 0) close(fd);
  if (seq_) snd_seq_close(seq_);
}

bool SequencerInput::open(const std::string& name, std::string& error) {
  int failed = snd_seq_open(&seq_, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK);
  if (failed < 0) {
    seq_ = nullptr;
    error = std::string("no ALSA sequencer to open (") + snd_strerror(failed) + ")";
    return false;
  }
  snd_seq_set_client_name(seq_, name.c_str());
  client_ = snd_seq_client_id(seq_);
  port_ = snd_seq_create_simple_port(seq_, name.c_str(), SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                     SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SYNTHESIZER |
                                         SND_SEQ_PORT_TYPE_APPLICATION);
  if (port_ < 0) {
    error = std::string("cannot make the sequencer port (") + snd_strerror(port_) + ")";
    // seq_ stays open here; the destructor closes it.
    return false;
  }
  return true;
}

std::string SequencerInput::address() const { return std::to_string(client_) + ":" + std::to_string(port_); }

bool SequencerInput::start(MidiPort& port, std::string& error) {
  if (pipe(stop_pipe_) != 0) {
    error = "cannot make a pipe for the sequencer's thread";
    return false;
  }
  thread_ = std::thread([this, &port] { loop(port); });
  return true;
}

void SequencerInput::loop(MidiPort& port) {
  snd_midi_event_t* decoder = nullptr;
  if (snd_midi_event_new(256, &decoder) < 0) return;
  // Every message with its own status byte: the player's parser is given whole messages.
  snd_midi_event_no_status(decoder, 1);
  int count = snd_seq_poll_descriptors_count(seq_, POLLIN);
  // One slot more than ALSA needs: the last, at index count, watches the pipe's read end, so that
  // poll can wait without a timeout and still be woken to stop.
  std::vector<pollfd> fds(size_t(count) + 1);
  snd_seq_poll_descriptors(seq_, fds.data(), unsigned(count), POLLIN);
  fds[size_t(count)] = {stop_pipe_[0], POLLIN, 0};
  unsigned char bytes[256];
  for (;;) {
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[size_t(count)].revents) break;
    snd_seq_event_t* event = nullptr;
    // The handle is non-blocking: this drains what is queued, then a negative result leads back to
    // poll.
    while (snd_seq_event_input(seq_, &event) >= 0 && event) {
      long length = snd_midi_event_decode(decoder, bytes, sizeof bytes, event);
      // An event with no MIDI form decodes to a negative length and is passed over.
      if (length > 0) port.push(bytes, size_t(length));
    }
  }
  snd_midi_event_free(decoder);
}

}  // namespace live
