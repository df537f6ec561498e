# Installation of the programs and the Debian package (scripts/package.sh builds it).
#
# Installed: tdtool and tdsim in bin, their man pages (made from --help with help2man when it is
# installed), the batch station's systemd unit, the copyright and changelog; the window's
# desktop entry, MIME type and icon come from src/ui. The package's dependencies are read off
# the binaries by dpkg-shlibdeps. The package is made from the same optimised build as the tests
# (stripped when packed), so packaging compiles nothing again; the core and window libraries
# then go into a private directory that only the two programs look in.
include(GNUInstallDirs)

install(TARGETS tdtool tdsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set(td_private_libdir lib/tdtool)
if(TDTOOL_SHARED_LIBS)
  install(TARGETS tdcore LIBRARY DESTINATION ${td_private_libdir} NAMELINK_SKIP)
  if(TARGET tdui)
    install(TARGETS tdui LIBRARY DESTINATION ${td_private_libdir} NAMELINK_SKIP)
  endif()
  set_target_properties(tdtool tdsim PROPERTIES INSTALL_RPATH "$ORIGIN/../${td_private_libdir}")
endif()

set(td_packaging ${CMAKE_SOURCE_DIR}/packaging)
set(td_docdir ${CMAKE_INSTALL_DATADIR}/doc/tdtool)
# Debian 12 keeps units in /lib/systemd/system.
install(FILES ${td_packaging}/tdtool-batch@.service DESTINATION /lib/systemd/system)
install(FILES ${td_packaging}/copyright DESTINATION ${td_docdir})

# Debian wants the changelog and man pages compressed without a time stamp (gzip -n).
find_program(TD_GZIP gzip REQUIRED)
set(TD_DEB_VERSION ${PROJECT_VERSION})
configure_file(${td_packaging}/changelog ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND ${TD_GZIP} -9nf -k ${CMAKE_BINARY_DIR}/packaging/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog)
set(td_generated_docs ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION ${td_docdir})

find_program(TD_HELP2MAN help2man)
if(TD_HELP2MAN)
  set(td_man_tdtool ${CMAKE_BINARY_DIR}/packaging/tdtool.1.gz)
  set(td_man_tdsim ${CMAKE_BINARY_DIR}/packaging/tdsim.1.gz)
  add_custom_command(OUTPUT ${td_man_tdtool}
    COMMAND ${TD_HELP2MAN} --no-info --no-discard-stderr
            "--name=download software into payment terminals" $<TARGET_FILE:tdtool>
            --output=${CMAKE_BINARY_DIR}/packaging/tdtool.1
    COMMAND ${TD_GZIP} -9nf ${CMAKE_BINARY_DIR}/packaging/tdtool.1
    DEPENDS tdtool VERBATIM)
  add_custom_command(OUTPUT ${td_man_tdsim}
    COMMAND ${TD_HELP2MAN} --no-info --no-discard-stderr --version-string=${PROJECT_VERSION}
            "--name=simulated payment terminal for tdtool" $<TARGET_FILE:tdsim>
            --output=${CMAKE_BINARY_DIR}/packaging/tdsim.1
    COMMAND ${TD_GZIP} -9nf ${CMAKE_BINARY_DIR}/packaging/tdsim.1
    DEPENDS tdsim VERBATIM)
  list(APPEND td_generated_docs ${td_man_tdtool} ${td_man_tdsim})
  install(FILES ${td_man_tdtool} ${td_man_tdsim} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
add_custom_target(tdtool_docs ALL DEPENDS ${td_generated_docs})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tdtool)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "tdtool maintainers <maintainers@tdtool.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "terminal download tool for payment terminals")
set(CPACK_PACKAGE_DESCRIPTION
  "tdtool loads software into payment (POS) terminals over serial ports and\n\
TCP: it builds and seals download packages, downloads them to one terminal or\n\
to many ports at once, reports to the factory MES and provisions terminal\n\
identities under smart-card authorisation. tdsim is a simulated terminal for\n\
rehearsal. The package holds the window, the headless station commands and\n\
the batch station service tdtool-batch@.service.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})
# Beyond the libraries: the CJK font and Qt's own Chinese texts the window uses; the card
# reader daemon and the QR decoder are used by some pages.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pcscd, zbar-tools")
set(CPACK_STRIP_FILES ON)
set(CPACK_SET_DESTDIR OFF)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
