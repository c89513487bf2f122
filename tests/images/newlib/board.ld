/* A plain program on newlib's start-up code, linked at the board's load address: the entry is
   newlib's _start, which asks the host (semihosting) for the heap and the stacks. */
ENTRY(_start)
MEMORY { SDRAM (rwx) : ORIGIN = 0x0c100000, LENGTH = 0x110000 }
SECTIONS {
  .text : { KEEP(*(.init)) *(.text*) KEEP(*(.fini)) *(.rodata*) . = ALIGN(4); } > SDRAM
  .ARM.exidx : { *(.ARM.exidx*) } > SDRAM
  .init_array : {
    PROVIDE_HIDDEN(__init_array_start = .); KEEP(*(.init_array*)); PROVIDE_HIDDEN(__init_array_end = .);
  } > SDRAM
  .fini_array : {
    PROVIDE_HIDDEN(__fini_array_start = .); KEEP(*(.fini_array*)); PROVIDE_HIDDEN(__fini_array_end = .);
  } > SDRAM
  .data : { *(.data*) . = ALIGN(4); } > SDRAM
  .bss : { __bss_start__ = .; *(.bss*) *(COMMON) . = ALIGN(8); __bss_end__ = .; } > SDRAM
  end = .; _end = .; __end__ = .;
}
