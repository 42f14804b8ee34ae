kez_script_test(string.basics ${CMAKE_CURRENT_LIST_DIR}/basics.kez)
kez_script_test(string.format ${CMAKE_CURRENT_LIST_DIR}/format.kez)
kez_script_test(string.patterns ${CMAKE_CURRENT_LIST_DIR}/patterns.kez)
