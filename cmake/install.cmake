# Install layout: the program, its man page, a completion for each shell where
# that shell looks for it, and the README with the examples as documentation.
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
# Debian's zsh reads vendor-completions under /usr and not site-functions
# there; everywhere else site-functions is the usual place. The prefix is only
# known at install time (--prefix, or /usr when a package is made), so the
# folder is chosen then.
set(KBCYCLE_ZSH_COMPLETION ${PROJECT_SOURCE_DIR}/completions/_kbcycle)
install(CODE "
    string(REGEX REPLACE \"/+$\" \"\" kbcycle_prefix \"\${CMAKE_INSTALL_PREFIX}\")
    if(kbcycle_prefix STREQUAL \"/usr\")
        set(kbcycle_zsh_dir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions\")
    else()
        set(kbcycle_zsh_dir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/zsh/site-functions\")
    endif()
    file(INSTALL \"${KBCYCLE_ZSH_COMPLETION}\" DESTINATION \"\${kbcycle_zsh_dir}\"
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
")

install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES examples/inputs.conf examples/kb_layouts.txt
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The completions are checked against the shells that are installed; with
# none of them the test is skipped.
if(KBCYCLE_BUILD_TESTS)
    add_test(NAME completions
        COMMAND bash ${PROJECT_SOURCE_DIR}/tests/completions_test.sh
            ${PROJECT_SOURCE_DIR} $<TARGET_FILE:kbcycle>)
    set_tests_properties(completions PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)
