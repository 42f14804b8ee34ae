kez_script_test(io.io ${CMAKE_CURRENT_LIST_DIR}/io.kez)
