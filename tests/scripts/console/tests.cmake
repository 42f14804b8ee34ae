kez_script_test(console.arg_table ${CMAKE_CURRENT_LIST_DIR}/arg_table.kez)
kez_script_test(console.script_error ${CMAKE_CURRENT_LIST_DIR}/script_error.kez)
add_test(NAME script.console.cli_cases
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/cli_cases.sh $<TARGET_FILE:kez>)
set_tests_properties(script.console.cli_cases PROPERTIES TIMEOUT 120)
# The interactive loop in a real terminal, and its line editor (skipped
# without tmux; the editor's cases also when kez has none).
add_test(NAME script.console.tty_cases
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/tty_cases.sh $<TARGET_FILE:kez>)
add_test(NAME script.console.tty_editor
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/tty_editor.sh $<TARGET_FILE:kez> ${KEZ_LINE_EDITOR_USED})
set_tests_properties(script.console.tty_cases script.console.tty_editor PROPERTIES TIMEOUT 120
                     SKIP_RETURN_CODE 77)
# The example native module, built with the command line of its README.
add_test(NAME script.console.native_example
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/native_example.sh $<TARGET_FILE:kez>
                 ${PROJECT_SOURCE_DIR} ${CMAKE_C_COMPILER})
set_tests_properties(script.console.native_example PROPERTIES TIMEOUT 120)
