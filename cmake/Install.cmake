# What `cmake --install` lays out under a prefix, and the Debian package made from it
# (scripts/package.sh). The program keeps reading its own folder, so both editions live under
# <prefix>/lib/kestrane as build/ and build/astronomy/ are laid out:
#   lib/kestrane/bin/kestrane, kestrane.exml, libquilmar.so, libpellind.so
#   lib/kestrane/tavrin, mso, kestrane.dye
#   lib/kestrane/astronomy/bin/kestrane (a hard link of the program) beside its own branding file,
#   the rest of the astronomy folder links to the microscope edition's
#   bin/kestrane, bin/kestrane-astronomy: links to the two programs
# and the desktop's files: entries, icons, MIME types, AppStream metadata, the cameras' udev rule.
include(GNUInstallDirs)

# The package's version is the program's own (kit/identity.h), its last field the release date.
file(STRINGS ${PROJECT_SOURCE_DIR}/kit/identity.h k_version_line REGEX "kDefaultVersionText\\[\\] = u\"[0-9.]+\"")
string(REGEX REPLACE ".*u\"([0-9.]+)\".*" "\\1" K_PACKAGE_VERSION "${k_version_line}")
string(REGEX REPLACE ".*\\.([0-9][0-9][0-9][0-9])([0-9][0-9])([0-9][0-9])$" "\\1-\\2-\\3" K_RELEASE_DATE "${K_PACKAGE_VERSION}")
if(NOT K_PACKAGE_VERSION MATCHES "^[0-9]+(\\.[0-9]+)+$" OR NOT K_RELEASE_DATE MATCHES "^[0-9-]+$")
  message(FATAL_ERROR "No program version in kit/identity.h (${K_PACKAGE_VERSION})")
endif()

set(k_lib ${CMAKE_INSTALL_LIBDIR})
if(CMAKE_INSTALL_LIBDIR MATCHES "^lib/")  # Debian's multiarch folder: the program's folder is not a library path
  set(k_lib lib)
endif()
set(k_home ${k_lib}/kestrane)
# udev reads packaged rules from /lib/udev/rules.d (the system's folder, whatever the prefix is);
# an install into another prefix keeps the rule inside it.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(k_udev_default /lib/udev/rules.d)
else()
  set(k_udev_default ${k_lib}/udev/rules.d)
endif()
set(KESTRANE_UDEV_RULES_DIR ${k_udev_default} CACHE PATH "Where the cameras' udev rule is installed")

install(TARGETS kestrane RUNTIME DESTINATION ${k_home}/bin)
foreach(lib quilmar pellind)
  if(TARGET ${lib})
    install(TARGETS ${lib} LIBRARY DESTINATION ${k_home}/bin NAMELINK_SKIP)
  endif()
endforeach()
install(FILES ${CMAKE_BINARY_DIR}/bin/kestrane.exml DESTINATION ${k_home}/bin)
install(FILES ${CMAKE_BINARY_DIR}/kestrane.dye DESTINATION ${k_home})
install(DIRECTORY ${CMAKE_BINARY_DIR}/tavrin ${CMAKE_BINARY_DIR}/mso DESTINATION ${k_home})
install(FILES ${CMAKE_BINARY_DIR}/astronomy/bin/kestrane.exml DESTINATION ${k_home}/astronomy/bin)
# After the program is installed (and stripped): the astronomy edition's program is the same file.
install(CODE "
  set(home \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${k_home}\")
  set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(REMOVE \"\${home}/astronomy/bin/kestrane\")
  file(CREATE_LINK \"\${home}/bin/kestrane\" \"\${home}/astronomy/bin/kestrane\" COPY_ON_ERROR)
  foreach(lib libquilmar.so libpellind.so)
    file(CREATE_LINK ../../bin/\${lib} \"\${home}/astronomy/bin/\${lib}\" SYMBOLIC)
  endforeach()
  foreach(item tavrin mso kestrane.dye)
    file(CREATE_LINK ../\${item} \"\${home}/astronomy/\${item}\" SYMBOLIC)
  endforeach()
  file(MAKE_DIRECTORY \"\${bin}\")
  file(RELATIVE_PATH to_home \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\" \"\${CMAKE_INSTALL_PREFIX}/${k_home}\")
  file(CREATE_LINK \${to_home}/bin/kestrane \"\${bin}/kestrane\" SYMBOLIC)
  file(CREATE_LINK \${to_home}/astronomy/bin/kestrane \"\${bin}/kestrane-astronomy\" SYMBOLIC)
  message(STATUS \"Astronomy edition: \${home}/astronomy/bin/kestrane\")
")

# The desktop's files.
set(k_desktop ${PROJECT_SOURCE_DIR}/resources/desktop)
set(k_app_ids org.kestrane.Kestrane org.kestrane.Kestrane.Astronomy)
foreach(id ${k_app_ids})
  install(FILES ${k_desktop}/${id}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  configure_file(${k_desktop}/${id}.metainfo.xml ${CMAKE_BINARY_DIR}/desktop/${id}.metainfo.xml @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/desktop/${id}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endforeach()
install(FILES ${k_desktop}/kestrane-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME kestrane.xml)
install(FILES ${k_desktop}/70-kestrane-cameras.rules DESTINATION ${KESTRANE_UDEV_RULES_DIR})

# The icon at the theme's usual sizes, drawn from the program's own icon.
find_program(K_RSVG_CONVERT rsvg-convert REQUIRED)
set(k_icon_svg ${PROJECT_SOURCE_DIR}/resources/icons/app.svg)
set(k_icons_made)
foreach(size 16 24 32 48 64 128 256 512)
  set(png ${CMAKE_BINARY_DIR}/desktop/icons/${size}x${size}/org.kestrane.Kestrane.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/desktop/icons/${size}x${size}
    COMMAND ${K_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${k_icon_svg}
    DEPENDS ${k_icon_svg}
    COMMENT "Desktop icon ${size}x${size}")
  list(APPEND k_icons_made ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(k_desktop_icons ALL DEPENDS ${k_icons_made})
install(FILES ${k_icon_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME org.kestrane.Kestrane.svg)

# What a Debian package must carry in its documentation folder.
execute_process(COMMAND date -u -R -d "${K_RELEASE_DATE} 00:00:00" OUTPUT_VARIABLE K_CHANGELOG_DATE
  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
# The package is native (its version is the program's, with no Debian revision): changelog.gz.
configure_file(${k_desktop}/changelog.in ${CMAKE_BINARY_DIR}/desktop/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/desktop/changelog.gz
  COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/desktop/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/desktop/changelog
  COMMENT "Package changelog")
add_custom_target(k_package_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/desktop/changelog.gz)
configure_file(${k_desktop}/kestrane.1 ${CMAKE_BINARY_DIR}/desktop/kestrane.1 @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/desktop/kestrane.1.gz
  COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/desktop/kestrane.1
  DEPENDS ${CMAKE_BINARY_DIR}/desktop/kestrane.1
  COMMENT "Manual page")
add_custom_target(k_manual_page ALL DEPENDS ${CMAKE_BINARY_DIR}/desktop/kestrane.1.gz)
install(FILES ${CMAKE_BINARY_DIR}/desktop/kestrane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(CODE "
  file(CREATE_LINK kestrane.1.gz \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1/kestrane-astronomy.1.gz\" SYMBOLIC)
")
install(FILES ${k_desktop}/copyright ${CMAKE_BINARY_DIR}/desktop/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kestrane)

# The package (cpack -G DEB in the build folder; scripts/package.sh).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrane)
set(CPACK_PACKAGE_VERSION ${K_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "Kestrane developers")
set(CPACK_PACKAGE_CONTACT "Kestrane developers <developers@kestrane.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "imaging for digital cameras on microscopes and telescopes")
set(CPACK_PACKAGE_DESCRIPTION "Live video of microscope and telescope cameras, captures of stills, sequences
and videos, SER and FITS files, calibrated measurement with exports and
reports, processing, counting, colour composites, extended depth of field,
stitching and an image database. Two editions: kestrane (microscopes) and
kestrane-astronomy (telescopes).")
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_INSTALL_PREFIX}/${k_home}/bin)
# Loaded at run time, so no library dependency finds them: Qt's SVG icon engine (every icon of the
# program is drawn from SVG); the desktop's opener for reports and the updater's download.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6, xdg-utils")
# The database window's drivers; Qt on a Wayland desktop.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "odbc-postgresql, odbc-mariadb, qt6-wayland")
include(CPack)
