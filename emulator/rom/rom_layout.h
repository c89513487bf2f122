/* Fixed places in the board ROM stand-in, shared by its assembly source and the emulator.
   Only preprocessor definitions: this file is read by the assembler too. */
#ifndef EV40_ROM_LAYOUT_H
#define EV40_ROM_LAYOUT_H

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

/* The handler table at the top of SDRAM, filled by the program. */
#define ISR_TABLE 0x0c7fff00
#define ISR_SLOT_ADDRESS(n) (ISR_TABLE + 4 * (n))
#define ISR_SLOTS 34
/* The table's room runs to the end of SDRAM. */
#define ISR_TABLE_END 0x0c800000
/* Interrupt source b has slot 8 + b. */
#define ISR_FIRST_SOURCE_SLOT 8

/* Stack tops of the processor modes. */
#define ROM_USRSTACK 0x0c7ff000
#define ROM_SVCSTACK 0x0c7ff100
#define ROM_UNDSTACK 0x0c7ff200
#define ROM_ABTSTACK 0x0c7ff300
#define ROM_IRQSTACK 0x0c7ff400
#define ROM_FIQSTACK 0x0c7ff500
/* The mode stacks the ROM sets: 0x100 bytes below each top (the supervisor stack, main's,
   grows on down from there). */
#define ROM_STACKS_BOTTOM (ROM_USRSTACK - 0x100)
#define ROM_STACKS_TOP ROM_FIQSTACK

#endif
