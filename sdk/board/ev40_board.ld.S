/* The board's places as linker symbols, from the board description (s3cev40_board.h). */
#include "s3cev40_board.h"

__image_load_address = IMAGE_LOAD_ADDRESS;
__pictures_start = ARBOL_ADDRESS;
