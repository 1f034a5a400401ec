# The contents reader's fuzz corpus, replayed through the fuzz target by the ordinary build.
# tools/fuzz.sh builds the same target with libFuzzer under clang (tests/fuzz/CMakeLists.txt).
add_executable(replay_help_contents fuzz/replay_help_contents.cpp fuzz/fuzz_help_contents.cpp)
set_target_properties(replay_help_contents PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
target_link_libraries(replay_help_contents PRIVATE sorvik_help_contents)
add_test(NAME replay_help_contents
    COMMAND replay_help_contents ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/help_contents_corpus)
set_tests_properties(replay_help_contents PROPERTIES LABELS fuzz TIMEOUT 300)
