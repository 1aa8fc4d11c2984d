#include "convert/midi_song.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/host/scheduler.h"
#include "player/clock.h"
#include "song/song.h"
#include "convert/song_title.h"

namespace convert {

using namespace notation;

namespace {

using u128 = unsigned __int128;
using formats::Smf;
using formats::SmfEvent;

constexpr uint8_t note_off = 0x80;
constexpr uint8_t note_on = 0x90;
constexpr uint8_t key_pressure = 0xA0;
constexpr uint8_t control_change = 0xB0;
constexpr uint8_t program_change = 0xC0;
constexpr uint8_t channel_pressure = 0xD0;
constexpr uint8_t pitch_bend = 0xE0;
constexpr int channels = 16;
constexpr uint8_t no_program = 0xFF;  // the player's program cache before its first selection
constexpr uint32_t default_tempo = 500000;  // microseconds a quarter note, until a tempo event
constexpr uint64_t longest_sequence = 0xFFFF;
constexpr double longest_song_hours = 24;
constexpr size_t most_bar_lines = 1000000;  // a broken file's bars of a tick or two stop there
constexpr int player_bend_cents = 200;       // the player's fixed bend range

// Time in a file is counted in units that make a file tick exact: a tick lasts its tempo in
// units of a millionth of a second over the division, or a frame rate's denominator in
// units of 1/(frames per second numerator * ticks per frame).

// Where a tempo takes over: its tick, the time there, and the units each tick lasts.
struct TempoPoint {
  uint64_t tick;
  u128 units;
  uint64_t units_per_tick;
};

class TempoMap {
 public:
  explicit TempoMap(uint64_t units_per_tick) { points_.push_back({0, 0, units_per_tick}); }
  void change(uint64_t tick, uint64_t units_per_tick) {
    TempoPoint& last = points_.back();
    if (tick == last.tick) {
      last.units_per_tick = units_per_tick;
      return;
    }
    points_.push_back({tick, at(tick), units_per_tick});
  }
  u128 at(uint64_t tick) const {
    auto after = std::upper_bound(points_.begin(), points_.end(), tick,
                                  [](uint64_t t, const TempoPoint& point) { return t < point.tick; });
    const TempoPoint& point = *(after - 1);
    return point.units + u128(tick - point.tick) * point.units_per_tick;
  }

 private:
  std::vector<TempoPoint> points_;
};

struct TimeSignature {
  uint64_t tick;
  uint8_t numerator;
  uint8_t denominator_power;
};

struct TimedEvent {
  u128 units;
  size_t track;
  uint8_t status, data1, data2;
};

// An event of the song before it is cut into sequences.
struct SongMoment {
  uint64_t tick;
  uint8_t status, data1, data2;
};

struct BarLine {
  uint64_t tick;
  uint8_t beats;
};

const char* controller_name(uint8_t controller) {
  switch (controller) {
    case 0: return "bank select";
    case 2: return "breath";
    case 4: return "foot pedal";
    case 5: return "portamento time";
    case 6: return "data entry";
    case 8: return "balance";
    case 10: return "pan";
    case 32: return "bank select LSB";
    case 38: return "data entry LSB";
    case 65: return "portamento";
    case 66: return "sostenuto";
    case 67: return "soft pedal";
    case 71: return "resonance";
    case 72: return "release time";
    case 73: return "attack time";
    case 74: return "brightness";
    case 84: return "portamento control";
    case 91: return "reverb";
    case 92: return "tremolo";
    case 93: return "chorus";
    case 94: return "detune";
    case 95: return "phaser";
    case 96: return "data increment";
    case 97: return "data decrement";
    case 98: return "NRPN LSB";
    case 99: return "NRPN MSB";
    case 124: case 125: return "omni mode";
    case 126: case 127: return "mono/poly mode";
    default: return nullptr;
  }
}

std::string controller_label(uint8_t controller) {
  std::string label = "controller " + std::to_string(controller);
  if (const char* name = controller_name(controller)) label += std::string(" (") + name + ")";
  return label;
}

// Track names keep printable bytes only, within what a name holds.
std::string clean_name(const formats::Bytes& bytes) {
  std::string name;
  for (uint8_t byte : bytes) {
    if (byte >= 0x20 && byte != 0x7F) name.push_back(char(byte));
    if (name.size() == song_name_characters) break;
  }
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

// Folds one channel's messages into what the player understands: volume and expression into
// velocities, the sustain pedal into later note-offs, the bend range into the bend values.
class ChannelFolder {
 public:
  ChannelFolder(uint8_t channel, ImportReport& report, std::vector<SongMoment>& out)
      : channel_(channel), report_(report), out_(out) {}

  void take(uint64_t tick, uint8_t status, uint8_t data1, uint8_t data2) {
    switch (status & 0xF0) {
      case note_off: release(tick, data1); break;
      case note_on:
        if (data2 == 0) release(tick, data1);
        else strike(tick, data1, data2);
        break;
      case key_pressure:
      case channel_pressure: ++report_.dropped["aftertouch"]; break;
      case control_change: controller(tick, data1, data2); break;
      case program_change: emit(tick, program_change, data1, 0); break;
      case pitch_bend: bend(tick, data1, data2); break;
    }
  }

  // What still sounds where the file ends (no note-off, or the pedal held) is ended there.
  void end_notes(uint64_t tick) {
    for (int key = 0; key < 128; ++key)
      if (sounding_[key]) emit(tick, note_off, uint8_t(key), 0x40);
    sounding_.fill(false);
    held_.fill(0);
  }

  void finish() {
    if (bends_clipped_ > 0)
      report_.bend_range_notes.push_back(
          "channel " + std::to_string(channel_ + 1) + ": " + std::to_string(bends_clipped_) +
          " pitch bends go past the player's 2 semitones under a bend range of up to " +
          std::to_string((widest_range_cents_ + 50) / 100) + " semitones; they are held at its edge");
  }

 private:
  void emit(uint64_t tick, uint8_t kind, uint8_t data1, uint8_t data2) {
    out_.push_back({tick, uint8_t(kind | channel_), data1, data2});
  }

  void strike(uint64_t tick, uint8_t key, uint8_t velocity) {
    constexpr uint32_t full = 127 * 127;  // volume and expression both at their top
    uint32_t scaled = (uint32_t(velocity) * volume_ * expression_ + full / 2) / full;
    if (volume_ == 0 || expression_ == 0) {
      ++report_.silent_notes;
      return;
    }
    if (scaled == 0) scaled = 1;
    emit(tick, note_on, key & 0x7F, uint8_t(scaled));
    ++report_.notes;
    sounding_[key & 0x7F] = true;
    ++held_[key & 0x7F];
  }

  void release(uint64_t tick, uint8_t key) {
    key &= 0x7F;
    if (held_[key] == 0) return;  // nothing to end: the player would do nothing either
    // A key struck again before its release sounds on one voice until the last release.
    if (--held_[key] > 0 || pedal_) return;
    emit(tick, note_off, key, 0x40);
    sounding_[key] = false;
  }

  void lift_pedal(uint64_t tick) {
    pedal_ = false;
    for (int key = 0; key < 128; ++key)
      if (sounding_[key] && held_[key] == 0) {
        emit(tick, note_off, uint8_t(key), 0x40);
        sounding_[key] = false;
      }
  }

  bool rpn_zero() const { return rpn_msb_ == 0 && rpn_lsb_ == 0; }

  void controller(uint64_t tick, uint8_t number, uint8_t value) {
    switch (number) {
      case 1:
        emit(tick, control_change, number, value);
        return;
      case 7: volume_ = value; return;
      case 11: expression_ = value; return;
      case 64:
        if (value >= 64) pedal_ = true;
        else if (pedal_) lift_pedal(tick);
        return;
      case 100: rpn_lsb_ = value; return;
      case 101: rpn_msb_ = value; return;
      case 98:
      case 99:
        rpn_msb_ = rpn_lsb_ = 0x7F;  // data entry now goes to a parameter the player lacks
        break;
      case 6:
        if (rpn_zero()) {
          range_cents_ = value * 100;
          widest_range_cents_ = std::max(widest_range_cents_, range_cents_);
          return;
        }
        break;
      case 38:
        if (rpn_zero()) {
          range_cents_ = range_cents_ / 100 * 100 + std::min<int>(value, 99);
          widest_range_cents_ = std::max(widest_range_cents_, range_cents_);
          return;
        }
        break;
      case 120:
      case 123:
        emit(tick, control_change, number, value);
        sounding_.fill(false);
        held_.fill(0);
        return;
      case 121:
        if (pedal_) lift_pedal(tick);
        expression_ = 127;
        rpn_msb_ = rpn_lsb_ = 0x7F;
        emit(tick, control_change, number, value);
        return;
      default: break;
    }
    ++report_.dropped[controller_label(number)];
  }

  void bend(uint64_t tick, uint8_t lsb, uint8_t msb) {
    int value = ((msb & 0x7F) << 7 | (lsb & 0x7F)) - 8192;
    if (range_cents_ != player_bend_cents) {
      long scaled = std::lround(double(value) * range_cents_ / player_bend_cents);
      if (scaled > 8191 || scaled < -8192) {
        ++bends_clipped_;
        scaled = scaled > 0 ? 8191 : -8192;
      }
      value = int(scaled);
    }
    int raw = value + 8192;
    emit(tick, pitch_bend, uint8_t(raw & 0x7F), uint8_t(raw >> 7));
  }

  uint8_t channel_;
  ImportReport& report_;
  std::vector<SongMoment>& out_;
  uint32_t volume_ = 100;  // the General MIDI start values
  uint32_t expression_ = 127;
  bool pedal_ = false;
  std::array<bool, 128> sounding_{};
  std::array<uint32_t, 128> held_{};  // strikes not yet released
  uint8_t rpn_msb_ = 0x7F, rpn_lsb_ = 0x7F;
  int range_cents_ = player_bend_cents;
  int widest_range_cents_ = player_bend_cents;
  uint64_t bends_clipped_ = 0;
};

// One piece of the file on the song's clock: its channel messages in playing order, its bar
// lines and where it ends, all in song ticks.
struct Timeline {
  std::vector<TimedEvent> events;
  std::vector<BarLine> bars;
  uint64_t end_tick = 0;
};

class Importer {
 public:
  Importer(const Smf& smf, uint16_t rate, const std::string& file_title)
      : smf_(smf), clock_(rate), rate_(rate), title_(first_track_name(smf, file_title)) {
    if (smf.smpte()) {
      units_per_second_ = u128(smf.smpte_fps_numerator()) * smf.smpte_ticks_per_frame();
      // Bars without tempo: 4/4 at 120 quarter notes a minute.
      quarter_ticks_ = std::max<uint64_t>(1, uint64_t(smf.smpte_fps_numerator()) * smf.smpte_ticks_per_frame() /
                                                 (2 * uint64_t(smf.smpte_fps_denominator())));
    } else {
      units_per_second_ = u128(smf.division) * 1000000;
      quarter_ticks_ = smf.division;
    }
    song_tick_denominator_ = units_per_second_ * 12 * clock_.divisor;
    tick_limit_ = uint64_t(longest_song_hours * 3600 * rate);
  }

  ImportResult run() {
    ImportResult result;
    Timeline line = timeline();
    if (line.end_tick > tick_limit_) {
      result.error = "the piece lasts longer than " + std::to_string(int(longest_song_hours)) +
                     " hours; a song is not made that long";
      return result;
    }
    std::array<std::vector<SongMoment>, channels> moments;
    double error_sum = 0;
    {
      std::vector<ChannelFolder> folders;
      for (int c = 0; c < channels; ++c) folders.emplace_back(uint8_t(c), result.report, moments[c]);
      for (const TimedEvent& event : line.events) {
        uint64_t tick = song_tick(event.units);
        double error = std::fabs(clock_.seconds(tick) - seconds(event.units));
        error_sum += error;
        result.report.largest_timing_error = std::max(result.report.largest_timing_error, error);
        if ((event.status & 0xF0) == note_on && event.data2 > 0) ++result.report.file_notes;
        folders[event.status & 0x0F].take(tick, event.status, event.data1, event.data2);
      }
      for (ChannelFolder& folder : folders) {
        folder.end_notes(line.end_tick);
        folder.finish();
      }
    }
    if (!line.events.empty()) result.report.mean_timing_error = error_sum / double(line.events.size());

    uint64_t last = 0;
    bool any = false;
    for (const auto& list : moments)
      if (!list.empty()) {
        any = true;
        last = std::max(last, list.back().tick);
      }
    if (!any) {
      result.error = "holds no notes or other messages that the player plays";
      return result;
    }
    uint64_t end = std::max(line.end_tick, last + 1);
    result.report.song_ticks = end;
    SongData song = cut(moments, line.bars, end);
    if (song.next_id == song_list_end) {
      result.error = "the piece needs more sequences and tracks than a song file can number";
      return result;
    }
    result.report.sequences = song.sequences.size();
    result.report.tracks = song.tracks.size();
    result.song = std::move(song);
    return result;
  }

 private:
  uint64_t song_tick(u128 units) const {
    u128 scaled = units * host::osc_hz;
    return uint64_t((2 * scaled + song_tick_denominator_) / (2 * song_tick_denominator_));
  }
  double seconds(u128 units) const { return double(units) / double(units_per_second_); }

  uint64_t units_per_tick(uint32_t tempo) const {
    return smf_.smpte() ? uint64_t(smf_.smpte_fps_denominator()) : tempo;
  }

  // The tempo map and the time signatures of the given tracks.
  void collect_maps(const std::vector<size_t>& tracks, TempoMap& tempo, std::vector<TimeSignature>& signatures) const {
    std::vector<std::pair<uint64_t, uint32_t>> tempos;
    for (size_t t : tracks)
      for (const SmfEvent& event : smf_.tracks[t].events) {
        if (event.status != formats::smf_meta) continue;
        if (event.meta_type == formats::smf_meta_tempo && event.data.size() >= 3) {
          uint32_t value = uint32_t(event.data[0]) << 16 | uint32_t(event.data[1]) << 8 | event.data[2];
          if (value > 0) tempos.push_back({event.tick, value});
        } else if (event.meta_type == formats::smf_meta_time_signature && event.data.size() >= 2) {
          if (event.data[0] > 0 && event.data[1] <= 8) signatures.push_back({event.tick, event.data[0], event.data[1]});
        }
      }
    std::stable_sort(tempos.begin(), tempos.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::stable_sort(signatures.begin(), signatures.end(),
                     [](const TimeSignature& a, const TimeSignature& b) { return a.tick < b.tick; });
    for (auto [tick, value] : tempos) tempo.change(tick, units_per_tick(value));
  }

  void add_bars(const TempoMap& tempo, const std::vector<TimeSignature>& signatures, uint64_t end, u128 offset,
                std::vector<BarLine>& bars) const {
    uint8_t numerator = 4, power = 2;
    size_t next = 0;
    uint64_t at = 0;
    while (at < end && bars.size() < most_bar_lines) {
      while (next < signatures.size() && signatures[next].tick <= at) {
        numerator = signatures[next].numerator;
        power = signatures[next].denominator_power;
        ++next;
      }
      uint64_t tick = song_tick(offset + tempo.at(at));
      if (tick > tick_limit_) break;  // the piece is refused for its length anyway
      bars.push_back({tick, numerator});
      uint64_t length = std::max<uint64_t>(1, (uint64_t(numerator) * 4 * quarter_ticks_) >> power);
      uint64_t following = at + length;
      if (next < signatures.size() && signatures[next].tick < following) following = signatures[next].tick;
      at = following;
    }
  }

  void add_events(size_t t, const TempoMap& tempo, u128 offset, Timeline& line) const {
    const formats::SmfTrack& track = smf_.tracks[t];
    for (const SmfEvent& event : track.events) {
      if (event.status < 0x80 || event.status >= 0xF0) continue;
      line.events.push_back({offset + tempo.at(event.tick), t, event.status, event.data1, event.data2});
    }
  }

  uint64_t track_end(size_t t) const {
    const formats::SmfTrack& track = smf_.tracks[t];
    uint64_t end = track.end_tick;
    if (!track.events.empty()) end = std::max(end, track.events.back().tick);
    return end;
  }

  // Formats 0 and 1 play their tracks together under one tempo map; format 2 plays each track
  // after the one before, under its own.
  Timeline timeline() const {
    Timeline line;
    uint64_t default_units = units_per_tick(default_tempo);
    if (smf_.format != 2) {
      std::vector<size_t> all;
      for (size_t t = 0; t < smf_.tracks.size(); ++t) all.push_back(t);
      TempoMap tempo(default_units);
      std::vector<TimeSignature> signatures;
      collect_maps(all, tempo, signatures);
      uint64_t end = 0;
      for (size_t t : all) {
        add_events(t, tempo, 0, line);
        end = std::max(end, track_end(t));
      }
      add_bars(tempo, signatures, end, 0, line.bars);
      line.end_tick = song_tick(tempo.at(end));
    } else {
      u128 offset = 0;
      for (size_t t = 0; t < smf_.tracks.size(); ++t) {
        TempoMap tempo(default_units);
        std::vector<TimeSignature> signatures;
        collect_maps({t}, tempo, signatures);
        uint64_t end = track_end(t);
        add_events(t, tempo, offset, line);
        add_bars(tempo, signatures, end, offset, line.bars);
        offset += tempo.at(end);
      }
      line.end_tick = song_tick(offset);
    }
    std::stable_sort(line.events.begin(), line.events.end(), [](const TimedEvent& a, const TimedEvent& b) {
      if (a.units != b.units) return a.units < b.units;
      return a.track < b.track;
    });
    if (line.bars.empty()) line.bars.push_back({0, 4});
    std::sort(line.bars.begin(), line.bars.end(), [](const BarLine& a, const BarLine& b) { return a.tick < b.tick; });
    line.bars.erase(std::unique(line.bars.begin(), line.bars.end(),
                                [](const BarLine& a, const BarLine& b) { return a.tick == b.tick; }),
                    line.bars.end());
    return line;
  }

  // The name of each channel's tracks: that of the file's track that sounds the channel first,
  // when that track holds this channel alone.
  std::array<std::string, channels> channel_names() const {
    std::array<std::string, channels> names;
    std::array<bool, channels> named{};
    for (const formats::SmfTrack& track : smf_.tracks) {
      std::string name;
      uint16_t used = 0;
      for (const SmfEvent& event : track.events) {
        if (event.status == formats::smf_meta && event.meta_type == formats::smf_meta_track_name && name.empty())
          name = clean_name(event.data);
        if (event.status >= 0x80 && event.status < 0xF0) used |= uint16_t(1u << (event.status & 0x0F));
      }
      for (int c = 0; c < channels; ++c)
        if ((used & (1u << c)) && !named[c]) {
          named[c] = true;
          if (!name.empty() && (used & (used - 1)) == 0) names[c] = name;
        }
    }
    for (int c = 0; c < channels; ++c)
      if (names[c].empty()) names[c] = "Channel " + std::to_string(c + 1);
    return names;
  }

  // "Bars 1-8", "Bar 9", or "Bar 9, part 2" for a part of a bar cut into sequences.
  static std::string sequence_name(size_t first_bar, size_t last_bar, bool whole, int& part, bool starts_bar) {
    part = whole ? 0 : starts_bar ? 1 : part + 1;
    if (first_bar != last_bar) return "Bars " + std::to_string(first_bar) + "-" + std::to_string(last_bar);
    if (whole) return "Bar " + std::to_string(first_bar);
    return "Bar " + std::to_string(first_bar) + ", part " + std::to_string(part);
  }

  // The latest end for a sequence from `start`: the last bar line, or the end of the piece,
  // within the clock's 16 bits at which no channel has more events than a track holds; inside
  // the bar when not even one bar fits.
  static uint64_t sequence_end(const std::array<std::vector<uint64_t>, channels>& ticks,
                               const std::vector<BarLine>& bars, uint64_t start, uint64_t end) {
    uint64_t limit = std::min(end, start + longest_sequence);
    std::array<size_t, channels> first{};
    for (int c = 0; c < channels; ++c)
      first[c] = size_t(std::lower_bound(ticks[c].begin(), ticks[c].end(), start) - ticks[c].begin());
    auto fits = [&](uint64_t stop) {
      for (int c = 0; c < channels; ++c) {
        auto from = ticks[c].begin() + long(first[c]);
        if (size_t(std::lower_bound(from, ticks[c].end(), stop) - from) > song_track_events) return false;
      }
      return true;
    };
    auto after = [](uint64_t t, const BarLine& line) { return t < line.tick; };
    auto from = std::upper_bound(bars.begin(), bars.end(), start, after);
    auto to = std::upper_bound(from, bars.end(), limit, after);
    // A track only fills as its sequence grows: the last bar line that fits is found by halving.
    auto bar = std::partition_point(from, to, [&](const BarLine& line) { return fits(line.tick); });
    bool overfull = bar != to;
    uint64_t best = bar != from ? (bar - 1)->tick : start;
    if (!overfull && limit == end && fits(end)) best = end;
    if (best > start) return best;
    // Not one bar fits: the bar is cut where a track would overfill, or at the clock's end.
    uint64_t stop = overfull ? bar->tick : limit;
    for (int c = 0; c < channels; ++c)
      if (ticks[c].size() > first[c] + song_track_events) stop = std::min(stop, ticks[c][first[c] + song_track_events]);
    return stop > start ? stop : start + 1;
  }

  // Bars, beats and ticks whose product is the sequence's length, musical where it divides.
  static void set_timing(SongSequence& sequence, uint64_t length, size_t bar_count, uint8_t beats) {
    sequence.bars = 1;
    sequence.beats_per_bar = 1;
    sequence.ticks_per_beat = uint16_t(length);
    if (bar_count == 0 || length % bar_count != 0) return;
    uint64_t per_bar = length / bar_count;
    sequence.bars = uint16_t(bar_count);
    if (beats > 0 && per_bar % beats == 0) {
      sequence.beats_per_bar = beats;
      sequence.ticks_per_beat = uint16_t(per_bar / beats);
    } else {
      sequence.ticks_per_beat = uint16_t(per_bar);
    }
  }

  SongData cut(const std::array<std::vector<SongMoment>, channels>& moments, const std::vector<BarLine>& bars,
               uint64_t end) const {
    SongData song;
    song.tempo = rate_;
    song.tempo_scale = 100;
    std::array<std::vector<uint64_t>, channels> ticks;
    for (int c = 0; c < channels; ++c)
      for (const SongMoment& moment : moments[c]) ticks[c].push_back(moment.tick);
    std::array<std::string, channels> names = channel_names();
    std::array<size_t, channels> next{};
    std::array<uint8_t, channels> program{};  // the channel's program as the interpreter holds it
    std::array<uint8_t, channels> selected;   // the player's cache of selections
    selected.fill(no_program);

    std::vector<std::pair<uint64_t, uint64_t>> spans;
    for (uint64_t start = 0; start < end;) {
      uint64_t stop = sequence_end(ticks, bars, start, end);
      spans.push_back({start, stop});
      start = stop;
    }
    uint32_t id = 1;
    uint32_t track_id = uint32_t(spans.size()) + 1;
    int part = 0;
    for (auto [start, stop] : spans) {
      SongSequence sequence;
      sequence.id = uint16_t(id++);
      auto below = [](const BarLine& bar, uint64_t t) { return bar.tick < t; };
      auto from = std::lower_bound(bars.begin(), bars.end(), start, below);
      auto to = std::lower_bound(bars.begin(), bars.end(), stop, below);
      bool starts_bar = from != bars.end() && from->tick == start;
      bool whole = starts_bar && (stop == end || (to != bars.end() && to->tick == stop));
      size_t first_bar = size_t(from - bars.begin()) + (starts_bar ? 1 : 0);
      size_t last_bar = size_t(to - bars.begin());
      sequence.name = titled_name(title_, sequence_name(first_bar, last_bar, whole, part, starts_bar));
      set_timing(sequence, stop - start, whole ? size_t(to - from) : 0, starts_bar ? from->beats : 4);
      for (int c = 0; c < channels; ++c) {
        size_t begin = next[c];
        size_t finish = begin;
        while (finish < moments[c].size() && moments[c][finish].tick < stop) ++finish;
        next[c] = finish;
        if (finish == begin) continue;
        std::vector<SongEvent> events;
        for (size_t i = begin; i < finish; ++i) {
          const SongMoment& m = moments[c][i];
          events.push_back({m.status, m.data1, m.data2, uint16_t(m.tick - start)});
        }
        // Program changes ahead of the track's first note become its program, unless the
        // player would not send that selection (it equals its cache) while the channel holds
        // another program.
        uint8_t start_program = program[c];
        size_t leading = 0;
        uint8_t folded = program[c];
        while (leading < events.size() && (events[leading].status & 0xF0) != note_on) {
          if ((events[leading].status & 0xF0) == program_change) folded = events[leading].data1 & 0x7F;
          ++leading;
        }
        if (folded == program[c] || folded != selected[c]) {
          start_program = folded;
          std::vector<SongEvent> kept;
          for (size_t i = 0; i < events.size(); ++i)
            if (i >= leading || (events[i].status & 0xF0) != program_change) kept.push_back(events[i]);
          events.swap(kept);
        }
        if (start_program != selected[c]) {
          selected[c] = start_program;
          program[c] = start_program;
        }
        for (const SongEvent& event : events)
          if ((event.status & 0xF0) == program_change) program[c] = event.data1;
        // A track holds 500 events; more can only come from a single tick that holds more.
        // A track left with no events still selects its program.
        for (size_t at = 0; at == 0 || at < events.size(); at += song_track_events) {
          SongTrack track;
          track.id = uint16_t(std::min<uint32_t>(track_id++, song_list_end));
          track.name = names[c];
          track.channel = uint16_t(c);
          track.program = start_program;
          size_t count = std::min(song_track_events, events.size() - at);
          track.events.assign(events.begin() + long(at), events.begin() + long(at + count));
          sequence.refs.push_back({track.id, 0});
          song.tracks.push_back(std::move(track));
        }
      }
      song.entries.push_back({sequence.id, 1});
      song.sequences.push_back(std::move(sequence));
    }
    song.next_id = uint16_t(std::min<uint32_t>(track_id, song_list_end));
    return song;
  }

  static std::string first_track_name(const Smf& smf, const std::string& file_title) {
    if (!smf.tracks.empty())
      for (const SmfEvent& event : smf.tracks[0].events)
        if (event.status == formats::smf_meta && event.meta_type == formats::smf_meta_track_name) {
          std::string name = clean_name(event.data);
          if (!name.empty()) return name;
        }
    return file_title;
  }

  const Smf& smf_;
  TickClock clock_;
  uint16_t rate_;
  std::string title_;
  u128 units_per_second_ = 1;
  u128 song_tick_denominator_ = 1;
  uint64_t quarter_ticks_ = 96;
  uint64_t tick_limit_ = 0;
};

// An event as it reaches the player's interpreter: its tick from the start of the song, and
// the rank the player's passes give it among the events of that tick.
struct PlayedEvent {
  uint64_t tick;
  uint64_t pass;
  size_t cursor;
  uint8_t status, data1, data2;
  const SongTrack* track;
};

template <typename Node>
const Node* find_id(const std::vector<Node>& nodes, uint16_t id) {
  for (const Node& node : nodes)
    if (node.id == id) return &node;
  return nullptr;
}

uint64_t clock_limit(uint16_t value) { return value == 0 ? 65536 : value; }  // counted to by equality

// The song list as the player walks it: each sequence's program selections, then every record
// its cursors send, at the tick and in the order of the player's passes.
std::vector<PlayedEvent> play_out(const SongData& song, uint64_t& song_end, std::vector<uint64_t>* sequence_starts) {
  std::vector<PlayedEvent> played;
  std::array<uint8_t, channels> selected;
  selected.fill(no_program);
  uint64_t start = 0;
  for (const SongListEntry& entry : song.entries) {
    const SongSequence* sequence = find_id(song.sequences, entry.sequence_id);
    if (!sequence) continue;
    if (sequence_starts) sequence_starts->push_back(start);
    uint64_t length = clock_limit(sequence->bars) * clock_limit(sequence->beats_per_bar) *
                      clock_limit(sequence->ticks_per_beat);
    std::vector<PlayedEvent> sent;
    size_t refs = std::min(sequence->refs.size(), song_sequence_refs);
    for (size_t i = 0; i < refs; ++i) {
      const SongTrackRef& ref = sequence->refs[i];
      const SongTrack* track = find_id(song.tracks, ref.track_id);
      if (!track) continue;
      uint8_t channel = uint8_t(track->channel), program = uint8_t(track->program);
      if (channel < channels && selected[channel] != program) {
        selected[channel] = program;
        played.push_back({start, 0, i, uint8_t(program_change | channel), program, 0, track});
      }
      if (ref.mute != 0) continue;
      uint64_t at = 0, pass = 0;
      size_t records = std::min(track->events.size(), song_track_events);
      for (size_t r = 0; r < records; ++r) {
        const SongEvent& event = track->events[r];
        if (event.time >= length) break;  // never due: the sequence ends first
        uint64_t due = std::max<uint64_t>(at, event.time);
        pass = due == at && r > 0 ? pass + 1 : 1;
        at = due;
        if (event.status < 0x80 || event.status >= 0xF0) continue;
        uint8_t data2 = formats::smf_data_bytes(event.status) == 2 ? event.data2 : 0;
        sent.push_back({start + due, pass, i, event.status, event.data1, data2, track});
      }
    }
    std::stable_sort(sent.begin(), sent.end(), [](const PlayedEvent& a, const PlayedEvent& b) {
      if (a.tick != b.tick) return a.tick < b.tick;
      if (a.pass != b.pass) return a.pass < b.pass;
      return a.cursor < b.cursor;
    });
    played.insert(played.end(), sent.begin(), sent.end());
    start += length;
  }
  song_end = start;
  return played;
}

// A note-off for every note-on, as the player hears the notes: a key struck again while it
// sounds is ended just before it is struck (the player keys its voice again), notes that
// all-sound-off or all-notes-off end are ended just before it, and what sounds at the end of
// the song is ended there.
std::vector<PlayedEvent> end_every_note(const std::vector<PlayedEvent>& played, uint64_t end) {
  std::vector<PlayedEvent> out;
  std::vector<const PlayedEvent*> sounding(channels * 128, nullptr);  // the note-on that sounds
  auto end_note = [&](const PlayedEvent& at, int c, int key) {
    const PlayedEvent*& on = sounding[size_t(c) * 128 + key];
    if (!on) return;
    out.push_back({at.tick, at.pass, at.cursor, uint8_t(note_off | c), uint8_t(key), 0x40, on->track});
    on = nullptr;
  };
  for (const PlayedEvent& event : played) {
    int c = event.status & 0x0F, key = event.data1 & 0x7F;
    uint8_t kind = event.status & 0xF0;
    if (kind == note_on && event.data2 != 0) {
      end_note(event, c, key);
      out.push_back(event);
      sounding[size_t(c) * 128 + key] = &event;
      continue;
    }
    if (kind == note_off || kind == note_on) {
      if (!sounding[size_t(c) * 128 + key]) continue;  // ends nothing the player sounds
      sounding[size_t(c) * 128 + key] = nullptr;
    } else if (kind == control_change && (event.data1 == 120 || event.data1 == 123)) {
      for (int k = 0; k < 128; ++k) end_note(event, c, k);
    }
    out.push_back(event);
  }
  PlayedEvent last{end, 0, 0, 0, 0, 0, nullptr};
  for (int c = 0; c < channels; ++c)
    for (int k = 0; k < 128; ++k) end_note(last, c, k);
  return out;
}

}  // namespace

VoiceReport count_voiceless_notes(const SongData& song, const PatchMap& patches) {
  constexpr uint8_t none = 0xFF;
  constexpr int voices = 9;
  VoiceReport report;
  std::array<bool, voices> busy{};
  std::array<uint8_t, voices> owner;  // the channel whose note the voice sounded last
  owner.fill(channels);
  std::array<uint8_t, channels> program{};
  std::vector<uint8_t> voice_of(channels * 128 * 2, none);
  auto slot = [&](int c, int key, int layer) -> uint8_t& { return voice_of[(size_t(c) * 128 + key) * 2 + layer]; };
  uint64_t end = 0;
  for (const PlayedEvent& event : play_out(song, end, nullptr)) {
    int c = event.status & 0x0F;
    int key = event.data1 & 0x7F;
    switch (event.status & 0xF0) {
      case program_change: program[c] = event.data1; break;
      case control_change:
        if (event.data1 == 120 || event.data1 == 123) {
          for (int w = 0; w < voices; ++w)
            if (owner[w] == c && busy[w]) {
              busy[w] = false;
              owner[w] = channels;
            }
          if (event.data1 == 123)
            for (int k = 0; k < 128; ++k) slot(c, k, 0) = slot(c, k, 1) = none;
        }
        break;
      case note_on:
        if (event.data2 != 0) {
          ++report.notes;
          bool sounded = false;
          for (int layer = 0; layer < 2; ++layer) {
            uint8_t p = c == 9 ? patches.drum_program[key] : program[c];
            if (patches.layers[p][layer] == patch_no_instrument) continue;
            uint8_t w = slot(c, key, layer);
            if (w == none) {
              for (int v = 0; v < voices && w == none; ++v)
                if (!busy[v]) w = uint8_t(v);
              if (w == none) {
                if (sounded) ++report.layers_lost;
                else ++report.silent;
                break;
              }
              busy[w] = true;
            }
            owner[w] = uint8_t(c);
            slot(c, key, layer) = w;
            sounded = true;
          }
          unsigned in_use = unsigned(std::count(busy.begin(), busy.end(), true));
          report.most_voices = std::max(report.most_voices, in_use);
          break;
        }
        [[fallthrough]];
      case note_off:
        for (int layer = 0; layer < 2; ++layer) {
          uint8_t& w = slot(c, key, layer);
          if (w == none) continue;
          busy[w] = false;
          w = none;
        }
        break;
    }
  }
  return report;
}

formats::Smf export_midi(const SongData& song) {
  uint64_t end = 0;
  std::vector<uint64_t> starts;
  std::vector<PlayedEvent> played = play_out(song, end, &starts);
  played = end_every_note(played, end);
  TickClock clock(std::min(song.tempo, highest_tick_rate));  // as the song reader holds it

  // A quarter note is a beat of the first sequence where that beat lasts 8 s or less, else
  // half a second.
  formats::Smf smf;
  smf.format = 1;
  smf.division = uint16_t(std::max(1L, std::lround(0.5 / clock.seconds(1))));
  for (const SongListEntry& entry : song.entries)
    if (const SongSequence* sequence = find_id(song.sequences, entry.sequence_id)) {
      if (sequence->ticks_per_beat > 0 && sequence->ticks_per_beat < 0x8000 &&
          clock.seconds(sequence->ticks_per_beat) <= 8)
        smf.division = sequence->ticks_per_beat;
      break;
    }

  // The tempo track: at each sequence start the tempo that brings the file's time back onto
  // the timer's at the sequence's end, so that no error gathers over a long song.
  formats::SmfTrack tempo_track;
  tempo_track.end_tick = end;
  // The song's title names the file, as the first track's name.
  for (const SongListEntry& entry : song.entries)
    if (const SongSequence* sequence = find_id(song.sequences, entry.sequence_id)) {
      std::string title = title_of_sequence(sequence->name);
      if (!title.empty()) {
        formats::SmfEvent name;
        name.status = formats::smf_meta;
        name.meta_type = formats::smf_meta_track_name;
        name.data.assign(title.begin(), title.end());
        tempo_track.events.push_back(std::move(name));
      }
      break;
    }
  long double file_us = 0;
  uint32_t last_tempo = 0;
  for (size_t i = 0; i < starts.size(); ++i) {
    uint64_t from = starts[i], to = i + 1 < starts.size() ? starts[i + 1] : end;
    if (to == from) continue;
    long double true_us = (long double)clock.seconds(to) * 1e6L;
    long double tempo = std::round((true_us - file_us) * smf.division / (long double)(to - from));
    uint32_t value = uint32_t(std::clamp<long double>(tempo, 1, 0xFFFFFF));
    file_us += (long double)value * (to - from) / smf.division;
    if (value == last_tempo) continue;
    last_tempo = value;
    formats::SmfEvent event;
    event.tick = from;
    event.status = formats::smf_meta;
    event.meta_type = formats::smf_meta_tempo;
    event.data = {uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
    tempo_track.events.push_back(std::move(event));
  }
  smf.tracks.push_back(std::move(tempo_track));

  // One track per channel, in channel order, named after the first song track heard on it.
  std::array<const SongTrack*, channels> first{};
  for (const PlayedEvent& event : played)
    if (!first[event.status & 0x0F]) first[event.status & 0x0F] = event.track;
  std::array<size_t, channels> track_of{};
  for (int c = 0; c < channels; ++c) {
    if (!first[c]) continue;
    track_of[c] = smf.tracks.size();
    formats::SmfTrack track;
    track.end_tick = end;
    formats::SmfEvent name;
    name.status = formats::smf_meta;
    name.meta_type = formats::smf_meta_track_name;
    name.data.assign(first[c]->name.begin(), first[c]->name.end());
    track.events.push_back(std::move(name));
    // The velocities carry the volume already: full volume keeps them as they are.
    formats::SmfEvent volume;
    volume.status = uint8_t(control_change | c);
    volume.data1 = 7;
    volume.data2 = 127;
    track.events.push_back(std::move(volume));
    smf.tracks.push_back(std::move(track));
  }
  for (const PlayedEvent& event : played) {
    int c = event.status & 0x0F;
    formats::SmfEvent out;
    out.tick = event.tick;
    out.status = event.status;
    out.data1 = event.data1 & 0x7F;
    out.data2 = event.data2 & 0x7F;
    smf.tracks[track_of[c]].events.push_back(std::move(out));
  }
  return smf;
}

TickClock::TickClock(uint16_t rate) : divisor(timer_divisor(rate)) {}

double TickClock::seconds(uint64_t tick) const {
  return double(tick) * 12.0 * double(divisor) / double(host::osc_hz);
}

ImportResult import_midi(const formats::Smf& smf, uint16_t tick_rate, const std::string& file_title) {
  return Importer(smf, tick_rate, file_title).run();
}

std::string dropped_summary(const ImportReport& report) {
  std::string line;
  uint64_t total = 0;
  std::vector<std::pair<uint64_t, std::string>> kinds;
  for (const auto& [kind, count] : report.dropped) {
    kinds.push_back({count, kind});
    total += count;
  }
  if (total == 0) return line;
  std::stable_sort(kinds.begin(), kinds.end(), [](auto& a, auto& b) { return a.first > b.first; });
  line = "dropped " + std::to_string(total) + " messages the player has no use for:";
  for (size_t i = 0; i < kinds.size(); ++i)
    line += (i ? ", " : " ") + std::to_string(kinds[i].first) + " " + kinds[i].second;
  return line;
}

}  // namespace convert
