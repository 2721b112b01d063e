# Installation of the desktop program and its Debian package. Included from
# the top-level CMakeLists.txt; the binary's rule waits until every target
# is defined, so the include may come before or after add_subdirectory(src).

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
    install(TARGETS kestrano RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  else()
    message(WARNING "no kestrano target: the package holds no binary")
  endif()
  # The service and the desktop program are started by kestrano only, so they
  # need no place on PATH (nor man pages of their own).
  foreach(started kestrano-service kestrano-desktop)
    if(TARGET ${started})
      install(TARGETS ${started} RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/kestrano)
    endif()
  endforeach()
  if(TARGET kestrano-mate-sim)
    install(TARGETS kestrano-mate-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kestrano_install_binary)

install(FILES ${KESTRANO_PACKAGING_DIR}/kestrano.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${KESTRANO_PACKAGING_DIR}/kestrano.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${KESTRANO_PACKAGING_DIR}/kestrano.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)
# The program finds the sample day at ../share/kestrano/sample/ from its own
# folder and plays it in a fresh folder.
install(FILES ${PROJECT_SOURCE_DIR}/sample/data.txt
        DESTINATION ${CMAKE_INSTALL_DATADIR}/kestrano/sample)
# The headless service, where Debian 12 keeps the units of packages; the
# package does not enable it.
install(FILES ${KESTRANO_PACKAGING_DIR}/kestrano.service DESTINATION /lib/systemd/system)
install(FILES ${KESTRANO_PACKAGING_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kestrano)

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
  install(FILES ${kestrano_gen}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
configure_file(${KESTRANO_PACKAGING_DIR}/changelog.in ${kestrano_gen}/changelog @ONLY)
kestrano_gzip(${kestrano_gen}/changelog ${kestrano_gen}/changelog.gz)
install(FILES ${kestrano_gen}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kestrano)
add_custom_target(kestrano_package_docs ALL DEPENDS ${kestrano_gz_files})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrano)
set(CPACK_PACKAGE_VENDOR "Kestrano developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "Kestrano Maintainers <maintainers@kestrano.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The summary line comes from the project's description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Kestrano reads the status records of an OutBack MATE system controller\n\
from its serial line, one per FX inverter and MX or FM charge controller.\n\
It shows a live chart window per device, keeps day logs and daily and\n\
monthly energy statistics, and publishes the values to a StarGate home\n\
controller and over MQTT to Home Assistant (with discovery, so sensors\n\
and the energy dashboard need no configuration), Node-RED or Grafana.\n\
It runs as a Qt desktop program or as a headless systemd service\n\
(installed disabled). kestrano-mate-sim plays a MATE for trying it\n\
without hardware.")
# Stripped binaries; their debug symbols go into kestrano-dbgsym.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_POST_BUILD_SCRIPTS ${KESTRANO_PACKAGING_DIR}/PostBuild.cmake)
# Library dependencies as dpkg-shlibdeps computes them from the binaries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libsecret (only to ask a Secret Service) and libmosquitto (at the first
# broker connection) are opened at run time, so dpkg-shlibdeps does not see
# them: without the one secrets stay in the key file, without the other MQTT
# reports "libmosquitto is not installed".
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsecret-1-0, libmosquitto1")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnome-keyring, mosquitto")
include(CPack)
