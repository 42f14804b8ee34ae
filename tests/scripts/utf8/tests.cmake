kez_script_test(utf8.utf8 ${CMAKE_CURRENT_LIST_DIR}/utf8.kez)
