# What `cmake --install` puts on a machine, and the Debian package made of
# it (`cpack -G DEB` in the build directory).

include(GNUInstallDirs)

install(TARGETS qdsyslog32 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(WIN32)
  return()
endif()

# Manual pages are installed compressed, as Debian keeps them; -n leaves the
# time out, so the same page gives the same bytes.
set(QDSYSLOG_MANUAL_PAGE ${PROJECT_SOURCE_DIR}/doc/qdsyslog32.1)
set(QDSYSLOG_MANUAL_PAGE_GZ ${PROJECT_BINARY_DIR}/qdsyslog32.1.gz)
add_custom_command(
  OUTPUT ${QDSYSLOG_MANUAL_PAGE_GZ}
  COMMAND gzip -9 -n -c ${QDSYSLOG_MANUAL_PAGE} > ${QDSYSLOG_MANUAL_PAGE_GZ}
  DEPENDS ${QDSYSLOG_MANUAL_PAGE}
  VERBATIM)
add_custom_target(compressed_manual_page ALL DEPENDS ${QDSYSLOG_MANUAL_PAGE_GZ})
install(FILES ${QDSYSLOG_MANUAL_PAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The service unit names the program where it is installed: the prefix is
# known only at install time (cpack installs under /usr, a plain
# `cmake --install` under CMAKE_INSTALL_PREFIX or --prefix).
set(QDSYSLOG_SERVICE_SOURCE ${PROJECT_SOURCE_DIR}/contrib/qdsyslog32.service)
set(QDSYSLOG_SERVICE_STAGED ${PROJECT_BINARY_DIR}/service/qdsyslog32.service)
install(CODE "
  file(READ \"${QDSYSLOG_SERVICE_SOURCE}\" unit)
  string(REPLACE \"/usr/bin/qdsyslog32\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/qdsyslog32\" unit \"\${unit}\")
  file(WRITE \"${QDSYSLOG_SERVICE_STAGED}\" \"\${unit}\")
  file(INSTALL \"${QDSYSLOG_SERVICE_STAGED}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\")
")

install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY contrib/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

set(CPACK_PACKAGE_NAME qdsyslog32)
set(CPACK_PACKAGE_VERSION 1.0.0)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console syslog receiver: every message one line, byte for byte")
set(CPACK_PACKAGE_DESCRIPTION
  "qdsyslog32 listens on one UDP or TCP port (514 unless told otherwise) and prints every received syslog message as one line, byte for byte, with the sender's address and port in front; it can also write each line to a daily protocol file. The command line is its only configuration; its operator texts are German.")
set(CPACK_PACKAGE_CONTACT "qdsyslog32-Entwickler")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the program links (libc, libstdc++, libgcc) as dpkg-shlibdeps
# finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
