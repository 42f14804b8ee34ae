kez_script_test(coroutine.coroutine ${CMAKE_CURRENT_LIST_DIR}/coroutine.kez)
