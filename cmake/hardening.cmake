# The flags Debian builds its own packages with, as dpkg-buildflags gives them with every
# hardening feature on (fortify, stack protector, format checks, relro and bindnow): the build
# that `make package` packages is hardened as a Debian package is. Left out without dpkg-dev
# (make run does not install it) and in the sanitizer and fuzzing builds, whose instrumentation
# fortify would get in the way of.
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT DPKG_BUILDFLAGS OR QUELP_SANITIZE OR QUELP_FUZZ)
  return()
endif()
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${DPKG_BUILDFLAGS}
            --get ${kind}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE flags
    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  if(kind STREQUAL LDFLAGS)
    add_link_options(${flags})
  else()
    add_compile_options(${flags})
  endif()
endforeach()
