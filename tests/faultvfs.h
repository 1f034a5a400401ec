#pragma once
// A pass-through SQLite VFS over "unix" for tests, which can be armed to make writes, syncs or
// growth of the files under one folder fail, as a failing or full disk would.

#include <QString>

namespace faultvfs {

enum class Fault {
    None,
    Write, // xWrite fails with SQLITE_IOERR_WRITE
    Fsync, // xSync fails with SQLITE_IOERR_FSYNC
    Full,  // a write that would grow the files past the byte budget fails with SQLITE_FULL
};

// Registers the shim as the process's default VFS. Call before the first connection opens;
// calling again does nothing.
void install();

// Arms `fault` for files under `dir`: the first `passing` calls it would hit pass, every later
// one fails until disarm(). For Full, `budget_bytes` is how much the files may still grow.
void arm(Fault fault, const QString& dir, int passing = 0, qint64 budget_bytes = 0);
void disarm();

// How many calls failed since the last arm().
int injected();

} // namespace faultvfs
