# Run by CPack on the staged package, before the .deb is made of it: the files that only a
# system has, outside the prefix an install takes (so `cmake --install --prefix DIR` never
# writes into /etc), and the programs stripped as Debian's own helpers strip them, the
# compiler's .comment and .note sections gone with the symbols.
set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
set(from ${CPACK_QUELP_PACKAGING_DIR})
# file(COPY), as file(INSTALL) would put CPack's DESTDIR in front of the staged tree once more.
set(readable FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(COPY ${from}/quelp-kiosk.service DESTINATION ${root}/lib/systemd/system ${readable})
# The settings hold the organisers' code: root's alone, as systemd reads them for the service.
file(COPY ${from}/kiosk.conf DESTINATION ${root}/etc/quelp FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
# What the terminal's machine takes from the package, each in a file an organiser may delete: the
# kiosk's X server settings, SysRq off, Ctrl+Alt+Del doing nothing; the order of the sessions'
# stop at poweroff.
file(MAKE_DIRECTORY ${root}/etc/X11 ${root}/etc/sysctl.d ${root}/lib/systemd/system/session-.scope.d)
file(COPY_FILE ${from}/xorg.conf ${root}/etc/X11/quelp-kiosk.conf)
file(COPY_FILE ${from}/sysctl.conf ${root}/etc/sysctl.d/50-quelp-kiosk.conf)
file(COPY ${from}/ctrl-alt-del.target DESTINATION ${root}/etc/systemd/system ${readable})
file(COPY_FILE ${from}/session-scope.conf
     ${root}/lib/systemd/system/session-.scope.d/50-quelp-kiosk.conf)
file(MAKE_DIRECTORY ${root}/usr/share/lintian/overrides)
file(COPY_FILE ${from}/lintian-overrides ${root}/usr/share/lintian/overrides/quelp)
file(GLOB programs ${root}/usr/bin/*)
foreach(program ${programs})
  execute_process(COMMAND ${CPACK_QUELP_STRIP} --remove-section=.comment --remove-section=.note
                          --strip-unneeded ${program} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
