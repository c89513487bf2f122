/* Image layout on the S3CEV40: the loader copies the image to 0x0c100000 and jumps there,
   so main must be the very first instruction. No start-up code runs before it: the loader
   zero-fills .lcdbuffer and .bss (they take no room in the file). */
ENTRY(main)

SECTIONS
{
  . = 0x0c100000;
  _code_start = .;

  .text :
  {
    KEEP(*(.text.main))
    *(.text .text.*)
    *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
  }

  .ARM.exidx : { *(.ARM.exidx* .gnu.linkonce.armexidx.*) }

  _code_end = .;
  _data_start = .;

  .rodata : ALIGN(4) { *(.rodata .rodata.*) }
  .data : ALIGN(4) { *(.data .data.*) }

  /* The frame buffer: the LCD controller's bank register covers address bits 27..22,
     so the whole buffer must lie inside one 4 MB-aligned block. */
  .lcdbuffer (NOLOAD) : ALIGN(4) { *(.lcdbuffer) }

  .bss (NOLOAD) : ALIGN(4) { *(.bss .bss.*) *(COMMON) }
  . = ALIGN(4);

  _data_end = .;
  _image_end = .;

  /* Everything after the code except the frame buffer. */
  _data_size = SIZEOF(.rodata) + SIZEOF(.data) + SIZEOF(.bss);
  _code_size = _code_end - _code_start;
  _total_size = _code_size + _data_size;

  .init_array : { *(.init_array*) }
  ASSERT(SIZEOF(.init_array) == 0, "static constructors cannot run: the image has no start-up code")
  ASSERT(main == 0x0c100000, "main must be the first instruction of the image")
  ASSERT(SIZEOF(.lcdbuffer) == 38400, "lcd_buffer must be 38400 bytes")
  ASSERT((ADDR(.lcdbuffer) >> 22) == ((ADDR(.lcdbuffer) + SIZEOF(.lcdbuffer) - 1) >> 22),
         "lcd_buffer crosses a 4 MB block")
}
