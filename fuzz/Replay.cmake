# Each fuzz target built a second time as an ordinary program (replay_main.cpp) that runs its
# committed corpus once, with whatever compiler and options this build uses; CTest runs it
# with the unit tests. The targets with a differential reference are built where the
# reference is found (the unit tests' OPENSSL_FOUND and NETTLE_FOUND).
set(fuzz_dir ${PROJECT_SOURCE_DIR}/fuzz)

# secureblocks_replay(<name> [LIBS <libraries>...]): fuzz/<name>.cpp as the program
# <name>_replay (the target secureblocks_<name>_replay).
function(secureblocks_replay name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LIBS")
  set(target secureblocks_${name}_replay)
  secureblocks_test_program(${name}_replay ${fuzz_dir}/${name}.cpp ${fuzz_dir}/replay_main.cpp)
  target_link_libraries(${target} PRIVATE secureblocks_components secureblocks_internals
                                          ${arg_LIBS})
  target_include_directories(${target} PRIVATE ${fuzz_dir})
  add_test(NAME ${name}_corpus COMMAND ${target} ${fuzz_dir}/corpus/${name})
endfunction()

secureblocks_replay(fuzz_mystring)
if(OPENSSL_FOUND)
  secureblocks_replay(fuzz_sha256 LIBS OpenSSL::Crypto)
endif()
if(NETTLE_FOUND)
  secureblocks_replay(fuzz_twofish LIBS PkgConfig::NETTLE)
endif()
