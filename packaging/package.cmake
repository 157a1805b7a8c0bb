# What the install holds besides the programs (README, copyright, changelog), and the Debian
# package of it all through CPack: `make package` builds, then packages. Debian's ways
# throughout, as the install is the package's tree under another prefix.

# Installing and packaging take the build as it is and never start one, so that the package
# test cannot rebuild programs that other tests are running.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(QUELP_MAINTAINER "quelp maintainers <maintainers@users.noreply.c-seed-72b215a7.example>"
    CACHE STRING "The package's maintainer, as Debian's control file and changelog name them")
set(PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(DOC_BUILD_DIR ${CMAKE_BINARY_DIR}/doc)

# The copyright file in Debian's machine-readable format, its licence text that of LICENSE
# (paragraphs after the copyright line, indented, blank lines as " .").
file(READ ${CMAKE_SOURCE_DIR}/LICENSE licence)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${licence}")
set(holder "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^.*\nCopyright[^\n]*\n\n" "" terms "${licence}")
string(REGEX REPLACE "\n+$" "" terms "${terms}")
string(REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REPLACE "\n" "\n " terms "${terms}")
file(WRITE ${DOC_BUILD_DIR}/copyright.new
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: ${PROJECT_NAME}\n\n"
     "Files: *\n"
     "Copyright: ${holder}\n"
     "License: Expat\n ${terms}\n")
configure_file(${DOC_BUILD_DIR}/copyright.new ${DOC_BUILD_DIR}/copyright COPYONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE)

# The changelog of a native package, gzipped as Debian has it; dated at the configure, or by
# SOURCE_DATE_EPOCH for a build that must be reproducible.
string(TIMESTAMP QUELP_RELEASE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PACKAGING_DIR}/changelog.in ${DOC_BUILD_DIR}/changelog @ONLY)
find_program(GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT ${DOC_BUILD_DIR}/changelog.gz
  COMMAND sh -c "\"$1\" -9nc \"$2\" >\"$2.gz.new\" && mv \"$2.gz.new\" \"$2.gz\"" sh ${GZIP}
          ${DOC_BUILD_DIR}/changelog
  DEPENDS ${DOC_BUILD_DIR}/changelog
  COMMENT "Compressing the changelog"
  VERBATIM)
add_custom_target(changelog ALL DEPENDS ${DOC_BUILD_DIR}/changelog.gz)

install(FILES ${CMAKE_SOURCE_DIR}/README.md ${DOC_BUILD_DIR}/copyright
              ${DOC_BUILD_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The kiosk as the package's service starts it, its settings made into options; beside the
# programs' bin/ under any prefix.
install(PROGRAMS ${PACKAGING_DIR}/kiosk-session DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/quelp)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
# The control file's long description, its lines as they stand (at most 80 columns).
set(CPACK_PACKAGE_DESCRIPTION
    "A visitor of a demo party sits at the terminal, quelp, and, for every
competition, enters the entry numbers of a first, second and third place. The
screen is one bump-mapped scene lit by a light that follows the mouse, with the
names of the competitions embossed in it and music playing throughout.

quelp-kiosk runs the terminal for a whole party: a key screen takes each
visitor's votekey, a visit runs on that key's ballot, and the ballots go to a
shared ballot folder. The package's quelp-kiosk service boots a terminal into
it on a bare X server, with its settings in /etc/quelp/kiosk.conf.

Two tools for the organisers come with it: quelp-assets makes a party's data
set (the competitions, the scene, the fonts, votekeys and their printed slips)
and checks it before the doors open; quelp-tally adds up the ballots of every
terminal into the results, as text, CSV, JSON or a page for the prizegiving.")
set(CPACK_PACKAGE_CONTACT ${QUELP_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUELP_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The libraries the programs link are found by dpkg-shlibdeps. The font is no library: the data
# tool opens it by its path to draw every name, text and digit of a data set. The maintainer
# scripts make the kiosk's user with adduser.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core, adduser")
# What the kiosk service's session runs: the X server, chvt (kbd) that brings its virtual terminal
# to the front and amixer (alsa-utils) that sets the card's level; a machine that never runs a
# kiosk goes without. A time daemon keeps a terminal's clock right, which the kiosk does not need
# but says when not.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xserver-xorg, kbd, alsa-utils, systemd-timesyncd | time-daemon")
# The maintainer scripts, and the settings file as a conffile: an upgrade keeps the organiser's.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PACKAGING_DIR}/postinst ${PACKAGING_DIR}/prerm
                                       ${PACKAGING_DIR}/postrm ${PACKAGING_DIR}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# What only a system has, outside the install's prefix (the service, its settings, lintian's
# notes), and the programs stripped as Debian strips them: packaging/system.cmake, run on the
# staged package before it is made.
set(CPACK_STRIP_FILES OFF)
set(CPACK_QUELP_PACKAGING_DIR ${PACKAGING_DIR})
set(CPACK_QUELP_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${PACKAGING_DIR}/system.cmake)
include(CPack)
