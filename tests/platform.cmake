# The platform pieces that need no window.
sorvik_add_test(tst_settings_file LABEL platform SOURCES tst_settings_file.cpp LIBRARIES sorvik_settings_file)
# The shipped settings file is read as it is written in the repository.
target_compile_definitions(tst_settings_file PRIVATE SHIPPED_SETTINGS_PATH="${PROJECT_SOURCE_DIR}/app/Xjournal.ini")
sorvik_add_test(tst_messagebox LABEL platform SOURCES tst_messagebox.cpp LIBRARIES sorvik_platform)
sorvik_add_test(tst_hardening LABEL platform SOURCES tst_hardening.cpp LIBRARIES sorvik_platform)
