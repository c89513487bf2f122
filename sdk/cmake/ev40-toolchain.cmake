# The cross toolchain of programs for the S3CEV40: Debian's arm-none-eabi GCC, every target of
# the project built for the ARM7TDMI in ARM state.
include(${CMAKE_CURRENT_LIST_DIR}/arm-none-eabi.cmake)
set(CMAKE_C_FLAGS_INIT "-mcpu=arm7tdmi -marm -mfloat-abi=soft")
set(CMAKE_CXX_FLAGS_INIT "-mcpu=arm7tdmi -marm -mfloat-abi=soft")
set(CMAKE_ASM_FLAGS_INIT "-mcpu=arm7tdmi -marm -mfloat-abi=soft")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-mcpu=arm7tdmi -marm -mfloat-abi=soft")
