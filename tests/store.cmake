sorvik_add_test(tst_store LABEL store SOURCES tst_store.cpp LIBRARIES sorvik_store)
sorvik_add_test(tst_rules LABEL store SOURCES tst_rules.cpp LIBRARIES sorvik_store)
sorvik_add_test(tst_snapshots LABEL store SOURCES tst_snapshots.cpp LIBRARIES sorvik_store)
sorvik_add_test(tst_search LABEL store SOURCES tst_search.cpp LIBRARIES sorvik_store)
