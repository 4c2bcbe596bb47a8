# What `cmake --install` (make install, make package) puts where, below the prefix:
#   bin/                                   torva, diskdup, torva-img
#   share/doc/torva/                       the manuals (docs/*.md) and their examples
#                                          (docs/examples/ as share/doc/torva/examples/)
#   share/torva/sample/                    the sample disk, the machine profiles and images of
#                                          examples/, to copy and run the programs on
#   share/bash-completion/completions/     the completion of each program
# The man pages (man/) and the editor files (editors/) install themselves.
include(GNUInstallDirs)

# Directories that install() makes get these modes whatever the umask of the one installing.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(TORVA_PROGRAMS torva torva-img)
if(TARGET diskdup)
  list(APPEND TORVA_PROGRAMS diskdup)
endif()
install(TARGETS ${TORVA_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# docs/ is taken as it is at install time, whatever pages and examples it holds (if any).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} OPTIONAL
        PATTERN .gitignore EXCLUDE)

# The sample keeps the empty drive C: directory that examples/machine.toml names, and its
# script make-sample executable; the .gitignore files are the checkout's, and the hard disk
# that the README's walk-through makes (with its journal) is the user's.
set(TORVA_SAMPLE_DIR ${CMAKE_INSTALL_DATADIR}/torva/sample)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${TORVA_SAMPLE_DIR}
        PATTERN make-sample
          PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                      WORLD_READ WORLD_EXECUTE
        PATTERN .gitignore EXCLUDE
        PATTERN install-c.hdi EXCLUDE
        PATTERN .*.journal EXCLUDE)

install(FILES ${PROJECT_SOURCE_DIR}/completion/torva ${PROJECT_SOURCE_DIR}/completion/diskdup
              ${PROJECT_SOURCE_DIR}/completion/torva-img
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
