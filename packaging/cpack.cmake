# The Debian package: what CPack needs beyond the install rules (scripts/package.sh runs it).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vardale)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR ${VARDALE_VENDOR})
set(CPACK_PACKAGE_CONTACT ${VARDALE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "converter for arriving fax and TIFF files, in the system tray")
set(CPACK_PACKAGE_DESCRIPTION
"Vardale converts fax and TIFF files without an operator. Every few seconds
it looks into a collection folder, reads each file that arrives there as a
multi-page TIFF image and writes its pages again, uncompressed or with
PackBits, CCITT Group 3 (1-D or 2-D) or Group 4 compression, into a
destination folder: all pages in one file, or one file per page.

An output file appears only when it is complete, so a program watching the
destination folder never sees half-written files. The source is deleted once
converted; a file that cannot be converted stays where it is, and a log and a
tray notice say which file and why.

The package holds the tray program, which can also run headless as a user
service, and vardale-poll-once, which runs a single poll from a script.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_STRIP_PROGRAM ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/strip-notes.cmake)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${VARDALE_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VARDALE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The help page opens in the desktop's browser through xdg-open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xdg-utils)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

include(CPack)
