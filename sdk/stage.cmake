# Lays the SDK out in STAGE as an installed prefix holds it; the build runs it (CMakeLists.txt).
#   bin/ev40                 the emulator (here a link to the build's)
#   include/ev40             the board-support, start-up and generated register and board headers
#   lib/ev40                 the board-support library
#   lib/cmake/ev40           the CMake package and its toolchain
#   share/ev40/board         linker script and start-up sources
#   share/ev40/template      what `ev40 new` copies
#   share/ev40/assets        the sample pictures ev40 loads by default
#   share/ev40/s3c44b0x.svd  the chip, for debuggers' register views
# Variables: STAGE, SOURCE (the repository), GENERATED (the firmware's generated headers),
# TARGET_BUILD (sdk/target's build), EV40 (the emulator), VERSION_FILE (the package's version).
set(BSP_HEADERS adc common_conf common_types font8x16 lcd power s3cev40 segs timers ts uart)
list(TRANSFORM BSP_HEADERS PREPEND ${SOURCE}/firmware/bsp/include/)
list(TRANSFORM BSP_HEADERS APPEND .h)

function(stage destination)
  file(MAKE_DIRECTORY ${STAGE}/${destination})
  foreach(file ${ARGN})
    get_filename_component(name ${file} NAME)
    file(COPY_FILE ${file} ${STAGE}/${destination}/${name} ONLY_IF_DIFFERENT)
  endforeach()
endfunction()

stage(include/ev40 ${BSP_HEADERS} ${SOURCE}/sdk/include/board.h ${GENERATED}/s3c44b0x.h ${GENERATED}/s3cev40_board.h)
stage(lib/ev40 ${TARGET_BUILD}/libev40_bsp.a)
stage(lib/cmake/ev40 ${SOURCE}/sdk/cmake/ev40Config.cmake ${VERSION_FILE} ${SOURCE}/sdk/cmake/ev40-toolchain.cmake
      ${SOURCE}/firmware/board/arm-none-eabi.cmake)
stage(share/ev40/board ${SOURCE}/sdk/board/ev40.ld ${TARGET_BUILD}/ev40_board.ld ${SOURCE}/sdk/board/start.S
      ${SOURCE}/sdk/board/board_init.c ${SOURCE}/sdk/board/irq_dispatch.S ${SOURCE}/sdk/board/syscalls.c)
file(GLOB ASSETS ${SOURCE}/assets/*.bmp)
stage(share/ev40/assets ${ASSETS})
stage(share/ev40 ${SOURCE}/hardware/s3c44b0x.svd)
# Whole, so that a file taken out of the template leaves it too.
file(REMOVE_RECURSE ${STAGE}/share/ev40/template)
file(COPY ${SOURCE}/sdk/template/ DESTINATION ${STAGE}/share/ev40/template)
file(MAKE_DIRECTORY ${STAGE}/bin)
file(CREATE_LINK ${EV40} ${STAGE}/bin/ev40 SYMBOLIC)
