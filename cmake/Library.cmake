# secureblocks_library(<name> SOURCES <file>... [SHARED_SOURCES <file>...]
#                      [PRIVATE_INCLUDES <dir>...] [DEPENDS <our library>...]
#                      [LIBS <other library>...])
#
# Makes secureblocks_<name>: the static library that this tree's own runner, tests, benchmarks
# and fuzzers link. Everything in it has hidden visibility, and the public declarations carry
# SECUREBLOCKS_API, which is empty in a static build: a user's shared library that links it
# exports none of its symbols. It is position-independent unless CMAKE_POSITION_INDEPENDENT_CODE
# says otherwise, so that it can go into a shared library at all.
#
# With BUILD_SHARED_LIBS=ON the library that users get is secureblocks_<name>_shared instead,
# built from the same sources, with a version and a SONAME, exporting what SECUREBLOCKS_API
# marks and nothing else. The static one is then still built for this tree (its tests reach
# the seams, which the shared library does not export), but only when something here links it.
# SHARED_SOURCES go into the shared library only: internals of another of our libraries that
# this one calls, which that library's shared form does not export.
#
# SecureBlocks::<name> names the library that users get, in the build tree as find_package
# does after installation; DEPENDS names our other libraries by <name>.
# secureblocks_bind_now(<target>): the calls of the library into other shared objects (the C
# and C++ libraries) go through entries of the global offset table that the dynamic linker fills
# when the program starts, not through procedure-linkage stubs bound on their first call. The
# lazy binding of a stub saves the whole register file some 3 KiB down the stack of the call
# that first takes it: made from inside an operation, that frame would hold the operation's
# registers, below the reach of its scrub. Built with -fno-plt (GCC and Clang, ELF targets), a
# library has no such stub whether it ends up in a program or in a shared library; a shared
# library of ours is linked with -z now besides, for the stubs it may still have.
function(secureblocks_bind_now target)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -fno-plt)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
      target_link_options(${target} PRIVATE LINKER:-z,now)
    endif()
  endif()
endfunction()

function(secureblocks_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;SHARED_SOURCES;PRIVATE_INCLUDES;DEPENDS;LIBS")
  set(static secureblocks_${name})
  set(shared secureblocks_${name}_shared)

  set(kinds STATIC)
  if(BUILD_SHARED_LIBS)
    list(APPEND kinds SHARED)
  endif()
  foreach(kind IN LISTS kinds)
    if(kind STREQUAL "STATIC")
      set(target ${static})
      set(suffix "")
      if(BUILD_SHARED_LIBS)
        add_library(${target} STATIC EXCLUDE_FROM_ALL ${arg_SOURCES})
      else()
        add_library(${target} STATIC ${arg_SOURCES})
      endif()
      if(NOT DEFINED CMAKE_POSITION_INDEPENDENT_CODE)
        set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
      endif()
    else()
      set(target ${shared})
      set(suffix _shared)
      add_library(${target} SHARED ${arg_SOURCES} ${arg_SHARED_SOURCES})
      set_target_properties(${target} PROPERTIES OUTPUT_NAME secureblocks_${name}
                                                 VERSION ${PROJECT_VERSION}
                                                 SOVERSION ${PROJECT_VERSION_MAJOR})
      target_compile_definitions(${target} PUBLIC SECUREBLOCKS_SHARED
                                           PRIVATE SECUREBLOCKS_BUILDING)
    endif()
    set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden
                                               VISIBILITY_INLINES_HIDDEN ON
                                               EXPORT_NAME ${name})
    target_include_directories(${target}
      PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
             $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
      PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${arg_PRIVATE_INCLUDES})
    target_compile_features(${target} PUBLIC cxx_std_17)
    foreach(dependency IN LISTS arg_DEPENDS)
      target_link_libraries(${target} PUBLIC secureblocks_${dependency}${suffix})
    endforeach()
    target_link_libraries(${target} PUBLIC ${arg_LIBS})
    secureblocks_warnings(${target})
    secureblocks_bind_now(${target})
  endforeach()

  if(BUILD_SHARED_LIBS)
    add_library(SecureBlocks::${name} ALIAS ${shared})
    set(installed ${shared})
  else()
    add_library(SecureBlocks::${name} ALIAS ${static})
    set(installed ${static})
  endif()
  if(SECUREBLOCKS_INSTALL)
    install(TARGETS ${installed} EXPORT SecureBlocksTargets)
  endif()
endfunction()
