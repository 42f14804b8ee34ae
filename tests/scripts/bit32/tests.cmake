kez_script_test(bit32.bit32 ${CMAKE_CURRENT_LIST_DIR}/bit32.kez)
