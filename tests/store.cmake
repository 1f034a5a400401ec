sorvik_add_test(tst_store LABEL store SOURCES tst_store.cpp LIBRARIES sorvik_store)
sorvik_add_test(tst_rules LABEL store SOURCES tst_rules.cpp LIBRARIES sorvik_store)
sorvik_add_test(tst_snapshots LABEL store SOURCES tst_snapshots.cpp LIBRARIES sorvik_store)
sorvik_add_test(tst_search LABEL store SOURCES tst_search.cpp LIBRARIES sorvik_store)
sorvik_add_test(tst_make_store LABEL store SOURCES tst_make_store.cpp LIBRARIES sorvik_store sorvik_settings_file)
add_dependencies(tst_make_store sorvik_make_store)
target_compile_definitions(tst_make_store PRIVATE
    SORVIK_MAKE_STORE_TOOL="$<TARGET_FILE:sorvik_make_store>"
    SORVIK_SETTINGS_TEMPLATE="${PROJECT_SOURCE_DIR}/app/Xjournal.ini")
