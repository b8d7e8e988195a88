# Run by `cpack -G DEB` after it has installed the package's files into its staging folder
# and before it packs them: the documents go where Debian keeps a package's own,
# /usr/share/doc/<package>/, the licence as `copyright` and the changes gzipped as
# `changelog.gz`. Refuses a build whose libraries would not land in the multiarch folder.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

if(CPACK_SECUREBLOCKS_MULTIARCH AND
   NOT CPACK_SECUREBLOCKS_LIBDIR STREQUAL "lib/${CPACK_SECUREBLOCKS_MULTIARCH}")
  message(FATAL_ERROR "The .deb would hold its libraries in /usr/${CPACK_SECUREBLOCKS_LIBDIR}, "
                      "not in Debian's /usr/lib/${CPACK_SECUREBLOCKS_MULTIARCH}: configure the "
                      "build with -DCMAKE_INSTALL_PREFIX=/usr before `cpack -G DEB`")
endif()

set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(installed "${root}/${CPACK_SECUREBLOCKS_DOCDIR}")
set(debian "${root}/share/doc/${CPACK_PACKAGE_NAME}")
file(MAKE_DIRECTORY "${debian}")
file(RENAME "${installed}/LICENSE" "${debian}/copyright")
# Compressed at gzip's level 9, as Debian compresses a changelog.
file(ARCHIVE_CREATE OUTPUT "${debian}/changelog.gz" PATHS "${installed}/CHANGELOG.md"
     FORMAT raw COMPRESSION GZip COMPRESSION_LEVEL 9)
file(REMOVE_RECURSE "${installed}")
