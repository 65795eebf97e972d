# The Debian package: cpack -G DEB in a build configured with CMAKE_INSTALL_PREFIX=/usr
# (scripts/package does it). Dependencies come from the binaries (dpkg-shlibdeps).

set(MORVELIN_MAINTAINER "Morvelin maintainers <maintainers@users.noreply.c-seed-ad6c0cdd.example>"
    CACHE STRING "Maintainer field of the Debian package")

# Debian wants manual pages and the changelog compressed, byte for byte the same each build.
find_program(GZIP_PROGRAM gzip REQUIRED)
function(morvelin_gzip input output)
  add_custom_command(OUTPUT ${output} COMMAND ${GZIP_PROGRAM} -9nc ${input} > ${output}
                     DEPENDS ${input} COMMENT "Compressing ${output}")
endfunction()

execute_process(COMMAND date -R -u -d "${MORVELIN_RELEASE_DATE} 12:00:00"
                OUTPUT_VARIABLE MORVELIN_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/debian/changelog.in ${generated}/changelog @ONLY)

set(doc_files ${generated}/changelog.gz)
morvelin_gzip(${generated}/changelog ${generated}/changelog.gz)
morvelin_gzip(${generated}/morvelin-cli.1 ${generated}/morvelin-cli.1.gz)
set(man_pages ${generated}/morvelin-cli.1.gz)
if(MORVELIN_BUILD_GUI)
  morvelin_gzip(${generated}/morvelin.1 ${generated}/morvelin.1.gz)
  list(APPEND man_pages ${generated}/morvelin.1.gz)
endif()
add_custom_target(morvelin_compressed_docs ALL DEPENDS ${doc_files} ${man_pages})
install(FILES ${doc_files} ${CMAKE_CURRENT_SOURCE_DIR}/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/morvelin)

set(CPACK_PACKAGE_NAME morvelin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${MORVELIN_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "identify files by length and CRC-32 and sort them")
# cpack puts the summary above this as the synopsis line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[Morvelin moves every file of a folder whose length and CRC-32 an identification
database records into a destination folder, under the name the database gives,
and writes such databases from a hand-sorted library. The databases are
Windows-1251 text files of CRC;SIZE;NAME lines.
.
The package holds the window program (morvelin) and the terminal one
(morvelin-cli) with its manual page and shell completions.]=])
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${MORVELIN_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's platform plugins are loaded at run time, so the binaries' libraries do not name them;
# libqt6gui6 only recommends them, and without one the window cannot open.
if(MORVELIN_BUILD_GUI)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
endif()
# "Open with the associated program" runs xdg-open; the window's Latin/Cyrillic font and the
# CJK font that keeps Chinese and Japanese names readable.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, fonts-dejavu-core, fonts-wqy-microhei")
find_program(DPKG_PROGRAM dpkg)
set(MORVELIN_DEB_ARCH amd64)
if(DPKG_PROGRAM)
  execute_process(COMMAND ${DPKG_PROGRAM} --print-architecture OUTPUT_VARIABLE MORVELIN_DEB_ARCH
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()
set(CPACK_DEBIAN_FILE_NAME "${CPACK_PACKAGE_NAME}_${PROJECT_VERSION}_${MORVELIN_DEB_ARCH}.deb")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${MORVELIN_DEB_ARCH})
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}_${PROJECT_VERSION}_${MORVELIN_DEB_ARCH}")
include(CPack)
