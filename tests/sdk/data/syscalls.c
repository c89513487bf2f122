// The C library on the board through the SDK's system calls: the console both ways, the heap
// between the image and the pictures, and exit().
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include "board.h"
#include "s3cev40_board.h"

extern char __heap_start[];

int main(void)
{
    board_init();
    char *first = malloc(1000);
    printf("heap from the image's end: %s\n", first >= __heap_start && first < __heap_start + 64 ? "yes" : "no");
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
