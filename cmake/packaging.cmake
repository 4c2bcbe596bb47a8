# make package: a Debian package of the three programs, built by CPack from what
# cmake/install.cmake and the man/ and editors/ folders install, below /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME torva)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The first packaging of each version; a package made again of the same version counts up.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(TORVA_DEB_VERSION ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The architecture is what `dpkg --print-architecture` says (CPack's default), and the
# dependencies are what dpkg-shlibdeps finds the stripped programs link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER
    "The torva developers <maintainers@users.noreply.c-seed-767c0a81.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "installer for a Japanese 16-bit DOS computer, on an emulated machine")
# The paragraphs below the synopsis, in lines that a package manager shows unwrapped.
set(CPACK_PACKAGE_DESCRIPTION
    "torva runs the install scripts (.SUP files) of a Japanese 16-bit DOS
personal computer, and its older installer driven by a SETUP.INI file, on
an emulated machine that gives it the DOS, BIOS, console and keyboard it
expects: drives are host directories or disk images, and the machine's
text screen is drawn in the terminal. For script authors it also checks,
disassembles and previews scripts.
.
diskdup copies and verifies whole floppy disks held as disk images.
torva-img makes, converts and checks disk images, and copies files in and
out of their FAT volumes.")

# The copyright file and the changelog are the package's, not part of `make install`: they
# are a component of their own that only the package takes, beside everything else.
set(TORVA_DEB_DIR ${CMAKE_CURRENT_BINARY_DIR}/debian)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(TORVA_DEB_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  # The date of this version's changelog entry.
  set(TORVA_DEB_EPOCH 1797811200)
endif()
execute_process(COMMAND date -u -R -d @${TORVA_DEB_EPOCH} OUTPUT_VARIABLE TORVA_DEB_DATE
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${TORVA_DEB_DIR}/changelog.Debian
               @ONLY)
execute_process(COMMAND gzip -9nf ${TORVA_DEB_DIR}/changelog.Debian COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${TORVA_DEB_DIR}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
# What lintian says only of a package uploaded to the distribution.
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME torva
        COMPONENT debian EXCLUDE_FROM_ALL)
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/" "${CMAKE_BINARY_DIR};${PROJECT_NAME};debian;/")

include(CPack)
