// Reports: what a library call says reaches its caller whole, in order, counted by kind.
#include <gtest/gtest.h>

#include <string>

#include "messages/report.h"

namespace {

using messages::Kind;
using messages::Lead;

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
  EXPECT_EQ(messages::format("--gain %g dB clipped %llu of %llu samples (%.2f %%)", 12.0, 3ull, 400ull, 0.75),
            "--gain 12 dB clipped 3 of 400 samples (0.75 %)");
  std::string long_name(5000, 'n');
  EXPECT_EQ(messages::format("%s: %zu bytes", long_name.c_str(), size_t(7)), long_name + ": 7 bytes");
  EXPECT_EQ(messages::format("%s", ""), "");
}

}  // namespace
