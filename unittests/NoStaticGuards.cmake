# Requires that no object of LIBRARY (a static library) calls __cxa_guard_acquire: the guard
# of a function-local static's first initialisation, which takes a lock and, re-entered from a
# signal handler during that first call, aborts the process (recursive_init_error) or hangs.
# The process-wide choices of the components are lock-free atomics instead. NM is the
# toolchain's nm.
execute_process(COMMAND ${NM} -A -u ${LIBRARY} OUTPUT_VARIABLE undefined
                RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${errors}")
endif()
string(REGEX MATCHALL "[^\n]*__cxa_guard_acquire[^\n]*" guarded "${undefined}")
if(guarded)
  list(JOIN guarded "\n" lines)
  message(FATAL_ERROR "function-local static initialisation in the components:\n${lines}")
endif()
