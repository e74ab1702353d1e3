# Debian packages of the two programs from CPack: one package per program
# (install component), dependencies found by dpkg-shlibdeps from the
# binaries, debugging symbols stripped. Build with:
#   cmake -S . -B build -DCMAKE_INSTALL_PREFIX=/usr && cmake --build build
#   (cd build && cpack -G DEB)
# The packages install below /usr whatever prefix was configured; the paths
# named in the manual pages and the unit follow (cmake/install_subst.cmake).

set(CPACK_PACKAGE_VENDOR "vorn and quarvel developers")
set(CPACK_PACKAGE_CONTACT "vorn and quarvel developers <maintainers@vorn-quarvel.example.org>")
get_directory_property(VORN_VERSION DIRECTORY vorn DEFINITION VORN_VERSION)
get_directory_property(QUARVEL_VERSION DIRECTORY quarvel DEFINITION QUARVEL_VERSION)
set(CPACK_PACKAGE_VERSION ${VORN_VERSION})
if(NOT VORN_VERSION STREQUAL QUARVEL_VERSION)
  message(FATAL_ERROR "the packages share one version: vorn ${VORN_VERSION}, quarvel ${QUARVEL_VERSION}")
endif()
set(CPACK_GENERATOR DEB)
# CPack installs with DESTDIR and the prefix /usr, so that the paths named
# in the files and the unit's absolute directory (/lib/systemd/system) are
# those of the installed package.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL vorn quarvel)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")

set(CPACK_DEBIAN_VORN_PACKAGE_NAME vorn)
set(CPACK_DEBIAN_VORN_PACKAGE_SECTION admin)
# The default lock-command.
set(CPACK_DEBIAN_VORN_PACKAGE_SUGGESTS "vlock")
set(CPACK_COMPONENT_VORN_DESCRIPTION "terminal multiplexer
vorn runs several programs, each in its own pseudo-terminal, inside one
terminal. A background server owns sessions, windows and panes; clients
attach, detach and reattach while the programs keep running. One command
language drives it from the command line, configuration files, key
bindings, a prompt and a control mode for other programs.")
set(CPACK_DEBIAN_QUARVEL_PACKAGE_NAME quarvel)
set(CPACK_DEBIAN_QUARVEL_PACKAGE_SECTION net)
# The package makes the daemon's own account (adduser runs in postinst).
set(CPACK_DEBIAN_QUARVEL_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_QUARVEL_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/quarvel/postinst
  ${PROJECT_SOURCE_DIR}/packaging/quarvel/conffiles)
set(CPACK_DEBIAN_QUARVEL_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_QUARVEL_DESCRIPTION "TLS tunnel daemon
quarvel relays connections between a plain side and a TLS side, as TLS
server in front of plain services or as TLS client towards remote ones.
It negotiates STARTTLS in SMTP, POP3, IMAP, NNTP, LDAP and PostgreSQL,
speaks HTTP CONNECT and SOCKS, verifies peers with CRLs and OCSP, and
supports pre-shared keys, session caching and tickets. A systemd unit
is included.")

# The copyright statement and the changelog Debian wants in each package's
# documentation directory; only packages get them, not a plain install.
foreach(package vorn quarvel)
  set(dir ${CMAKE_BINARY_DIR}/packaging/${package})
  file(READ ${PROJECT_SOURCE_DIR}/packaging/copyright text)
  string(REPLACE "@PACKAGE@" ${package} text "${text}")
  file(WRITE ${dir}/copyright "${text}")
  file(READ ${PROJECT_SOURCE_DIR}/packaging/changelog text)
  string(REPLACE "@PACKAGE@" ${package} text "${text}")
  string(REPLACE "@VERSION@" "${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}" text "${text}")
  file(WRITE ${dir}/changelog.Debian "${text}")
  install(FILES ${dir}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
    COMPONENT ${package} EXCLUDE_FROM_ALL)
  install_with_paths(SOURCE ${dir}/changelog.Debian NAME changelog.Debian GZIP
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} PACKAGE ${package} EXCLUDE_FROM_ALL)
endforeach()

include(CPack)
