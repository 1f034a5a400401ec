# Crash safety: a child process works the store and is killed at random moments.
add_executable(sorvik_crash_child crash_child.cpp crash_entries.h)
set_target_properties(sorvik_crash_child PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
target_link_libraries(sorvik_crash_child PRIVATE sorvik_store)

sorvik_add_test(tst_crash LABEL crash SOURCES tst_crash.cpp crash_entries.h LIBRARIES sorvik_store)
target_compile_definitions(tst_crash PRIVATE SORVIK_CRASH_CHILD="$<TARGET_FILE:sorvik_crash_child>")
add_dependencies(tst_crash sorvik_crash_child)
