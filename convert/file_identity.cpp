/*
 * Tells what kind of file a run of bytes is and refuses one that a command did not ask for.
 * identify() tries signatures, text, the song walk and then bare sizes, so an earlier match hides
 * the later ones. SongWalk reads with one cursor that its helpers move on, and a field that fails
 * ends the walk. check_kind() puts the result to accepts() and words the error from the two
 * phrases; what could not be told passes.
 */
#include "convert/file_identity.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "formats/catalog.h"
#include "notation/bank_format.h"

namespace convert {

namespace {

// Reads the song format's words and names as the player does, but strictly: anything the
// player would pass over or cut makes the bytes not a song's.
class SongWalk {
 public:
  explicit SongWalk(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

  // Skips the 8-byte header, then reads entries, sequences and tracks in that order. A walker
  // serves one call, since ended_ is not reset.
  bool whole() {
    if (bytes_.size() < 8) return false;
    at_ = 8;
    std::vector<uint16_t> entries;
    for (uint16_t id; word(id);) {
      uint16_t param;
      if (!word(param)) return false;
      entries.push_back(id);
    }
    // word() also returns false when the bytes run out, so ended_ is what tells a closed list from
    // a cut one.
    if (ended_) return false;
    std::set<uint16_t> sequences;
    for (uint16_t id; word(id);) {
      uint16_t bars, beats, ticks;
      if (!name() || !word(bars) || !word(beats) || !word(ticks)) return false;
      size_t refs = 0;
      for (uint16_t track; word(track);) {
        uint16_t mute;
        if (!word(mute) || ++refs > 100) return false;
      }
      if (ended_) return false;
      sequences.insert(id);
    }
    if (ended_) return false;
    for (uint16_t id; word(id);) {
      uint16_t last, channel, bank, program;
      if (!name() || !word(last) || !word(channel) || !word(bank) || !word(program)) return false;
      size_t records = last == 0xFFFF ? 0 : size_t(last) + 1;
      // last is an index, so 499 means 500 records, 2500 bytes, and they must be present before
      // at_ moves past them.
      if (records > 500 || bytes_.size() - at_ < 5 * records) return false;
      at_ += 5 * records;
    }
    // Every entry plays a sequence of the file, and nothing follows the lists.
    for (uint16_t id : entries)
      if (!sequences.count(id)) return false;
    return at_ == bytes_.size();
  }

 private:
  // False at the word that ends a list, and at the file's end (ended_ then says so).
  bool word(uint16_t& value) {
    // at_ never passes the size, so the subtraction cannot wrap; a single byte left over counts as
    // the end.
    if (bytes_.size() - at_ < 2) {
      ended_ = true;
      at_ = bytes_.size();
      return false;
    }
    value = uint16_t(bytes_[at_] | bytes_[at_ + 1] << 8);
    at_ += 2;
    return value != 0xFFFF;
  }
  // The ending zero must fall within 32 bytes, so a name has at most 31 characters; the cursor
  // then stands just past the zero, not past a fixed field.
  bool name() {
    size_t limit = std::min(bytes_.size(), at_ + 32);
    for (size_t i = at_; i < limit; ++i) {
      if (bytes_[i] == 0) {
        at_ = i + 1;
        return true;
      }
    }
    return false;
  }

  const std::vector<uint8_t>& bytes_;
  size_t at_ = 0;
  bool ended_ = false;
};

// Bytes from 0x80 up pass, so UTF-8 counts as text, while a single zero byte rules the whole file
// out.
bool is_text(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return false;
  for (uint8_t byte : bytes)
    if ((byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r' && byte != '\f') || byte == 0x7F) return false;
  return true;
}

// The first word of the first line that is not blank or a comment.
std::string first_word(const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    // With no '#', find gives npos and substr keeps the whole line; "  # x" becomes blank and is
    // passed over.
    line = line.substr(0, line.find('#'));
    size_t begin = line.find_first_not_of(" \t\r\f");
    if (begin != std::string::npos) return line.substr(begin, line.find_first_of(" \t\r\f", begin) - begin);
    at = end + 1;
  }
  return "";
}

Identity of_text(const std::string& text) {
  switch (notation::source_kind(text)) {
    case notation::SourceKind::bank:
      return {Holds::bank_source, "a bank source (text)"};
    case notation::SourceKind::patch_map:
      return {Holds::patch_source, "a patch map source (text)"};
    case notation::SourceKind::unknown:
      break;
  }
  // Matched whole and by case, once source_kind has found neither source: "tempo 96" makes a
  // score, "tempo=96" only a text file.
  static const char* const score_words[] = {"track", "sequence", "song", "tempo", "tempo_scale", "beat", "bar"};
  std::string word = first_word(text);
  for (const char* score_word : score_words)
    if (word == score_word) return {Holds::score, "a score (text)"};
  return {Holds::text, "a text file"};
}

// Each phrase carries its article, as check_kind() sets it straight after "not ".
const char* wanted_said(Wanted wanted) {
  switch (wanted) {
    case Wanted::song: return "a song";
    case Wanted::instrument_bank: return "an instrument bank";
    case Wanted::patch_map: return "a patch map";
    case Wanted::bank_or_patch_map: return "an instrument bank or a patch map";
    case Wanted::bank_source: return "a bank source";
    case Wanted::patch_source: return "a patch map source";
    case Wanted::score: return "a score";
    case Wanted::midi: return "a MIDI file";
  }
  return "";
}

bool accepts(Wanted wanted, Holds holds) {
  if (holds == Holds::unknown) return true;
  // Text of no kind of ours is left to the reader, which says what it missed ("no WOPL
  // signature"); only a song, which has no words of its own to miss, refuses it.
  if (holds == Holds::text && wanted != Wanted::song) return true;
  // A register log suits no case, so it is refused whatever was wanted. An opl_bank does not say
  // which format it is, so a wanted patch map takes any of them.
  switch (wanted) {
    case Wanted::song: return holds == Holds::song;
    case Wanted::instrument_bank: return holds == Holds::bank || holds == Holds::opl_bank;
    case Wanted::patch_map: return holds == Holds::patch_map || holds == Holds::opl_bank;
    case Wanted::bank_or_patch_map:
      return holds == Holds::bank || holds == Holds::patch_map || holds == Holds::opl_bank;
    case Wanted::bank_source: return holds == Holds::bank_source;
    case Wanted::patch_source: return holds == Holds::patch_source;
    case Wanted::score: return holds == Holds::score;
    case Wanted::midi: return holds == Holds::midi;
  }
  return true;
}

}  // namespace

bool looks_like_song(const std::vector<uint8_t>& bytes) { return SongWalk(bytes).whole(); }

Identity identify(const std::vector<uint8_t>& bytes) {
  // The signatures alone: a name says nothing here.
  switch (formats::file_kind("", bytes.data(), bytes.size())) {
    case formats::FileKind::midi: return {Holds::midi, "a MIDI file"};
    case formats::FileKind::vgm: return {Holds::register_log, "a VGM register log"};
    case formats::FileKind::dro: return {Holds::register_log, "a DRO register log"};
    case formats::FileKind::sbi: return {Holds::opl_bank, "an SBI instrument"};
    case formats::FileKind::ibk: return {Holds::opl_bank, "an IBK bank"};
    case formats::FileKind::op2: return {Holds::opl_bank, "an OP2 bank"};
    case formats::FileKind::bnk: return {Holds::opl_bank, "a BNK bank"};
    case formats::FileKind::wopl: return {Holds::opl_bank, "a WOPL bank"};
    default: break;
  }
  if (is_text(bytes)) return of_text(std::string(bytes.begin(), bytes.end()));
  // Tried before the sizes, so that a song that happens to be as long as a bank or a patch map is
  // still a song.
  if (looks_like_song(bytes)) return {Holds::song, "a song"};
  if (bytes.size() == notation::bank_file_bytes) return {Holds::bank, "an instrument bank"};
  if (bytes.size() == notation::patch_file_bytes) return {Holds::patch_map, "a patch map"};
  // said stays empty here, which no message shows because accepts() lets unknown through.
  return {};
}

bool check_kind(const std::string& path, const std::vector<uint8_t>& bytes, Wanted wanted, messages::Report& report) {
  Identity identity = identify(bytes);
  if (accepts(wanted, identity.holds)) return true;
  report.error(path + " is " + identity.said + ", not " + wanted_said(wanted));
  return false;
}

}  // namespace convert
