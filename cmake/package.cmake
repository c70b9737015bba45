# The Debian package, made by CPack from what `cmake --install` lays out (scripts/package).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME voxtrel)
set(CPACK_PACKAGE_VENDOR Bimo)
set(CPACK_PACKAGE_CONTACT "Bimo <voxtrel@bimo.co>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "list and delete the apps installed on a USB-connected phone")
set(CPACK_PACKAGE_DESCRIPTION [[
Voxtrel finds an iPhone or an Android phone plugged in with a USB cable,
lists the apps the user installed on it with the space each one takes, and
deletes the ones picked, with their data. A history of deleted apps with
links to their store pages is kept on the computer.

Android phones are reached through a running ADB server or directly over
USB (the package's udev rule lets the logged-in user open them); iPhones
through the usbmuxd service.]])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/strip.cmake)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://bimo.co/voxtrel/)
# Depends come from the libraries the programs link, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# iPhones are reached through usbmuxd; Android phones need nothing more.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS usbmuxd)
# Maintainer scripts only to tell a running udev about the rule.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/data/debian/postinst
    ${CMAKE_SOURCE_DIR}/data/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
