sorvik_add_test(tst_damaged LABEL damaged SOURCES tst_damaged.cpp LIBRARIES sorvik_app sorvik_windows PkgConfig::SQLCIPHER)
