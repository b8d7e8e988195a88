# Run by the docs target before Doxygen: every public header must open with a \file block.
# Doxygen reports an undocumented free function, variable or macro only in a documented file,
# so a new header without one would let its declarations into the reference unchecked.
# Usage: cmake -DHEADERS=<list> -P CheckFileComments.cmake
set(missing "")
foreach(header IN LISTS HEADERS)
  file(READ ${header} text)
  if(NOT text MATCHES "(///|/\\*\\*)[ \t]*[\\\\@]file")
    list(APPEND missing ${header})
  endif()
endforeach()
if(missing)
  list(JOIN missing "\n  " shown)
  message(FATAL_ERROR "public headers without a \\file comment:\n  ${shown}")
endif()
