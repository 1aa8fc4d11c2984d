// orbtool synth: the player as a live instrument. MIDI from the ALSA sequencer (a client and a
// port that keyboards and programs connect to) or from a file, a FIFO, a raw MIDI device or
// standard input goes through the player's own interpreter and FM driver on the virtual PC and
// out of the sound card, with the channel view and keys of orbtool play.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "driver/host_run.h"
#include "driver/host_terminal.h"
#include "files/output.h"
#include "live/alsa_sequencer.h"
#include "live/instrument.h"
#include "live/sounds.h"
#include "platform/host/sound/chip_sound.h"
#include "platform/host/sound/live_output.h"
#include "platform/host/trace.h"
#include "session/play_view.h"
#include "session/playback.h"
#include "session/song_files.h"
#include "tools/command.h"
#include "tools/play_keys.h"
#include "tools/terminal_screen.h"

namespace {

struct SynthOptions {
  std::string bank;     // empty: the bundled one
  std::string patches;  // empty: the bank's own (OP2, WOPL, IBK) or the bundled one
  std::string midi_in;  // empty: the ALSA sequencer
  std::string port_name = "orbelle";
  std::string device;
  std::string trace_path;
  uint16_t bank_rate = 0;  // ticks a second the bank is made for; 0: the bundled bank's, others as they are
  bool force = false;
  bool quiet = false;
  bool line = false;
};

// The card's period for a live instrument: 128 frames of the chip's own rate, 2.6 ms, one
// period queued past the one the card holds; the chain hands on 32 chip samples at a time. A
// shorter period wakes the two threads twice as often for a millisecond less.
constexpr int synth_period_ms = 2;
constexpr int synth_ahead_periods = 1;
constexpr size_t synth_chain_block = 32;

volatile sig_atomic_t terminate_requested = 0;
void on_terminate(int) { terminate_requested = 1; }

// Bytes from a file, a FIFO, a raw MIDI device or standard input, on a thread of its own, to
// the machine's MIDI port; the port is closed at the input's end.
class StreamInput {
 public:
  ~StreamInput() {
    if (thread_.joinable()) {
      char stop = 0;
      if (write(stop_pipe_[1], &stop, 1) != 1) {
        // The thread ends at the input's end anyway.
      }
      thread_.join();
    }
    for (int fd : stop_pipe_)
      if (fd >= 0) close(fd);
    if (fd_ > 0) close(fd_);
  }

  // Opens without waiting for a FIFO's writer. False, with `error`, when it does not open.
  bool open(const std::string& path, std::string& error) {
    fd_ = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
      error = "--midi-in " + path + ": " + std::strerror(errno);
      return false;
    }
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    if (pipe(stop_pipe_) != 0) {
      error = "cannot make a pipe for the input's thread";
      return false;
    }
    return true;
  }

  void start(live::MidiPort& port) {
    thread_ = std::thread([this, &port] {
      uint8_t bytes[512];
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
      for (;;) {
        if (poll(fds, 2, -1) < 0) {
          if (errno == EINTR) continue;
          break;
        }
        if (fds[1].revents) return;  // asked to stop: the input has not ended
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t count = read(fd_, bytes, sizeof bytes);
        if (count > 0) {
          port.push(bytes, size_t(count));
        } else if (count == 0 || (errno != EAGAIN && errno != EINTR)) {
          break;  // the end (a FIFO's writer has gone), or a device that went away
        }
      }
      port.close();
    });
  }

 private:
  int fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::thread thread_;
};

std::string time_text(uint64_t osc) {
  uint64_t tenths = osc * 10 / host::osc_hz;
  char text[32];
  std::snprintf(text, sizeof text, "%llu:%02llu.%llu", (unsigned long long)(tenths / 600),
                (unsigned long long)(tenths / 10 % 60), (unsigned long long)(tenths % 10));
  return text;
}

int run_synth(const SynthOptions& options) {
  tools::CommandReport report("orbtool synth");
  std::optional<live::Sounds> sounds = live::chosen_sounds(options.bank, options.patches, options.bank_rate, report);
  if (!sounds) return 1;
  if (!files::may_write_output(options.trace_path, options.force, report)) return 1;

  live::Instrument instrument(std::move(*sounds));
  StreamInput stream;
  live::SequencerInput sequencer;
  std::string input_name;
  std::string problem;
  if (!options.midi_in.empty()) {
    if (!stream.open(options.midi_in, problem)) {
      std::fprintf(stderr, "orbtool synth: %s\n", problem.c_str());
      return 1;
    }
    input_name = options.midi_in == "-" ? "standard input" : options.midi_in;
    instrument.end_when_input_ends();
  } else {
    if (!sequencer.open(options.port_name, problem)) {
      std::fprintf(stderr,
                   "orbtool synth: %s; without a sequencer give --midi-in PATH (a file, a FIFO, a raw MIDI device, "
                   "or - for standard input)\n",
                   problem.c_str());
      return 1;
    }
    input_name = options.port_name + " " + sequencer.address();
    if (!options.quiet)
      std::fprintf(stderr, "orbtool synth: listening as %s (aconnect SOURCE %s); q quits\n", options.port_name.c_str(),
                   sequencer.address().c_str());
  }

  sound::LivePlayback playback;
  sound::LiveSettings settings;
  settings.device = options.device;
  settings.period_ms = synth_period_ms;
  settings.ahead_periods = synth_ahead_periods;
  settings.rate_hz = sound::chip_rate_whole_hz;
  auto lost = [](const std::string& why) {
    std::fprintf(stderr, "orbtool synth: no sound (%s); playing on silently\n", why.c_str());
  };
  settings.lost = lost;
  if (!playback.open(settings, problem, synth_chain_block)) {
    if (!options.device.empty()) {
      std::fprintf(stderr, "orbtool synth: %s\n", problem.c_str());
      return 1;
    }
    lost(problem);
  }
  // The card is topped up at every period, whether or not a view is shown, and input wakes the
  // machine at once: a note waits for neither.
  playback.set_wake_every_period(true);
  instrument.port().on_arrival = [&playback] { playback.wake_producer(); };

  files::OutputFile trace_file;
  std::unique_ptr<host::Trace> trace;
  if (!options.trace_path.empty()) {
    if (!trace_file.open(options.trace_path, report)) return 1;
    trace = std::make_unique<host::Trace>(trace_file.stream());
  }

  // With the MIDI bytes on standard input the keys come from the terminal itself.
  int key_fd = STDIN_FILENO;
  if (options.midi_in == "-") {
    key_fd = ::open("/dev/tty", O_RDONLY | O_CLOEXEC);
    if (key_fd < 0) key_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  host_run::TerminalKeyboard terminal(key_fd);
  // SIGTERM ends the instrument as q does, its notes released, and the terminal is put back.
  terminate_requested = 0;
  std::signal(SIGTERM, on_terminate);

  tools::TerminalScreen screen;
  session::PlaybackOptions playing;
  session::PlayState state;
  host::Machine* machine = nullptr;
  uint64_t start_osc = 0;
  std::atomic<bool> quit_asked{false};
  auto quit = [&] {
    quit_asked.store(true);
    instrument.quit();
  };
  std::unique_ptr<session::PlayView> view;
  if (!options.quiet && isatty(STDERR_FILENO)) {
    auto status = [&] {
      std::string text = input_name + "  " + (machine ? time_text(machine->now() - start_osc) : std::string("0:00.0"));
      if (instrument.notes_taken() > 0) text += "  voices taken " + std::to_string(instrument.notes_taken());
      return text;
    };
    view = std::make_unique<session::PlayView>(
        screen, options.line ? session::PlayView::Style::line : session::PlayView::Style::channels, "orbelle synth",
        status, state);
    if (!options.line) terminal.set_display_restore(session::PlayView::display_restore());
  }
  auto render_to = [&playback](uint64_t osc) { playback.sound().render_until(osc); };
  tools::PlayKeys keys(terminal, quit, playback, playing, state);

  host_run::Options run;
  run.trace = trace.get();
  run.opl2_sinks = {&playback.sound().sink()};
  run.prepare = [&](host::Machine& pc) {
    machine = &pc;
    start_osc = pc.now();
    pc.opl2.set_status_source([&playback](uint64_t osc) { return playback.sound().status(osc); });
  };
  instrument.attach(run);
  instrument.on_ready = [&](host::Machine&) {
    if (!options.midi_in.empty()) {
      stream.start(instrument.port());
    } else if (!sequencer.start(instrument.port(), problem)) {
      std::fprintf(stderr, "orbtool synth: %s\n", problem.c_str());
      quit();
    }
  };
  run.pacer = [&playback](uint64_t osc) { playback.pace(osc); };
  run.key_poll = [&](host::Keyboard&) {
    if (terminate_requested) quit();
    keys.poll(*machine);
    if (view) view->update(*machine, playback.sound().chip(), start_osc, render_to);
  };
  host_run::Result result = host_run::run_orbelle(run);
  // An input that ended lets the last notes ring out; a listener who quit hears no tail.
  playback.finish(result.end_osc, !quit_asked.load());
  if (view) view->finish();
  std::signal(SIGTERM, SIG_DFL);
  int status = result.status;
  if (trace) {
    trace.reset();
    if (!trace_file.commit()) status = 1;
  }
  if (playback.underruns() > 0)
    std::fprintf(stderr, "orbtool synth: the sound card ran dry %llu times\n", (unsigned long long)playback.underruns());
  if (key_fd != STDIN_FILENO) close(key_fd);
  return status;
}

void setup_synth(CLI::App& app) {
  auto options = std::make_shared<SynthOptions>();
  CLI::App* synth = app.add_subcommand(
      "synth", "Play live MIDI (the ALSA sequencer, or --midi-in) through the player, with the channel view and keys");
  synth
      ->add_option("--bank", options->bank,
                   "the instrument bank: FILE.ins, or an SBI, IBK, OP2, BNK or WOPL file, converted; \"default\" "
                   "(the default): the bundled General MIDI bank")
      ->type_name("FILE|default");
  synth
      ->add_option("--patches", options->patches,
                   "the patch map: FILE.pat (an OP2, WOPL or IBK --bank gives its own); \"default\": the bundled one")
      ->type_name("FILE|default");
  synth
      ->add_option("--bank-rate", options->bank_rate,
                   "the tick rate the bank's vibratos and sweeps are counted for: they are scaled to the synth's "
                   "(default: 96 for the bundled bank; other banks play as they are)")
      ->type_name("HZ")
      ->check(CLI::Range(1, 65535));
  synth
      ->add_option("--midi-in", options->midi_in,
                   "read raw MIDI bytes from PATH (a file, a FIFO, a raw MIDI device such as /dev/snd/midiC1D0) or "
                   "from standard input (-; the keys then come from the terminal) instead of the ALSA sequencer; "
                   "the input's end ends the synth")
      ->type_name("PATH|-");
  synth->add_option("--port", options->port_name, "the ALSA sequencer client's and port's name (default orbelle)")
      ->type_name("NAME");
  synth->add_option("--device", options->device, "play on the output device NAME (see orbtool play --list-devices)")
      ->type_name("NAME");
  synth->add_option("--trace", options->trace_path, "write the port trace of the session to FILE")->type_name("FILE");
  synth->add_flag("-y,--force", options->force, "replace a trace file that exists");
  synth->add_flag("--quiet", options->quiet, "show nothing while playing");
  synth->add_flag("--line", options->line, "a one-line status instead of the channel view");
  synth->callback([options] { tools::exit_status = run_synth(*options); });
}

const tools::CommandRegistration registration(setup_synth);

}  // namespace
