# The ev40 SDK: the S3CEV40's cross toolchain, start-up code, linker script, board-support
# library and headers, the chip's SVD file, and the emulator.
#
#   find_package(ev40 REQUIRED)        # before project(): it chooses the board's toolchain
#   project(blinky LANGUAGES C CXX ASM)
#   ev40_add_firmware(blinky SOURCES src/main.c SCENARIOS tests)
#
# ev40_add_firmware(NAME SOURCES FILE... [SCENARIOS DIR]) builds NAME.elf and NAME.bin with the
# start-up code (_start, board_init, the IRQ dispatcher, the C library's system calls on UART0)
# and the board-support library (ev40::bsp), linked where the board's loader puts programs. It
# adds the targets NAME_run (ev40 run), NAME_gdb (the same with a GDB server on 127.0.0.1:3333,
# held at _start) and, with SCENARIOS, NAME_scenarios (ev40 test of DIR's scripts, a JUnit report
# in scenarios.xml). The build directory gets a copy of the SVD file for a debugger's register
# view.
#
# Variables: EV40_EXECUTABLE, EV40_INCLUDE_DIR, EV40_BSP_LIBRARY, EV40_BOARD_DIR (linker scripts and start-up
# sources), EV40_SVD_FILE, EV40_TEMPLATE_DIR, EV40_TOOLCHAIN_FILE.
get_filename_component(_ev40_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
set(EV40_EXECUTABLE "${_ev40_prefix}/bin/ev40")
set(EV40_INCLUDE_DIR "${_ev40_prefix}/include/ev40")
set(EV40_BSP_LIBRARY "${_ev40_prefix}/lib/ev40/libev40_bsp.a")
set(EV40_BOARD_DIR "${_ev40_prefix}/share/ev40/board")
set(EV40_SVD_FILE "${_ev40_prefix}/share/ev40/s3c44b0x.svd")
set(EV40_TEMPLATE_DIR "${_ev40_prefix}/share/ev40/template")
set(EV40_TOOLCHAIN_FILE "${CMAKE_CURRENT_LIST_DIR}/ev40-toolchain.cmake")
unset(_ev40_prefix)

if(NOT CMAKE_TOOLCHAIN_FILE)
  if(CMAKE_C_COMPILER_LOADED OR CMAKE_CXX_COMPILER_LOADED)
    message(FATAL_ERROR "ev40: call find_package(ev40) before project(), so that it can choose the board's "
                        "toolchain (or configure with -DCMAKE_TOOLCHAIN_FILE=${EV40_TOOLCHAIN_FILE})")
  endif()
  set(CMAKE_TOOLCHAIN_FILE "${EV40_TOOLCHAIN_FILE}")
endif()

function(ev40_add_firmware name)
  cmake_parse_arguments(PARSE_ARGV 1 firmware "" "SCENARIOS" "SOURCES")
  if(NOT firmware_SOURCES)
    message(FATAL_ERROR "ev40_add_firmware(${name}): no SOURCES")
  endif()
  if(NOT CMAKE_ASM_COMPILER_LOADED)
    message(FATAL_ERROR "ev40_add_firmware(${name}): the start-up code needs ASM among project()'s LANGUAGES")
  endif()
  if(NOT TARGET ev40::bsp)
    add_library(ev40::bsp STATIC IMPORTED GLOBAL)
    set_target_properties(ev40::bsp PROPERTIES IMPORTED_LOCATION "${EV40_BSP_LIBRARY}"
      INTERFACE_INCLUDE_DIRECTORIES "${EV40_INCLUDE_DIR}")
  endif()
  add_executable(${name} ${firmware_SOURCES}
    ${EV40_BOARD_DIR}/start.S ${EV40_BOARD_DIR}/board_init.c ${EV40_BOARD_DIR}/irq_dispatch.S
    ${EV40_BOARD_DIR}/syscalls.c)
  set_target_properties(${name} PROPERTIES SUFFIX ".elf" RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    LINK_DEPENDS "${EV40_BOARD_DIR}/ev40.ld")
  target_link_libraries(${name} PRIVATE ev40::bsp)
  # Sections per function and object, so that the link keeps only what the program uses; C++
  # without exceptions or run-time types, as the board-support library is built.
  target_compile_options(${name} PRIVATE -ffunction-sections -fdata-sections
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics>)
  target_link_options(${name} PRIVATE -nostartfiles --specs=nano.specs "-L${EV40_BOARD_DIR}"
    "-T${EV40_BOARD_DIR}/ev40.ld" -Wl,--gc-sections "-Wl,-Map=${CMAKE_CURRENT_BINARY_DIR}/${name}.map"
    -Wl,--no-warn-rwx-segments)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${name}> ${CMAKE_CURRENT_BINARY_DIR}/${name}.bin
    COMMAND ${CMAKE_SIZE} $<TARGET_FILE:${name}>
    BYPRODUCTS ${CMAKE_CURRENT_BINARY_DIR}/${name}.bin
    VERBATIM)
  configure_file("${EV40_SVD_FILE}" "${CMAKE_BINARY_DIR}/s3c44b0x.svd" COPYONLY)

  add_custom_target(${name}_run
    COMMAND "${EV40_EXECUTABLE}" run $<TARGET_FILE:${name}>
    USES_TERMINAL VERBATIM)
  add_custom_target(${name}_gdb
    COMMAND "${EV40_EXECUTABLE}" run $<TARGET_FILE:${name}> --gdb 3333 --gdb-wait
    USES_TERMINAL VERBATIM)
  add_dependencies(${name}_run ${name})
  add_dependencies(${name}_gdb ${name})
  if(firmware_SCENARIOS)
    add_custom_target(${name}_scenarios
      COMMAND "${EV40_EXECUTABLE}" test --image $<TARGET_FILE:${name}> --junit "${CMAKE_BINARY_DIR}/scenarios.xml"
              --out "${CMAKE_BINARY_DIR}/scenarios-out" "${firmware_SCENARIOS}"
      WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
      USES_TERMINAL VERBATIM)
    add_dependencies(${name}_scenarios ${name})
  endif()
endfunction()
