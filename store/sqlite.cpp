#include "sqlite.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QUuid>

#include "file_guard.h"
#include "identity.h"
#include "store_error.h"
#include "worker.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <optional>
#include <unordered_map>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace store {

static_assert(kSqliteError == SQLITE_ERROR && kSqliteCorrupt == SQLITE_CORRUPT &&
              kConstraintForeignKey == SQLITE_CONSTRAINT_FOREIGNKEY && kConstraintUnique == SQLITE_CONSTRAINT_UNIQUE);

namespace {

void install_stoppable_files();

std::string describe(const QString& path) { return path.toStdString(); }

void apply_cipher_settings(sqlite3* db, const std::string& schema = {})
{
    const std::string prefix = schema.empty() ? std::string() : schema + ".";
    // SQLCipher 3 has no algorithm pragmas and ignores them, as SQLite ignores any unknown pragma.
    const std::string pragmas = "PRAGMA " + prefix + "cipher_page_size = " + std::to_string(kCipherPageSize) +
                                "; PRAGMA " + prefix + "kdf_iter = " + std::to_string(kKdfIterations) +
                                "; PRAGMA " + prefix + "cipher_use_hmac = ON" +
                                "; PRAGMA " + prefix + "cipher_hmac_algorithm = HMAC_SHA1" +
                                "; PRAGMA " + prefix + "cipher_kdf_algorithm = PBKDF2_HMAC_SHA1;";
    const int rc = sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throw_sqlite_error(db, rc, "setting the cipher");
}

// What a file's schema holds (its triggers, views, defaults, checks) may not call a function
// with side effects (SQLite 3.31 and later; earlier ones ignore the pragma as unknown), and SQL
// may not write the schema's text, the raw pages or a full-text table's own tables (3.26 and later).
void make_defensive(sqlite3* db)
{
#ifdef SQLITE_DBCONFIG_DEFENSIVE
    if (sqlite3_libversion_number() >= 3026000)
        sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
#endif
#ifdef SQLITE_DBCONFIG_TRUSTED_SCHEMA
    if (sqlite3_libversion_number() >= 3031000)
        sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
#endif
    sqlite3_exec(db, "PRAGMA trusted_schema = OFF", nullptr, nullptr, nullptr);
}

// The text SQLCipher is given for `key` in `form`: x'<64 hex digits>' is its raw key.
QByteArray engine_key(const QByteArray& key, KeyForm form)
{
    return form == KeyForm::Raw ? QByteArrayLiteral("x'") + key + '\'' : key;
}

void key_database(sqlite3* db, const QByteArray& key)
{
    const int rc = sqlite3_key(db, key.constData(), static_cast<int>(key.size()));
    if (rc != SQLITE_OK)
        throw_sqlite_error(db, rc, "keying the database");
    apply_cipher_settings(db);
    // Deleted means unreadable with the key: every freed cell and page is zeroed, on every
    // connection (databases attached later take the main one's setting).
    const int secure = sqlite3_exec(db, "PRAGMA secure_delete = ON", nullptr, nullptr, nullptr);
    if (secure != SQLITE_OK)
        throw_sqlite_error(db, secure, "zeroing deleted content");
    make_defensive(db);
}

// SQLCipher given an empty key reads and writes a plain, unencrypted file.
void refuse_empty_key(const QByteArray& key)
{
    if (key.isEmpty())
        throw StoreError(StoreError::Kind::NoPassword, SQLITE_MISUSE,
                         QStringLiteral("设置文件中的数据库密码是空的。"),
                         "database_password is empty; refusing to use the store without a key");
}

// A file SQLCipher could not possibly have written: refuse it before the engine sees it, since
// it would treat an empty file as a new database and write to it. Only the file's metadata is
// looked at here; its bytes are read through the engine (refuse_plain_sqlite).
void refuse_obvious_non_stores(const QString& path)
{
    const QFileInfo info(path);
    // A folder that may not be searched hides a file that is there: that is no missing diary.
    if (struct stat st {}; ::stat(QFile::encodeName(path).constData(), &st) != 0 && errno != ENOENT && errno != ENOTDIR)
        throw StoreError(StoreError::Kind::CannotOpen, SQLITE_CANTOPEN, why_store_cannot_open(path),
                         "cannot look at " + describe(path) + ": " + std::strerror(errno));
    if (!info.exists())
        throw StoreError(StoreError::Kind::FileMissing, SQLITE_CANTOPEN,
                         QStringLiteral("找不到日记文件。"), "no store file at " + describe(path));
    if (!info.isFile())
        throw StoreError(StoreError::Kind::NotAStore, SQLITE_CANTOPEN,
                         QStringLiteral("日记文件的位置上不是一个文件。"),
                         "not a regular file: " + describe(path));
    if (info.size() == 0)
        throw StoreError(StoreError::Kind::NotAStore, SQLITE_NOTADB,
                         QStringLiteral("日记文件是空的，不是有效的日记库。"),
                         "empty file: " + describe(path));
    if (info.size() % kCipherPageSize != 0)
        throw StoreError(StoreError::Kind::NotAStore, SQLITE_NOTADB,
                         QStringLiteral("日记文件已损坏，或者不是日记库。"),
                         "size is not a whole number of pages: " + describe(path));
}

// An unencrypted SQLite file starts with its magic text; an encrypted one with random salt.
// The bytes are read through the connection's own file handle: opening the file a second time
// and closing it would drop every POSIX lock this process holds on it, and with them the
// protection of the -wal and -shm that other connections of the process are using.
void refuse_plain_sqlite(sqlite3* db, const QString& path)
{
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        !file->pMethods)
        return;
    char header[16] = {};
    if (file->pMethods->xRead(file, header, sizeof header, 0) != SQLITE_OK)
        return; // too short to be either; the engine's first read says what is wrong
    if (QByteArray(header, sizeof header) == QByteArray("SQLite format 3", 16))
        throw StoreError(StoreError::Kind::NotAStore, SQLITE_NOTADB,
                         QStringLiteral("日记文件没有加密，不是本程序的日记库。"),
                         "unencrypted SQLite file: " + describe(path));
}

QByteArray salt_of(sqlite3* db)
{
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        !file->pMethods)
        return {};
    char salt[16] = {};
    if (file->pMethods->xRead(file, salt, sizeof salt, 0) != SQLITE_OK)
        return {};
    return QByteArray(salt, sizeof salt);
}

// SQLITE_CANTOPEN for a file that is there: a sound file the engine may not open. A folder the
// engine cannot make the log in is the read-only case the rest of the program already names.
[[noreturn]] void throw_cannot_open(const QString& path, int rc, const std::string& detail)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const bool companion_missing = !QFileInfo::exists(path + QStringLiteral("-wal")) ||
                                   !QFileInfo::exists(path + QStringLiteral("-shm"));
    if (companion_missing && ::access(folder.constData(), W_OK) != 0 &&
        ::access(QFile::encodeName(path).constData(), R_OK | W_OK) == 0)
        throw StoreError(StoreError::Kind::ReadOnly, rc, QStringLiteral("日记文件是只读的，无法写入。"), detail);
    throw StoreError(StoreError::Kind::CannotOpen, rc, why_store_cannot_open(path), detail);
}

} // namespace

void Database::Closer::operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }

namespace {

// A kill in the middle of a commit in rollback mode (a re-key, a snapshot's) leaves the journal
// hot, and the next reader puts the file back from it first. That takes the file exclusively, so
// it cannot happen while the opening below holds the file shared for its salt: a connection of
// its own does it. What that connection finds does not matter; the opening starts afresh.
void roll_back_left_journal(const QString& path, const QByteArray& key, int busy_timeout_ms)
{
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closing(raw, sqlite3_close_v2);
    if (rc != SQLITE_OK)
        return;
    try {
        key_database(raw, key);
    } catch (const StoreError&) {
        return;
    }
    sqlite3_busy_timeout(raw, busy_timeout_ms);
    sqlite3_exec(raw, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
}

} // namespace

bool has_raw_form(const QByteArray& key)
{
    return key.size() == 64 && std::all_of(key.begin(), key.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

KeyForm written_form(const QByteArray& key) { return has_raw_form(key) ? KeyForm::Raw : KeyForm::Passphrase; }

Database Database::open_existing(const QString& path, const QByteArray& key, int busy_timeout_ms, Access access)
{
    if (!has_raw_form(key))
        return open_existing(path, key, KeyForm::Passphrase, busy_timeout_ms, access);
    try {
        return open_existing(path, key, KeyForm::Raw, busy_timeout_ms, access);
    } catch (const StoreError& error) {
        if (error.kind() != StoreError::Kind::WrongPassword)
            throw;
    }
    // Written by an earlier build, or a snapshot or copy of such a file. The raw key cannot
    // decrypt what a passphrase keyed (the pages carry a MAC), so the order never misreads one.
    return open_existing(path, key, KeyForm::Passphrase, busy_timeout_ms, access);
}

Database Database::open_existing(const QString& path, const QByteArray& plain_key, KeyForm form, int busy_timeout_ms,
                                 Access access)
{
    refuse_empty_key(plain_key);
    refuse_planted_links(path);
    refuse_obvious_non_stores(path);
    const QByteArray key = engine_key(plain_key, form);

    install_stoppable_files();
    if (access == Access::ReadWrite && QFileInfo::exists(path + QStringLiteral("-journal")))
        roll_back_left_journal(path, key, busy_timeout_ms);
    sqlite3* raw = nullptr;
    const int flags = access == Access::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &raw, flags, nullptr);
    Database db(raw);
    if ((rc & 0xff) == SQLITE_CANTOPEN)
        throw_cannot_open(path, rc, "cannot open " + describe(path));
    if (rc != SQLITE_OK)
        throw_sqlite_error(raw, rc, "opening " + describe(path));
    sqlite3_extended_result_codes(raw, 1);
    refuse_plain_sqlite(raw, path);
    // Keying reads the file's salt from its first bytes, without a lock of the engine's: held
    // shared until page 1 has been read with it, so a restore in another process cannot write a
    // snapshot (with a salt of its own) over the file in between.
    std::optional<StoreHold> salt_kept;
    salt_kept.emplace(path, busy_timeout_ms, StoreHold::ToRead);
    key_database(raw, key);
    sqlite3_busy_timeout(raw, busy_timeout_ms);

    // The first read decrypts page 1; a wrong key and a foreign file both fail here.
    const int probe = sqlite3_exec(raw, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    salt_kept.reset();
    if ((probe & 0xff) == SQLITE_NOTADB)
        throw StoreError(StoreError::Kind::WrongPassword, probe,
                         QStringLiteral("数据库密码不能打开日记文件（密码不对，或者文件已损坏）。"),
                         "the key does not decrypt " + describe(path));
    if (probe != SQLITE_OK)
        throw_sqlite_error(raw, probe, "reading " + describe(path));
    return db;
}

Database Database::create_new(const QString& path, const QByteArray& key)
{
    refuse_empty_key(key);
    if (QFileInfo::exists(path))
        throw StoreError(StoreError::Kind::Failed, SQLITE_CANTOPEN,
                         QStringLiteral("日记文件已经存在。"), "refusing to overwrite " + describe(path));
    install_stoppable_files();
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    Database db(raw);
    if (rc != SQLITE_OK)
        throw_sqlite_error(raw, rc, "creating " + describe(path));
    sqlite3_extended_result_codes(raw, 1);
    key_database(raw, engine_key(key, written_form(key)));
    return db;
}

Database Database::open_in_memory()
{
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    Database db(raw);
    if (rc != SQLITE_OK)
        throw_sqlite_error(raw, rc, "opening a database in memory");
    sqlite3_extended_result_codes(raw, 1);
    make_defensive(raw);
    return db;
}

bool Database::engine_has_defensive()
{
#ifdef SQLITE_DBCONFIG_DEFENSIVE
    return sqlite3_libversion_number() >= 3026000;
#else
    return false;
#endif
}

bool Database::set_defensive(bool on)
{
#ifdef SQLITE_DBCONFIG_DEFENSIVE
    if (!engine_has_defensive())
        return false;
    sqlite3_db_config(db_.get(), SQLITE_DBCONFIG_DEFENSIVE, on ? 1 : 0, nullptr);
    return true;
#else
    (void)on;
    return false;
#endif
}

void Database::exec(const char* sql)
{
    const int rc = sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throw_sqlite_error(db_.get(), rc, sql);
}

void Database::attach(const QString& path, const QByteArray& key, const QString& schema)
{
    refuse_empty_key(key);
    const std::string name = schema.toStdString();
    const std::string sql = "ATTACH DATABASE ? AS \"" + name + "\" KEY ?";
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw, nullptr);
    const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> attaching(raw, &sqlite3_finalize);
    if (rc != SQLITE_OK)
        throw_sqlite_error(db_.get(), rc, "preparing to attach " + describe(path));
    const QByteArray file = path.toUtf8();
    sqlite3_bind_text(raw, 1, file.constData(), static_cast<int>(file.size()), SQLITE_TRANSIENT);
    const QByteArray written = engine_key(key, written_form(key));
    sqlite3_bind_blob(raw, 2, written.constData(), static_cast<int>(written.size()), SQLITE_TRANSIENT);
    rc = sqlite3_step(raw);
    if (rc != SQLITE_DONE)
        throw_sqlite_error(db_.get(), rc, "attaching " + describe(path));
    apply_cipher_settings(db_.get(), "\"" + name + "\"");
}

namespace {

bool is_full_text_content_finding(const QString& line)
{
    static const QRegularExpression finding(
        QStringLiteral("^malformed inverted index for FTS4 table [^ .]+\\.entry_grams_[^ ]+$"));
    return finding.match(line).hasMatch();
}

bool step_file_check(Statement& check, const QString& user_message)
{
    try {
        return check.step();
    } catch (const StoreError& error) {
        if (error.kind() != StoreError::Kind::Failed || (error.sqlite_code() & 0xff) != SQLITE_ERROR)
            throw;
        throw StoreError(StoreError::Kind::NotAStore, SQLITE_CORRUPT, user_message,
                         std::string("a page could not be read: ") + error.what());
    }
}

} // namespace

QStringList file_check_findings(Statement& check, const QString& user_message)
{
    QStringList findings;
    while (step_file_check(check, user_message)) {
        const QString row = check.column_text(0);
        if (row == QLatin1String("ok"))
            continue;
        for (const QString& line : row.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            if (!is_full_text_content_finding(line))
                findings << line;
    }
    return findings;
}

void Database::detach(const QString& schema)
{
    exec(("DETACH DATABASE \"" + schema.toStdString() + "\"").c_str());
}

qint64 Database::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_.get()); }

int Database::changes() const { return sqlite3_changes(db_.get()); }

void Database::set_busy_timeout(int ms) { sqlite3_busy_timeout(db_.get(), ms); }

void Database::add_text_function(const char* name, std::function<QString(const QString&)> map)
{
    using Map = std::function<QString(const QString&)>;
    const auto call = [](sqlite3_context* context, int, sqlite3_value** values) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
        const Map& function = *static_cast<const Map*>(sqlite3_user_data(context));
        const QByteArray answer =
            function(QString::fromUtf8(text ? text : "", sqlite3_value_bytes(values[0]))).toUtf8();
        if (answer.isEmpty())
            sqlite3_result_null(context);
        else
            sqlite3_result_text(context, answer.constData(), static_cast<int>(answer.size()), SQLITE_TRANSIENT);
    };
    auto* owned = new Map(std::move(map));
    // The engine deletes it when the function is replaced or removed, or the connection closes.
    const int rc = sqlite3_create_function_v2(db_.get(), name, 1, SQLITE_UTF8, owned, call, nullptr, nullptr,
                                              [](void* data) { delete static_cast<Map*>(data); });
    if (rc != SQLITE_OK)
        throw_sqlite_error(db_.get(), rc, std::string("defining ") + name + "()");
}

void Database::remove_text_function(const char* name)
{
    sqlite3_create_function_v2(db_.get(), name, 1, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void Database::add_new_uuid_function()
{
    const auto new_uuid = [](sqlite3_context* context, int, sqlite3_value**) {
        const QByteArray uuid = new_time_ordered_uuid().toLatin1();
        sqlite3_result_text(context, uuid.constData(), static_cast<int>(uuid.size()), SQLITE_TRANSIENT);
    };
    const int rc = sqlite3_create_function_v2(db_.get(), "new_uuid", 0, SQLITE_UTF8, nullptr, new_uuid, nullptr,
                                              nullptr, nullptr);
    if (rc != SQLITE_OK)
        throw_sqlite_error(db_.get(), rc, "defining new_uuid()");
}

struct Database::BusyWait {
    int timeout_ms;
    std::function<void()> notice;
};

void Database::BusyWaitDeleter::operator()(BusyWait* wait) const noexcept { delete wait; }

namespace {

// The engine's own schedule of waits. A connection with a notice is the window's: it looks again
// every 2 ms at most, so it takes the lock within a moment of the worker's short transaction
// ending rather than up to 100 ms later, and gives the notice each time, so the workers can
// tell that it is still waiting.
int wait_while_busy(void* arg, int count)
{
    static constexpr int kDelaysMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    static constexpr int kWindowDelaysMs[] = {1, 1, 2};
    const auto* wait = static_cast<const Database::BusyWait*>(arg);
    const bool window = static_cast<bool>(wait->notice);
    const int* delays = window ? kWindowDelaysMs : kDelaysMs;
    const int steps = window ? static_cast<int>(std::size(kWindowDelaysMs)) : static_cast<int>(std::size(kDelaysMs));
    if (window)
        wait->notice();
    int waited = 0;
    for (int i = 0; i < count; ++i)
        waited += delays[std::min(i, steps - 1)];
    int delay = delays[std::min(count, steps - 1)];
    if (waited + delay > wait->timeout_ms)
        delay = wait->timeout_ms - waited;
    if (delay <= 0)
        return 0;
    sqlite3_sleep(delay);
    return 1;
}

} // namespace

void Database::set_busy_timeout(int ms, std::function<void()> notice)
{
    busy_wait_.reset(new BusyWait{ms, std::move(notice)});
    sqlite3_busy_handler(db_.get(), &wait_while_busy, busy_wait_.get());
}

struct Database::CheckpointHandOff {
    int frames;
    std::function<void()> ask;
};

void Database::CheckpointHandOffDeleter::operator()(CheckpointHandOff* hand_off) const noexcept { delete hand_off; }

namespace {

int hand_checkpoint_on(void* arg, sqlite3*, const char*, int frames)
{
    const auto* hand_off = static_cast<const Database::CheckpointHandOff*>(arg);
    if (frames >= hand_off->frames) {
        try {
            hand_off->ask();
        } catch (const std::exception& error) {
            // The log only grows a little more until the next commit asks again.
            qInfo("handing on a checkpoint failed: %s", error.what());
        }
    }
    return SQLITE_OK;
}

} // namespace

void Database::hand_checkpoints_to(int frames, std::function<void()> ask)
{
    hand_off_.reset(new CheckpointHandOff{frames, std::move(ask)});
    sqlite3_wal_hook(db_.get(), &hand_checkpoint_on, hand_off_.get());
}

bool Database::read_only() const { return sqlite3_db_readonly(db_.get(), "main") == 1; }

bool Database::in_transaction() const { return sqlite3_get_autocommit(db_.get()) == 0; }

QByteArray Database::file_salt() const { return salt_of(db_.get()); }

QString Database::file_name() const { return QString::fromUtf8(sqlite3_db_filename(db_.get(), "main")); }

struct Database::Prepared {
    std::unordered_map<const char*, std::unique_ptr<Statement>> statements;
};

void Database::PreparedDeleter::operator()(Prepared* prepared) const noexcept { delete prepared; }

Statement& Database::prepared(const char* sql)
{
    if (!prepared_)
        prepared_.reset(new Prepared);
    std::unique_ptr<Statement>& statement = prepared_->statements[sql];
    if (!statement)
        statement = std::make_unique<Statement>(*this, sql);
    else
        statement->reset();
    return *statement;
}

void Statement::Finalizer::operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }

Statement::Statement(const Database& db, const char* sql) : db_(db.handle()), sql_(sql)
{
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v2(db_, sql, -1, &raw, nullptr);
    stmt_.reset(raw);
    if (rc != SQLITE_OK)
        throw_sqlite_error(db_, rc, "preparing " + sql_);
}

Statement& Statement::bind(int index, qint64 value)
{
    const int rc = sqlite3_bind_int64(stmt_.get(), index, value);
    if (rc != SQLITE_OK)
        throw_sqlite_error(db_, rc, "binding to " + sql_);
    return *this;
}

namespace {

// UTF-8 cannot carry half a surrogate pair; Qt would write '?', which reads as the user's own
// question mark. U+FFFD is the character that says something was lost.
QByteArray to_stored_utf8(const QString& value)
{
    const auto unpaired = [&](qsizetype i) {
        const QChar c = value.at(i);
        if (c.isHighSurrogate())
            return i + 1 >= value.size() || !value.at(i + 1).isLowSurrogate();
        if (c.isLowSurrogate())
            return i == 0 || !value.at(i - 1).isHighSurrogate();
        return false;
    };
    QString repaired; // copied only when something needs repair
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (!unpaired(i))
            continue;
        if (repaired.isNull())
            repaired = value;
        repaired[i] = QChar::ReplacementCharacter;
    }
    return (repaired.isNull() ? value : repaired).toUtf8();
}

} // namespace

Statement& Statement::bind(int index, const QString& value)
{
    const QByteArray utf8 = to_stored_utf8(value);
    const int rc = sqlite3_bind_text64(stmt_.get(), index, utf8.constData(),
                                       static_cast<sqlite3_uint64>(utf8.size()), SQLITE_TRANSIENT,
                                       SQLITE_UTF8);
    if (rc != SQLITE_OK)
        throw_sqlite_error(db_, rc, "binding to " + sql_);
    return *this;
}

bool Statement::step()
{
    const int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    sqlite3_reset(stmt_.get());
    throw_sqlite_error(db_, rc, sql_);
}

void Statement::run()
{
    while (step()) {
    }
}

void Statement::reset()
{
    sqlite3_reset(stmt_.get());
    sqlite3_clear_bindings(stmt_.get());
}

qint64 Statement::column_int(int column) const { return sqlite3_column_int64(stmt_.get(), column); }

QString Statement::column_text(int column) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
    return QString::fromUtf8(text, sqlite3_column_bytes(stmt_.get(), column));
}

QByteArray Statement::column_blob(int column) const
{
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt_.get(), column));
    return QByteArray(bytes, sqlite3_column_bytes(stmt_.get(), column));
}

Transaction::Transaction(Database& db, Mode mode) : db_(db)
{
    if (mode == Immediate)
        db_.before_write();
    // Kept prepared, as is COMMIT: parsing each anew was about a tenth of an entry's own work.
    db_.prepared(mode == Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED").run();
}

Transaction::~Transaction()
{
    if (!finished_)
        sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit()
{
    db_.prepared("COMMIT").run();
    finished_ = true;
}

Backup::Backup(Database& target, Database& source)
    : target_(target), backup_(sqlite3_backup_init(target.handle(), "main", source.handle(), "main"))
{
    if (!backup_)
        throw_sqlite_error(target.handle(), sqlite3_errcode(target.handle()), "starting the copy");
}

Backup::~Backup() { sqlite3_backup_finish(backup_); }

bool Backup::step(int pages)
{
    const int rc = sqlite3_backup_step(backup_, pages);
    if (rc == SQLITE_DONE)
        return false;
    if (rc == SQLITE_OK)
        return true;
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
        sqlite3_sleep(20);
        return true;
    }
    throw_sqlite_error(target_.handle(), rc, "copying pages");
}

int Backup::remaining() const { return sqlite3_backup_remaining(backup_); }

int Backup::page_count() const { return sqlite3_backup_pagecount(backup_); }

namespace {

// Checked every this many virtual machine steps: a few microseconds apart.
constexpr int kStepsBetweenChecks = 1000;

int stop_requested(void* stop)
{
    return static_cast<const std::atomic<bool>*>(stop)->load(std::memory_order_relaxed) ? 1 : 0;
}

// The stop of the job running on this thread, while an InterruptOn of it lives here.
thread_local const std::atomic<bool>* t_stop = nullptr;

bool stopped_on_this_thread() { return t_stop && t_stop->load(std::memory_order_relaxed); }

// A layer under SQLite's default files that fails a read once the thread's job was asked to
// stop. The engine checks for interruption only between its steps, and a whole-file check is a
// single step that reads every page: without this a stop would wait for all of it. Reads of
// other threads, and of a job that was not stopped, pass straight through.
struct StoppableFile {
    sqlite3_file base;
    sqlite3_file* real; // follows this struct in the same allocation
};

sqlite3_vfs* g_real_vfs = nullptr;

sqlite3_file* real_of(sqlite3_file* file) { return reinterpret_cast<StoppableFile*>(file)->real; }

int stoppable_read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset)
{
    if (stopped_on_this_thread())
        return SQLITE_IOERR_READ;
    return real_of(file)->pMethods->xRead(real_of(file), buffer, amount, offset);
}

int stoppable_close(sqlite3_file* file)
{
    sqlite3_file* real = real_of(file);
    return real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
}

// Every other method of the file is the real one's.
#define SORVIK_FORWARD(name, params, args)                                                                \
    int stoppable_##name params { return real_of(file)->pMethods->x##name args; }
SORVIK_FORWARD(Write, (sqlite3_file * file, const void* data, int amount, sqlite3_int64 offset),
               (real_of(file), data, amount, offset))
SORVIK_FORWARD(Truncate, (sqlite3_file * file, sqlite3_int64 size), (real_of(file), size))
SORVIK_FORWARD(Sync, (sqlite3_file * file, int flags), (real_of(file), flags))
SORVIK_FORWARD(FileSize, (sqlite3_file * file, sqlite3_int64* size), (real_of(file), size))
SORVIK_FORWARD(Lock, (sqlite3_file * file, int level), (real_of(file), level))
SORVIK_FORWARD(Unlock, (sqlite3_file * file, int level), (real_of(file), level))
SORVIK_FORWARD(CheckReservedLock, (sqlite3_file * file, int* out), (real_of(file), out))
SORVIK_FORWARD(FileControl, (sqlite3_file * file, int op, void* arg), (real_of(file), op, arg))
SORVIK_FORWARD(SectorSize, (sqlite3_file * file), (real_of(file)))
SORVIK_FORWARD(DeviceCharacteristics, (sqlite3_file * file), (real_of(file)))
SORVIK_FORWARD(ShmMap, (sqlite3_file * file, int page, int size, int extend, void volatile** out),
               (real_of(file), page, size, extend, out))
SORVIK_FORWARD(ShmLock, (sqlite3_file * file, int offset, int n, int flags), (real_of(file), offset, n, flags))
SORVIK_FORWARD(ShmUnmap, (sqlite3_file * file, int remove), (real_of(file), remove))
SORVIK_FORWARD(Fetch, (sqlite3_file * file, sqlite3_int64 offset, int amount, void** out),
               (real_of(file), offset, amount, out))
SORVIK_FORWARD(Unfetch, (sqlite3_file * file, sqlite3_int64 offset, void* page), (real_of(file), offset, page))
#undef SORVIK_FORWARD

void stoppable_shm_barrier(sqlite3_file* file) { real_of(file)->pMethods->xShmBarrier(real_of(file)); }

// One table per version of the real methods, so the engine sees exactly what the real file has.
sqlite3_io_methods methods_like(const sqlite3_io_methods* real)
{
    sqlite3_io_methods methods{};
    methods.iVersion = real->iVersion;
    methods.xClose = stoppable_close;
    methods.xRead = stoppable_read;
    methods.xWrite = stoppable_Write;
    methods.xTruncate = stoppable_Truncate;
    methods.xSync = stoppable_Sync;
    methods.xFileSize = stoppable_FileSize;
    methods.xLock = stoppable_Lock;
    methods.xUnlock = stoppable_Unlock;
    methods.xCheckReservedLock = stoppable_CheckReservedLock;
    methods.xFileControl = stoppable_FileControl;
    methods.xSectorSize = stoppable_SectorSize;
    methods.xDeviceCharacteristics = stoppable_DeviceCharacteristics;
    if (real->iVersion >= 2) {
        methods.xShmMap = real->xShmMap ? stoppable_ShmMap : nullptr;
        methods.xShmLock = real->xShmLock ? stoppable_ShmLock : nullptr;
        methods.xShmBarrier = real->xShmBarrier ? stoppable_shm_barrier : nullptr;
        methods.xShmUnmap = real->xShmUnmap ? stoppable_ShmUnmap : nullptr;
    }
    if (real->iVersion >= 3) {
        methods.xFetch = real->xFetch ? stoppable_Fetch : nullptr;
        methods.xUnfetch = real->xUnfetch ? stoppable_Unfetch : nullptr;
    }
    return methods;
}

int stoppable_open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags)
{
    auto* wrapper = reinterpret_cast<StoppableFile*>(file);
    wrapper->real = reinterpret_cast<sqlite3_file*>(wrapper + 1);
    wrapper->real->pMethods = nullptr;
    wrapper->base.pMethods = nullptr;
    const int rc = g_real_vfs->xOpen(g_real_vfs, name, wrapper->real, flags, out_flags);
    if (wrapper->real->pMethods) {
        // The real files of one VFS share one method table; so do ours.
        static const sqlite3_io_methods methods = methods_like(wrapper->real->pMethods);
        wrapper->base.pMethods = &methods;
    }
    return rc;
}

// Installed as the default before the first connection, once per process.
void install_stoppable_files()
{
    static const bool installed = [] {
        g_real_vfs = sqlite3_vfs_find(nullptr);
        static sqlite3_vfs vfs = *g_real_vfs;
        vfs.zName = "sorvik-stoppable";
        vfs.szOsFile = static_cast<int>(sizeof(StoppableFile)) + g_real_vfs->szOsFile;
        vfs.xOpen = stoppable_open;
        vfs.pAppData = nullptr;
        return sqlite3_vfs_register(&vfs, 1) == SQLITE_OK;
    }();
    (void)installed;
}

} // namespace

InterruptOn::InterruptOn(const Database& db, const StopToken& stop) : db_(db.handle()), stop_(stop)
{
    previous_stop_ = t_stop;
    t_stop = &stop.flag();
    sqlite3_progress_handler(db_, kStepsBetweenChecks, &stop_requested,
                             const_cast<std::atomic<bool>*>(&stop.flag()));
    stop_.watch(this);
}

InterruptOn::~InterruptOn()
{
    stop_.unwatch(this);
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    t_stop = previous_stop_;
}

void InterruptOn::interrupt_now() const noexcept { sqlite3_interrupt(db_); }

namespace {

constexpr std::chrono::milliseconds kWriteBehindEvery{50};

} // namespace

WriteBehind::WriteBehind(const QString& path)
    : fd_(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC))
{
}

WriteBehind::~WriteBehind()
{
    if (db_)
        sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    if (fd_ >= 0)
        ::close(fd_);
}

void WriteBehind::watch(const Database& db, const StopToken* stop)
{
    if (fd_ < 0)
        return;
    db_ = db.handle();
    stop_ = stop ? &stop->flag() : nullptr;
    last_ = std::chrono::steady_clock::now();
    sqlite3_progress_handler(db_, kStepsBetweenChecks, &WriteBehind::on_progress, this);
}

int WriteBehind::on_progress(void* self)
{
    auto* behind = static_cast<WriteBehind*>(self);
    if (behind->stop_ && behind->stop_->load(std::memory_order_relaxed))
        return 1;
    const auto now = std::chrono::steady_clock::now();
    if (now - behind->last_ >= kWriteBehindEvery) {
        // Starts the writing and returns; a failure here only leaves it to the final sync.
        ::sync_file_range(behind->fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
        behind->last_ = now;
    }
    return 0;
}

namespace {

// Tries a lock on the held file again and again until `timeout_ms` has passed.
template <typename Try>
bool retry_for(int timeout_ms, Try attempt)
{
    constexpr int kPauseMs = 20;
    for (int waited = 0;; waited += kPauseMs) {
        if (attempt())
            return true;
        if (waited >= timeout_ms)
            return false;
        sqlite3_sleep(kPauseMs);
    }
}

// The engine's files write at most 128 KiB in one call (a larger amount is cut to its low bits).
constexpr qint64 kHeldPiece = 64 * 1024;

[[noreturn]] void hold_failed(StoreError::Kind kind, const QString& path, const std::string& what)
{
    const QString user = kind == StoreError::Kind::Busy
                             ? QStringLiteral("日记文件正被另一个程序使用，请先关闭它。")
                         : kind == StoreError::Kind::ReadOnly ? QStringLiteral("日记文件是只读的，无法写入。")
                                                              : QStringLiteral("无法写入日记文件。");
    throw StoreError(kind, 0, user, what + ": " + describe(path));
}

} // namespace

void StoreHold::Closer::operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }

StoreHold::StoreHold(const QString& path, int timeout_ms, Use use) : path_(path)
{
    install_stoppable_files();
    const bool existed = QFileInfo::exists(path) || QFileInfo(path).isSymLink();
    sqlite3* raw = nullptr;
    // Opening reads nothing: the engine opens the file at once and reads page 1 only on the
    // first statement, which this connection never runs.
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &raw,
                                   use == ToWrite ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY,
                                   nullptr);
    db_.reset(raw);
    if ((rc & 0xff) == SQLITE_CANTOPEN)
        throw_cannot_open(path, rc, "cannot hold " + describe(path));
    if (rc != SQLITE_OK)
        throw_sqlite_error(raw, rc, "holding " + describe(path));
    if (!existed)
        ::chmod(path.toUtf8().constData(), 0600);
    if (use == ToWrite && sqlite3_db_readonly(raw, "main") == 1)
        hold_failed(StoreError::Kind::ReadOnly, path, "the file opened read-only");
    if (sqlite3_file_control(raw, "main", SQLITE_FCNTL_FILE_POINTER, &file_) != SQLITE_OK || !file_ ||
        !file_->pMethods)
        hold_failed(StoreError::Kind::Failed, path, "no file handle");
    if (!retry_for(timeout_ms, [&] { return file_->pMethods->xLock(file_, SQLITE_LOCK_SHARED) == SQLITE_OK; }))
        hold_failed(StoreError::Kind::Busy, path, "another connection keeps it locked");
    level_ = SQLITE_LOCK_SHARED;
}

StoreHold::~StoreHold()
{
    if (file_ && level_ != SQLITE_LOCK_NONE)
        file_->pMethods->xUnlock(file_, SQLITE_LOCK_NONE);
}

void StoreHold::make_exclusive(int timeout_ms)
{
    // Once pending, no new reader starts; the readers already in go on until they finish.
    const bool taken = retry_for(timeout_ms, [&] {
        if (level_ < SQLITE_LOCK_RESERVED && file_->pMethods->xLock(file_, SQLITE_LOCK_RESERVED) == SQLITE_OK)
            level_ = SQLITE_LOCK_RESERVED;
        return level_ >= SQLITE_LOCK_RESERVED &&
               file_->pMethods->xLock(file_, SQLITE_LOCK_EXCLUSIVE) == SQLITE_OK;
    });
    if (level_ >= SQLITE_LOCK_RESERVED)
        level_ = SQLITE_LOCK_EXCLUSIVE; // pending at least: unlocked back to shared below or at the end
    if (!taken) {
        file_->pMethods->xUnlock(file_, SQLITE_LOCK_SHARED);
        level_ = SQLITE_LOCK_SHARED;
        hold_failed(StoreError::Kind::Busy, path_, "another connection has it open");
    }
}

qint64 StoreHold::size() const
{
    sqlite3_int64 size = 0;
    if (file_->pMethods->xFileSize(file_, &size) != SQLITE_OK)
        hold_failed(StoreError::Kind::Failed, path_, "cannot tell the size");
    return size;
}

qint64 StoreHold::read(char* buffer, qint64 capacity, qint64 offset) const
{
    const qint64 wanted = std::min(capacity, std::max<qint64>(0, size() - offset));
    if (wanted == 0)
        return 0;
    for (qint64 done = 0; done < wanted; done += kHeldPiece) {
        const int piece = static_cast<int>(std::min(kHeldPiece, wanted - done));
        const int rc = file_->pMethods->xRead(file_, buffer + done, piece, offset + done);
        if (rc != SQLITE_OK)
            throw StoreError(StoreError::Kind::Failed, rc, QStringLiteral("读取日记文件时出错。"),
                             "reading " + describe(path_) + " (SQLite code " + std::to_string(rc) + ")");
    }
    return wanted;
}

void StoreHold::write(const char* buffer, qint64 length, qint64 offset)
{
    for (qint64 done = 0; done < length; done += kHeldPiece) {
        const int piece = static_cast<int>(std::min(kHeldPiece, length - done));
        const int rc = file_->pMethods->xWrite(file_, buffer + done, piece, offset + done);
        if (rc != SQLITE_OK)
            throw_sqlite_error(nullptr, rc, "writing " + describe(path_));
    }
}

void StoreHold::finish(qint64 size)
{
    int rc = file_->pMethods->xTruncate(file_, size);
    if (rc == SQLITE_OK)
        rc = file_->pMethods->xSync(file_, SQLITE_SYNC_FULL);
    if (rc != SQLITE_OK)
        throw_sqlite_error(nullptr, rc, "finishing " + describe(path_));
}

namespace {

// Short: another copy of the program that has the store open keeps it for as long as it runs.
constexpr int kRekeyBusyTimeoutMs = 500;

QString single_text(Database& db, const char* sql)
{
    Statement statement(db, sql);
    return statement.step() ? statement.column_text(0) : QString();
}

} // namespace

void rekey_store(const QString& path, const QByteArray& old_key, const QByteArray& new_key)
{
    refuse_empty_key(new_key);
    Database db = Database::open_existing(path, old_key, kRekeyBusyTimeoutMs);
    // Held until the connection closes: no one may read a page between its two keys.
    db.exec("PRAGMA locking_mode = EXCLUSIVE");
    // A snapshot keeps its rollback journal, the store its log.
    const bool had_log = single_text(db, "PRAGMA journal_mode") == QLatin1String("wal");
    // Everything the log holds goes into the file, under the old key, before it is rewritten.
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    // The engine re-keys by writing every page in one transaction. In WAL mode the old pages
    // would stay in the file until a checkpoint; a rollback journal makes the file itself
    // change at the commit. Leaving WAL fails as busy while another connection is open.
    if (single_text(db, "PRAGMA journal_mode = DELETE") != QLatin1String("delete"))
        throw StoreError(StoreError::Kind::Busy, SQLITE_BUSY,
                         QStringLiteral("日记文件正被其他程序占用，请稍后再试。"),
                         "cannot leave WAL mode to re-key " + describe(path));
    const QByteArray written = engine_key(new_key, written_form(new_key));
    const int rc = sqlite3_rekey(db.handle(), written.constData(), static_cast<int>(written.size()));
    if (rc != SQLITE_OK)
        throw_sqlite_error(db.handle(), rc, "re-keying " + describe(path));
    // The rekey reports some failures only in the connection's state: read page 1 back.
    const int probe = sqlite3_exec(db.handle(), "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (probe != SQLITE_OK)
        throw_sqlite_error(db.handle(), probe, "reading " + describe(path) + " after re-keying");
    // Under exclusive locking the commit only zeroed the journal's header; leaving rollback
    // mode or closing removes the journal (finish_rekey does after a kill in between).
    if (had_log)
        db.exec("PRAGMA journal_mode = WAL");
}

bool finish_rekey(const QString& path, const QByteArray& new_key)
{
    std::optional<Database> db;
    try {
        db.emplace(Database::open_existing(path, new_key, written_form(new_key), kRekeyBusyTimeoutMs));
    } catch (const StoreError&) {
        return false;
    }
    // The journal a kill after the re-key's commit leaves is no longer hot, so the engine reads
    // past it and never removes it on its own; its next commit in rollback mode does. Only then
    // is a page written: rewriting the schema version as it stands changes nothing.
    if (single_text(*db, "PRAGMA journal_mode") == QLatin1String("delete") &&
        QFileInfo::exists(path + QStringLiteral("-journal"))) {
        const QString version = single_text(*db, "PRAGMA user_version");
        db->exec(("PRAGMA user_version = " + QString::number(version.toLongLong())).toUtf8().constData());
    }
    return true;
}

void throw_sqlite_error(sqlite3* db, int rc, const std::string& context)
{
    using Kind = StoreError::Kind;
    const std::string detail = context + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)) +
                               " (SQLite code " + std::to_string(rc) + ")";
    if ((rc & 0xff) == SQLITE_IOERR && stopped_on_this_thread())
        rc = SQLITE_INTERRUPT; // the read was failed on purpose: the job was asked to stop
    switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        throw StoreError(Kind::Busy, rc, QStringLiteral("日记文件正被其他程序占用，请稍后再试。"), detail);
    case SQLITE_READONLY:
        throw StoreError(Kind::ReadOnly, rc, QStringLiteral("日记文件是只读的，无法写入。"), detail);
    case SQLITE_FULL:
        throw StoreError(Kind::DiskFull, rc, QStringLiteral("磁盘已满，无法写入日记文件。"), detail);
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        throw StoreError(Kind::NotAStore, rc, QStringLiteral("日记文件已损坏，或者不是日记库。"), detail);
    case SQLITE_CANTOPEN:
        // A file that is there but may not be opened is sound: the user must hear the real
        // cause, and nothing may take its place.
        if (const char* file = db ? sqlite3_db_filename(db, "main") : nullptr; file && *file) {
            const QString path = QString::fromUtf8(file);
            if (!QFileInfo::exists(path))
                throw StoreError(Kind::FileMissing, rc, QStringLiteral("找不到日记文件。"), detail);
            throw_cannot_open(path, rc, detail);
        }
        throw StoreError(Kind::CannotOpen, rc, QStringLiteral("无法打开日记文件。"), detail);
    case SQLITE_INTERRUPT:
        throw StoreError(Kind::Interrupted, rc, QStringLiteral("操作已取消。"), detail);
    case SQLITE_NOMEM:
        throw StoreError(Kind::Failed, rc, QStringLiteral("内存不足。"), detail);
    case SQLITE_IOERR:
        throw StoreError(Kind::Failed, rc, QStringLiteral("读写日记文件时出错。"), detail);
    default:
        throw StoreError(Kind::Failed, rc, QStringLiteral("日记文件操作失败。"), detail);
    }
}

} // namespace store
