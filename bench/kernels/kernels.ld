/* One image for both machines: linked where the board loads programs, which QEMU's versatilepb
   has as RAM too with -m 256M. */
ENTRY(_start)
MEMORY { RAM (rwx) : ORIGIN = 0x0c100000, LENGTH = 0x600000 }
SECTIONS {
  .text : { KEEP(*(.text.start)) *(.text*) *(.rodata*) . = ALIGN(4); } > RAM
  .data : { *(.data*) . = ALIGN(4); } > RAM
  .bss (NOLOAD) : { *(.bss*) *(COMMON) . = ALIGN(8); . += 0x4000; __stack_top = .; } > RAM
}
