# Installation and the two Debian packages: kestrano (the front, the
# headless service, the history tools and the simulator, no GUI library) and
# kestrano-desktop (the desktop program, its menu entry and icon). Each
# install rule names its package as a component. Included from the top-level
# CMakeLists.txt; the binaries' rule waits until every target is defined, so
# the include may come before or after add_subdirectory(src).

include(GNUInstallDirs)

set(KESTRANO_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})

# The release build keeps its debug information for the -dbgsym package;
# the installed binaries are stripped.
string(APPEND CMAKE_CXX_FLAGS_RELEASE " -g")
# Debian's hardening: checked string and memory calls, read-only relocations.
string(APPEND CMAKE_CXX_FLAGS_RELEASE " -D_FORTIFY_SOURCE=2")
string(APPEND CMAKE_EXE_LINKER_FLAGS_RELEASE " -Wl,-z,relro -Wl,-z,now")

function(kestrano_install_binary)
  if(TARGET kestrano)
    install(TARGETS kestrano RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT kestrano)
  elseif(KESTRANO_BUILD_QT)
    message(WARNING "no kestrano target: the package holds no binary")
  endif()
  # The service and the desktop program are started by kestrano only, so they
  # need no place on PATH (nor man pages of their own).
  foreach(started kestrano-service:kestrano kestrano-desktop:desktop)
    string(REPLACE ":" ";" started ${started})
    list(GET started 0 target)
    list(GET started 1 component)
    if(TARGET ${target})
      install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/kestrano
              COMPONENT ${component})
    endif()
  endforeach()
  if(TARGET kestrano-mate-sim)
    install(TARGETS kestrano-mate-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT kestrano)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kestrano_install_binary)

install(FILES ${KESTRANO_PACKAGING_DIR}/kestrano.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT desktop)
install(FILES ${KESTRANO_PACKAGING_DIR}/kestrano.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT desktop)
install(FILES ${KESTRANO_PACKAGING_DIR}/kestrano.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps COMPONENT desktop)
# The program finds the sample day at ../share/kestrano/sample/ from its own
# folder and plays it in a fresh folder.
install(FILES ${PROJECT_SOURCE_DIR}/sample/data.txt
        DESTINATION ${CMAKE_INSTALL_DATADIR}/kestrano/sample COMPONENT kestrano)
# The headless service, where Debian 12 keeps the units of packages; the
# package installs it disabled (maintainer-scripts/postinst says why).
install(FILES ${KESTRANO_PACKAGING_DIR}/kestrano.service DESTINATION /lib/systemd/system
        COMPONENT kestrano)
# The menu entry runs kestrano, of the package this one depends on, which
# starts the desktop program with its folder and sample day.
install(FILES ${KESTRANO_PACKAGING_DIR}/kestrano-desktop.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME kestrano-desktop
        COMPONENT desktop)
foreach(component kestrano desktop)
  set(doc ${CMAKE_INSTALL_DATADIR}/doc/kestrano)
  if(NOT component STREQUAL "kestrano")
    set(doc ${doc}-${component})
  endif()
  install(FILES ${KESTRANO_PACKAGING_DIR}/copyright DESTINATION ${doc} COMPONENT ${component})
  install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz DESTINATION ${doc} COMPONENT ${component})
endforeach()

# Man pages and the changelog, compressed as Debian wants them (gzip -9n:
# no name or time stamp inside, so that builds repeat byte for byte).
find_program(KESTRANO_GZIP gzip REQUIRED)
set(kestrano_gz_files)
function(kestrano_gzip in out)
  add_custom_command(OUTPUT ${out}
                     COMMAND ${KESTRANO_GZIP} -9n -c ${in} > ${out}
                     DEPENDS ${in} VERBATIM)
  set(kestrano_gz_files ${kestrano_gz_files} ${out} PARENT_SCOPE)
endfunction()
set(kestrano_gen ${PROJECT_BINARY_DIR}/packaging)
foreach(page kestrano kestrano-mate-sim)
  configure_file(${KESTRANO_PACKAGING_DIR}/${page}.1 ${kestrano_gen}/${page}.1 @ONLY)
  kestrano_gzip(${kestrano_gen}/${page}.1 ${kestrano_gen}/${page}.1.gz)
  install(FILES ${kestrano_gen}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT kestrano)
endforeach()
configure_file(${KESTRANO_PACKAGING_DIR}/changelog.in ${kestrano_gen}/changelog @ONLY)
kestrano_gzip(${kestrano_gen}/changelog ${kestrano_gen}/changelog.gz)
add_custom_target(kestrano_package_docs ALL DEPENDS ${kestrano_gz_files})

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL kestrano desktop)
set(CPACK_PACKAGE_NAME kestrano)
set(CPACK_PACKAGE_VENDOR "Kestrano developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Kestrano Maintainers <maintainers@kestrano.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE kestrano)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library dependencies as dpkg-shlibdeps computes them from the binaries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Stripped binaries; their debug symbols go into kestrano-dbgsym and
# kestrano-desktop-dbgsym.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_POST_BUILD_SCRIPTS ${KESTRANO_PACKAGING_DIR}/PostBuild.cmake)
# Maintainer scripts keep their modes (0755).
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The first line of each description is its summary: CPackDeb adds the
# project-wide summary in front of it unless that is CPack's own default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_DEBIAN_KESTRANO_PACKAGE_NAME kestrano)
set(CPACK_COMPONENT_KESTRANO_DESCRIPTION
    "Monitor for OutBack solar power systems
Kestrano reads the status records of an OutBack MATE system controller\n\
from its serial line, one per FX inverter, MX or FLEXmax charge controller\n\
and FLEXnet DC battery monitor. It keeps day logs and daily and monthly\n\
energy statistics, and publishes the values to a StarGate home controller,\n\
over MQTT to Home Assistant (with discovery, so sensors and the energy\n\
dashboard need no configuration), Node-RED or Grafana, and on a web\n\
dashboard with a JSON API and Prometheus metrics.\n\
This package holds the headless systemd service (installed disabled), the\n\
history tools on the command line and kestrano-mate-sim, which plays a MATE\n\
for trying it without hardware; it needs no window system. The desktop\n\
program is in kestrano-desktop.")
# libsecret (only to ask a Secret Service) and libmosquitto (at the first
# broker connection) are opened at run time, so dpkg-shlibdeps does not see
# them: without the one secrets stay in the key file, without the other MQTT
# reports "libmosquitto is not installed".
set(CPACK_DEBIAN_KESTRANO_PACKAGE_RECOMMENDS "libsecret-1-0, libmosquitto1")
set(CPACK_DEBIAN_KESTRANO_PACKAGE_SUGGESTS "kestrano-desktop, gnome-keyring, mosquitto")
set(CPACK_DEBIAN_KESTRANO_PACKAGE_CONTROL_EXTRA
    ${KESTRANO_PACKAGING_DIR}/maintainer-scripts/postinst
    ${KESTRANO_PACKAGING_DIR}/maintainer-scripts/prerm
    ${KESTRANO_PACKAGING_DIR}/maintainer-scripts/postrm)

set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME kestrano-desktop)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_SECTION electronics)
set(CPACK_COMPONENT_DESKTOP_DESCRIPTION
    "Monitor for OutBack solar power systems (desktop program)
Kestrano reads the status records of an OutBack MATE system controller\n\
from its serial line. This package holds its Qt desktop program: a live\n\
chart window per device with a value grid and status texts, the history\n\
dialogs and the options, with a menu entry and an icon. kestrano starts it\n\
when a display is there.")
# The desktop program is started by the kestrano of the same build and
# shares its folder and settings.
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS "kestrano (= ${PROJECT_VERSION})")
include(CPack)
