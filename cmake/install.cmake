# What `cmake --install` puts where (Debian's layout under the prefix), and
# the Debian package CPack builds from it (`cpack -G DEB`).
include(GNUInstallDirs)

install(TARGETS quicksift quicksift-cmd quicksift-monitor quicksift-web
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages: roff sources in man/, installed compressed as Debian keeps
# them (gzip -n: no name or time stamp, so the package builds the same twice).
find_program(QS_GZIP gzip REQUIRED)
set(QS_MAN_PAGES quicksift.1 quicksift-cmd.1 quicksift-monitor.1 quicksift-web.1)
set(QS_MAN_OUTPUTS)
foreach(page IN LISTS QS_MAN_PAGES)
  set(source ${CMAKE_SOURCE_DIR}/man/${page})
  set(output ${CMAKE_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${QS_GZIP} -9 -n -c ${source} > ${output}
    DEPENDS ${source} VERBATIM)
  list(APPEND QS_MAN_OUTPUTS ${output})
endforeach()

# The package's changelog, compressed the same way.
set(QS_CHANGELOG ${CMAKE_BINARY_DIR}/doc/changelog.gz)
add_custom_command(OUTPUT ${QS_CHANGELOG}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/doc
  COMMAND ${QS_GZIP} -9 -n -c ${CMAKE_SOURCE_DIR}/packaging/changelog > ${QS_CHANGELOG}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog VERBATIM)
add_custom_target(quicksift_docs ALL DEPENDS ${QS_MAN_OUTPUTS} ${QS_CHANGELOG})

install(FILES ${QS_MAN_OUTPUTS} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The sysop's starting points: the sample batch files, the sample board's
# description and the board builder that makes a board from it, and a
# systemd unit for the web view.
set(QS_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/quicksift)
install(FILES README.md packaging/copyright ${QS_CHANGELOG} DESTINATION ${QS_DOC_DIR})
install(FILES examples/SiftPack.Bat examples/SiftSend.Bat examples/sample-board.json
              examples/sample-board-remote.json examples/quicksift-web.service
        DESTINATION ${QS_DOC_DIR}/examples)
install(PROGRAMS tools/boardgen.py DESTINATION ${QS_DOC_DIR}/examples)

# --- The Debian package ---
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quicksift)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "QuickSift maintainers <maintainers@quicksift.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "offline-mail door for multi-node bulletin boards")
# The synopsis is the summary above; this is the text below it.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "QuickSift sifts a caller's new messages from every conference they scan\n"
  "into one plain-text mail packet, has the sysop's batch files pack it with\n"
  "ZIP or LHA and send it by Zmodem, and moves the caller's last-read\n"
  "pointers forward. It is a DOS program that runs on Linux on a small\n"
  "emulated PC of its own: the caller's line is standard input and output, a\n"
  "socket, a TCP listener or a serial device, and a sysop can watch a running\n"
  "door with quicksift-monitor, or every node at once in a browser with\n"
  "quicksift-web.")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The libraries the binaries link, as dpkg-shlibdeps finds them: whatever the
# build links (a static C++ library or not) is what the package depends on.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# And libtinfo, which the key decoder loads when a terminal's entry is asked
# for (the sysop's function keys on the Linux console or rxvt).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libtinfo6")
# The sample batch files pack with zip or jlha's lha and send with lrzsz's sz.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "lrzsz, zip, jlha-utils")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
