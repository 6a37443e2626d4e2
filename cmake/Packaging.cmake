# The Debian package: `cpack -G DEB` in the build folder writes
# zelvo-video-recovery_VERSION_ARCH.deb with both programs, their texts, the
# desktop entry, icons, metainfo, man pages and bash completion; its
# dependencies come from dpkg-shlibdeps.
set(man_dir ${PROJECT_BINARY_DIR}/man)
set(man_pages ${man_dir}/zelvo.1.gz ${man_dir}/zelvo-video-recovery.1.gz)
add_custom_command(OUTPUT ${man_pages}
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUT_DIR=${man_dir}
          -DVERSION=${PROJECT_VERSION} -P ${PROJECT_SOURCE_DIR}/cmake/MakeManPages.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/zelvo.1 ${PROJECT_SOURCE_DIR}/packaging/zelvo-video-recovery.1
          ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/cmake/MakeManPages.cmake
  COMMENT "Man pages")
add_custom_target(zelvo_man_pages ALL DEPENDS ${man_pages})
set(doc_dir ${PROJECT_BINARY_DIR}/packaging)
add_custom_command(OUTPUT ${doc_dir}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${doc_dir}
  COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${doc_dir}/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog)
add_custom_target(zelvo_changelog ALL DEPENDS ${doc_dir}/changelog.gz)

install(FILES ${man_dir}/zelvo.1.gz DESTINATION share/man/man1)
if(ZELVO_GUI)
  install(FILES ${man_dir}/zelvo-video-recovery.1.gz DESTINATION share/man/man1)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/zelvo.bash-completion
        DESTINATION share/bash-completion/completions RENAME zelvo)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${doc_dir}/changelog.gz
        DESTINATION share/doc/zelvo-video-recovery)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelvo-video-recovery)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Zelvo Video Recovery developers <developers@zelvo.example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The playable check loads the decoders when it first decodes, so the
# package's library scan does not see them; Qt's catalogues give its file
# dialogs the program's language.
if(LIBAV_FOUND)
  string(REGEX MATCH "^[0-9]+" zelvo_avformat_major "${LIBAV_libavformat_VERSION}")
  string(REGEX MATCH "^[0-9]+" zelvo_avcodec_major "${LIBAV_libavcodec_VERSION}")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "mpv, qt6-translations-l10n, libavformat${zelvo_avformat_major}, libavcodec${zelvo_avcodec_major}")
else()
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "mpv, qt6-translations-l10n")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# CPack puts the leading space before each line of the long description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "find and recover deleted videos, audio and photos
Zelvo Video Recovery finds deleted videos, audio, photos and other files on
SD cards, USB sticks, disks and raw images and copies them into a folder of
your choice. It reads FAT12/16/32 and exFAT directories and the NTFS master
file table for deleted entries, and a deep scan sweeps the medium sector by
sector, rebuilding folders of formatted volumes and carving files by their
content. It never writes to the medium it scans.
.
The package holds the zelvo command and the desktop program
zelvo-video-recovery.")
include(CPack)
