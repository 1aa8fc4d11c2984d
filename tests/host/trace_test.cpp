// The port trace, byte for byte.
#include <gtest/gtest.h>

#include "platform/console.h"
#include "platform/cpu.h"
#include "platform/host/machine.h"
#include "platform/ports.h"
#include "platform/vectors.h"

namespace {

void program_handler() { port_out(0x20, 0x20); }

TEST(Trace, WritesEveryKindOfLineInItsFormat) {
  host::Machine pc;
  host::Trace trace;
  pc.trace = &trace;
  host::install_machine(&pc);

  port_out(0x388, 0x01);  // 14
  for (int i = 0; i < 16; ++i) port_in(0x388);  // 28 .. 238, one line
  port_out(0x389, 0x20);  // 252
  port_in(0x389);  // 266: a single read has no count
  port_in(0x61);  // 280
  port_in(0x61);  // 294
  vector_set(8, program_handler);
  port_out(0x43, 0x36);  // 308
  port_out(0x40, 0x10);  // 322
  port_out(0x40, 0x00);  // 336: a period of 192 osc, first end at 528
  port_out(0x21, 0xB8);  // 350
  cpu_halt();
  pc.keyboard.press_at(600, ' ');
  cpu_disable_interrupts();
  console_read_key();
  trace.flush();

  EXPECT_EQ(trace.text,
            "# orbelle port trace 1\n"
            "# clock 14318180\n"
            "14 out 0388 01\n"
            "28 in 0388 06 *16\n"
            "252 out 0389 20\n"
            "266 in 0389 ff\n"
            "280 in 0061 30 *2\n"
            "308 out 0043 36\n"
            "322 out 0040 10\n"
            "336 out 0040 00\n"
            "350 out 0021 b8\n"
            "528 int 08 enter program\n"
            "542 out 0020 20\n"
            "542 int 08 leave\n"
            "600 key 20\n");
}

TEST(Trace, TheSystemHandlerIsNamedAsSuch) {
  host::Machine pc;
  host::Trace trace;
  pc.trace = &trace;
  host::install_machine(&pc);
  port_out(0x21, 0xB8);
  cpu_halt();
  trace.flush();
  EXPECT_EQ(trace.text,
            "# orbelle port trace 1\n"
            "# clock 14318180\n"
            "14 out 0021 b8\n"
            "786432 int 08 enter system\n"
            "786446 out 0020 20\n"
            "786446 int 08 leave\n");
}

}  // namespace
