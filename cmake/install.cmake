# What `cmake --install` puts under the prefix on Linux: the command-line host, the
# modules beside each other in lib/tallowmere (where filterhost looks for a module given
# by product name), the factory presets, the man page and the bash completion.
include(GNUInstallDirs)

install(TARGETS filterhost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS velvet_hue grain_wreck LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/tallowmere)
install(DIRECTORY ${TALLOW_ROOT}/resources/presets/
  DESTINATION ${CMAKE_INSTALL_DATADIR}/tallowmere/presets)
install(FILES ${TALLOW_ROOT}/resources/man/filterhost.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${TALLOW_ROOT}/resources/completion/filterhost.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME filterhost)
