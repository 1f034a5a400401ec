#pragma once
// Thin RAII layer over the SQLCipher C API: a connection, prepared statements with bound
// parameters, and a write transaction that rolls back unless committed.

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace store {

// Cipher settings are pinned here: SQLCipher 3 does not record them in the file, so a store
// made by one build must be opened with exactly these by every later build.
inline constexpr int kCipherPageSize = 4096;
inline constexpr int kKdfIterations = 64000;

// A read-only connection never writes to the store file (it still shares the -wal and -shm).
enum class Access { ReadWrite, ReadOnly };

class Database {
public:
    // Opens an existing store file (never creating it) and keys it.
    // Throws StoreError; the file is not written on failure.
    static Database open_existing(const QString& path, const QByteArray& key, int busy_timeout_ms,
                                  Access access = Access::ReadWrite);
    // Creates a new file and keys it. Only the store maker uses this.
    static Database create_new(const QString& path, const QByteArray& key);

    void exec(const char* sql);
    qint64 last_insert_rowid() const;
    sqlite3* handle() const { return db_.get(); }

private:
    struct Closer {
        void operator()(sqlite3* db) const noexcept;
    };
    explicit Database(sqlite3* db) : db_(db) {}
    std::unique_ptr<sqlite3, Closer> db_;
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

private:
    struct Finalizer {
        void operator()(sqlite3_stmt* stmt) const noexcept;
    };
    sqlite3* db_;
    std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
    std::string sql_;
};

// Takes the write lock up front (BEGIN IMMEDIATE) so two writers wait for each other instead of
// failing half-way; rolls back in the destructor unless committed.
class Transaction {
public:
    explicit Transaction(Database& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    Database& db_;
    bool finished_ = false;
};

// Throws the StoreError that fits an SQLite result code.
[[noreturn]] void throw_sqlite_error(sqlite3* db, int rc, const std::string& context);

} // namespace store
