# The UI description blob: "$$Q" and the document firmware/ui/terminal.qml,
# written as comma-separated byte values to <build>/generated/qml_blob.inc,
# which firmware/qml_file.cpp includes. On the line the device follows it with
# spaces and one final zero byte, exactly 3278 bytes in all: the build fails
# if the document does not fit.
#
# Included from CMake: defines g0lab_add_ui_description(TARGET).
# Run as a script (cmake -DINPUT=... -DOUTPUT=... -P this file): generates.

set(G0LAB_UI_DESCRIPTION_SIZE 3278)

if(CMAKE_SCRIPT_MODE_FILE)
  if(NOT DEFINED INPUT OR NOT DEFINED OUTPUT)
    message(FATAL_ERROR "ui_description: INPUT and OUTPUT must be given")
  endif()
  file(READ "${INPUT}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR doc_length "${hex_length} / 2")
  # A zero byte inside the document would end the description early for the host.
  string(REGEX MATCHALL "[0-9a-f][0-9a-f]" bytes "${hex}")
  list(FIND bytes "00" zero_at)
  if(NOT zero_at EQUAL -1)
    message(FATAL_ERROR "UI description ${INPUT}: byte ${zero_at} is a zero byte; "
                        "the document must not contain one")
  endif()
  math(EXPR used "3 + ${doc_length} + 1")
  if(used GREATER G0LAB_UI_DESCRIPTION_SIZE)
    math(EXPR over "${used} - ${G0LAB_UI_DESCRIPTION_SIZE}")
    message(FATAL_ERROR "UI description ${INPUT}: \"$$Q\" + ${doc_length} bytes + the zero byte "
                        "need ${used} bytes, ${over} more than the ${G0LAB_UI_DESCRIPTION_SIZE} "
                        "bytes the device stores")
  endif()
  math(EXPR padding "${G0LAB_UI_DESCRIPTION_SIZE} - ${used}")
  set(out "36,36,81")  # $$Q
  set(line_count 0)
  foreach(b IN LISTS bytes)
    math(EXPR value "0x${b}")
    string(APPEND out ",${value}")
    math(EXPR line_count "${line_count} + 1")
    if(line_count EQUAL 24)
      string(APPEND out "\n")
      set(line_count 0)
    endif()
  endforeach()
  # The padding (spaces) and the final zero byte are not stored: the device
  # sends them behind the document.
  string(APPEND out "\n")
  # Only touch the output when it changes, so dependents rebuild only then.
  set(tmp "${OUTPUT}.tmp")
  file(WRITE "${tmp}" "${out}")
  file(COPY_FILE "${tmp}" "${OUTPUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${tmp}")
  return()
endif()

set(G0LAB_UI_DESCRIPTION_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function(g0lab_add_ui_description TARGET)
  set(document "${CMAKE_SOURCE_DIR}/firmware/ui/terminal.qml")
  set(dir "${CMAKE_BINARY_DIR}/generated")
  set(blob "${dir}/qml_blob.inc")
  if(NOT TARGET g0lab_ui_description_blob)
    add_custom_command(
      OUTPUT "${blob}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
      COMMAND ${CMAKE_COMMAND} -DINPUT=${document} -DOUTPUT=${blob} -P "${G0LAB_UI_DESCRIPTION_SCRIPT}"
      DEPENDS "${document}" "${G0LAB_UI_DESCRIPTION_SCRIPT}"
      COMMENT "UI description blob from firmware/ui/terminal.qml"
      VERBATIM)
    add_custom_target(g0lab_ui_description_blob DEPENDS "${blob}")
  endif()
  add_dependencies(${TARGET} g0lab_ui_description_blob)
  target_include_directories(${TARGET} PRIVATE "${dir}")
  # qml_file.cpp includes the blob: rebuild it when the blob changes.
  get_target_property(sources ${TARGET} SOURCES)
  foreach(source IN LISTS sources)
    if(source MATCHES "qml_file\\.cpp$")
      set_source_files_properties("${source}" TARGET_DIRECTORY ${TARGET} PROPERTIES OBJECT_DEPENDS "${blob}")
    endif()
  endforeach()
endfunction()
