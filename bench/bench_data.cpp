#include "bench_data.h"

#include "journal_store.h"
#include "search_index.h"
#include "make_store.h"
#include "rules.h"
#include "settings.h"
#include "sqlite.h"
#include "store_error.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace bench {

namespace {

// Common characters of everyday writing; entries are drawn from them.
const QString kCharacters = QStringLiteral(
    "今天早上天气很好我和家人一起去公园散步看见湖边的柳树已经发芽了孩子们在草地上跑来跑去"
    "中午在外面吃了饭下午回到家里读书写字晚上给朋友打电话聊了很久心情不错明天还要上班工作"
    "学校老师同学城市山水花鸟春夏秋冬风雨雪月日年时候地方东西南北事情生活时间问题因为所以"
    "虽然但是如果就是还有没有这个那个什么怎么为什么可以应该需要知道觉得希望开始结束已经正在"
    "妈妈爸爸哥哥姐姐弟弟妹妹爷爷奶奶朋友邻居同事医生电脑手机火车飞机汽车路上回来出去进来");

// Rows per INSERT statement: 4 parameters each, under the engine's limit of 999 parameters.
constexpr int kRowsPerStatement = 200;
constexpr int kRowsPerTransaction = 20000;

std::string insert_sql(int rows)
{
    std::string sql = "INSERT INTO entries(journal_id, entry_date, entry_time, entry) VALUES ";
    for (int i = 0; i < rows; ++i)
        sql += i == 0 ? "(?, ?, ?, ?)" : ", (?, ?, ?, ?)";
    return sql;
}

struct Row {
    QString date_text;
    QString time_text;
    QString text;
};

void insert_rows(store::Database& db, qint32 journal_id, const std::vector<Row>& rows)
{
    std::size_t at = 0;
    while (at < rows.size()) {
        const int n = static_cast<int>(std::min<std::size_t>(kRowsPerStatement, rows.size() - at));
        store::Statement insert(db, insert_sql(n).c_str());
        for (int i = 0; i < n; ++i) {
            const Row& row = rows[at + static_cast<std::size_t>(i)];
            insert.bind(4 * i + 1, journal_id)
                .bind(4 * i + 2, row.date_text)
                .bind(4 * i + 3, row.time_text)
                .bind(4 * i + 4, row.text);
        }
        insert.run();
        at += static_cast<std::size_t>(n);
    }
}

// Bulk loading only: the generator's file is thrown away if anything fails.
constexpr const char* kBulkPragmas = "PRAGMA cache_size = -262144; PRAGMA synchronous = OFF;";

QString format_tag()
{
    const QByteArray format = store::date_text_format().toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(format, QCryptographicHash::Sha1).toHex().left(8));
}

void sync_file(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!synced)
        throw std::runtime_error("cannot sync " + path.toStdString());
}

} // namespace

StoreShape lifetime_shape(int total)
{
    StoreShape shape{QStringLiteral("lifetime-%1").arg(total), {}};
    const QStringList names = {QStringLiteral("日常"), QStringLiteral("工作"), QStringLiteral("读书"),
                               QStringLiteral("旅行"), QStringLiteral("孩子")};
    for (const QString& name : names)
        shape.journals.push_back(JournalShape{name, total / 5, 10, 1});
    return shape;
}

StoreShape delete_shape(int big)
{
    StoreShape shape{QStringLiteral("delete-%1").arg(big), {JournalShape{kBigJournal, big, 10, 1}}};
    for (const QString& name : {QStringLiteral("日常"), QStringLiteral("工作"), QStringLiteral("读书"),
                                QStringLiteral("旅行")})
        shape.journals.push_back(JournalShape{name, 2500, 1, 4});
    return shape;
}

QString database_password()
{
    const QString password = platform::load_settings(QStringLiteral(SORVIK_SHIPPED_SETTINGS_DIR)).database_password;
    if (password.isEmpty())
        throw std::runtime_error("no database_password in the shipped settings file");
    return password;
}

QString shipped_settings_file()
{
    return QStringLiteral(SORVIK_SHIPPED_SETTINGS_DIR "/") + platform::kSettingsFileName;
}

QString data_dir()
{
    const QString dir = QStringLiteral(SORVIK_BENCH_DATA_DIR);
    QDir().mkpath(dir);
    return dir;
}

QString scratch_dir()
{
    const QString dir = data_dir() + QStringLiteral("/scratch");
    QDir().mkpath(dir);
    return dir;
}

QString entry_text(std::mt19937& random)
{
    std::uniform_int_distribution<int> length(180, 220);
    std::uniform_int_distribution<int> pick(0, static_cast<int>(kCharacters.size()) - 1);
    std::uniform_int_distribution<int> clause(8, 20);
    const int n = length(random);
    QString text;
    text.reserve(n + 8);
    int next_comma = clause(random);
    int sentences = 0;
    for (int i = 0; i < n; ++i) {
        if (i == next_comma) {
            // Every third clause ends a sentence; every fourth sentence ends a paragraph.
            const bool full_stop = random() % 3 == 0;
            text += full_stop ? QStringLiteral("。") : QStringLiteral("，");
            if (full_stop && ++sentences % 4 == 0)
                text += QLatin1Char('\n');
            next_comma = i + clause(random);
        } else {
            text += kCharacters.at(pick(random));
        }
    }
    text += QStringLiteral("。");
    return text;
}

QTime entry_time(int k, int per_day)
{
    const int span = 16 * 3600; // 07:00 to 23:00
    return QTime(7, 0).addSecs(per_day > 1 ? k * (span / per_day) + 37 : 12 * 3600);
}

NewEntry new_entry(const StoreShape& shape, int i, std::mt19937& random)
{
    const int span = shape.journals.front().span_days();
    return NewEntry{store::date_text(kFirstDay.addDays(span + i / 10)), entry_time(i % 10, 10), entry_text(random)};
}

void fill_journal(const QString& path, qint32 journal_id, const JournalShape& journal,
                  const QDate& first_day, quint32 seed)
{
    std::mt19937 random(seed);
    store::Database db = store::Database::open_existing(path, database_password().toUtf8(), 5000);
    db.exec(kBulkPragmas);
    std::vector<Row> rows;
    int left = journal.entries;
    for (int day = 0; left > 0; day += journal.stride) {
        const QString date = store::date_text(first_day.addDays(day));
        for (int k = 0; k < journal.per_day && left > 0; ++k, --left)
            rows.push_back(Row{date, store::stored_time(entry_time(k, journal.per_day)), entry_text(random)});
        if (rows.size() >= kRowsPerTransaction || left == 0) {
            store::Transaction transaction(db);
            insert_rows(db, journal_id, rows);
            transaction.commit();
            rows.clear();
        }
    }
}

QString ensure_store(const StoreShape& shape)
{
    const QString path = QStringLiteral("%1/%2-%3.mdb").arg(data_dir(), shape.key, format_tag());
    if (QFileInfo::exists(path))
        return path;

    std::fprintf(stderr, "generating %s (once; it is cached)...\n", qPrintable(path));
    const QString partial = path + QStringLiteral(".generating");
    remove_store_files(partial);
    const QString password = database_password();
    tools::make_store(partial, password);
    {
        // The journals go in the way the program adds them.
        auto journals = search::open_indexed_store(partial, password);
        for (std::size_t j = 0; j < shape.journals.size(); ++j) {
            if (journals->add_journal(shape.journals[j].name, QString()) != journal_number(static_cast<int>(j)))
                throw std::runtime_error("a new store numbered its journals unexpectedly");
        }
    }

    // The journals are written in side by side, day by day, as a person keeps them: a block
    // of days at a time so that each journal's rows interleave with the others' in the file.
    std::mt19937 random(20261215);
    {
        store::Database db = store::Database::open_existing(partial, password.toUtf8(), 5000);
        db.exec(kBulkPragmas);
        int span = 0;
        for (const JournalShape& journal : shape.journals)
            span = std::max(span, journal.span_days());
        const int block = 200;
        for (int from = 0; from < span; from += block) {
            store::Transaction transaction(db);
            for (std::size_t j = 0; j < shape.journals.size(); ++j) {
                const JournalShape& journal = shape.journals[j];
                std::vector<Row> rows;
                for (int day = from; day < std::min(from + block, span); ++day) {
                    if (day % journal.stride != 0)
                        continue;
                    const int written_before = (day / journal.stride) * journal.per_day;
                    if (written_before >= journal.entries)
                        continue;
                    const QString date = store::date_text(kFirstDay.addDays(day));
                    const int today = std::min(journal.per_day, journal.entries - written_before);
                    for (int k = 0; k < today; ++k)
                        rows.push_back(Row{date, store::stored_time(entry_time(k, journal.per_day)),
                                           entry_text(random)});
                }
                insert_rows(db, journal_number(static_cast<int>(j)), rows);
            }
            transaction.commit();
        }
    } // the last connection closing checkpoints the log into the file and removes it
    sync_file(partial);
    if (!QFile::rename(partial, path))
        throw std::runtime_error("cannot rename the generated store into place");
    return path;
}

QString raw_key() { return QStringLiteral("3c9d0f6a81e24b7590c1d8a3f6e2b4071a9c5d3e8f0b2c4d6e8a1b3c5d7e9f01"); }

QString ensure_raw_store(const StoreShape& shape)
{
    const QString path = QStringLiteral("%1/%2-%3-raw.mdb").arg(data_dir(), shape.key, format_tag());
    if (QFileInfo::exists(path))
        return path;
    std::fprintf(stderr, "re-keying a copy to %s (once; it is cached)...\n", qPrintable(path));
    const QString partial = path + QStringLiteral(".generating");
    remove_store_files(partial);
    if (!QFile::copy(ensure_store(shape), partial))
        throw std::runtime_error("cannot copy the store to re-key it");
    store::rekey_store(partial, database_password().toUtf8(), raw_key().toUtf8());
    sync_file(partial);
    if (!QFile::rename(partial, path))
        throw std::runtime_error("cannot rename the re-keyed store into place");
    return path;
}

void copy_durably(const QString& from, const QString& to)
{
    remove_store_files(to);
    if (!QFile::copy(from, to))
        throw std::runtime_error("cannot copy " + from.toStdString());
    QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    sync_file(to);
}

void remove_store_files(const QString& path)
{
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(path + suffix);
}

qint64 file_size(const QString& path) { return QFileInfo(path).size(); }

double percentile(std::vector<double>& samples, double pct)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    const auto rank = static_cast<std::size_t>(std::ceil(pct / 100.0 * static_cast<double>(samples.size())));
    return samples[std::min(samples.size() - 1, rank == 0 ? 0 : rank - 1)];
}

static QString indexed_path(const QString& plain) { return QString(plain).replace(QStringLiteral(".mdb"), QStringLiteral("-indexed.mdb")); }
QString build_seconds_path(const QString& indexed) { return indexed + QStringLiteral(".build-seconds"); }

// The store of that size with its search index, built once from the plain one and cached beside
// it; the build time is kept beside it too.
QString ensure_indexed(const bench::StoreShape& shape)
{
    const QString plain = bench::ensure_store(shape);
    const QString indexed = indexed_path(plain);
    if (QFileInfo::exists(indexed))
        return indexed;
    std::fprintf(stderr, "indexing %s (once; it is cached)...\n", qPrintable(indexed));
    const QString partial = indexed + QStringLiteral(".generating");
    bench::copy_durably(plain, partial);
    double seconds = 0;
    {
        auto journals = search::open_indexed_store(partial, bench::database_password());
        const auto start = std::chrono::steady_clock::now();
        search::update_search_index(*journals);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    QFile record(build_seconds_path(indexed));
    if (record.open(QIODevice::WriteOnly))
        record.write(QByteArray::number(seconds));
    record.close();
    if (!QFile::rename(partial, indexed))
        throw std::runtime_error("cannot rename the indexed store into place");
    return indexed;
}

} // namespace bench
