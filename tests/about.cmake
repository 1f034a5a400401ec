sorvik_add_test(tst_frmabout LABEL gui SOURCES tst_frmabout.cpp LIBRARIES sorvik_windows)
sorvik_add_test(tst_helpviewer LABEL platform SOURCES tst_helpviewer.cpp LIBRARIES sorvik_platform)
# The viewer is tried on the help file the build compiles.
if(TARGET sorvik_help AND TARGET tst_helpviewer)
    add_dependencies(tst_helpviewer sorvik_help)
endif()
sorvik_add_test(tst_openers LABEL platform SOURCES tst_openers.cpp LIBRARIES sorvik_platform)
