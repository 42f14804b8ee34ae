kez_script_test(chunk.dump ${CMAKE_CURRENT_LIST_DIR}/dump.kez)
