# Installation of the desktop program and its Debian package. Included from
# the top-level CMakeLists.txt; the binary's rule waits until every target
# is defined, so the include may come before or after add_subdirectory(src).

include(GNUInstallDirs)

set(KESTRANO_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})

function(kestrano_install_binary)
  if(TARGET kestrano)
    install(TARGETS kestrano RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  else()
    message(WARNING "no kestrano target: the package holds no binary")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kestrano_install_binary)

install(FILES ${KESTRANO_PACKAGING_DIR}/kestrano.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${KESTRANO_PACKAGING_DIR}/kestrano.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${KESTRANO_PACKAGING_DIR}/kestrano.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)
# The headless service is set up by hand on the box that runs it.
install(FILES ${KESTRANO_PACKAGING_DIR}/kestrano.service
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kestrano/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrano)
set(CPACK_PACKAGE_VENDOR "Kestrano developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "Kestrano developers <kestrano@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The summary line comes from the project's description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Reads the status records of an OutBack MATE controller from its serial\nline, shows one live chart window per FX inverter and MX charge controller,\nkeeps day logs and energy statistics, and publishes values to a StarGate\nhome controller. Runs as a desktop program or as a headless service.")
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6core6 (>= 6.4), libqt6gui6 (>= 6.4), libqt6widgets6 (>= 6.4), libqt6network6 (>= 6.4), libqt6serialport6 (>= 6.4), libqt6printsupport6 (>= 6.4), libqcustomplot2.1-qt6, libtelnet2, libsecret-1-0, libsodium23, libmosquitto1, libqt6httpserver6 (>= 6.4)")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnome-keyring")
include(CPack)
