// The C library on the board through the SDK's start-up and system calls: constructors run by
// board_init, the console both ways, the heap between the image and the pictures, and exit().
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include "board.h"
#include "s3cev40_board.h"

extern char __heap_start[];

static int constructed;

__attribute__((constructor)) static void construct(void) { constructed = 1; }

int main(void)
{
    board_init();
    printf("constructor: %s\n", constructed ? "ran" : "not run");
    char *first = malloc(1000);
    printf("heap after the image: %s\n", first >= __heap_start && first < __heap_start + 4096 ? "yes" : "no");
    char *big = malloc(512 * 1024);
    printf("512 KiB: %s\n", big && big + 512 * 1024 <= (char *)ARBOL_ADDRESS ? "below the pictures" : "refused");
    errno = 0;
    printf("2 MiB: %s\n", malloc(2 * 1024 * 1024) == NULL && errno == ENOMEM ? "no memory" : "given");
    char line[16];
    if (fgets(line, sizeof line, stdin))
        printf("read \"%s\"\n", line);
    fprintf(stderr, "exit(3)\n");
    exit(3);
}
