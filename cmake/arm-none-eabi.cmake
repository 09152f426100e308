# Cross toolchain for the STM32G030F6 image: GNU Arm (arm-none-eabi) with
# picolibc as the C library. Used by the "target" preset.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "objcopy for the target image")
set(CMAKE_SIZE arm-none-eabi-size CACHE FILEPATH "size for the target image")
set(CMAKE_NM arm-none-eabi-nm CACHE FILEPATH "nm for the target image")

# There is no operating system to link a test program against: try-compile
# builds a static library instead of an executable.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# picolibc.specs selects picolibc's headers and library; it would also add
# picolibc's crt0 and linker script, which the image's link options
# (cmake/target.cmake: -nostartfiles and our own -T) replace.
set(G0LAB_CPU_FLAGS "-mcpu=cortex-m0plus -mthumb")
set(G0LAB_COMMON_FLAGS "${G0LAB_CPU_FLAGS} --specs=picolibc.specs -Os -ffunction-sections -fdata-sections")
set(CMAKE_C_FLAGS_INIT "${G0LAB_COMMON_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${G0LAB_COMMON_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit")
set(CMAKE_ASM_FLAGS_INIT "${G0LAB_CPU_FLAGS}")

# Look for libraries and headers only in the cross environment, programs on the host.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
