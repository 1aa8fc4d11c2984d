# The DOS programs: the player's sources for 16-bit real mode with clang, the start-up and the
# interrupt entries with nasm, linked by GNU ld into .COM files.
#   make -f platform/dos/dos.mk [DOS_OUT=build/dos]
DOS_OUT ?= build/dos
CLANGXX ?= clang++
NASM ?= nasm
LD ?= ld

RESOURCE_DIR := $(shell $(CLANGXX) -print-resource-dir)
CXXFLAGS_DOS := --target=i386-unknown-none-code16 -march=i386 -ffreestanding -fno-pic \
  -fno-exceptions -fno-rtti -nostdlib -nostdinc -nostdinc++ -isystem $(RESOURCE_DIR)/include \
  -isystem platform/dos/include -I. -std=c++20 -Os -Wall -Wextra -Werror \
  -fno-threadsafe-statics -fno-asynchronous-unwind-tables -fno-stack-protector \
  -ffunction-sections -fdata-sections

PLAYER_SOURCES := driver/file_access.cpp driver/main.cpp driver/song_files.cpp \
  $(wildcard song/*.cpp player/*.cpp midi/*.cpp fm/*.cpp)
COMMON_SOURCES := $(PLAYER_SOURCES) platform/dos/services.cpp platform/dos/main.cpp platform/dos/libc.cpp
COMMON_ASM := platform/dos/start.asm platform/dos/irq.asm platform/dos/memory.asm

obj = $(patsubst %,$(DOS_OUT)/obj/%.o,$(1))
COMMON_OBJECTS := $(call obj,$(COMMON_SOURCES) $(COMMON_ASM))

.PHONY: all
all: $(DOS_OUT)/orbelle.com $(DOS_OUT)/orbtrace.com $(DOS_OUT)/fnumtab.com $(DOS_OUT)/dostest.com

$(DOS_OUT)/orbelle.com: $(COMMON_OBJECTS) $(call obj,platform/dos/ports.cpp) platform/dos/com.ld
	@echo "  LD    $@"
	@$(LD) -m elf_i386 -T platform/dos/com.ld --gc-sections -o $@ $(filter %.o,$^)

$(DOS_OUT)/orbtrace.com: $(COMMON_OBJECTS) $(call obj,platform/dos/trace_ports.cpp platform/dos/xms.asm) platform/dos/com.ld
	@echo "  LD    $@"
	@$(LD) -m elf_i386 -T platform/dos/com.ld --gc-sections -o $@ $(filter %.o,$^)

# The DOS tests' own: the platform and its C library on DOS, and the pitch table as this build
# computes it.
DOS_TEST_OBJECTS := $(call obj,platform/dos/services.cpp platform/dos/ports.cpp platform/dos/libc.cpp $(COMMON_ASM))
$(DOS_OUT)/dostest.com: $(call obj,tests/dos/platform_test_dos.cpp) $(DOS_TEST_OBJECTS) platform/dos/com.ld
	@echo "  LD    $@"
	@$(LD) -m elf_i386 -T platform/dos/com.ld --gc-sections -o $@ $(filter %.o,$^)

$(DOS_OUT)/fnumtab.com: $(call obj,tests/dos/fnum_table_dos.cpp fm/opl.cpp) $(DOS_TEST_OBJECTS) platform/dos/com.ld
	@echo "  LD    $@"
	@$(LD) -m elf_i386 -T platform/dos/com.ld --gc-sections -o $@ $(filter %.o,$^)

# The libc is compiled without builtins so that its loops do not turn into calls of themselves.
$(DOS_OUT)/obj/platform/dos/libc.cpp.o: CXXFLAGS_DOS += -fno-builtin

$(DOS_OUT)/obj/%.cpp.o: %.cpp
	@mkdir -p $(dir $@)
	@echo "  CXX   $<"
	@$(CLANGXX) $(CXXFLAGS_DOS) -MMD -MP -c $< -o $@

$(DOS_OUT)/obj/%.asm.o: %.asm
	@mkdir -p $(dir $@)
	@echo "  NASM  $<"
	@$(NASM) -f elf32 -o $@ $<

-include $(shell find $(DOS_OUT)/obj -name '*.d' 2>/dev/null)
