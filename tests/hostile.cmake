sorvik_add_test(tst_hostile LABEL hostile SOURCES tst_hostile.cpp LIBRARIES sorvik_app)
