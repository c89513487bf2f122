// Ends with code 3 the way the console names: "return" from main, "exit" from main, or
// "interrupt": exit() in timer 0's handler, in IRQ mode with the interrupts enabled.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "timers.h"

static void exit_in_handler(void) { exit(3); }

int main(void)
{
    char how[16];
    if (!fgets(how, sizeof how, stdin))
        return 1;
    if (strcmp(how, "exit\n") == 0)
        exit(3);
    if (strcmp(how, "interrupt\n") == 0) {
        timer0_open_tick(exit_in_handler, 1);
        for (;;)
            ;
    }
    return 3;
}
