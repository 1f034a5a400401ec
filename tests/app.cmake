sorvik_add_test(tst_startup LABEL gui SOURCES tst_startup.cpp LIBRARIES sorvik_app)
