sorvik_add_test(tst_frmnew LABEL gui SOURCES tst_frmnew.cpp LIBRARIES sorvik_app)
