# The image a user flashes: the firmware, our start-up code and vector table,
# picolibc, linked with our linker script. Included by the top-level
# CMakeLists.txt when cross-compiling (preset "target").

file(GLOB G0LAB_FIRMWARE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/firmware/*.cpp)
set(G0LAB_LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/chip/g0lab.ld)

add_executable(g0lab
  ${G0LAB_FIRMWARE_SOURCES}
  ${CMAKE_SOURCE_DIR}/chip/startup.cpp
  ${CMAKE_SOURCE_DIR}/chip/bus_probe.cpp
  ${CMAKE_SOURCE_DIR}/chip/vector_table.cpp)
set_target_properties(g0lab PROPERTIES
  OUTPUT_NAME g0lab
  SUFFIX .elf
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  LINK_DEPENDS ${G0LAB_LINKER_SCRIPT})
target_include_directories(g0lab PRIVATE
  ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/firmware ${CMAKE_BINARY_DIR}/generated)
# The firmware builds its texts itself (firmware/text_writer.hpp) and needs no
# floating point: neither the C library's formatted output nor the soft-float
# routines are linked. Link-time optimisation lets the compiler see across
# the files of the layers.
target_compile_definitions(g0lab PRIVATE G0LAB_TARGET)
target_compile_options(g0lab PRIVATE -Wall -Wextra -flto)
# Each function's frame (.su) and the calls it makes (.ci), for the stack
# report (scripts/stack-report). No effect on the code. With link-time
# optimisation the code is generated at the link: there they are written.
target_link_options(g0lab PRIVATE -fstack-usage -fcallgraph-info=su)
add_custom_command(TARGET g0lab PRE_LINK
  COMMAND sh -c "rm -f '${CMAKE_CURRENT_BINARY_DIR}'/g0lab.elf.ltrans*.su '${CMAKE_CURRENT_BINARY_DIR}'/g0lab.elf.ltrans*.ci"
  COMMENT "the stack report's files of the previous link removed"
  VERBATIM)
# -T goes to the driver itself: picolibc.specs adds its own linker script
# only when the driver was given none.
target_link_options(g0lab PRIVATE
  -nostartfiles
  -flto
  -Wl,--gc-sections
  -Wl,-Map=${CMAKE_CURRENT_BINARY_DIR}/g0lab.map
  -Wl,--print-memory-usage
  -T${G0LAB_LINKER_SCRIPT})

include(${CMAKE_SOURCE_DIR}/cmake/ui_description.cmake OPTIONAL)
if(COMMAND g0lab_add_ui_description)
  g0lab_add_ui_description(g0lab)
endif()

add_custom_command(TARGET g0lab POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:g0lab> ${CMAKE_CURRENT_BINARY_DIR}/g0lab.bin
  COMMAND ${CMAKE_OBJCOPY} -O ihex $<TARGET_FILE:g0lab> ${CMAKE_CURRENT_BINARY_DIR}/g0lab.hex
  COMMAND ${CMAKE_COMMAND} -E env G0LAB_NM=${CMAKE_NM}
          sh ${CMAKE_SOURCE_DIR}/scripts/size-report $<TARGET_FILE:g0lab>
  BYPRODUCTS ${CMAKE_CURRENT_BINARY_DIR}/g0lab.bin ${CMAKE_CURRENT_BINARY_DIR}/g0lab.hex
             ${CMAKE_CURRENT_BINARY_DIR}/g0lab.map
  COMMENT "g0lab.bin, g0lab.hex and the size report"
  VERBATIM)
