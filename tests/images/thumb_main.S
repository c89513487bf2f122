/* main in Thumb code: the ROM enters main in ARM state, so the loader refuses the image. */
        .syntax unified
        .thumb
        .text
        .global main
        .thumb_func
main:
        bx      lr
