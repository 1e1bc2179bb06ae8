# Install layout: the program, its man page, a completion for each shell where
# that shell looks for it, the README with the examples, the documents it
# links to and BENCHMARKS.md's plot as documentation, and the licence and
# changelog.
include(GNUInstallDirs)

# The man page carries the project's version.
configure_file(${PROJECT_SOURCE_DIR}/man/kbcycle.1.in ${PROJECT_BINARY_DIR}/man/kbcycle.1 @ONLY)

install(TARGETS kbcycle RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_BINARY_DIR}/man/kbcycle.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES completions/kbcycle.bash
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    RENAME kbcycle)
install(FILES completions/kbcycle.fish
    DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
# The zsh completion, the licence and the changelog go where the distribution
# family expects them, and the README links to the licence there:
#   debian         zsh/vendor-completions (Debian's zsh reads that under /usr,
#                  not site-functions); doc/kbcycle/copyright in Debian's
#                  machine-readable form, doc/kbcycle/changelog, and the
#                  lintian overrides
#   arch, fedora   zsh/site-functions, licenses/kbcycle/LICENSE (the two
#                  families agree on both)
#   auto           debian's places when the prefix is /usr, else arch's
# The prefix is only known at install time (--prefix, or /usr when a package
# is made), and a package generator may ask for its family then, so the
# choice (KBCYCLE_INSTALL_LAYOUT) is made by a script that runs at install time.
if(NOT KBCYCLE_INSTALL_LAYOUT IN_LIST kbcycle_install_layouts)
    message(FATAL_ERROR "KBCYCLE_INSTALL_LAYOUT must be one of ${kbcycle_install_layouts}, not ${KBCYCLE_INSTALL_LAYOUT}")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/package-documents.cmake)
configure_file(${CMAKE_CURRENT_LIST_DIR}/install-layout.cmake.in
    ${PROJECT_BINARY_DIR}/install-layout.cmake @ONLY)
install(SCRIPT ${PROJECT_BINARY_DIR}/install-layout.cmake)

# Under the names the README's links use, so that they lead somewhere
# installed too.
install(FILES BENCHMARKS.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES docs/design.md docs/packaging.md docs/testing.md
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
install(FILES bench/results/runtime.svg DESTINATION ${CMAKE_INSTALL_DOCDIR}/bench/results)
install(FILES examples/inputs.conf examples/kb_layouts.txt
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)
