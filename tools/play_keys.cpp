#include "tools/play_keys.h"

#include <algorithm>
#include <cstring>

namespace tools {

namespace {

enum Key : int { key_up = 256, key_down, key_right, key_left, key_escape };

constexpr uint8_t escape = 0x1B;
constexpr uint8_t ctrl_c = 0x03;
constexpr double gain_step_db = 1;
constexpr double tempo_step_percent = 5;
constexpr double lowest_gain_db = -96, highest_gain_db = 48;
constexpr double lowest_tempo = 10, highest_tempo = 1000;
// The digits 1-9 with shift on a US keyboard.
constexpr char shifted_digits[] = "!@#$%^&*(";
// An escape sequence arrives in one piece; a lone Esc is followed by nothing for this long.
constexpr int escape_wait_ms = 30;
constexpr int paused_poll_ms = 33;
// A channel's 1 waits this long for the second digit of 10-16.
constexpr std::chrono::milliseconds second_digit_wait{500};
constexpr int midi_channels = 16;

}  // namespace

PlayKeys::PlayKeys(host_run::TerminalKeyboard& terminal, session::SongWalk& walk, sound::LivePlayback& playback,
                   session::PlaybackOptions& options, session::PlayState& state, std::function<void()> idle)
    : terminal_(terminal), walk_(&walk), quit_([&walk] { walk.quit(); }), playback_(playback), options_(options),
      state_(state), idle_(std::move(idle)) {
  state_.muted_channels = options_.muted_channels();
  state_.gain_db = options_.gain_db;
}

PlayKeys::PlayKeys(host_run::TerminalKeyboard& terminal, std::function<void()> quit, sound::LivePlayback& playback,
                   session::PlaybackOptions& options, session::PlayState& state)
    : terminal_(terminal), walk_(nullptr), quit_(std::move(quit)), playback_(playback), options_(options),
      state_(state) {
  state_.muted_channels = options_.muted_channels();
  state_.gain_db = options_.gain_db;
}

void PlayKeys::mute_channels_with(session::ChannelMuteSink& sink) {
  channel_sink_ = &sink;
  state_.muted_midi_channels = sink.muted();
}

void PlayKeys::plan(uint64_t end_osc, uint64_t fade_end_osc) {
  end_osc_ = end_osc;
  fade_end_osc_ = fade_end_osc;
}

void PlayKeys::poll(const host::Machine& pc) {
  uint8_t bytes[64];
  size_t count = terminal_.read_bytes(bytes, sizeof bytes);
  // A lone Esc, or the start of an arrow whose rest is on its way.
  if (count > 0 && bytes[count - 1] == escape && terminal_.wait_for_input(escape_wait_ms))
    count += terminal_.read_bytes(bytes + count, sizeof bytes - count);
  if (count > 0) take(bytes, count, pc);
  if (pending_.size() == 1) {
    pending_.clear();
    act(key_escape, pc);
  }
  if (pending_one_ && std::chrono::steady_clock::now() - pending_since_ >= second_digit_wait) {
    pending_one_ = false;
    channel_key(1, pending_solo_, pc);
  }
}

bool PlayKeys::quit_typed() {
  uint8_t bytes[64];
  size_t count = terminal_.read_bytes(bytes, sizeof bytes);
  if (count > 0 && bytes[count - 1] == escape && terminal_.wait_for_input(escape_wait_ms))
    count += terminal_.read_bytes(bytes + count, sizeof bytes - count);
  for (size_t i = 0; i < count; ++i) {
    uint8_t byte = bytes[i];
    if (byte == escape && i + 1 < count && (bytes[i + 1] == '[' || bytes[i + 1] == 'O')) {
      // An arrow or another sequence, not Esc.
      for (i += 2; i < count && !(bytes[i] >= 0x40 && bytes[i] <= 0x7E);) ++i;
      continue;
    }
    if (byte == 'q' || byte == 'Q' || byte == escape || byte == ctrl_c) return true;
  }
  return false;
}

void PlayKeys::take(const uint8_t* bytes, size_t count, const host::Machine& pc) {
  // A local copy: a key may pause, and the keys typed during the pause come through here too.
  std::string input = pending_ + std::string(reinterpret_cast<const char*>(bytes), count);
  pending_.clear();
  size_t at = 0;
  while (at < input.size()) {
    uint8_t byte = uint8_t(input[at]);
    if (byte != escape) {
      act(byte, pc);
      ++at;
      continue;
    }
    if (at + 1 == input.size()) break;  // perhaps more to come
    char kind = input[at + 1];
    if (kind != '[' && kind != 'O') {
      act(key_escape, pc);
      ++at;
      continue;
    }
    // ESC [ ... final byte (0x40-0x7E): the arrows end in A-D; the rest is passed over.
    size_t end = at + 2;
    while (end < input.size() && !(input[end] >= 0x40 && input[end] <= 0x7E)) ++end;
    if (end == input.size()) break;
    switch (input[end]) {
      case 'A': act(key_up, pc); break;
      case 'B': act(key_down, pc); break;
      case 'C': act(key_right, pc); break;
      case 'D': act(key_left, pc); break;
      default: break;
    }
    at = end + 1;
  }
  pending_ += input.substr(at);
}

void PlayKeys::act(int key, const host::Machine& pc) {
  bool solo = state_.solo_prefix;
  state_.solo_prefix = false;
  const char* shifted = key > 0 && key < 128 ? std::strchr(shifted_digits, key) : nullptr;
  if (shifted) {
    key = '1' + int(shifted - shifted_digits);
    solo = true;
  }
  if (pending_one_) {
    pending_one_ = false;
    int second = key == ')' ? '0' : key;  // shift and 0, after shift and 1
    if (second >= '0' && second <= '0' + midi_channels - 10) {
      channel_key(10 + second - '0', pending_solo_, pc);
      return;
    }
    channel_key(1, pending_solo_, pc);  // and the key is a key of its own
  }
  if (state_.channel_digits && key >= '1' && key <= '9') {
    if (key == '1') {
      pending_one_ = true;
      pending_solo_ = solo;
      pending_since_ = std::chrono::steady_clock::now();
    } else {
      channel_key(key - '0', solo, pc);
    }
    return;
  }
  if (key >= '1' && key <= '9') {
    uint16_t bit = uint16_t(1u << (key - '1'));
    if (!solo) {
      set_muted(uint16_t(state_.muted_channels ^ bit), pc);
    } else {
      // Soloing the voice that sounds alone lets them all sound again.
      uint16_t alone = uint16_t(0x1FF & ~bit);
      set_muted(state_.muted_channels == alone ? 0 : alone, pc);
    }
    return;
  }
  if (!walk_ && (key == ' ' || key == key_left || key == key_right || key == '+' || key == '=' || key == '-' ||
                 key == '_'))
    return;
  switch (key) {
    case ' ': pause(pc); break;
    case 'q': case 'Q': case key_escape: case ctrl_c: quit_(); break;
    case key_left: walk_->seek(-1); break;
    case key_right: walk_->seek(+1); break;
    case key_up: set_gain(state_.gain_db + gain_step_db, pc); break;
    case key_down: set_gain(state_.gain_db - gain_step_db, pc); break;
    case '0':
      set_muted(0, pc);
      if (channel_sink_) set_muted_midi(0, pc);
      break;
    case 'c': case 'C':
      if (channel_sink_) state_.channel_digits = !state_.channel_digits;
      break;
    case 's': case 'S': state_.solo_prefix = true; break;
    case '+': case '=':
      walk_->set_tempo(std::min(walk_->tempo_percent() + tempo_step_percent, highest_tempo));
      break;
    case '-': case '_':
      walk_->set_tempo(std::max(walk_->tempo_percent() - tempo_step_percent, lowest_tempo));
      break;
    case 'h': case 'H': case '?': state_.help = !state_.help; break;
    default: break;
  }
}

void PlayKeys::pause(const host::Machine& pc) {
  // The machine stands still here, between two of the player's key queries, until the space bar
  // comes again; the card waits where it is.
  state_.paused = true;
  playback_.set_paused(true);
  std::string rest;
  while (state_.paused) {
    if (idle_) idle_();
    if (!terminal_.wait_for_input(paused_poll_ms)) {
      // Keys from a file or a pipe that has ended: nothing can resume, so playing goes on.
      if (!terminal_.keys_may_come()) state_.paused = false;
      continue;
    }
    uint8_t bytes[64];
    size_t count = terminal_.read_bytes(bytes, sizeof bytes);
    for (size_t i = 0; i < count && state_.paused; ++i) {
      uint8_t byte = bytes[i];
      if (byte == escape && i + 1 < count && (bytes[i + 1] == '[' || bytes[i + 1] == 'O')) {
        // An arrow or another sequence: passed over while paused.
        i += 2;
        while (i < count && !(bytes[i] >= 0x40 && bytes[i] <= 0x7E)) ++i;
        continue;
      }
      if (byte == ' ') {
        state_.paused = false;
        rest.assign(reinterpret_cast<const char*>(bytes + i + 1), count - i - 1);  // typed after it
      } else if (byte == 'q' || byte == 'Q' || byte == escape || byte == ctrl_c) {
        state_.paused = false;
        quit_();
      } else if (byte == 'h' || byte == 'H' || byte == '?') {
        state_.help = !state_.help;
      }
    }
  }
  playback_.set_paused(false);
  if (!rest.empty()) take(reinterpret_cast<const uint8_t*>(rest.data()), rest.size(), pc);
}

void PlayKeys::set_muted(uint16_t channels, const host::Machine& pc) {
  // From this moment on: what the chip has yet to render up to now is rendered as it was.
  playback_.sound().render_until(pc.now());
  state_.muted_channels = channels;
  playback_.sound().set_muted_channels(channels);
}

void PlayKeys::channel_key(int channel, bool solo, const host::Machine& pc) {
  uint16_t bit = uint16_t(1u << (channel - 1));
  if (!solo) {
    set_muted_midi(uint16_t(state_.muted_midi_channels ^ bit), pc);
  } else {
    // Soloing the channel that sounds alone lets them all sound again.
    uint16_t alone = uint16_t(~bit);
    set_muted_midi(state_.muted_midi_channels == alone ? 0 : alone, pc);
  }
}

void PlayKeys::set_muted_midi(uint16_t channels, const host::Machine& pc) {
  playback_.sound().render_until(pc.now());
  state_.muted_midi_channels = channels;
  channel_sink_->set_muted(channels);
}

void PlayKeys::set_gain(double db, const host::Machine& pc) {
  playback_.sound().render_until(pc.now());
  state_.gain_db = std::clamp(db, lowest_gain_db, highest_gain_db);
  options_.gain_db = state_.gain_db;
  playback_.sound().set_level(session::playback_level(options_, end_osc_, fade_end_osc_));
}

}  // namespace tools
