kez_script_test(console.arg_table ${CMAKE_CURRENT_LIST_DIR}/arg_table.kez)
kez_script_test(console.script_error ${CMAKE_CURRENT_LIST_DIR}/script_error.kez)
add_test(NAME script.console.cli_cases
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/cli_cases.sh $<TARGET_FILE:kez>)
set_tests_properties(script.console.cli_cases PROPERTIES TIMEOUT 120)
