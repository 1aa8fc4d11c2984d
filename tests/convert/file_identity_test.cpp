// What a file holds, told from its bytes alone: signatures, text sources, and our own files by
// their structure and sizes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/file_identity.h"
#include "tests/common/short_song.h"

namespace {

using convert::Holds;
using Bytes = std::vector<uint8_t>;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(FileIdentity, EachKindIsToldByItsBytes) {
  Bytes smf = text("MThd");
  smf.resize(14);
  Bytes rmid = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'R', 'M', 'I', 'D'};
  Bytes empty_song = {70, 0, 100, 0, 0, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  struct Case {
    Bytes bytes;
    Holds holds;
    const char* said;
  };
  const Case cases[] = {
      {test_songs::short_song, Holds::song, "a song"},
      {empty_song, Holds::song, "a song"},
      {test_songs::short_bank(), Holds::bank, "an instrument bank"},
      {test_songs::short_patch_map(), Holds::patch_map, "a patch map"},
      {smf, Holds::midi, "a MIDI file"},
      {rmid, Holds::midi, "a MIDI file"},
      {text("#OPL_II#\x01"), Holds::opl_bank, "an OP2 bank"},
      {text("DBRAWOPL"), Holds::register_log, "a DRO register log"},
      {text("# drums\n\n  instrument 3\nend\n"), Holds::bank_source, "a bank source (text)"},
      {text("drum 35 program 128 note 36\n"), Holds::patch_source, "a patch map source (text)"},
      {text("tempo 96\ntrack \"x\"\n"), Holds::score, "a score (text)"},
      {text("hello\n"), Holds::text, "a text file"},
      {Bytes(100, 0x5A) , Holds::text, "a text file"},
      {Bytes{1, 2, 3}, Holds::unknown, ""},
  };
  for (const Case& c : cases) {
    convert::Identity identity = convert::identify(c.bytes);
    EXPECT_EQ(identity.holds, c.holds) << c.said;
    EXPECT_EQ(identity.said, c.said);
  }
}

TEST(FileIdentity, ASongIsOneReadWholeToItsEnd) {
  const Bytes& song = test_songs::short_song;
  EXPECT_TRUE(convert::looks_like_song(song));
  // Cut inside its last event, with a byte after its end, or an entry playing no sequence.
  EXPECT_FALSE(convert::looks_like_song(Bytes(song.begin(), song.end() - 4)));
  Bytes longer = song;
  longer.push_back(0);
  EXPECT_FALSE(convert::looks_like_song(longer));
  Bytes lost = song;
  lost[8] = 9;  // the first entry's sequence id
  EXPECT_FALSE(convert::looks_like_song(lost));
  // A bank's records read as a song's words do not come out even.
  EXPECT_FALSE(convert::looks_like_song(test_songs::short_bank()));
}

TEST(FileIdentity, AFileOfAnotherKindIsRefusedSayingWhatItIs) {
  messages::Collect report;
  EXPECT_FALSE(convert::check_kind("GENMIDI.op2", text("#OPL_II#"), convert::Wanted::song, report));
  EXPECT_FALSE(convert::check_kind("a.mid", text("MThd\0\0\0\6"), convert::Wanted::instrument_bank, report));
  EXPECT_TRUE(convert::check_kind("b.op2", text("#OPL_II#"), convert::Wanted::instrument_bank, report));
  EXPECT_TRUE(convert::check_kind("odd.sng", Bytes{1, 2, 3}, convert::Wanted::song, report));
  EXPECT_EQ(report.text(messages::Kind::error),
            "GENMIDI.op2 is an OP2 bank, not a song\na.mid is a MIDI file, not an instrument bank\n");
}

}  // namespace
