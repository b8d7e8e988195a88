# Runs RUNNER (with ARGUMENTS, if given) and requires status 0, nothing on standard error and
# a standard output equal to the file EXPECTED byte for byte (with CRLF: with every LF of it
# written as CR LF). The runner always exits 0, so the output is the only evidence of a
# failed check.
#
# Both texts are compared as files: CMake drops every carriage return from captured output
# and from file(READ), which would hide a CR too many on Linux and make the CRLF lines of
# Windows impossible to check.
string(MD5 run_id "${RUNNER};${ARGUMENTS}")
set(actual_file ${CMAKE_CURRENT_BINARY_DIR}/runner_output_${run_id}.actual)
set(expected_file ${CMAKE_CURRENT_BINARY_DIR}/runner_output_${run_id}.expected)
execute_process(COMMAND ${EMULATOR} ${RUNNER} ${ARGUMENTS}
                OUTPUT_FILE ${actual_file} ERROR_VARIABLE errors RESULT_VARIABLE status)
file(READ ${EXPECTED} expected)
if(DEFINED CRLF AND CRLF)
  string(REPLACE "\n" "\r\n" expected "${expected}")
endif()
file(WRITE ${expected_file} "${expected}")
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${expected_file} ${actual_file}
                RESULT_VARIABLE differ OUTPUT_QUIET ERROR_QUIET)
file(READ ${actual_file} actual)  # without its carriage returns: for the message only
file(REMOVE ${actual_file} ${expected_file})
if(NOT status EQUAL 0)
  message(FATAL_ERROR "runner exited with status ${status}")
endif()
if(NOT errors STREQUAL "")
  message(FATAL_ERROR "runner wrote to standard error:\n${errors}")
endif()
if(NOT differ EQUAL 0)
  string(REPLACE "\r" "" expected_without_cr "${expected}")
  if(actual STREQUAL expected_without_cr)
    set(hint "(the texts differ in their carriage returns only)\n")
  endif()
  message(FATAL_ERROR "runner output differs from ${EXPECTED}\n${hint}"
                      "--- expected\n${expected}--- actual\n${actual}")
endif()
