// Reports: what a library call says reaches its caller whole, in order, counted by kind.
#include <gtest/gtest.h>

#include <string>

#include "messages/report.h"

namespace {

using messages::Kind;
using messages::Lead;

// Leaving out the lead gives Lead::command, while a lead that is passed, such as Lead::none, is
// kept. text() joins the messages of one kind in the order they came and ends each with a newline,
// the last one too.
TEST(Report, ACollectionKeepsEachMessageInOrderAndCountsThemByKind) {
  messages::Collect report;
  report.warning("a.wopl: 2: four-operator programs left out");
  report.error("a.wopl: cannot open (No such file or directory)");
  report.warning("b.sbi: 1: feedback on the second voice dropped");
  report.note("wrote b.ins", Lead::none);

  ASSERT_EQ(report.messages().size(), 4u);
  EXPECT_EQ(report.messages()[1].kind, Kind::error);
  EXPECT_EQ(report.messages()[1].text, "a.wopl: cannot open (No such file or directory)");
  EXPECT_EQ(report.messages()[0].lead, Lead::command);
  EXPECT_EQ(report.messages()[3].lead, Lead::none);
  EXPECT_EQ(report.count(Kind::error), 1u);
  EXPECT_EQ(report.count(Kind::warning), 2u);
  EXPECT_EQ(report.count(Kind::note), 1u);
  EXPECT_EQ(report.text(Kind::warning),
            "a.wopl: 2: four-operator programs left out\nb.sbi: 1: feedback on the second voice dropped\n");
  EXPECT_EQ(report.text(Kind::error), "a.wopl: cannot open (No such file or directory)\n");
}

TEST(Report, AReleadPassesEveryMessageOnWithItsOwnLead) {
  messages::Collect report;
  // The new lead replaces even one the caller chose: the warning is sent with Lead::none and still
  // arrives as Lead::program. Counts can be asked of either object.
  messages::Relead program(report, Lead::program);
  program.error("x.ins: write failed: No space left on device");
  program.warning("x.pat: short", Lead::none);
  ASSERT_EQ(report.messages().size(), 2u);
  EXPECT_EQ(report.messages()[0].lead, Lead::program);
  EXPECT_EQ(report.messages()[1].lead, Lead::program);
  EXPECT_EQ(report.messages()[1].kind, Kind::warning);
  EXPECT_EQ(report.count(Kind::error), 1u);
  EXPECT_EQ(program.count(Kind::warning), 1u);
}

TEST(Report, AFormattedTextIsWholeWhateverItsLength) {
  // %g prints 12.0 as 12, and %% comes out as a single percent sign.
  EXPECT_EQ(messages::format("--gain %g dB clipped %llu of %llu samples (%.2f %%)", 12.0, 3ull, 400ull, 0.75),
            "--gain 12 dB clipped 3 of 400 samples (0.75 %)");
  // Long enough that cutting the text to a small fixed buffer would show.
  std::string long_name(5000, 'n');
  EXPECT_EQ(messages::format("%s: %zu bytes", long_name.c_str(), size_t(7)), long_name + ": 7 bytes");
  EXPECT_EQ(messages::format("%s", ""), "");
}

TEST(Report, RepeatsShowTheFirstFewOfASortAndCountTheRest) {
  messages::Collect report;
  {
    // The inner scope matters: the summaries reach report when repeats is destroyed, so report is
    // declared outside it and its texts are compared after the brace.
    messages::Repeats repeats(report, 2);
    // These texts differ only in the number within the path and count as one sort. With a limit of
    // 2, messages 1 and 2 pass and 3 to 5 become "3 more".
    for (int i = 1; i <= 5; ++i)
      repeats.error("out/" + std::to_string(i) + ".sbi exists; --force (or -y) replaces it");
    repeats.error("out: cannot create the folder");  // another sort: shown whatever came before
    // A differing line number and quoted word still make one sort, so four warnings give two shown
    // and "2 more".
    for (int line = 10; line < 14; ++line)
      repeats.warning("s.txt:" + std::to_string(line) + ": \"x" + std::to_string(line) + "\" is not a note");
    EXPECT_EQ(repeats.count(Kind::error), 6u);  // every message counts where it was said
  }  // the end says how many more
  EXPECT_EQ(report.text(Kind::error),
            "out/1.sbi exists; --force (or -y) replaces it\n"
            "out/2.sbi exists; --force (or -y) replaces it\n"
            "out: cannot create the folder\n"
            "3 more errors like the ones above\n");
  EXPECT_EQ(report.text(Kind::warning),
            "s.txt:10: \"x10\" is not a note\ns.txt:11: \"x11\" is not a note\n"
            "2 more warnings like the ones above\n");
  EXPECT_EQ(report.messages().back().lead, Lead::command);
}

TEST(Report, RepeatsSayNothingMoreWhenNothingRepeated) {
  messages::Collect report;
  messages::Repeats repeats(report);
  repeats.warning("a: one thing");
  repeats.warning("a: another thing");
  repeats.note("b: 3 of 4 done");
  // Finishing by hand lets the total be checked while repeats still exists; a needless summary
  // would make it 4.
  repeats.finish();
  EXPECT_EQ(report.messages().size(), 3u);
}

}  // namespace
