# The programs of the package and the data they find: the build tree is laid out as an install
# is (programs in bin/, data in share/quelp/), so a program finds its data from its own place in
# both, and an installed program never reaches into the source or build tree.
include(GNUInstallDirs)

# From a program's folder to its data, the same in the build tree and under any prefix.
file(RELATIVE_PATH QUELP_DATA_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_DATADIR}/quelp)
set(QUELP_STAGED_BIN ${CMAKE_BINARY_DIR}/${CMAKE_INSTALL_BINDIR})
set(QUELP_STAGED_DATA ${CMAKE_BINARY_DIR}/${CMAKE_INSTALL_DATADIR}/quelp)
# The build's demo data set, as installed into share/quelp/demo; never played in (assets/).
set(QUELP_STAGED_DEMO ${QUELP_STAGED_DATA}/demo)

# Directories an install makes are rwxr-xr-x whatever the umask, as a package's must be.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# A program of the package: built into the build tree's bin/, installed into bin/. A program's
# folder calls it once for its executable target.
function(quelp_program target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QUELP_STAGED_BIN})
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# A program whose code is a library, so that tests and benchmarks drive it as the command line
# does: every .cpp of the calling folder but main.cpp in the static library `library`, main.cpp
# alone the program `target`, a program of the package. The caller links the library's needs.
function(quelp_program_with_library target library)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  add_library(${library} STATIC ${sources})
  add_executable(${target} main.cpp)
  target_link_libraries(${target} PRIVATE ${library})
  quelp_program(${target})
endfunction()
