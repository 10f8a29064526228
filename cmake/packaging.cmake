# Packages (make package). The program is component "program", the plain man page that
# `make install` puts in place is "manual"; files only a package carries are excluded from a
# plain install.
set(CPACK_PACKAGE_NAME reelout)
set(CPACK_PACKAGE_VENDOR "the reelout authors")
set(CPACK_PACKAGE_CONTACT "the reelout authors <reelout@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert a REELDEX movie catalogue into a dBASE III table")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "reelout reads MOVIE.DAT, the data file of the DOS movie-catalogue program"
  "REELDEX 2.0, and writes a dBASE III table (.DBF) that spreadsheets, databases"
  "and GIS tools can open: one row for every movie not marked deleted, each text"
  "in code page 437 byte for byte."
  ""
  "The catalogue is opened for writing. A completed run writes its first record"
  "(record 0) back with the record count, which also sets the file's"
  "modification time; no other byte of it is ever written, a run that stops"
  "before that leaves it as it was, and an output path that holds a catalogue"
  "is refused, never replaced. /usr/share/doc/reelout/README.md.gz tells how"
  "to open the table and what each message means.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})

if(WIN32)
  # The Windows zip goes here: CPACK_GENERATOR ZIP and the files it carries.
else()
  set(deb_dir ${CMAKE_BINARY_DIR}/debian)
  set(deb_doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/reelout)

  # Debian's machine-readable copyright format, the licence text indented, blank lines as " .".
  file(STRINGS ${CMAKE_SOURCE_DIR}/LICENSE licence_lines)
  set(licence_text "")
  foreach(line IN LISTS licence_lines)
    if(line STREQUAL "")
      string(APPEND licence_text " .\n")
    else()
      string(APPEND licence_text " ${line}\n")
    endif()
  endforeach()
  file(WRITE ${deb_dir}/copyright
       "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
       "Upstream-Name: reelout\n"
       "Upstream-Contact: ${CPACK_PACKAGE_CONTACT}\n"
       "\n"
       "Files: *\n"
       "Copyright: 2026 the reelout authors\n"
       "License: Expat\n"
       "${licence_text}")
  # Debian's changelog is the project's own record of releases, each entry dated as there.
  add_custom_command(OUTPUT ${deb_dir}/changelog
    COMMAND ${CMAKE_SOURCE_DIR}/tools/debian-changelog ${CMAKE_SOURCE_DIR}/NEWS ${PROJECT_VERSION}
            ${CPACK_PACKAGE_CONTACT} > ${deb_dir}/changelog
    DEPENDS ${CMAKE_SOURCE_DIR}/NEWS ${CMAKE_SOURCE_DIR}/tools/debian-changelog VERBATIM)

  # Without a name or time stamp in the gzip header, so the same sources give the same package.
  add_custom_command(OUTPUT ${deb_dir}/reelout.1.gz
    COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/docs/reelout.1 > ${deb_dir}/reelout.1.gz
    DEPENDS ${CMAKE_SOURCE_DIR}/docs/reelout.1 VERBATIM)
  add_custom_command(OUTPUT ${deb_dir}/changelog.gz
    COMMAND gzip -9n -c ${deb_dir}/changelog > ${deb_dir}/changelog.gz
    DEPENDS ${deb_dir}/changelog VERBATIM)
  # The user's page: the README's sections for users, word for word (tools/user-page).
  add_custom_command(OUTPUT ${deb_dir}/README.md.gz
    COMMAND ${CMAKE_SOURCE_DIR}/tools/user-page ${CMAKE_SOURCE_DIR}/README.md ${PROJECT_VERSION}
            > ${deb_dir}/README.md
    COMMAND gzip -9n -c ${deb_dir}/README.md > ${deb_dir}/README.md.gz
    DEPENDS ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/tools/user-page VERBATIM)
  add_custom_target(reelout_debian_files
    DEPENDS ${deb_dir}/reelout.1.gz ${deb_dir}/changelog.gz ${deb_dir}/README.md.gz)

  # Lintian's heuristic wants at least one call to a checked (_chk) function of glibc; see the
  # reason written into the override.
  file(WRITE ${deb_dir}/lintian-overrides
       "# Built with -D_FORTIFY_SOURCE=2. The system calls go through the program's table of\n"
       "# function pointers, which glibc cannot check, and the compiler proves every memcpy and\n"
       "# memset it could check within bounds, so no checked variant is left to call.\n"
       "hardening-no-fortify-functions [usr/bin/reelout]\n")

  # As dh_strip does: the compiler's .comment and .note sections are of no use in a package.
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND ${CMAKE_STRIP} --remove-section=.comment --remove-section=.note
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/reelout\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()" COMPONENT program)
  install(FILES ${deb_dir}/reelout.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES ${deb_dir}/copyright ${deb_dir}/changelog.gz ${deb_dir}/README.md.gz
          DESTINATION ${deb_doc}
          COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES ${deb_dir}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
          RENAME reelout COMPONENT debian EXCLUDE_FROM_ALL)

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENTS_ALL program debian)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  # The times of the files and archives are SOURCE_DATE_EPOCH, the modes of the directories
  # follow the umask: make package-deb sets both, as dpkg-buildpackage does.
  set(CPACK_DEBIAN_PACKAGE_NAME reelout)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # The program serves any architecture's packages alike: Multi-Arch: foreign. CPack 3.25 has no
  # setting for that field and writes each value as it stands, so the field's line rides on the
  # value before it; tools/check-package reads both fields back.
  set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional\nMulti-Arch: foreign")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
