# Installs one generated file whose text names installed paths, run at
# install time so the paths follow the prefix given then (cmake --install
# --prefix, or CPack's /usr) rather than the one configured. Set before
# including it:
#   SUBST_SOURCE   the file, with @BINDIR@, @SYSCONFDIR@ and @DOCDIR@ in it
#   SUBST_WORK     a directory of the build tree for the filled-in copy
#   SUBST_NAME     the installed file name
#   SUBST_DEST     the destination directory, relative to the prefix unless
#                  absolute; "SYSTEMD_UNIT_DIR" picks the unit directory,
#                  "LOGROTATE_DIR" logrotate's snippets (below SYSCONFDIR)
#   SUBST_PACKAGE  the package whose documentation directory @DOCDIR@ names
#   SUBST_GZIP     true to install the file compressed (manual pages)
set(prefix "${CMAKE_INSTALL_PREFIX}")
# The system configuration directory of GNU installation directories: /etc
# for the /usr prefix, beside the prefix otherwise.
if(prefix STREQUAL "/usr")
  set(sysconfdir "/etc")
else()
  set(sysconfdir "${prefix}/etc")
endif()
if(SUBST_DEST STREQUAL "SYSTEMD_UNIT_DIR")
  # Debian's units live in /lib/systemd/system; any other prefix keeps
  # them below itself, where systemd also looks for /usr/local.
  if(prefix STREQUAL "/usr")
    set(SUBST_DEST "/lib/systemd/system")
  else()
    set(SUBST_DEST "lib/systemd/system")
  endif()
endif()
if(SUBST_DEST STREQUAL "LOGROTATE_DIR")
  set(SUBST_DEST "${sysconfdir}/logrotate.d")
endif()
if(NOT IS_ABSOLUTE "${SUBST_DEST}")
  set(SUBST_DEST "${prefix}/${SUBST_DEST}")
endif()

file(READ "${SUBST_SOURCE}" text)
string(REPLACE "@BINDIR@" "${prefix}/bin" text "${text}")
string(REPLACE "@SYSCONFDIR@" "${sysconfdir}" text "${text}")
string(REPLACE "@DOCDIR@" "${prefix}/share/doc/${SUBST_PACKAGE}" text "${text}")
# One copy per destination, so that installs to two places at once (a
# package built while installing) do not write the same file.
string(MD5 key "$ENV{DESTDIR}|${SUBST_DEST}")
set(out "${SUBST_WORK}/${key}/${SUBST_NAME}")
file(MAKE_DIRECTORY "${SUBST_WORK}/${key}")
file(WRITE "${out}" "${text}")
if(SUBST_GZIP)
  # -n leaves the name and time out of the header, so packages repeat.
  execute_process(COMMAND gzip -9nf "${out}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${out} failed")
  endif()
  set(out "${out}.gz")
endif()
file(INSTALL DESTINATION "${SUBST_DEST}" TYPE FILE FILES "${out}")
