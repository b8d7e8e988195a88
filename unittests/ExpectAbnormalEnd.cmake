# Runs PROGRAM (through EMULATOR, if given) with standard output in a file, and requires a
# non-zero status (the abnormal end) and the line matching EXPECTED in that file: what a
# program printed before an exception escaped must not be lost with the stream's buffer.
string(MD5 run_id "${PROGRAM}")
set(output_file ${CMAKE_CURRENT_BINARY_DIR}/abnormal_end_${run_id}.out)
execute_process(COMMAND ${EMULATOR} ${PROGRAM} OUTPUT_FILE ${output_file}
                ERROR_QUIET RESULT_VARIABLE status)
file(READ ${output_file} output)
file(REMOVE ${output_file})
if(status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} ended normally; an escaping exception must end it abnormally")
endif()
if(NOT output MATCHES "${EXPECTED}")
  message(FATAL_ERROR "standard output lacks the line before the abnormal end "
                      "(status ${status}); it held:\n${output}")
endif()
