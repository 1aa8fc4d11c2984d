// What the register-log fuzz targets share: a read log's invariants, checked, and a short play.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "formats/log_player.h"
#include "formats/register_log.h"

namespace fuzz {

[[noreturn]] inline void broken(const char* what) {
  std::fprintf(stderr, "register log: %s\n", what);
  std::abort();
}

// Every write within the log, in time order, on a played chip; then the first 50 ms of the
// music (and of each loop pass it reaches) played, so the player meets what the reader made.
inline void check_and_play(const formats::RegisterLog& log) {
  uint64_t last = 0;
  for (const formats::LogWrite& write : log.writes) {
    if (write.tick < last) broken("writes go back in time");
    if (write.tick > log.length_ticks) broken("a write after the end");
    if (write.chip >= log.played.size()) broken("a write to a chip that does not play");
    if (write.reg > (formats::plays_opl3(log) ? 0x1FF : 0xFF)) broken("a register the chip does not have");
    last = write.tick;
  }
  if (log.played.size() > 2) broken("more than two chips play");
  for (const formats::PlayedChip& chip : log.played)
    if ((chip.type == formats::OplType::ymf262) != formats::plays_opl3(log)) broken("a YMF262 plays beside another kind");
  if (log.has_loop && (log.loop_tick >= log.length_ticks || log.loop_write > log.writes.size()))
    broken("a loop outside the log");
  if (!log.refusal.empty() || log.played.empty()) return;
  formats::LogPlayOptions options;
  options.max_frames = 2500;
  options.fade_seconds = 0.01;
  formats::LogPlayer player(log, options);
  std::vector<int16_t> frames(1024 * 2);
  while (player.render(frames.data(), 1024) > 0) {
  }
  if (player.frames_rendered() > options.max_frames) broken("played past the limit");
}

}  // namespace fuzz
