/* A .COM program: one segment, loaded at offset 0x100 after the program segment prefix. The
   image holds code and initialised data; the zeroed data follows it, then the stack, which
   grows down from the top of the 64 KiB. */
OUTPUT_FORMAT(binary)
ENTRY(_start)

SECTIONS
{
  . = 0x100;
  .text : { KEEP(*(.start)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  __image_end = .;
  .bss (NOLOAD) : { __bss_start = .; *(.bss .bss.* COMMON) __bss_end = .; }
  /* Nothing runs static constructors: a program that needs one must not link. */
  .constructors : { __constructors_start = .; *(.init_array*) *(.ctors*) __constructors_end = .; }
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}

/* DOS loads at most 65,274 bytes of image; the stack needs the room above the data. */
ASSERT(__image_end - 0x100 <= 65274, "the program image is larger than DOS loads")
ASSERT(__bss_end <= 0xE000, "the static data leaves less than 8 KiB for the stack")
ASSERT(__constructors_end == __constructors_start, "a static constructor would never run")
