// The C library on the board through the SDK's start-up and system calls: constructors run
// before main, a second board_init() (as a main of older projects begins) harmless, the console
// both ways, the heap between the image and the pictures, and exit(): destructors, the standard
// output flushed, the code to ev40.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include "board.h"
#include "s3cev40_board.h"

extern char __heap_start[];

static int constructions;

__attribute__((constructor)) static void construct(void) { constructions++; }

// Standard error is unbuffered: this line comes before what standard output still holds.
__attribute__((destructor)) static void destruct(void) { fputs("destructor: ran\n", stderr); }

int main(void)
{
    static volatile int set_in_main;  // in .bss: the read below must see memory
    set_in_main = 1;
    board_init();
    printf("constructors: %d, .bss %s\n", constructions, set_in_main ? "kept" : "cleared");
    char *first = malloc(1000);
    printf("heap after the image: %s\n", first >= __heap_start && first < __heap_start + 4096 ? "yes" : "no");
    char *big = malloc(512 * 1024);
    printf("512 KiB: %s\n", big && big + 512 * 1024 <= (char *)ARBOL_ADDRESS ? "below the pictures" : "refused");
    errno = 0;
    printf("2 MiB: %s\n", malloc(2 * 1024 * 1024) == NULL && errno == ENOMEM ? "no memory" : "given");
    char line[16];
    if (fgets(line, sizeof line, stdin))
        printf("read \"%s\"\n", line);
    printf("exit(3), this line unended");
    exit(3);
}
