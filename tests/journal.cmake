sorvik_add_test(tst_frmjournal LABEL gui SOURCES tst_frmjournal.cpp LIBRARIES sorvik_app)
