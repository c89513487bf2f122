// The system banner printed at the end of start-up: firmware, build, processor state, memory.
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"
#include "system_internal.h"
#include "uart.h"

#define STRINGIFY_(x) #x
// The extra level makes the preprocessor expand the argument before it is quoted:
// STRINGIFY(__GNUC__) yields the version number as text, whereas STRINGIFY_(__GNUC__) would yield
// the macro's own name.
#define STRINGIFY(x) STRINGIFY_(x)
#define GCC_VERSION STRINGIFY(__GNUC__) "." STRINGIFY(__GNUC_MINOR__) "." STRINGIFY(__GNUC_PATCHLEVEL__)

#define MB (1024 * 1024)
// Moves the field down to bit 0 and shifts the in-place mask by the same amount, so the result
// compares directly with the SYSCFG_CM_ codes in cache_name.
#define SYSCFG_CACHE_MODE(v) (((v) >> SYSCFG_CM_SHIFT) & (SYSCFG_CM_MASK >> SYSCFG_CM_SHIFT))

// Link symbols: their addresses are the values.
extern "C" {
extern const char _code_start[], _code_end[], _code_size[];
extern const char _data_start[], _data_end[], _data_size[];
extern const char _total_size[];
}

// Expects the status register already reduced to its mode bits; a pattern outside the seven modes
// gives an empty string, so the banner line simply ends blank.
static const char *mode_name(uint32 mode)
{
    switch (mode) {
    case USRMODE: return "USR";
    case FIQMODE: return "FIQ";
    case IRQMODE: return "IRQ";
    case SVCMODE: return "SVC";
    case ABTMODE: return "ABT";
    case UNDMODE: return "UND";
    case SYSMODE: return "SYS";
    default: return "";
    }
}

static const char *cache_name(uint32 mode)
{
    switch (mode) {
    case SYSCFG_CM_DISABLED: return "Deshabilitada";
    case SYSCFG_CM_HALF: return "4 KB";
    case SYSCFG_CM_FULL: return "8 KB";
    default: return "";
    }
}

static const char *interrupts_name(uint32 psr, uint32 disable_bit)
{
    // These status bits disable their interrupt line, so a set bit means disabled.
    return (psr & disable_bit) ? "Deshabilitadas" : "Habilitadas";
}

// Leaves the parenthesis open for the caller, which closes it with " B)" or adds a percentage
// first. Kilobytes are truncated: 1536 prints as "1KB (1536".
static void print_size(uint32 bytes)
{
    uart0_putint(int32(bytes / 1024));
    uart0_puts("KB (");
    uart0_putint(int32(bytes));
}

static void print_build(void)
{
    uart0_puts("\nCompilado: ");
    // The date and time are fixed when this source is compiled, so a build that recompiles only
    // other sources keeps the earlier stamp.
    uart0_puts(__DATE__);
    uart0_puts(" (");
    uart0_puts(__TIME__);
    uart0_puts(")");
    uart0_puts("\n- Compilador ......... GCC ");
    uart0_puts(GCC_VERSION);
}

static void print_processor(void)
{
    uart0_puts("\n- Plataforma ......... Embest S3CEV40");
    uart0_puts("\n- Procesador ......... ");
    uart0_puts(CPU);
    uart0_puts(" (ARM7TDMI)");
    uart0_puts("\n    Estado ........... ");
    uint32 psr = cpsr_read();  // one reading for the state, the mode and both interrupt lines
    uart0_puts((psr & PSR_THUMB) ? "Thumb" : "ARM");
    uart0_puts("\n    Modo ............. ");
    uart0_puts(mode_name(psr & PSR_MODE_MASK));
    uart0_puts("\n    Int. IRQ ......... ");
    uart0_puts(interrupts_name(psr, PSR_IRQ_DISABLE));
    uart0_puts("\n    Int. FIQ ......... ");
    uart0_puts(interrupts_name(psr, PSR_FIQ_DISABLE));
    uart0_puts("\n- Frecuencia ......... ");
    // Reads the variable, not the hardware, so the banner must come after start-up has raised
    // mclk: 64000000 prints as 64.
    uart0_putint(int32(mclk / 1000000));
    uart0_puts(" MHz");
}

static void print_memory(void)
{
    uart0_puts("\n- Memoria Cache ...... ");
    uart0_puts(cache_name(SYSCFG_CACHE_MODE(SYSCFG)));
    uart0_puts("\n- Memoria ROM ........ ");
    uart0_putint(ROM_SIZE / MB);
    uart0_puts(" MB");
    uart0_puts("\n- Memoria RAM ........ ");
    uart0_putint(RAM_SIZE / MB);
    uart0_puts(" MB");
    uart0_puts("\n- Consola ............ UART0 (");
    uart0_puts("por pooling)\n");
}

static void print_image(void)
{
    uint32 total = uint32(_total_size);

    uart0_puts("\nMemoria total usada: ");
    print_size(total);
    uart0_puts(" B, ");
    // Multiplying first keeps the percentage from truncating to 0. The product fits 32 bits for
    // any image within the 8 MB RAM (838860800 at most); 1 MB gives 12.
    uart0_putint(int32(total * 100 / RAM_SIZE));
    uart0_puts("%)");
    uart0_puts("\n- Programa ........... ");
    print_size(uint32(_code_size));
    uart0_puts(" B)");
    uart0_puts("\n    Dir. de inicio ... 0x");
    uart0_puthex(uint32(_code_start));
    uart0_puts("\n    Dir. de fin ...... 0x");
    // The end symbol is the address just past the section, so one is subtracted to print the last
    // byte used.
    uart0_puthex(uint32(_code_end) - 1);
    uart0_puts("\n- Datos globales ..... ");
    print_size(uint32(_data_size));
    uart0_puts(" B)");
    uart0_puts("\n    Dir. de inicio ... 0x");
    uart0_puthex(uint32(_data_start));
    uart0_puts("\n    Dir. de fin ...... 0x");
    uart0_puthex(uint32(_data_end) - 1);
}

// Needs UART0 already initialised, since every line goes out through its polled routines.
extern "C" void show_sys_info(void)
{
    uart0_puts("*******************************************\n");
    uart0_puts("\nVarn Firmware 0.01");
    uart0_puts("\nMarco digital de fotos: demostracion para la placa Embest S3CEV40\n");
    print_build();
    print_processor();
    print_memory();
    print_image();
    uart0_puts("\n\n*******************************************\n");
}
