kez_script_test(math.math ${CMAKE_CURRENT_LIST_DIR}/math.kez)
