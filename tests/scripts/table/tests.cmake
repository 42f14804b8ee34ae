kez_script_test(table.table ${CMAKE_CURRENT_LIST_DIR}/table.kez)
kez_script_test(table.concat ${CMAKE_CURRENT_LIST_DIR}/concat.kez)
