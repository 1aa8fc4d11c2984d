// What orbtool play shows on a terminal while it plays: the channel view (the song, the entry and
// its sequence, bar:beat, the time, and for each of the nine voices its channel, program, note
// and a level meter from the chip's own output of that voice; a YMF262 log's 18), or the one
// status line. The frames go to a Screen that the caller gives.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "opl2/chip.h"
#include "opl3/chip.h"
#include "platform/host/machine.h"
#include "session/song_walk.h"

namespace session {

// What the keys have set, for the view to show.
struct PlayState {
  bool paused = false;
  bool help = false;
  uint32_t muted_channels = 0;  // bit c: voice c + 1
  double gain_db = 0;
  bool solo_prefix = false;     // 's' typed: the next digit solos
  // The digits mute and solo MIDI channels (1-16) rather than voices; which MIDI channels are muted.
  bool channel_digits = false;
  uint16_t muted_midi_channels = 0;  // bit c: channel c + 1
};

// Where the view's frames go: text with the terminal's escapes, the columns a line may take and
// the rows the terminal has (0: not known), and whether its size has changed since last asked.
class Screen {
 public:
  virtual ~Screen() = default;
  virtual void write(const std::string& text) = 0;
  virtual size_t columns() const = 0;
  virtual size_t rows() const { return 0; }
  virtual bool resized() { return false; }
};

class PlayView {
 public:
  enum class Style { channels, line };
  // At most 30 frames a second.
  static constexpr std::chrono::milliseconds frame_interval{33};

  PlayView(Screen& screen, Style style, std::string song_name, const SongWalk& walk, const PlayState& state);
  // For a register log: no song list; the notes come from the chip's registers and the time from
  // the caller, through update_log.
  PlayView(Screen& screen, std::string log_name, const PlayState& state);
  // For a live instrument: no song list; the notes come from the player's tables and the rest of
  // the first line (the input, the time) from `status`.
  PlayView(Screen& screen, Style style, std::string name, std::function<std::string()> status,
           const PlayState& state);

  // From the key poll: the meters take the chip's voices now, and a frame is drawn if one is due.
  // `rendered_to` renders the chip up to an osc, so that the meters can see between polls.
  void update(const host::Machine& pc, const opl2::Chip& chip, uint64_t start_osc,
              const std::function<void(uint64_t osc)>& render_to);
  // A register log's frame, if one is due: the chip as it is after the samples rendered so far.
  void update_log(const opl2::Chip& chip, double elapsed_seconds, double total_seconds);
  // A YMF262 log's: 18 channels, a 4-operator pair on its first channel's line.
  void update_log(const opl3::Chip& chip, double elapsed_seconds, double total_seconds);
  // Draws now, whatever the time (a key changed something).
  void redraw() { force_ = true; }
  // The last frame stays on the terminal; the cursor comes back.
  void finish();

  // The text of the channel view for the current state (lines end in '\n'), for drawing and
  // tests; `chip` gives the meters and the rhythm mode. With `rows` (0: no limit) it fits that
  // many lines: fewer voices (those that play first), then the status line alone.
  std::string channel_view(const opl2::Chip& chip, size_t rows = 0) const;
  std::string channel_view(const opl3::Chip& chip, size_t rows = 0) const;
  // The keys, as the view's help and play --help tell them.
  static const char* song_keys();
  // The text the display needs to be put back.
  static const char* display_restore();

 private:
  // The chip the view looks at: a YM3812, or a log's YMF262.
  struct ChipLook {
    const opl2::Chip* opl2 = nullptr;
    const opl3::Chip* opl3 = nullptr;
    uint8_t reg(uint16_t r) const { return opl3 ? opl3->register_value(r) : opl2->register_value(uint8_t(r)); }
    int32_t output(int voice) const { return opl3 ? opl3->voice_output(voice) : opl2->voice_output(voice); }
    int channels() const { return opl3 ? opl3::channel_count : opl2::channel_count; }
    int voices() const { return opl3 ? int(opl3::voice_count) : int(opl2::voice_count); }
    int first_drum() const { return opl3 ? int(opl3::voice_bass_drum) : int(opl2::voice_bass_drum); }
    // A channel's frequency and key register (0xB0 row); its 0xA0 row is 0x10 below.
    uint16_t key_reg(int channel) const { return uint16_t(channel < 9 ? 0xB0 + channel : 0x1B0 + channel - 9); }
    // The second channel of a joined 4-operator pair: the first one's line shows the voice.
    bool joined_second(int channel) const;
    bool joined_first(int channel) const;
  };
  static constexpr int max_voices = opl3::voice_count;

  void take_meters(const ChipLook& chip);
  void log_frame(const ChipLook& chip, double elapsed_seconds, double total_seconds);
  bool frame_due();
  void draw(const host::Machine* pc, const ChipLook& chip, uint64_t start_osc);
  std::string view_text(const ChipLook& chip, size_t rows) const;
  std::string voice_line(int v, const ChipLook& chip) const;
  // 2: the voice sounds a note now, 1: it has a channel, 0: neither.
  int voice_rank(int v, const ChipLook& chip) const;
  // What the keys have set that differs from how a run starts, as "  muted 3,9  gain -2.0 dB".
  std::string key_state(int voices = opl2::channel_count) const;
  std::string line_text(const host::Machine& pc, uint64_t start_osc) const;

  Screen& screen_;
  Style style_;
  std::string song_name_;
  const SongWalk* walk_;  // none for a register log or an instrument
  std::function<std::string()> status_;  // an instrument's
  const PlayState& state_;
  double log_elapsed_ = 0, log_total_ = 0;
  // Each voice's level in dB below full scale, held and falling back slowly.
  double level_db_[max_voices];
  int32_t peak_[max_voices] = {};
  uint64_t metered_to_ = 0;
  std::chrono::steady_clock::time_point last_frame_;
  bool shown_ = false;
  bool force_ = false;
  int lines_drawn_ = 0;
  bool in_place_ = false;    // the last frame is one line without its newline
  bool help_written_ = false;  // --line: the help state the keys were last written for
};

}  // namespace session
