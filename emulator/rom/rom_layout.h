/* Fixed places in the board ROM stand-in, shared by its assembly source and the emulator.
   Only preprocessor definitions: this file is read by the assembler too. */
#ifndef EV40_ROM_LAYOUT_H
#define EV40_ROM_LAYOUT_H

/* The board's places (handler table, mode stacks, where the program goes) are the board
   header's: ISR_TABLE, ISR_SLOT_ADDRESS(n), USRSTACK to FIQSTACK, IMAGE_LOAD_ADDRESS, ... */
#include <s3cev40_board.h>

/* Words the loader writes before the reset: the mode to start main in and main's address. */
#define ROM_BOOT_MODE 0x100
#define ROM_BOOT_ENTRY 0x104

/* Code. */
#define ROM_RESET_CODE 0x200
/* The ROM calls main from here; a board stopped here has its stacks set and is ready. */
#define ROM_MAIN_CALL 0x1000
/* main returns here. */
#define ROM_MAIN_RETURN 0x1008
/* A function called from outside (the test harness) returns here. */
#define ROM_CALL_RETURN 0x100c
/* Exceptions and interrupts whose handler-table slot still holds the ROM's default. */
#define ROM_UNHANDLED 0x1010

/* The handler table's room runs to the end of SDRAM. */
#define ISR_TABLE_END (SDRAM_END_ADDRESS + 1)
/* The mode stacks the ROM sets: 0x100 bytes below each top (the supervisor stack, main's,
   grows on down from there). */
#define ROM_STACKS_BOTTOM (USRSTACK - 0x100)
#define ROM_STACKS_TOP FIQSTACK

#endif
