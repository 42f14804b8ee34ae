kez_script_test(os.os ${CMAKE_CURRENT_LIST_DIR}/os.kez)
kez_script_test(os.exit_true ${CMAKE_CURRENT_LIST_DIR}/exit_true.kez)
kez_script_test(os.exit_false ${CMAKE_CURRENT_LIST_DIR}/exit_false.kez)
kez_script_test(os.exit_close ${CMAKE_CURRENT_LIST_DIR}/exit_close.kez)
