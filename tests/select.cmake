sorvik_add_test(tst_frmselect LABEL gui SOURCES tst_frmselect.cpp LIBRARIES sorvik_app)
