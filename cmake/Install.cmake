# What `cmake --install` puts on a machine, and the Debian package made of
# it (`cpack -G DEB` in the build directory).

include(GNUInstallDirs)

set(QDSYSLOG_VERSION 1.0.0)

install(TARGETS qdsyslog32 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(WIN32)
  # The zip a Windows operator downloads (target windows_zip): the static
  # program, stripped, OpenSSL's two DLLs beside it with their licence, the
  # README, the manual page as text, the licence. The page is rendered on
  # the build host, which needs mandoc.
  set(QDSYSLOG_ZIP_NAME qdsyslog32-${QDSYSLOG_VERSION}-windows-x86_64)
  set(QDSYSLOG_ZIP_STAGE ${PROJECT_BINARY_DIR}/zip/${QDSYSLOG_ZIP_NAME})
  add_custom_target(windows_zip
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${PROJECT_BINARY_DIR}/zip
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QDSYSLOG_ZIP_STAGE}
    COMMAND ${CMAKE_STRIP} -o ${QDSYSLOG_ZIP_STAGE}/qdsyslog32.exe $<TARGET_FILE:qdsyslog32>
    COMMAND ${CMAKE_COMMAND} -E copy ${QDSYSLOG_OPENSSL_DLLS} ${QDSYSLOG_ZIP_STAGE}
    COMMAND ${CMAKE_COMMAND} -E copy ${QDSYSLOG_OPENSSL_MINGW}/LICENSE.txt ${QDSYSLOG_ZIP_STAGE}/OpenSSL-LICENSE.txt
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/README.md ${QDSYSLOG_ZIP_STAGE}/README.md
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/LICENSE ${QDSYSLOG_ZIP_STAGE}/LICENSE.txt
    COMMAND ${PROJECT_SOURCE_DIR}/cmake/manual-page-text ${PROJECT_SOURCE_DIR}/doc/qdsyslog32.1
            ${QDSYSLOG_ZIP_STAGE}/qdsyslog32.txt
    COMMAND ${CMAKE_COMMAND} -E chdir ${PROJECT_BINARY_DIR}/zip
            ${CMAKE_COMMAND} -E tar cf ${PROJECT_BINARY_DIR}/${QDSYSLOG_ZIP_NAME}.zip --format=zip ${QDSYSLOG_ZIP_NAME}
    DEPENDS qdsyslog32
    COMMENT "Packing ${QDSYSLOG_ZIP_NAME}.zip"
    VERBATIM)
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

# logrotate reads /etc/logrotate.d whatever the prefix; the file names the
# service unit's protocol file, which is the same for every prefix.
install(FILES contrib/qdsyslog32.logrotate DESTINATION /etc/logrotate.d RENAME qdsyslog32)

install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The sender script keeps its run bit; the configuration examples need none.
install(DIRECTORY contrib/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        FILES_MATCHING PATTERN "*.conf")
install(PROGRAMS contrib/examples/python-sender.py DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The name and address the package names as its maintainer; whoever
# publishes the package sets their own.
set(QDSYSLOG_PACKAGE_MAINTAINER "qdsyslog32 developers <qdsyslog32@example.org>"
    CACHE STRING "Maintainer of the Debian package: name <address>")

# Debian wants the licence as /usr/share/doc/<package>/copyright, in its
# machine-readable form, and a changelog beside it (both checked by lintian).
file(READ ${PROJECT_SOURCE_DIR}/LICENSE QDSYSLOG_LICENSE_TEXT)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
# The terms alone: the title and the copyright line have fields of their own.
string(REGEX REPLACE "^MIT License\n\nCopyright [^\n]*\n\n" "" QDSYSLOG_LICENSE_TEXT "${QDSYSLOG_LICENSE_TEXT}")
string(REGEX REPLACE "\n+$" "" QDSYSLOG_LICENSE_TEXT "${QDSYSLOG_LICENSE_TEXT}")
string(REGEX REPLACE "\n\n" "\n.\n" QDSYSLOG_LICENSE_TEXT "${QDSYSLOG_LICENSE_TEXT}")
string(REGEX REPLACE "\n" "\n " QDSYSLOG_LICENSE_TEXT "${QDSYSLOG_LICENSE_TEXT}")
file(WRITE ${PROJECT_BINARY_DIR}/debian/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: qdsyslog32

Files: *
Copyright: 2026 the qdsyslog32 developers
License: Expat

License: Expat
 ${QDSYSLOG_LICENSE_TEXT}
")
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.gz
  COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/cmake/debian/changelog > ${PROJECT_BINARY_DIR}/debian/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog
  VERBATIM)
add_custom_target(compressed_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME qdsyslog32)
set(CPACK_PACKAGE_VERSION ${QDSYSLOG_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console syslog receiver: every message one line, byte for byte")
# Wrapped: Debian shows the description as it stands, in lines of at most 80.
set(CPACK_PACKAGE_DESCRIPTION
  "qdsyslog32 listens on one UDP or TCP port (514 unless told otherwise) and
prints every received syslog message as one line, byte for byte, with the
sender's address and port in front; it can also write each line to a daily
protocol file. The command line is its only configuration; its operator
texts are German.")
set(CPACK_PACKAGE_CONTACT "${QDSYSLOG_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the program links (libc, libstdc++, libgcc) as dpkg-shlibdeps
# finds them, and OpenSSL's, which -tls opens at run time (dpkg-shlibdeps
# cannot see that).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssl3")
# Files under /etc are the operator's to change: dpkg keeps their changes
# at an upgrade only when the package names them as conffiles.
file(WRITE ${PROJECT_BINARY_DIR}/debian/conffiles "/etc/logrotate.d/qdsyslog32\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
