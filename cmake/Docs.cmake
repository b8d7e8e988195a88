# The API reference: HTML made by Doxygen from the public headers' comments, opened by
# docs/Using.md. `cmake --build build --target docs` writes build/docs/html/index.html. A public
# declaration without its comment is a warning, and any warning fails the target, so the
# reference cannot fall behind the headers unnoticed. Only the top-level project defines the
# target: a parent project may have a `docs` of its own.
find_package(Doxygen)
if(NOT DOXYGEN_FOUND)
  add_custom_target(docs
    COMMAND ${CMAKE_COMMAND} -E echo "Doxygen not found: install doxygen to build the API reference"
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
  return()
endif()

# CONFIGURE_DEPENDS: a header added later is in the next build's reference without a fresh
# configure.
file(GLOB secureblocks_public_headers CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/platform/include/SecureBlocks/*.h
     ${PROJECT_SOURCE_DIR}/components/include/SecureBlocks/*.h)
set(DOXYGEN_PROJECT_NAME SecureBlocks)
set(DOXYGEN_PROJECT_NUMBER ${PROJECT_VERSION})
set(DOXYGEN_PROJECT_BRIEF "Secure strings, SHA-256, Twofish, a wipe and a random source")
set(DOXYGEN_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/docs)
set(DOXYGEN_GENERATE_LATEX NO)
set(DOXYGEN_USE_MDFILE_AS_MAINPAGE ${PROJECT_SOURCE_DIR}/docs/Using.md)
set(DOXYGEN_FULL_PATH_NAMES YES)
set(DOXYGEN_STRIP_FROM_PATH ${PROJECT_SOURCE_DIR})
set(DOXYGEN_STRIP_FROM_INC_PATH ${PROJECT_SOURCE_DIR}/platform/include
                                ${PROJECT_SOURCE_DIR}/components/include)
set(DOXYGEN_JAVADOC_AUTOBRIEF YES)
set(DOXYGEN_EXTRACT_ALL NO)
set(DOXYGEN_EXTRACT_PRIVATE NO)
set(DOXYGEN_WARN_IF_UNDOCUMENTED YES)
set(DOXYGEN_WARN_IF_DOC_ERROR YES)
set(DOXYGEN_WARN_NO_PARAMDOC NO)
set(DOXYGEN_WARN_AS_ERROR FAIL_ON_WARNINGS)
set(DOXYGEN_QUIET YES)
set(DOXYGEN_SORT_MEMBER_DOCS NO)
# One comment for a group of overloads (the deleted orderings) stands for each of them.
set(DOXYGEN_DISTRIBUTE_GROUP_DOC YES)
set(DOXYGEN_ENABLE_PREPROCESSING YES)
set(DOXYGEN_MACRO_EXPANSION YES)
set(DOXYGEN_EXPAND_ONLY_PREDEF YES)
# The export macros mark declarations for the linker; the reference shows the declarations.
# The secure pool's allocation functions, which a class takes through one macro, are said in
# the class's own comment and in the macro's, not listed member by member.
set(DOXYGEN_PREDEFINED SECUREBLOCKS_API= SECUREBLOCKS_DOXYGEN=1
                       "SECUREBLOCKS_SECURE_POOL_OPERATORS(Class)=")
set(DOXYGEN_EXPAND_AS_DEFINED "")
doxygen_add_docs(docs ${PROJECT_SOURCE_DIR}/docs/Using.md ${secureblocks_public_headers}
                 WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                 COMMENT "The API reference (Doxygen), in ${PROJECT_BINARY_DIR}/docs/html")
# Doxygen checks the declarations of documented files only: each header must be one.
add_custom_command(TARGET docs PRE_BUILD
                   COMMAND ${CMAKE_COMMAND} "-DHEADERS=${secureblocks_public_headers}"
                           -P ${PROJECT_SOURCE_DIR}/cmake/CheckFileComments.cmake
                   VERBATIM)
