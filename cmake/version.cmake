# Writes the version header at every build: CMake's project version and, in a git checkout, the
# revision, so that a new commit shows without a new configure. The header is rewritten only
# when its text changes, so an unchanged revision rebuilds nothing.
# Usage: cmake -DSOURCE_DIR=DIR -DOUTPUT=FILE -DVERSION=X.Y.Z [-DGIT=git] -P version.cmake
set(revision "")
if(GIT)
  # Only the source's own checkout: a tarball unpacked inside another repository has none.
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --show-toplevel
                  OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                  RESULT_VARIABLE status)
  file(REAL_PATH "${SOURCE_DIR}" source)
  if(status EQUAL 0)
    file(REAL_PATH "${top}" top)
  endif()
  if(status EQUAL 0 AND top STREQUAL source)
    # The commit alone (no tag names), "-dirty" when tracked files differ from it.
    execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} describe --always --dirty --abbrev=12
                            --exclude=*
                    OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
endif()
set(text "// What --version says, made by the build (cmake/version.cmake); never committed.
#pragma once
#define QUELP_VERSION \"${VERSION}\"
#define QUELP_REVISION \"${revision}\" // empty when not built from a git checkout
")
set(old "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
