kez_script_test(core.closures ${CMAKE_CURRENT_LIST_DIR}/closures.kez)
kez_script_test(core.tables ${CMAKE_CURRENT_LIST_DIR}/tables.kez)
