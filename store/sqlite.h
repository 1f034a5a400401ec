#pragma once
// Thin RAII layer over the SQLCipher C API: a connection, prepared statements with bound
// parameters, a transaction that rolls back unless committed, a page-by-page copy, and stopping
// a running statement from another thread. No other file of the program includes sqlite3.h.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_backup;
struct sqlite3_file;

namespace store {
class StopToken;
class Statement;
}

namespace store {

// Cipher settings are pinned here: SQLCipher does not record them in the file, so a store made
// by one build must be opened with exactly these by every later build, whichever SQLCipher it
// links (3.4 on Debian 12, 4.6 on Debian 13, whose defaults differ). The hash algorithms are
// SQLCipher 3's, the only ones it has; SQLCipher 4 is told them explicitly.
inline constexpr int kCipherPageSize = 4096;
inline constexpr int kKdfIterations = 64000;

// The result codes the layers above tell apart (SQLite's own values).
inline constexpr int kSqliteError = 1;
inline constexpr int kSqliteCorrupt = 11;
inline constexpr int kConstraintForeignKey = 787;
inline constexpr int kConstraintUnique = 2067;

// A read-only connection never writes to the store file (it still shares the -wal and -shm).
enum class Access { ReadWrite, ReadOnly };

// How a key reaches SQLCipher. A key of 64 hex digits (what the program makes) is the 256-bit
// encryption key itself, given raw: no key derivation, which costs tens of milliseconds on every
// connection. Earlier builds gave every key as a passphrase the engine derives the key from; a
// key that is not 64 hex digits can only be given that way.
enum class KeyForm { Raw, Passphrase };

// Whether `key` can be given raw.
bool has_raw_form(const QByteArray& key);
// The form files are written in with `key`: raw when it can be.
KeyForm written_form(const QByteArray& key);

class Database {
public:
    // Opens an existing store file (never creating it) and keys it: raw when the key can be
    // given raw, and as a passphrase when that does not open it (a file of an earlier build).
    // Throws StoreError; the file is not written on failure.
    static Database open_existing(const QString& path, const QByteArray& key, int busy_timeout_ms,
                                  Access access = Access::ReadWrite);
    // The same with the key given in `form` only. Throws StoreError.
    static Database open_existing(const QString& path, const QByteArray& key, KeyForm form, int busy_timeout_ms,
                                  Access access = Access::ReadWrite);
    // Creates a new file and keys it in its written form. Only the store maker uses this.
    static Database create_new(const QString& path, const QByteArray& key);
    // A connection to an empty database in memory, never a file: for comparing a file's objects
    // with the ones this build makes. Throws StoreError.
    static Database open_in_memory();

    // Every connection starts defensive where the engine can be (SQLite 3.26 and later): no
    // statement may write the schema's text, the raw pages, or a full-text table's own tables,
    // and (from 3.31) what the file's schema holds may call no function with side effects.
    // Lifting it is for the program's own maintenance of its index, and for tests that damage a
    // file on purpose. Returns whether the engine has the setting.
    bool set_defensive(bool on);
    // Whether this engine refuses those writes (set_defensive has something to set).
    static bool engine_has_defensive();

    void exec(const char* sql);
    // Attaches another store file under `schema` (an empty file becomes a new store), keyed in
    // its written form and set up as every store is. Not inside a transaction. Throws StoreError.
    void attach(const QString& path, const QByteArray& key, const QString& schema);
    void detach(const QString& schema);
    qint64 last_insert_rowid() const;
    // Rows changed by the last statement that ran to completion.
    int changes() const;
    // How long a statement waits for another connection's lock before failing as busy.
    void set_busy_timeout(int ms);
    // Makes new_uuid() callable in this connection's SQL: a new UUID (8-4-4-4-12, lower case),
    // time-ordered with 74 random bits (version 7), made here rather than spelt out in SQL, where
    // it costs ten times the row it goes into.
    // Other connections do not have it: never use it in what the file keeps (triggers, views).
    void add_new_uuid_function();
    // Makes name(text) callable in this connection's SQL, answering with `map`'s text (NULL for an
    // empty answer) until remove_text_function. The same warning as above.
    void add_text_function(const char* name, std::function<QString(const QString&)> map);
    void remove_text_function(const char* name);
    // As set_busy_timeout, and calls `notice` (on this connection's thread) each time it finds the
    // lock taken, every 2 ms at most, so whoever holds the lock in this process can be asked to
    // let go, and can tell that the wait goes on.
    void set_busy_timeout(int ms, std::function<void()> notice);
    struct BusyWait; // what the busy handler is given
    // Commits on this connection no longer checkpoint the log themselves: after one that leaves
    // `frames` frames or more in it, `ask` is called, on the committing thread and inside the
    // commit (so it must only pass the work on), for another connection to checkpoint it.
    void hand_checkpoints_to(int frames, std::function<void()> ask);
    struct CheckpointHandOff;
    // Calls `wait` as each write transaction (Transaction, Immediate) is about to begin: a
    // worker's connection lets the window's waiting write go first.
    void set_before_write(std::function<void()> wait) { before_write_ = std::move(wait); }
    void before_write() const
    {
        if (before_write_)
            before_write_();
    }
    // True when the engine opened the file read-only (the file or its folder cannot be written).
    bool read_only() const;
    // True inside a transaction begun on this connection.
    bool in_transaction() const;
    // The file the connection has open.
    QString file_name() const;
    // The first 16 bytes of the file the connection has open (an encrypted file's salt, random per
    // file), read through the connection's own file handle, so no lock of this process is
    // dropped; empty when they cannot be read. Tells a file copied over the open one in place.
    QByteArray file_salt() const;
    sqlite3* handle() const { return db_.get(); }
    // The statement for `sql`, prepared on first use and kept while the connection lives, ready
    // to bind and run: for what runs on every entry, where preparing costs as much as the write.
    // `sql` is looked up by its address, so it must be a constant that lives as long.
    Statement& prepared(const char* sql);

private:
    struct Closer {
        void operator()(sqlite3* db) const noexcept;
    };
    explicit Database(sqlite3* db) : db_(db) {}
    struct BusyWaitDeleter {
        void operator()(BusyWait* wait) const noexcept;
    };
    std::unique_ptr<BusyWait, BusyWaitDeleter> busy_wait_; // outlives the connection that calls it
    struct CheckpointHandOffDeleter {
        void operator()(CheckpointHandOff* hand_off) const noexcept;
    };
    std::unique_ptr<CheckpointHandOff, CheckpointHandOffDeleter> hand_off_; // likewise
    std::function<void()> before_write_;
    std::unique_ptr<sqlite3, Closer> db_;
    struct Prepared;
    struct PreparedDeleter {
        void operator()(Prepared* prepared) const noexcept;
    };
    std::unique_ptr<Prepared, PreparedDeleter> prepared_; // finalized before the connection closes
};

// Lifts a connection's defensive setting while it lives, for the program's own statements that
// need it: clearing a retired index table's blocks (which writes that table's own tables), and a
// snapshot's copy, which keeps no journal (a copy that fails is thrown away).
class DefensiveOff {
public:
    explicit DefensiveOff(Database& db) : db_(db), lifted_(db.set_defensive(false)) {}
    ~DefensiveOff()
    {
        if (lifted_)
            db_.set_defensive(true);
    }
    DefensiveOff(const DefensiveOff&) = delete;
    DefensiveOff& operator=(const DefensiveOff&) = delete;

private:
    Database& db_;
    bool lifted_;
};

class Statement {
public:
    Statement(const Database& db, const char* sql);

    Statement& bind(int index, qint64 value);
    Statement& bind(int index, const QString& value);
    // Steps once; true while a row is ready.
    bool step();
    // Steps to completion of a statement that yields no rows.
    void run();
    // Makes the statement ready to run again with new values.
    void reset();

    qint64 column_int(int column) const;
    QString column_text(int column) const;
    // The column's bytes as stored (a blob's, or a text's in UTF-8).
    QByteArray column_blob(int column) const;

private:
    struct Finalizer {
        void operator()(sqlite3_stmt* stmt) const noexcept;
    };
    sqlite3* db_;
    std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
    std::string sql_;
};

// Rolls back in the destructor unless committed. Immediate takes the write lock up front so two
// writers wait for each other instead of failing half-way; Deferred is for reading one moment of
// the file across several statements.
class Transaction {
public:
    enum Mode { Immediate, Deferred };
    explicit Transaction(Database& db, Mode mode = Immediate);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    Database& db_;
    bool finished_ = false;
};

// Copies every page of one connection's file into another's, a few pages a step, so a caller
// can stop between steps. Ends the copy in the destructor.
class Backup {
public:
    Backup(Database& target, Database& source);
    ~Backup();
    Backup(const Backup&) = delete;
    Backup& operator=(const Backup&) = delete;
    // Copies up to `pages` more pages; false once every page is copied. Waits a moment and
    // returns true when the source is locked. Throws StoreError.
    bool step(int pages);
    int remaining() const;
    int page_count() const;

private:
    Database& target_;
    sqlite3_backup* backup_;
};

// While it lives, any statement on the connection ends soon with StoreError (Interrupted) once
// stop is asked for, from any thread: one running then is interrupted at once (a whole-file
// check is a single step of the engine), a later one at its first steps. Once it is gone, the
// token can no longer reach the connection. One at a time per connection.
class InterruptOn {
public:
    InterruptOn(const Database& db, const StopToken& stop);
    ~InterruptOn();
    InterruptOn(const InterruptOn&) = delete;
    InterruptOn& operator=(const InterruptOn&) = delete;
    // For the token: interrupts what runs on the connection now.
    void interrupt_now() const noexcept;

private:
    sqlite3* db_;
    const StopToken& stop_;
    const std::atomic<bool>* previous_stop_ = nullptr;
};

// Has the kernel start writing out what the engine has written to the file at `path` so far,
// every 50 ms of statements running on a connection being watched, from the thread running them.
// A big file written with no sync until its end otherwise leaves it all to the kernel's flusher at
// the sync, which holds a core for up to tens of milliseconds at a time: on a two-core machine,
// often the window's. It keeps a descriptor of its own open on the file, so it must go only when
// no connection of this process has that file open (closing the descriptor would drop their
// locks): never for the store.
class WriteBehind {
public:
    explicit WriteBehind(const QString& path);
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // From now until this object or an InterruptOn on `db` goes (whichever is first). Keeps `db`
    // stoppable by `stop` as an InterruptOn made before it does.
    void watch(const Database& db, const StopToken* stop);

private:
    static int on_progress(void* self);

    int fd_ = -1;
    sqlite3* db_ = nullptr;
    const std::atomic<bool>* stop_ = nullptr;
    std::chrono::steady_clock::time_point last_;
};

// Holds a store file through SQLite's own file locks, without reading a page of it (a damaged
// first page does not matter). Shared, no other connection can end up the last one, so none
// checkpoints into the file or deletes its log when it closes; exclusive, no other connection
// can read or write it at all, and none has its log open. The file's bytes are read and written
// through the same SQLite file handle: closing any other descriptor of the file would drop this
// process's locks. No other connection of this process may open the file while it is held.
class StoreHold {
public:
    enum Use { ToWrite, ToRead };
    // Opens the file and takes a shared lock, waiting up to `timeout_ms`. ToWrite creates an
    // empty, owner-only file when it is missing and refuses one it may not write; ToRead only
    // ever reads (make_exclusive and replace_contents are not for it). Throws StoreError (Busy,
    // ReadOnly, CannotOpen).
    StoreHold(const QString& path, int timeout_ms, Use use = ToWrite);
    ~StoreHold();
    StoreHold(const StoreHold&) = delete;
    StoreHold& operator=(const StoreHold&) = delete;

    // Waits up to `timeout_ms` until no other connection holds the file. Throws StoreError (Busy).
    void make_exclusive(int timeout_ms);
    const QString& path() const { return path_; }
    qint64 size() const;
    // Reads up to `capacity` bytes at `offset`; fewer only at the end of the file.
    qint64 read(char* buffer, qint64 capacity, qint64 offset) const;
    // Makes the file hold exactly `bytes_of` (called with a buffer and capacity, returning how
    // many bytes it filled, 0 at the end), synced. Needs the exclusive lock.
    template <typename Source>
    void replace_contents(Source bytes_of);

private:
    void write(const char* buffer, qint64 length, qint64 offset);
    void finish(qint64 size);

    QString path_;
    struct Closer {
        void operator()(sqlite3* db) const noexcept;
    };
    std::unique_ptr<sqlite3, Closer> db_;
    sqlite3_file* file_ = nullptr;
    int level_ = 0; // the SQLite lock level held
};

template <typename Source>
void StoreHold::replace_contents(Source bytes_of)
{
    constexpr qint64 kPiece = 1 << 20;
    std::unique_ptr<char[]> buffer(new char[kPiece]);
    qint64 offset = 0;
    for (qint64 got; (got = bytes_of(buffer.get(), kPiece)) > 0; offset += got)
        write(buffer.get(), got, offset);
    finish(offset);
}

// Re-encrypts every page of the store at `path` from `old_key` (in whichever form opens it) to
// `new_key` in its written form, in one transaction: a kill leaves it whole under one key or the
// other. With the same key for both, it moves a passphrase-keyed file to the raw form. The store
// is taken for this connection alone meanwhile (others wait or fail as busy), and its log is
// emptied first so no page stays under the old key. Throws StoreError: WrongPassword when
// `old_key` does not open it, Busy when another connection has it open (nothing changed then).
void rekey_store(const QString& path, const QByteArray& old_key, const QByteArray& new_key);

// After a re-key that may have been killed past its commit: true when the store at `path` opens
// with `new_key` in its written form, and then the leftover rollback journal such a kill leaves
// is removed. False when it does not open so; throws StoreError when removing the journal fails.
bool finish_rekey(const QString& path, const QByteArray& new_key);

// Runs a PRAGMA integrity_check or quick_check to its end and returns what it found, line by line
// (empty: sound). Two engine differences are settled here, once:
// - SQLite 3.44 and later (Debian 13) compare each full-text index with its content table, and
//   the search index keeps that table empty by design (its terms are not stored twice), so a
//   sound file yields "malformed inverted index" for each such table; that line is left out (the
//   index's pages are still checked).
// - SQLCipher 3 reports a page that fails its authentication as a finding; SQLCipher 4 (Debian 13)
//   fails the whole statement with a bare SQLITE_ERROR instead. Both are damage: the latter throws
//   StoreError (NotAStore, with `user_message`); any other StoreError comes as it came.
QStringList file_check_findings(Statement& check, const QString& user_message);

// Throws the StoreError that fits an SQLite result code.
[[noreturn]] void throw_sqlite_error(sqlite3* db, int rc, const std::string& context);

} // namespace store
