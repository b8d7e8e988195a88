# Runs RUNNER (with ARGUMENTS, if given) and requires status 0, nothing on standard error and
# a standard output equal to the file EXPECTED byte for byte. The runner always exits 0, so
# the output is the only evidence of a failed check.
execute_process(COMMAND ${EMULATOR} ${RUNNER} ${ARGUMENTS}
                OUTPUT_VARIABLE actual ERROR_VARIABLE errors RESULT_VARIABLE status)
file(READ ${EXPECTED} expected)
if(DEFINED CRLF AND CRLF)
  string(REPLACE "\n" "\r\n" expected "${expected}")
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "runner exited with status ${status}")
endif()
if(NOT errors STREQUAL "")
  message(FATAL_ERROR "runner wrote to standard error:\n${errors}")
endif()
if(NOT actual STREQUAL expected)
  message(FATAL_ERROR "runner output differs from ${EXPECTED}\n--- expected\n${expected}--- actual\n${actual}")
endif()
