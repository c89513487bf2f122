/* printf to the host's console and exit(3), both through semihosting. */
#include <stdio.h>
#include <stdlib.h>

int main(void)
{
    printf("hello from newlib, %d\n", 42);
    fprintf(stderr, "to the error stream\n");
    exit(3);
}
