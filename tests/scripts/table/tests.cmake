kez_script_test(table.table ${CMAKE_CURRENT_LIST_DIR}/table.kez)
