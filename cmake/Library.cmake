# secureblocks_library(<name> SOURCES <file>... [OBJECTS <object library>...]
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
# built from the same sources, with a version and a SONAME. The static one is then still
# built for this tree (its tests reach the seams, which the shared library does not export),
# but only when something here links it. On ELF targets the shared library exports, under
# the version SECUREBLOCKS_1 that the version script <name>.map beside its sources gives, what
# SECUREBLOCKS_API marks and nothing else, less the private members that the script hides:
# SECUREBLOCKS_API marks whole classes, and of their private members the script keeps only
# those that the headers' inline code calls (.ci/check-exports holds the resulting list). When it DEPENDS on others of ours, its
# install RPATH is its own folder, so that it finds them wherever the package is installed,
# also for a program linked with --as-needed, which then records this library alone.
#
# OBJECTS names object libraries of ours by <name> (internals of the platform that only this
# library calls, such as the run-time library loader) whose objects, compiled once, go into
# every form of this library and of no other.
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
#
# GCC generates the code of a link-time optimised program when it links it, with the link's
# options: the programs that link the library are linked with -fno-plt too (it changes only
# how calls into shared objects are made; Clang keeps the choice in each call it compiled).
function(secureblocks_bind_now target)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -fno-plt)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_link_options(${target} INTERFACE -fno-plt)
    endif()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
      target_link_options(${target} PRIVATE LINKER:-z,now)
    endif()
  endif()
endfunction()

function(secureblocks_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;OBJECTS;PRIVATE_INCLUDES;DEPENDS;LIBS")
  set(static secureblocks_${name})
  set(shared secureblocks_${name}_shared)
  set(objects "")
  foreach(object IN LISTS arg_OBJECTS)
    list(APPEND objects $<TARGET_OBJECTS:secureblocks_${object}>)
  endforeach()

  set(kinds STATIC)
  if(BUILD_SHARED_LIBS)
    list(APPEND kinds SHARED)
  endif()
  foreach(kind IN LISTS kinds)
    if(kind STREQUAL "STATIC")
      set(target ${static})
      set(suffix "")
      if(BUILD_SHARED_LIBS)
        add_library(${target} STATIC EXCLUDE_FROM_ALL ${arg_SOURCES} ${objects})
      else()
        add_library(${target} STATIC ${arg_SOURCES} ${objects})
      endif()
      if(NOT DEFINED CMAKE_POSITION_INDEPENDENT_CODE)
        set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
      endif()
    else()
      set(target ${shared})
      set(suffix _shared)
      add_library(${target} SHARED ${arg_SOURCES} ${objects})
      set_target_properties(${target} PROPERTIES OUTPUT_NAME secureblocks_${name}
                                                 VERSION ${PROJECT_VERSION}
                                                 SOVERSION ${PROJECT_VERSION_MAJOR})
      target_compile_definitions(${target} PUBLIC SECUREBLOCKS_SHARED
                                           PRIVATE SECUREBLOCKS_BUILDING)
      if(NOT WIN32 AND NOT APPLE)
        set(map ${CMAKE_CURRENT_SOURCE_DIR}/${name}.map)
        target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
        set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
        if(arg_DEPENDS)
          set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
        endif()
      endif()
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

# secureblocks_object_library(<name> <file>...): secureblocks_<name>, an object library
# compiled as the libraries are (hidden, position-independent, our warnings), for OBJECTS.
function(secureblocks_object_library name)
  set(target secureblocks_${name})
  add_library(${target} OBJECT ${ARGN})
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN ON)
  if(NOT DEFINED CMAKE_POSITION_INDEPENDENT_CODE)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endif()
  target_compile_features(${target} PRIVATE cxx_std_17)
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  secureblocks_warnings(${target})
endfunction()
