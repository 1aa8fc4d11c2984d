#include "formats/catalog.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using formats::FileKind;

// Signatures win over extensions; without one the extension decides, in any case.
TEST(FileKind, SignatureFirstThenExtension) {
  struct Case {
    const char* path;
    const char* head;
    size_t size;
    FileKind kind;
  } cases[] = {
      {"a.bin", "MThd\0\0\0\6", 8, FileKind::midi},
      {"a.mid", "RIFF", 4, FileKind::midi},
      {"a.vgz", "\x1f\x8b\x08", 3, FileKind::vgm},
      {"x", "Vgm \x10", 5, FileKind::vgm},
      {"x.dat", "DBRAWOPL", 8, FileKind::dro},
      {"x", "\0\0ADLIB-", 8, FileKind::bnk},
      {"x", "WOPL3-BANK\0", 11, FileKind::wopl},
      {"song.IMF", "", 0, FileKind::imf},
      {"game.wlf", "\0\0", 2, FileKind::imf},
      {"dir.v/name", "", 0, FileKind::unknown},
      {"demo.SNG", "", 0, FileKind::song},
      {"demo.pat", "", 0, FileKind::patch_map},
      {"noise.xyz", "zz", 2, FileKind::unknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formats::file_kind(c.path, reinterpret_cast<const uint8_t*>(c.head), c.size), c.kind) << c.path;
  }
}

TEST(FileKind, EveryKindHasANameAndAnExtension) {
  size_t count = 0;
  const formats::FileKindInfo* kinds = formats::file_kinds(count);
  ASSERT_GT(count, 0u);
  for (size_t i = 0; i < count; ++i) {
    EXPECT_STRNE(formats::file_kind_name(kinds[i].kind), "unknown");
    EXPECT_EQ(kinds[i].extensions[0], '.');
  }
}

}  // namespace
