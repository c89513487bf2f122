/* Layout of a program for the S3CEV40, linked where the board's loader puts it.

   The loader copies the image to __image_load_address (0x0c100000) and enters it there: so
   _start (start.S), which brings the board up and calls main, comes first. Everything runs
   where it was loaded, in SDRAM, so .data needs no copy; board_init zero-fills .bss (the frame
   buffer included), which takes no room in the file: a raw binary loaded on the board brings no
   zeros along. The heap runs from the end of the image to the first picture the loader places
   (__pictures_start, 0x0c210000); the supervisor stack grows down from 0x0c7ff100, where the
   board's ROM program leaves it. */
INCLUDE ev40_board.ld

ENTRY(_start)

SECTIONS
{
  . = __image_load_address;

  .text :
  {
    KEEP(*(.text._start))
    *(.text.startup .text.startup.*)
    *(.text .text.*)
    *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
    KEEP(*(.init))
    KEEP(*(.fini))
  }

  .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) }
  .ARM.exidx : { __exidx_start = .; *(.ARM.exidx* .gnu.linkonce.armexidx.*) __exidx_end = .; }

  .rodata : ALIGN(4) { *(.rodata .rodata.*) }

  /* What the C library's start-up runs (board_init calls it): C++ constructors and functions
     marked constructor, in their order; exit() runs the destructors. */
  .preinit_array : ALIGN(4)
  {
    __preinit_array_start = .;
    KEEP(*(.preinit_array*))
    __preinit_array_end = .;
  }
  .init_array : ALIGN(4)
  {
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array*))
    __init_array_end = .;
  }
  .fini_array : ALIGN(4)
  {
    __fini_array_start = .;
    KEEP(*(SORT(.fini_array.*)))
    KEEP(*(.fini_array*))
    __fini_array_end = .;
  }

  .data : ALIGN(4) { *(.data .data.*) }

  /* The LCD controller fetches lcd_buffer within one 4 MB block (its bank register holds
     address bits 27..22): below the pictures, the image lies in the first one. */
  .bss (NOLOAD) : ALIGN(4)
  {
    __bss_start__ = .;
    *(.lcdbuffer)
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    __bss_end__ = .;
  }

  end = .;
  __heap_start = ALIGN(8);
  __heap_end = __pictures_start;

  ASSERT(_start == __image_load_address, "_start must be the image's first instruction: the board's loader enters it there")
  ASSERT(end <= __pictures_start, "the image runs into the pictures the board's loader places at 0x0c210000")
}
