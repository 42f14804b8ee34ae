kez_script_test(coroutine.coroutine ${CMAKE_CURRENT_LIST_DIR}/coroutine.kez)
kez_script_test(coroutine.generators ${CMAKE_CURRENT_LIST_DIR}/generators.kez)
kez_script_test(coroutine.errors ${CMAKE_CURRENT_LIST_DIR}/errors.kez)
kez_script_test(coroutine.collect ${CMAKE_CURRENT_LIST_DIR}/collect.kez)
