/* main in Thumb code: the ROM stand-in enters main with bx, so it runs in Thumb state and returns. */
        .syntax unified
        .thumb
        .text
        .global main
        .thumb_func
main:
        bx      lr
