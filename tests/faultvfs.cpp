#include "faultvfs.h"

#include <QDir>
#include <sqlcipher/sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace faultvfs {

namespace {

struct State {
    std::mutex mutex;
    Fault fault = Fault::None;
    std::string dir; // with a trailing slash, so "/a/b" does not match "/a/bc"
    int passing = 0;
    qint64 budget = 0;
    int injected = 0;
};

State& state()
{
    static State s;
    return s;
}

sqlite3_vfs* real_vfs = nullptr;

struct FaultFile {
    sqlite3_file base;
    sqlite3_file* real; // lives right after this struct, in the room SQLite gives us
    const char* name;   // SQLite keeps it valid until xClose
};

sqlite3_file* real_of(sqlite3_file* file) { return reinterpret_cast<FaultFile*>(file)->real; }

bool watched(sqlite3_file* file)
{
    const char* name = reinterpret_cast<FaultFile*>(file)->name;
    const std::string& dir = state().dir;
    return name && std::strncmp(name, dir.c_str(), dir.size()) == 0;
}

// Whether a call on `file` meets the armed `fault`; counts the passing calls down first.
bool armed_for(sqlite3_file* file, Fault fault)
{
    State& s = state();
    if (s.fault != fault || !watched(file))
        return false;
    if (s.passing > 0) {
        --s.passing;
        return false;
    }
    return true;
}

int x_close(sqlite3_file* file)
{
    sqlite3_file* real = real_of(file);
    const int rc = real->pMethods->xClose(real);
    file->pMethods = nullptr;
    return rc;
}

int x_read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset)
{
    sqlite3_file* real = real_of(file);
    return real->pMethods->xRead(real, buffer, amount, offset);
}

int x_write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset)
{
    sqlite3_file* real = real_of(file);
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        State& s = state();
        if (armed_for(file, Fault::Write)) {
            ++s.injected;
            return SQLITE_IOERR_WRITE;
        }
        if (armed_for(file, Fault::Full)) {
            sqlite3_int64 size = 0;
            if (real->pMethods->xFileSize(real, &size) != SQLITE_OK)
                size = 0;
            const sqlite3_int64 growth = offset + amount > size ? offset + amount - size : 0;
            if (growth > s.budget) {
                ++s.injected;
                return SQLITE_FULL;
            }
            s.budget -= growth;
        }
    }
    return real->pMethods->xWrite(real, buffer, amount, offset);
}

int x_truncate(sqlite3_file* file, sqlite3_int64 size)
{
    sqlite3_file* real = real_of(file);
    return real->pMethods->xTruncate(real, size);
}

int x_sync(sqlite3_file* file, int flags)
{
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        if (armed_for(file, Fault::Fsync)) {
            ++state().injected;
            return SQLITE_IOERR_FSYNC;
        }
    }
    sqlite3_file* real = real_of(file);
    return real->pMethods->xSync(real, flags);
}

int x_file_size(sqlite3_file* file, sqlite3_int64* size)
{
    sqlite3_file* real = real_of(file);
    return real->pMethods->xFileSize(real, size);
}

int x_lock(sqlite3_file* file, int level)
{
    sqlite3_file* real = real_of(file);
    return real->pMethods->xLock(real, level);
}

int x_unlock(sqlite3_file* file, int level)
{
    sqlite3_file* real = real_of(file);
    return real->pMethods->xUnlock(real, level);
}

int x_check_reserved_lock(sqlite3_file* file, int* out)
{
    sqlite3_file* real = real_of(file);
    return real->pMethods->xCheckReservedLock(real, out);
}

int x_file_control(sqlite3_file* file, int op, void* arg)
{
    sqlite3_file* real = real_of(file);
    return real->pMethods->xFileControl(real, op, arg);
}

int x_sector_size(sqlite3_file* file)
{
    sqlite3_file* real = real_of(file);
    return real->pMethods->xSectorSize(real);
}

int x_device_characteristics(sqlite3_file* file)
{
    sqlite3_file* real = real_of(file);
    return real->pMethods->xDeviceCharacteristics(real);
}

int x_shm_map(sqlite3_file* file, int region, int size, int extend, void volatile** out)
{
    sqlite3_file* real = real_of(file);
    return real->pMethods->xShmMap(real, region, size, extend, out);
}

int x_shm_lock(sqlite3_file* file, int offset, int n, int flags)
{
    sqlite3_file* real = real_of(file);
    return real->pMethods->xShmLock(real, offset, n, flags);
}

void x_shm_barrier(sqlite3_file* file)
{
    sqlite3_file* real = real_of(file);
    real->pMethods->xShmBarrier(real);
}

int x_shm_unmap(sqlite3_file* file, int delete_flag)
{
    sqlite3_file* real = real_of(file);
    return real->pMethods->xShmUnmap(real, delete_flag);
}

int x_fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out)
{
    sqlite3_file* real = real_of(file);
    return real->pMethods->xFetch(real, offset, amount, out);
}

int x_unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page)
{
    sqlite3_file* real = real_of(file);
    return real->pMethods->xUnfetch(real, offset, page);
}

// One table per method version, so SQLite never calls a method the real file lacks.
sqlite3_io_methods io_methods[3];

void fill_io_methods()
{
    for (int i = 0; i < 3; ++i) {
        sqlite3_io_methods& m = io_methods[i];
        m = sqlite3_io_methods{};
        m.iVersion = i + 1;
        m.xClose = x_close;
        m.xRead = x_read;
        m.xWrite = x_write;
        m.xTruncate = x_truncate;
        m.xSync = x_sync;
        m.xFileSize = x_file_size;
        m.xLock = x_lock;
        m.xUnlock = x_unlock;
        m.xCheckReservedLock = x_check_reserved_lock;
        m.xFileControl = x_file_control;
        m.xSectorSize = x_sector_size;
        m.xDeviceCharacteristics = x_device_characteristics;
        if (i >= 1) {
            m.xShmMap = x_shm_map;
            m.xShmLock = x_shm_lock;
            m.xShmBarrier = x_shm_barrier;
            m.xShmUnmap = x_shm_unmap;
        }
        if (i >= 2) {
            m.xFetch = x_fetch;
            m.xUnfetch = x_unfetch;
        }
    }
}

int x_open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags)
{
    auto* fault_file = reinterpret_cast<FaultFile*>(file);
    fault_file->real = reinterpret_cast<sqlite3_file*>(fault_file + 1);
    fault_file->name = name;
    file->pMethods = nullptr;
    const int rc = real_vfs->xOpen(real_vfs, name, fault_file->real, flags, out_flags);
    if (const sqlite3_io_methods* real_methods = fault_file->real->pMethods) {
        const int version = real_methods->iVersion < 1 ? 1 : (real_methods->iVersion > 3 ? 3 : real_methods->iVersion);
        file->pMethods = &io_methods[version - 1];
    }
    return rc;
}

int x_delete(sqlite3_vfs*, const char* name, int sync_dir) { return real_vfs->xDelete(real_vfs, name, sync_dir); }
int x_access(sqlite3_vfs*, const char* name, int flags, int* out) { return real_vfs->xAccess(real_vfs, name, flags, out); }
int x_full_pathname(sqlite3_vfs*, const char* name, int size, char* out)
{
    return real_vfs->xFullPathname(real_vfs, name, size, out);
}
void* x_dl_open(sqlite3_vfs*, const char* name) { return real_vfs->xDlOpen(real_vfs, name); }
void x_dl_error(sqlite3_vfs*, int size, char* out) { real_vfs->xDlError(real_vfs, size, out); }
void (*x_dl_sym(sqlite3_vfs*, void* handle, const char* symbol))(void)
{
    return real_vfs->xDlSym(real_vfs, handle, symbol);
}
void x_dl_close(sqlite3_vfs*, void* handle) { real_vfs->xDlClose(real_vfs, handle); }
int x_randomness(sqlite3_vfs*, int size, char* out) { return real_vfs->xRandomness(real_vfs, size, out); }
int x_sleep(sqlite3_vfs*, int microseconds) { return real_vfs->xSleep(real_vfs, microseconds); }
int x_current_time(sqlite3_vfs*, double* out) { return real_vfs->xCurrentTime(real_vfs, out); }
int x_get_last_error(sqlite3_vfs*, int size, char* out) { return real_vfs->xGetLastError(real_vfs, size, out); }
int x_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) { return real_vfs->xCurrentTimeInt64(real_vfs, out); }
int x_set_system_call(sqlite3_vfs*, const char* name, sqlite3_syscall_ptr call)
{
    return real_vfs->xSetSystemCall(real_vfs, name, call);
}
sqlite3_syscall_ptr x_get_system_call(sqlite3_vfs*, const char* name)
{
    return real_vfs->xGetSystemCall(real_vfs, name);
}
const char* x_next_system_call(sqlite3_vfs*, const char* name) { return real_vfs->xNextSystemCall(real_vfs, name); }

sqlite3_vfs fault_vfs{};

} // namespace

void install()
{
    if (real_vfs)
        return;
    real_vfs = sqlite3_vfs_find("unix");
    if (!real_vfs || real_vfs->iVersion < 3)
        qFatal("faultvfs: no unix VFS of version 3 to wrap");
    fill_io_methods();
    fault_vfs.iVersion = 3;
    fault_vfs.szOsFile = static_cast<int>(sizeof(FaultFile)) + real_vfs->szOsFile;
    fault_vfs.mxPathname = real_vfs->mxPathname;
    fault_vfs.zName = "sorvik-faults";
    fault_vfs.xOpen = x_open;
    fault_vfs.xDelete = x_delete;
    fault_vfs.xAccess = x_access;
    fault_vfs.xFullPathname = x_full_pathname;
    fault_vfs.xDlOpen = x_dl_open;
    fault_vfs.xDlError = x_dl_error;
    fault_vfs.xDlSym = x_dl_sym;
    fault_vfs.xDlClose = x_dl_close;
    fault_vfs.xRandomness = x_randomness;
    fault_vfs.xSleep = x_sleep;
    fault_vfs.xCurrentTime = x_current_time;
    fault_vfs.xGetLastError = x_get_last_error;
    fault_vfs.xCurrentTimeInt64 = x_current_time_int64;
    fault_vfs.xSetSystemCall = x_set_system_call;
    fault_vfs.xGetSystemCall = x_get_system_call;
    fault_vfs.xNextSystemCall = x_next_system_call;
    if (sqlite3_vfs_register(&fault_vfs, 1) != SQLITE_OK)
        qFatal("faultvfs: cannot register the VFS");
}

void arm(Fault fault, const QString& dir, int passing, qint64 budget_bytes)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    State& s = state();
    s.fault = fault;
    // SQLite names files by their absolute path, without resolving links.
    s.dir = QDir::cleanPath(QDir(dir).absolutePath()).toStdString() + "/";
    s.passing = passing;
    s.budget = budget_bytes;
    s.injected = 0;
}

void disarm()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().fault = Fault::None;
}

int injected()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().injected;
}

} // namespace faultvfs
