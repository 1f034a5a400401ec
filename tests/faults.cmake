# Disk faults through the real windows: an SQLite shim that fails writes, syncs and growth on
# request, read-only storage (run as an unprivileged user when the tests run as root) and a
# second process holding the write lock.
sorvik_add_test(tst_faults LABEL faults SOURCES tst_faults.cpp faultvfs.h faultvfs.cpp
    LIBRARIES sorvik_app PkgConfig::SQLCIPHER)
target_compile_definitions(tst_faults PRIVATE SQLITE_HAS_CODEC)
# The file shared with other processes: a second copy of the program, a plain reader or a writer
# opens and closes it while a copy runs; nothing the running copy writes is lost.
sorvik_add_test(tst_sharing LABEL sharing SOURCES tst_sharing.cpp LIBRARIES sorvik_app)
