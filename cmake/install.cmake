# What `cmake --install` lays out under the prefix: the two programs, their manual pages, the
# launcher entry, the AppStream metadata, the icons, the udev rule for Android phones and the
# package's documentation.
include(GNUInstallDirs)

# udev reads rules from /usr/lib/udev/rules.d and /usr/local/lib/udev/rules.d (and /etc): the
# default suits the prefixes /usr and /usr/local; any other prefix needs this set, or the rule
# copied to /etc/udev/rules.d by hand.
set(VOXTREL_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING
    "Where the udev rule for Android phones is installed: relative to the prefix, or absolute")

# Folders created by the install are readable by everyone, whatever the umask of the build.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Manual pages and the change log are installed compressed, reproducibly (no name, no time).
set(VOXTREL_COMPRESSED "")
foreach(source data/man/voxtrel.1 data/man/voxtrel-cli.1 data/debian/changelog)
  get_filename_component(name ${source} NAME)
  set(out ${CMAKE_BINARY_DIR}/generated/${name}.gz)
  add_custom_command(
    OUTPUT ${out}
    COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" gzip ${CMAKE_SOURCE_DIR}/${source} ${out}
    DEPENDS ${CMAKE_SOURCE_DIR}/${source}
    VERBATIM)
  list(APPEND VOXTREL_COMPRESSED ${out})
endforeach()
add_custom_target(compressed_docs ALL DEPENDS ${VOXTREL_COMPRESSED})

install(TARGETS voxtrel voxtrel-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/generated/voxtrel.1.gz ${CMAKE_BINARY_DIR}/generated/voxtrel-cli.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES data/co.bimo.voxtrel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES data/co.bimo.voxtrel.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY data/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES data/70-voxtrel-android.rules DESTINATION ${VOXTREL_UDEV_RULES_DIR})
install(FILES data/debian/copyright ${CMAKE_BINARY_DIR}/generated/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
