// The text score compiler of orbtool song build: what events, sequences and song list a score
// gives, written out by hand.
#include <gtest/gtest.h>

#include "notation/score.h"

using namespace notation;

namespace {

// Four tests share this score, so any edit moves their expected values: ticks follow from 48 ticks
// a beat and 4 beats a bar (192 a bar), and ids from the number and order of the tracks and
// sequences. The trailing # remark on the notes line also makes the compiler skip a comment after
// real input.
const char* const small_score = R"(
tempo 96
beat 48
bar 4
track "Bass" channel 1 program 33
  vel 100
  gate 50
  notes C2/4 D2 r/8 [C3 E3]/8.   # a chord of two, a dotted eighth long
end
track "Lead" channel 2 program 80
  at 2:3:6
  notes {mod 64} {bend 4096 4 2} A4/16t_32
  repeat 2
    notes {prog 5} G4:10
  end
end
track "Drums" channel 9 program 0
  vel 80
  drums 12
    kick  x...|X...
    hat   o.o.
  end
end
sequence "A" bars 2
  play "Bass"
  mute "Lead"
  play "Drums"
end
sequence "B" bars 4
  play "Lead"
end
song "A" "B"
song "A"
)";

// Ends each message with a newline, so one expected string can span two neighbouring errors and
// thereby pin their order as well.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace

TEST(Score, NotesChordsAndRestsBecomeTimedNoteEvents) {
  Diagnostics diagnostics;
  auto song = compile_score(small_score, "s", diagnostics);
  // Stops the test here on a failed compile, since the lines below dereference the result.
  ASSERT_TRUE(song) << joined(diagnostics.errors);
  ASSERT_EQ(song->tracks.size(), 3u);
  const SongTrack& bass = song->tracks[0];
  EXPECT_EQ(bass.name, "Bass");
  EXPECT_EQ(bass.id, 1);
  EXPECT_EQ(bass.channel, 1);
  EXPECT_EQ(bass.program, 33);
  // D2 takes over the /4 before it. A quarter is 48 ticks and gate 50 holds half of it, so C2 ends
  // at 24 and D2 runs from 48 to 72. The eighth rest moves the next start from 96 to 120. The
  // dotted eighth is 24 + 12 = 36 ticks, so both chord notes end at 120 + 18 = 138.
  std::vector<SongEvent> expected = {
      {0x91, 36, 100, 0},   {0x81, 36, 64, 24},  {0x91, 38, 100, 48},  {0x81, 38, 64, 72},
      {0x91, 48, 100, 120}, {0x91, 52, 100, 120}, {0x81, 48, 64, 138}, {0x81, 52, 64, 138},
  };
  EXPECT_EQ(bass.events, expected);
}

TEST(Score, ControllerMovesKeepTheirPlaceAndGlidesAreSpreadOverTime) {
  Diagnostics diagnostics;
  auto song = compile_score(small_score, "s", diagnostics);
  ASSERT_TRUE(song) << joined(diagnostics.errors);
  // Bar 2, beat 3, tick 6 is 192 + 96 + 6; the glide reaches 2048 and 4096 (lsb 0, msb 80
  // and 96 around the centre 8192) 2 and 4 ticks after its start 2 ticks on.
  std::vector<SongEvent> expected = {
      {0xB2, 1, 64, 294},  {0x92, 69, 100, 294}, {0xE2, 0, 80, 298},  {0xE2, 0, 96, 300},
      {0x82, 69, 64, 306}, {0xC2, 5, 0, 308},    {0x92, 67, 100, 308}, {0x82, 67, 64, 317},
      {0xC2, 5, 0, 318},   {0x92, 67, 100, 318}, {0x82, 67, 64, 327},
  };
  // The controller moves take no time of their own: A4 starts at 294, the same tick as the mod
  // move. Its length is a sixteenth triplet (8) tied to a thirty-second (6), 14 ticks, so the
  // repeat begins at 308. With no gate line the notes hold 90 percent, rounded down: 12 of 14
  // ticks and 9 of 10. Each pass of the repeat sends its program change again, ahead of the note
  // on the same tick.
  EXPECT_EQ(song->tracks[1].events, expected);
}

TEST(Score, ADrumGridStrikesEachMarkAndReleasesHalfAStepLater) {
  Diagnostics diagnostics;
  auto song = compile_score(small_score, "s", diagnostics);
  ASSERT_TRUE(song) << joined(diagnostics.errors);
  // A step is 12 ticks and the bar line in the grid takes none, so the kick's X is step 4, tick
  // 48. Each release comes 6 ticks after its strike. With vel 80, x strikes at 80, o at 48 and X
  // at 127. The two rows are merged by time, the kick first where they share a tick.
  std::vector<SongEvent> expected = {
      {0x99, 36, 80, 0},  {0x99, 42, 48, 0},  {0x89, 36, 64, 6},   {0x89, 42, 64, 6},
      {0x99, 42, 48, 24}, {0x89, 42, 64, 30}, {0x99, 36, 127, 48}, {0x89, 36, 64, 54},
  };
  EXPECT_EQ(song->tracks[2].events, expected);
}

TEST(Score, SequencesAndTheSongListReferToTracksAndSequencesById) {
  Diagnostics diagnostics;
  auto song = compile_score(small_score, "s", diagnostics);
  ASSERT_TRUE(song) << joined(diagnostics.errors);
  EXPECT_EQ(song->tempo, 96);
  // No line of the score sets the scale, so this is the default.
  EXPECT_EQ(song->tempo_scale, 100);
  ASSERT_EQ(song->sequences.size(), 2u);
  const SongSequence& a = song->sequences[0];
  // Tracks and sequences draw on one run of ids: the three tracks hold 1 to 3, so the sequences
  // get 4 and 5 and the next free id is 6.
  EXPECT_EQ(a.id, 4);
  EXPECT_EQ(a.name, "A");
  EXPECT_EQ(a.bars, 2);
  EXPECT_EQ(a.beats_per_bar, 4);
  EXPECT_EQ(a.ticks_per_beat, 48);
  // The second number is the mute flag: a muted track keeps its place among the references instead
  // of being left out.
  EXPECT_EQ(a.refs, (std::vector<SongTrackRef>{{1, 0}, {2, 1}, {3, 0}}));
  EXPECT_EQ(song->sequences[1].id, 5);
  // The two song lines add to one list, in order.
  EXPECT_EQ(song->entries, (std::vector<SongListEntry>{{4, 1}, {5, 1}, {4, 1}}));
  EXPECT_EQ(song->next_id, 6);
}

TEST(Score, MistakesAreReportedWithTheirLine) {
  struct Case {
    std::string source;
    std::string message;
  };
  const std::string bass = "track \"Bass\" channel 1 program 33\n  notes C2/4\nend\n";
  // Numbers behind some messages: 120 beats a minute at 48 ticks a beat is 120 * 48 / 60 = 96
  // ticks per second; a whole note of 192 ticks held for 90 percent ends at tick 172, past a
  // sequence of 2 * 48 = 96; bar 343 starts at 342 * 192 = 65664, above 65535.
  const Case cases[] = {
      {bass + "sequence \"A\" bars 1\n  play \"Nope\"\nend\nsong \"A\"\n",
       "s:5: no track is named \"Nope\""},
      {bass + "sequence \"A\" bars 1\n  play \"Bass\"\nend\nsong \"B\"\n",
       "s:7: no sequence is named \"B\""},
      {"track \"T\" channel 1 program 0\n  notes H4/4\nend\n", "s:2: \"H4/4\" is not a note, a rest or a controller move"},
      {"track \"T\" channel 1 program 0\n  notes C4/5\nend\n", "s:2: \"/5\" is not a length"},
      {"track \"T\" channel 1 program 0\n  notes {bend 9000}\nend\n",
       "s:2: {bend 9000}: value 1 must lie in -8192..8191"},
      {"track \"T\" channel 16 program 0\nend\n", "s:1: expected \"track NAME channel C program P"},
      {"track \"T\" channel 1 program 0\n  notes C4/4\n", "s:2: \"track\" (from line 1) has no \"end\""},
      // Said once, where the end belongs; the next track reads as it stands.
      {"track \"T\" channel 1 program 0\n  notes C4/4\n" + bass,
       "s:3: \"track\" (from line 1) has no \"end\"; it belongs before this line\ns:5: no \"song\" line"},
      {"track \"T\" channel 9 program 0\n  drums 12\n    bassdrum x.\n  end\nend\n",
       "s:3: \"bassdrum\" is not a drum key: give a key number 0..127 or one of bell china clap cowbell crash"},
      {"tempo 120 bpm\n", "s:1: tempo is timer ticks per second, not beats a minute: 120 beats a minute at \"beat "
                           "48\" is \"tempo 96\""},
      {"beat 24\ntempo 90bpm\n", "s:2: tempo is timer ticks per second, not beats a minute: 90 beats a minute at "
                                  "\"beat 24\" is \"tempo 36\""},
      // The first of a kind is said; the rest are counted.
      {"track \"T\" channel 1 program 0\n  notes H4/4\n  notes H5/4\n  notes H6/4\nend\n",
       "s:2: \"H4/4\" is not a note, a rest or a controller move\ns:5: no \"song\" line\ns: 2 more errors like the "
       "ones above"},
      {"track \"T\" channel 1 program 0\n  drums 12\n    kick x.z.\n  end\nend\n",
       "s:3: 'z' is not a grid mark"},
      {"track \"T\" channel 1 program 0\n  notes C4/1\nend\nsequence \"S\" bars 1 beats 2\n"
       "  play \"T\"\nend\nsong \"S\"\n",
       "has an event at tick 172, at or past the end of sequence \"S\" (96 ticks)"},
      {"track \"T\" channel 1 program 0\n  at 343:1\n  notes C4/4\nend\n",
       "s:3: tick 65664 lies outside a sequence's 0..65535"},
      {bass, "no \"song\" line"},
      // A position with a part that is not a number is refused, not cut short.
      {"track \"T\" channel 1 program 0\n  at 1:x\nend\n", "s:2: expected \"at BAR[:BEAT[:TICK]]\""},
      {"track \"T\" channel 1 program 0\n  at 2:\nend\n", "s:2: expected \"at BAR[:BEAT[:TICK]]\""},
      {"track \"T\" channel 1 program 0\n  at 1:0\nend\n", "s:2: expected \"at BAR[:BEAT[:TICK]]\""},
  };
  for (const Case& c : cases) {
    Diagnostics diagnostics;
    EXPECT_FALSE(compile_score(c.source, "s", diagnostics)) << c.message;
    // Looks for the message anywhere in the errors, so a case may give only part of one and other
    // errors may stand beside it.
    EXPECT_NE(joined(diagnostics.errors).find(c.message), std::string::npos)
        << "wanted: " << c.message << "\ngot: " << joined(diagnostics.errors);
  }
}

TEST(Score, WarningsForWhatBuildsButMayNotBeMeant) {
  // Completes each source below into a score that compiles; it plays "D", so the track in each
  // case must have that name.
  const std::string song = "sequence \"S\" bars 1\n  play \"D\"\nend\nsong \"S\"\n";
  struct Case {
    std::string source;
    std::string warning;
  } cases[] = {
      {"track \"D\" channel 10 program 0\n  drums 12\n    kick x.\n  end\nend\n" + song,
       "s:1: track \"D\" plays drums on channel 10; channels count from 0 here, so the percussion channel is 9"},
      {"tempo 600\ntrack \"D\" channel 9 program 0\n  notes C4/4\nend\n" + song,
       "s:1: tempo 600 is faster than the player's timer can tick; it plays at 500 ticks per second"},
  };
  for (const Case& c : cases) {
    Diagnostics diagnostics;
    // A warning must not stop the build, so the compile has to succeed as well as report.
    EXPECT_TRUE(compile_score(c.source, "s", diagnostics)) << joined(diagnostics.errors);
    EXPECT_NE(joined(diagnostics.warnings).find(c.warning), std::string::npos)
        << "wanted: " << c.warning << "\ngot: " << joined(diagnostics.warnings);
  }
}
