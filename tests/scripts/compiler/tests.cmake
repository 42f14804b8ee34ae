kez_script_test(compiler.scoping ${CMAKE_CURRENT_LIST_DIR}/scoping.kez)
kez_script_test(compiler.operators ${CMAKE_CURRENT_LIST_DIR}/operators.kez)
kez_script_test(compiler.errors ${CMAKE_CURRENT_LIST_DIR}/errors.kez)
