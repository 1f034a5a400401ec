#include "schema_check.h"

#include "schema.h"
#include "sqlite.h"
#include "store_error.h"

#include <QRegularExpression>
#include <QSet>

#include <map>

namespace store {

namespace {

constexpr const char* kObjectsSql = "SELECT type, name, tbl_name, sql FROM main.sqlite_master ORDER BY rowid";
constexpr const char* kSqlOfSql = "SELECT sql FROM main.sqlite_master WHERE name = ?";

// Every object this build makes, as the engine keeps its text: made once, in memory, by the
// schema's own statements, the upgrade steps one at a time. A table or index in the form the last
// step leaves it; a trigger in every form a step made (an earlier build's file keeps its form).
struct Ours {
    std::map<QString, QString> tables; // tables and indexes: name to text
    std::multimap<QString, QString> triggers;
};

void read_objects(const Database& db, Ours& ours)
{
    Statement objects(db, kObjectsSql);
    while (objects.step()) {
        const QString type = objects.column_text(0);
        const QString name = objects.column_text(1);
        const QString sql = objects.column_text(3);
        if (type == QLatin1String("trigger")) {
            bool known = false;
            for (auto [at, end] = ours.triggers.equal_range(name); at != end; ++at)
                known = known || at->second == sql;
            if (!known)
                ours.triggers.emplace(name, sql);
        } else if (!sql.isEmpty()) {
            ours.tables[name] = sql;
        }
    }
}

const Ours& ours()
{
    static const Ours made = [] {
        Ours found;
        Database db = Database::open_in_memory();
        db.exec(schema::kMakeStore);
        read_objects(db, found);
        for (int version = 1; version <= schema::current_version(); ++version) {
            schema::upgrade(db, version);
            read_objects(db, found);
        }
        // What no step makes: the search index's state (made when it is first built) and a
        // snapshot's record.
        db.exec(schema::kSearchIndex);
        db.exec(schema::kSearchOldTerms);
        db.exec(schema::kSearchTermsLeft);
        db.exec(schema::kSnapshotTaken);
        read_objects(db, found);
        return found;
    }();
    return made;
}

// The search index: one full-text table per journal (entry_grams_<n>), ones being built or set
// aside under names of their own, and the tables the engine keeps for each.
const QRegularExpression& grams_name()
{
    static const QRegularExpression name(
        QStringLiteral("^entry_grams_(?:[0-9]+|next_[0-9]+_[0-9]+|gone_[0-9]+_[0-9]+)$"));
    return name;
}
const QRegularExpression& grams_part_name()
{
    static const QRegularExpression name(QStringLiteral(
        "^entry_grams_(?:[0-9]+|next_[0-9]+_[0-9]+|gone_[0-9]+_[0-9]+)_(?:content|segments|segdir|docsize|stat)$"));
    return name;
}
// The forms the index's tables were made in, this build's and the earlier one without a content
// table; a rename puts the new name in, quoted or not.
const QRegularExpression& grams_form()
{
    static const QRegularExpression form(QStringLiteral(
        "^CREATE VIRTUAL TABLE (\"?)(entry_grams_[0-9a-z_]+)\\1 USING fts4\\("
        "content=\"(?:search_old_terms)?\", matchinfo=fts3, order=DESC, terms\\)$"));
    return form;
}

bool is_engines(const QString& name)
{
    static const QSet<QString> engines{QStringLiteral("sqlite_sequence"), QStringLiteral("sqlite_stat1"),
                                       QStringLiteral("sqlite_stat2"), QStringLiteral("sqlite_stat3"),
                                       QStringLiteral("sqlite_stat4")};
    return engines.contains(name);
}

// At most this much of a name goes into a message: the file chose it.
QString shown(const QString& name)
{
    return name.size() > 64 ? name.left(64) + QStringLiteral("…") : name;
}

[[noreturn]] void refuse(const QString& message, const std::string& detail)
{
    throw StoreError(StoreError::Kind::NotAStore, kSqliteError, message, detail);
}

const char* const kRequired[][5] = {
    {"journals", "journal_id", "name", "password", "protected"},
    {"entries", "journal_id", "entry_date", "entry_time", "entry"},
};

void require_columns(const Database& db)
{
    for (const auto& table : kRequired) {
        Statement columns(db, (std::string("PRAGMA main.table_info(") + table[0] + ")").c_str());
        QSet<QString> present;
        while (columns.step())
            present.insert(columns.column_text(1));
        for (int i = 1; i < 5; ++i) {
            if (!present.contains(QLatin1String(table[i])))
                refuse(QStringLiteral("日记文件缺少必要的表或列，不是有效的日记库。"),
                       std::string("missing ") + table[0] + "." + table[i]);
        }
    }
}

} // namespace

namespace schema {

bool names_table(const QString& name)
{
    return ours().tables.count(name) || is_engines(name) || name.startsWith(QLatin1String("sqlite_autoindex_")) ||
           grams_name().match(name).hasMatch() || grams_part_name().match(name).hasMatch();
}

QString statement_for(const QString& name)
{
    const auto found = ours().tables.find(name);
    return found == ours().tables.end() ? QString() : found->second;
}

bool has_our_form(const Database& db, const QString& table)
{
    Statement sql(db, kSqlOfSql);
    sql.bind(1, table);
    return sql.step() && sql.column_text(0) == statement_for(table);
}

QString plain_form_for(const QString& table)
{
    if (table == QLatin1String("journals"))
        return QStringLiteral("CREATE TABLE journals (journal_id INTEGER PRIMARY KEY, name, password, protected)");
    if (table == QLatin1String("entries"))
        return QStringLiteral("CREATE TABLE entries (journal_id, entry_date, entry_time, entry)");
    return QString();
}

} // namespace schema

void check_schema(const Database& db, UnnamedTables unnamed)
{
    require_columns(db);
    Statement objects(db, kObjectsSql);
    while (objects.step()) {
        const QString type = objects.column_text(0);
        const QString name = objects.column_text(1);
        const QString sql = objects.column_text(3);
        const std::string detail = type.toStdString() + " " + name.toStdString();
        if (type == QLatin1String("view"))
            refuse(QStringLiteral("日记文件中有本程序不认识的视图“%1”，为了安全，不能使用这个文件。").arg(shown(name)),
                   "a view the schema does not name: " + detail);
        if (type == QLatin1String("trigger")) {
            bool ours_exactly = false;
            for (auto [at, end] = ours().triggers.equal_range(name); at != end; ++at)
                ours_exactly = ours_exactly || at->second == sql;
            if (!ours_exactly)
                refuse(QStringLiteral("日记文件中有不是本程序写入的触发器“%1”，为了安全，不能使用这个文件。").arg(shown(name)),
                       "a trigger that is not the schema's own: " + detail);
            continue;
        }
        if (sql.startsWith(QLatin1String("CREATE VIRTUAL TABLE"), Qt::CaseInsensitive)) {
            const auto form = grams_form().match(sql);
            if (!form.hasMatch() || form.captured(2) != name || !grams_name().match(name).hasMatch())
                refuse(QStringLiteral("日记文件中有本程序不认识的虚拟表“%1”，为了安全，不能使用这个文件。").arg(shown(name)),
                       "a virtual table that is not the search index's: " + detail);
            continue;
        }
        if (schema::names_table(name))
            continue;
        if (unnamed == UnnamedTables::Refuse)
            refuse(QStringLiteral("日记文件中有本程序不认识的%1“%2”。")
                       .arg(type == QLatin1String("index") ? QStringLiteral("索引") : QStringLiteral("表"), shown(name)),
                   "an object the schema does not name: " + detail);
    }
}

std::vector<QString> unnamed_tables(const Database& db)
{
    std::vector<QString> found;
    Statement objects(db, kObjectsSql);
    while (objects.step()) {
        const QString type = objects.column_text(0);
        const QString name = objects.column_text(1);
        if ((type == QLatin1String("table") || type == QLatin1String("index")) && !schema::names_table(name))
            found.push_back(name);
    }
    return found;
}

} // namespace store
