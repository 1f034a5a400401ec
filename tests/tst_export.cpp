// Exporting a journal: the days in calendar order (date texts that do not read back as dates
// after them, never guessed), each format's exact text, JSON that reads back into every entry, and
// a file that is owner-only and either whole or not there.

#include "durable_file.h"
#include "export.h"
#include "journal_store.h"
#include "testsupport.h"
#include "worker.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <sys/stat.h>

namespace {

struct Written {
    QString date;
    QTime time;
    QString text;
    bool operator==(const Written& other) const
    {
        return date == other.date && time == other.time && text == other.text;
    }
};
using Journal = QList<Written>;

char* toString(const Written& entry)
{
    return QTest::toString(QStringLiteral("%1 %2 %3").arg(entry.date, entry.time.toString(), entry.text));
}

// The date and time texts below are those of this locale: "yyyy/M/d" and "HH:mm:ss".
const QLocale kLocale(QLocale::Chinese, QLocale::China);

// What the JSON export holds, read back.
struct ReadBack {
    QString name;
    Journal entries;
};
ReadBack read_json(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonObject journal = QJsonDocument::fromJson(json, &error).object();
    if (error.error != QJsonParseError::NoError)
        qFatal("export is no JSON: %s", qPrintable(error.errorString()));
    ReadBack back{journal.value(QStringLiteral("journal")).toString(), {}};
    for (const QJsonValue& value : journal.value(QStringLiteral("entries")).toArray()) {
        const QJsonObject entry = value.toObject();
        back.entries << Written{entry.value(QStringLiteral("date")).toString(),
                                store::parse_stored_time(entry.value(QStringLiteral("time")).toString()),
                                entry.value(QStringLiteral("text")).toString()};
    }
    return back;
}

QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(no file)");
}

// The program's locale for one test: the export writes headings and times in it.
class DefaultLocale {
public:
    explicit DefaultLocale(const QLocale& locale) { QLocale::setDefault(locale); }
    ~DefaultLocale() { QLocale::setDefault(before_); }
    DefaultLocale(const DefaultLocale&) = delete;
    DefaultLocale& operator=(const DefaultLocale&) = delete;

private:
    QLocale before_;
};

QStringList folder_listing(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

Q_DECLARE_METATYPE(Journal)
Q_DECLARE_METATYPE(platform::FileError::Step)
Q_DECLARE_METATYPE(store::StoreError::Kind)

class TestExport : public QObject, private testing::Fixture {
    Q_OBJECT

private slots:
    void init() { init_fixture(Connection); }
    void cleanup() { cleanup_fixture(); }

    void each_format_shows_the_days_in_calendar_order_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<Journal>("written");
        QTest::addColumn<Journal>("in_order");
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("text");
        const QTime nine(9, 0), eight(8, 0), noon(12, 0);

        // "2026/10/1" sorts before "2026/3/2" as text, and 2025 ends before 2026 begins.
        QTest::newRow("Chinese, across months and years")
            << "我的日记"
            << Journal{{"2026/3/2", nine, "三月的一天"}, {"2026/10/1", QTime(10, 0), "国庆"},
                       {"2026/1/15", QTime(20, 0), "晚上写的"}, {"2026/1/15", eight, "早上写的"},
                       {"2025/12/31", QTime(23, 59, 59), "年末"}}
            << Journal{{"2025/12/31", QTime(23, 59, 59), "年末"}, {"2026/1/15", eight, "早上写的"},
                       {"2026/1/15", QTime(20, 0), "晚上写的"}, {"2026/3/2", nine, "三月的一天"},
                       {"2026/10/1", QTime(10, 0), "国庆"}}
            << "# 我的日记\n\n"
               "## 2025/12/31\n\n### 23:59:59\n\n年末\n\n"
               "## 2026/1/15\n\n### 08:00:00\n\n早上写的\n\n### 20:00:00\n\n晚上写的\n\n"
               "## 2026/3/2\n\n### 09:00:00\n\n三月的一天\n\n"
               "## 2026/10/1\n\n### 10:00:00\n\n国庆\n"
            << "我的日记\n\n"
               "2025/12/31\n23:59:59\n年末\n\n\n"
               "2026/1/15\n08:00:00\n早上写的\n\n20:00:00\n晚上写的\n\n\n"
               "2026/3/2\n09:00:00\n三月的一天\n\n\n"
               "2026/10/1\n10:00:00\n国庆\n\n";

        // Line breaks in a text stay (in Markdown as hard breaks: Markdown joins the lines of a
        // paragraph); in the name they would break the heading. Equal times keep the order they
        // were written in.
        QTest::newRow("line breaks")
            << "上\n下"
            << Journal{{"2026/5/1", QTime(7, 0), "第一行\n第二行\n\n第四行"}, {"2026/5/1", QTime(7, 0), "同一秒\n"}}
            << Journal{{"2026/5/1", QTime(7, 0), "第一行\n第二行\n\n第四行"}, {"2026/5/1", QTime(7, 0), "同一秒\n"}}
            << "# 上 下\n\n## 2026/5/1\n\n### 07:00:00\n\n第一行  \n第二行\n\n第四行\n\n### 07:00:00\n\n同一秒\n\n"
            << "上 下\n\n2026/5/1\n07:00:00\n第一行\n第二行\n\n第四行\n\n07:00:00\n同一秒\n\n\n";

        QTest::newRow("Windows line breaks")
            << "换行" << Journal{{"2026/5/2", QTime(8, 0), "甲\r\n乙"}} << Journal{{"2026/5/2", QTime(8, 0), "甲\r\n乙"}}
            << "# 换行\n\n## 2026/5/2\n\n### 08:00:00\n\n甲  \r\n乙\n"
            << "换行\n\n2026/5/2\n08:00:00\n甲\r\n乙\n\n";

        QTest::newRow("empty journal") << "空的日记" << Journal{} << Journal{} << "# 空的日记\n"
                                       << "空的日记\n";

        // Texts written under another format, or naming no day, come after the dates, in the
        // order their first entry was written; "2026/02/01" would parse, but is not the text this
        // format writes for that day.
        QTest::newRow("date texts that do not parse")
            << "旧日记"
            << Journal{{"某一天", noon, "a"},       {"2026/2/1", noon, "b"},  {"2026-02-01", noon, "c"},
                       {"2026/02/01", noon, "d"},   {"1/2/2026", noon, "e"},  {"某一天", QTime(11, 0), "f"},
                       {"2026/2/30", noon, "g"},    {"2024/2/29", QTime(6, 0), "h"}}
            << Journal{{"2024/2/29", QTime(6, 0), "h"}, {"2026/2/1", noon, "b"},  {"某一天", QTime(11, 0), "f"},
                       {"某一天", noon, "a"},           {"2026-02-01", noon, "c"}, {"2026/02/01", noon, "d"},
                       {"1/2/2026", noon, "e"},         {"2026/2/30", noon, "g"}}
            << "# 旧日记\n\n## 2024/2/29\n\n### 06:00:00\n\nh\n\n## 2026/2/1\n\n### 12:00:00\n\nb\n\n"
               "## 某一天\n\n### 11:00:00\n\nf\n\n### 12:00:00\n\na\n\n## 2026-02-01\n\n### 12:00:00\n\nc\n\n"
               "## 2026/02/01\n\n### 12:00:00\n\nd\n\n## 1/2/2026\n\n### 12:00:00\n\ne\n\n"
               "## 2026/2/30\n\n### 12:00:00\n\ng\n"
            << "旧日记\n\n2024/2/29\n06:00:00\nh\n\n\n2026/2/1\n12:00:00\nb\n\n\n"
               "某一天\n11:00:00\nf\n\n12:00:00\na\n\n\n2026-02-01\n12:00:00\nc\n\n\n"
               "2026/02/01\n12:00:00\nd\n\n\n1/2/2026\n12:00:00\ne\n\n\n2026/2/30\n12:00:00\ng\n\n";
    }
    void each_format_shows_the_days_in_calendar_order()
    {
        QFETCH(QString, name);
        QFETCH(Journal, written);
        QFETCH(Journal, in_order);
        QFETCH(QString, markdown);
        QFETCH(QString, text);
        const qint32 id = store_->add_journal(name, QString());
        // Another journal's entries on the same days stay out.
        const qint32 other = store_->add_journal(QStringLiteral("别的"), QString());
        for (const Written& entry : written) {
            store_->add_entry(id, entry.date, entry.time, entry.text);
            store_->add_entry(other, entry.date, entry.time, QStringLiteral("别的日记"));
        }
        const auto days = exporting::days_for_export(store_->entries_by_day(id), kLocale);

        QCOMPARE(QString::fromUtf8(exporting::export_text(name, days, exporting::ExportFormat::Markdown, kLocale)), markdown);
        QCOMPARE(QString::fromUtf8(exporting::export_text(name, days, exporting::ExportFormat::PlainText, kLocale)), text);
        const ReadBack back = read_json(exporting::export_text(name, days, exporting::ExportFormat::Json, kLocale));
        QCOMPARE(back.name, name);
        QCOMPARE(back.entries, in_order);
    }

    // Written a day at a time from the store, each format is the same bytes as the whole text
    // made at once; a journal with identities gives the JSON its UUIDs too.
    void streaming_writes_the_same_bytes_data() { each_format_shows_the_days_in_calendar_order_data(); }
    void streaming_writes_the_same_bytes()
    {
        QFETCH(QString, name);
        QFETCH(Journal, written);
        const DefaultLocale chinese(kLocale);
        const qint32 id = store_->add_journal(name, QString());
        const qint32 other = store_->add_journal(QStringLiteral("别的"), QString());
        for (const Written& entry : written) {
            store_->add_entry(id, entry.date, entry.time, entry.text);
            store_->add_entry(other, entry.date, entry.time, QStringLiteral("别的日记"));
        }
        const auto days = exporting::days_for_export(store_->entries_by_day(id), kLocale, store_->date_reader());
        QTemporaryDir dir;
        for (const auto format : {exporting::ExportFormat::Markdown, exporting::ExportFormat::PlainText,
                                  exporting::ExportFormat::Json}) {
            const QString path = dir.filePath(QStringLiteral("export"));
            exporting::export_journal(*store_, id, name, format, path);
            QCOMPARE(read_file(path),
                     exporting::export_text(name, days, format, kLocale, store_->journal_uuid(id)));
        }
    }

    // A range takes the days from its first to its last, both included, and never the texts that
    // name no date; the whole journal takes them all. Each row lists the days' headings.
    void a_range_takes_only_its_days_data()
    {
        QTest::addColumn<QDate>("first");
        QTest::addColumn<QDate>("last");
        QTest::addColumn<QStringList>("headings");
        QTest::newRow("whole journal") << QDate() << QDate()
                                       << QStringList{"2025/12/30", "2025/12/31", "2026/1/1", "2026/1/2", "某一天"};
        QTest::newRow("one day") << QDate(2025, 12, 31) << QDate(2025, 12, 31) << QStringList{"2025/12/31"};
        QTest::newRow("across the year's end")
            << QDate(2025, 12, 31) << QDate(2026, 1, 1) << QStringList{"2025/12/31", "2026/1/1"};
        QTest::newRow("no entries in it") << QDate(2024, 1, 1) << QDate(2024, 12, 31) << QStringList{};
        QTest::newRow("last before first") << QDate(2026, 1, 2) << QDate(2025, 12, 30) << QStringList{};
    }
    void a_range_takes_only_its_days()
    {
        QFETCH(QDate, first);
        QFETCH(QDate, last);
        QFETCH(QStringList, headings);
        const DefaultLocale chinese(kLocale);
        const qint32 id = store_->add_journal(QStringLiteral("跨年"), QString());
        // The 1st has two entries, the earlier one written last.
        for (const auto& [date, time] : std::vector<std::pair<QString, QTime>>{{"2026/1/2", QTime(9, 0)},
                                                                              {"2025/12/31", QTime(23, 0)},
                                                                              {"某一天", QTime(8, 0)},
                                                                              {"2026/1/1", QTime(0, 1)},
                                                                              {"2025/12/30", QTime(7, 0)},
                                                                              {"2026/1/1", QTime(0, 0)}})
            store_->add_entry(id, date, time, date + QLatin1Char(' ') + time.toString());
        const exporting::DayRange range{first, last};
        std::vector<exporting::ExportDay> days;
        for (exporting::ExportDay& day :
             exporting::days_for_export(store_->entries_by_day(id), kLocale, store_->date_reader())) {
            if (range.holds(day.date))
                days.push_back(std::move(day));
        }
        QStringList shown;
        for (const exporting::ExportDay& day : days)
            shown << day.date_text;
        QCOMPARE(shown, headings);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("export"));
        for (const auto format : {exporting::ExportFormat::Markdown, exporting::ExportFormat::PlainText,
                                  exporting::ExportFormat::Json}) {
            exporting::export_journal(*store_, id, QStringLiteral("跨年"), format, path, range);
            QCOMPARE(read_file(path), exporting::export_text(QStringLiteral("跨年"), days, format, kLocale,
                                                             store_->journal_uuid(id)));
        }
    }

    // Asked to stop part-way, the export leaves nothing of itself: no file, no temporary file,
    // and what was at the path before is still there.
    void a_cancelled_export_leaves_nothing_data()
    {
        QTest::addColumn<bool>("replacing");
        QTest::newRow("new file") << false;
        QTest::newRow("over an earlier export") << true;
    }
    void a_cancelled_export_leaves_nothing()
    {
        QFETCH(bool, replacing);
        const qint32 id = store_->add_journal(QStringLiteral("长"), QString());
        for (int day = 1; day <= 28; ++day)
            store_->add_entry(id, QStringLiteral("2026/2/%1").arg(day), QTime(9, 0), QString(1000, QChar(u'字')));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("长.md"));
        if (replacing) {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("earlier");
        }
        store::StopToken stop;
        qint64 told = 0;
        bool interrupted = false;
        try {
            exporting::export_journal(*store_, id, QStringLiteral("长"), exporting::ExportFormat::Markdown, path,
                                      exporting::DayRange::whole_journal(), &stop, [&](qint64 done, qint64 total) {
                                          QCOMPARE(total, qint64(28));
                                          told = done;
                                          if (done == 10)
                                              stop.request_stop();
                                      });
        } catch (const store::StoreError& error) {
            interrupted = error.kind() == store::StoreError::Kind::Interrupted;
        }
        QVERIFY(interrupted);
        QCOMPARE(told, qint64(10));
        QCOMPARE(folder_listing(dir.path()), replacing ? QStringList{QStringLiteral("长.md")} : QStringList{});
        if (replacing)
            QCOMPARE(read_file(path), QByteArrayLiteral("earlier"));
        // The reading connection is left as it was: another export runs on it.
        exporting::export_journal(*store_, id, QStringLiteral("长"), exporting::ExportFormat::Markdown, path);
        QVERIFY(read_file(path).startsWith("# 长\n"));
    }

    // Whatever the name and texts hold, the JSON gives back every entry exactly.
    void json_reads_back_every_entry_exactly_data() { testing::add_hostile_name_rows(); }
    void json_reads_back_every_entry_exactly()
    {
        QFETCH(QString, name);
        const Journal written{
            {"2026/1/1", QTime(0, 0), QString::fromUtf16(u"nul\u0000inside", 10)},
            {"2026/1/1", QTime(23, 59, 59), "emoji 👩‍👩‍👧 👍🏽, rtl \u202Bשלום\u202C"},
            {"2026/1/2", QTime(12, 0), "tab\tcr\r\nline\u2028separator\u00a0nbsp"},
            {"2026/1/2", QTime(12, 0), "\"quotes\" \\ backslash {\"json\": [1]}"},
            {"2026/1/3", QTime(1, 2, 3), "   "},
            {"2026/1/3", QTime(1, 2, 4), ""},
            {"日期\n换行", QTime(5, 6, 7), "a date text with a line break"},
        };
        const qint32 id = store_->add_journal(name, QString());
        for (const Written& entry : written)
            store_->add_entry(id, entry.date, entry.time, entry.text);

        const ReadBack back = read_json(exporting::export_text(
            name, exporting::days_for_export(store_->entries_by_day(id), kLocale), exporting::ExportFormat::Json, kLocale));
        QCOMPARE(back.name, name);
        QCOMPARE(back.entries, written);
    }

    // What Markdown would take as HTML, a link or structure is written as text, and control
    // characters (an escape sequence, a change of writing direction) are written visibly; the
    // text stays readable, and the JSON keeps it exactly (above).
    void markdown_and_text_run_nothing_of_what_was_written_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("markdown"); // the name's heading, then the entry's text
        QTest::addColumn<QString>("text");
        const QString name = QStringLiteral("日记");
        QTest::newRow("plain Chinese") << name << "今天天气很好。" << "# 日记|今天天气很好。" << "日记|今天天气很好。";
        QTest::newRow("a script") << name << "<script>alert(1)</script>" << "# 日记|\\<script\\>alert(1)\\</script\\>"
                                  << "日记|<script>alert(1)</script>";
        QTest::newRow("a picture that runs") << name << "<img src=x onerror=alert(1)>"
                                             << "# 日记|\\<img src=x onerror=alert(1)\\>"
                                             << "日记|<img src=x onerror=alert(1)>";
        QTest::newRow("a link that runs") << name << "[看这里](javascript:alert(1)) <javascript:alert(1)>"
                                          << "# 日记|\\[看这里\\](javascript:alert(1)) \\<javascript:alert(1)\\>"
                                          << "日记|[看这里](javascript:alert(1)) <javascript:alert(1)>";
        QTest::newRow("an entity") << name << "&lt;b&gt; &#x3c;" << "# 日记|\\&lt;b\\&gt; \\&#x3c;"
                                   << "日记|&lt;b&gt; &#x3c;";
        QTest::newRow("a forged day") << name << "今天\n## 2026/1/2\n### 09:00:00\n假的"
                                      << "# 日记|今天  \n\\## 2026/1/2  \n\\### 09:00:00  \n假的"
                                      << "日记|今天\n## 2026/1/2\n### 09:00:00\n假的";
        QTest::newRow("lists, a rule, a quote") << name << "- 一\n  1. 二\n3) 三\n---\n> 引用\n=="
                                                << "# 日记|\\- 一  \n  1\\. 二  \n3\\) 三  \n\\---  \n\\> 引用  \n\\=="
                                                << "日记|- 一\n  1. 二\n3) 三\n---\n> 引用\n==";
        QTest::newRow("emphasis, code, a table") << name << "*重要* `代码` ~~删~~ a|b _x_ \\"
                                                 << "# 日记|\\*重要\\* \\`代码\\` \\~\\~删\\~\\~ a\\|b \\_x\\_ \\\\"
                                                 << "日记|*重要* `代码` ~~删~~ a|b _x_ \\";
        QTest::newRow("a terminal escape") << name << "\x1b[31m红\x1b[0m\x07" << "# 日记|␛\\[31m红␛\\[0m␇"
                                           << "日记|␛[31m红␛[0m␇";
        QTest::newRow("writing direction") << name << "abc\u202Edef\u2066x\u2069\u200F"
                                           << "# 日记|abc⟨U+202E⟩def⟨U+2066⟩x⟨U+2069⟩⟨U+200F⟩"
                                           << "日记|abc⟨U+202E⟩def⟨U+2066⟩x⟨U+2069⟩⟨U+200F⟩";
        QTest::newRow("tabs and line breaks stay") << name << "a\tb\r\nc\rd\u0085"
                                                   << "# 日记|a\tb  \r\nc␍d⟨U+0085⟩" << "日记|a\tb\r\nc␍d⟨U+0085⟩";
        // A name is one line of a heading: its controls are spaces there.
        QTest::newRow("a name with markup") << QStringLiteral("<b>名</b> #1 \x1b[2J") << "正文"
                                            << "# \\<b\\>名\\</b\\> \\#1  \\[2J|正文" << "<b>名</b> #1  [2J|正文";
    }
    void markdown_and_text_run_nothing_of_what_was_written()
    {
        QFETCH(QString, name);
        QFETCH(QString, entry);
        QFETCH(QString, markdown);
        QFETCH(QString, text);
        const qint32 id = store_->add_journal(name, QString());
        store_->add_entry(id, QStringLiteral("2026/1/1"), QTime(12, 0), entry);
        const auto days = exporting::days_for_export(store_->entries_by_day(id), kLocale);
        // Only the first "|" of a row separates the heading from the text.
        const QString md_name = markdown.left(markdown.indexOf(QLatin1Char('|')));
        const QString md_body = markdown.mid(markdown.indexOf(QLatin1Char('|')) + 1);
        const QString text_name = text.left(text.indexOf(QLatin1Char('|')));
        const QString text_body = text.mid(text.indexOf(QLatin1Char('|')) + 1);
        QCOMPARE(QString::fromUtf8(exporting::export_text(name, days, exporting::ExportFormat::Markdown, kLocale)),
                 md_name + QStringLiteral("\n\n## 2026/1/1\n\n### 12:00:00\n\n") + md_body + QLatin1Char('\n'));
        QCOMPARE(QString::fromUtf8(exporting::export_text(name, days, exporting::ExportFormat::PlainText, kLocale)),
                 text_name + QStringLiteral("\n\n2026/1/1\n12:00:00\n") + text_body + QStringLiteral("\n\n"));
        const ReadBack back = read_json(exporting::export_text(name, days, exporting::ExportFormat::Json, kLocale));
        QCOMPARE(back.name, name);
        QCOMPARE(back.entries.front().text, entry);
    }

    // A new file and a replaced one alike: owner-only, whole, and nothing else left in the folder.
    void the_file_is_owner_only_and_whole_data()
    {
        QTest::addColumn<bool>("replacing");
        QTest::newRow("new file") << false;
        QTest::newRow("replacing a file others could read") << true;
    }
    void the_file_is_owner_only_and_whole()
    {
        QFETCH(bool, replacing);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("日记.md"));
        if (replacing) {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("an older export, longer than the new one");
            old.close();
            QVERIFY(old.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
        }
        const mode_t before = ::umask(022);
        exporting::write_export(path, QByteArrayLiteral("新的"));
        ::umask(before);

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArrayLiteral("新的"));
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
        QCOMPARE(status.st_mode & 07777, mode_t(0600));
        QCOMPARE(folder_listing(dir.path()), QStringList{QStringLiteral("日记.md")});
    }

    // The tests run as root, for whom every folder is writable: a parent that is a file, or
    // missing, fails for everyone.
    void a_failing_write_leaves_no_file_data()
    {
        QTest::addColumn<QString>("relative_path");
        QTest::newRow("parent is a file") << "a file/日记.md";
        QTest::newRow("parent is missing") << "missing/日记.md";
    }
    void a_failing_write_leaves_no_file()
    {
        QFETCH(QString, relative_path);
        QTemporaryDir dir;
        QFile plain(dir.filePath(QStringLiteral("a file")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();

        bool thrown = false;
        try {
            exporting::write_export(dir.filePath(relative_path), QByteArrayLiteral("内容"));
        } catch (const store::StoreError& error) {
            thrown = true;
            QVERIFY(!error.user_message().isEmpty());
        }
        QVERIFY(thrown);
        QCOMPARE(folder_listing(dir.path()), QStringList{QStringLiteral("a file")});
        QCOMPARE(plain.size(), qint64(0));
    }

    // A link planted at the chosen name is neither followed nor replaced.
    void a_symbolic_link_at_the_path_is_refused_data()
    {
        QTest::addColumn<bool>("dangling");
        QTest::newRow("link to a file") << false;
        QTest::newRow("dangling link") << true;
    }
    void a_symbolic_link_at_the_path_is_refused()
    {
        QFETCH(bool, dangling);
        QTemporaryDir dir;
        const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
        if (!dangling) {
            QFile other(elsewhere);
            QVERIFY(other.open(QIODevice::WriteOnly));
            other.write("theirs");
        }
        const QString path = dir.filePath(QStringLiteral("日记.md"));
        QVERIFY(QFile::link(elsewhere, path));
        const QStringList before = folder_listing(dir.path());

        try {
            exporting::write_export(path, QByteArrayLiteral("内容"));
            QFAIL("the link was written through");
        } catch (const store::StoreError& error) {
            QCOMPARE(error.user_message(), QStringLiteral("无法在所选的位置创建文件。"));
        }
        QCOMPARE(folder_listing(dir.path()), before);
        QCOMPARE(QFile::symLinkTarget(path), elsewhere);
        QFile other(elsewhere);
        QCOMPARE(other.open(QIODevice::ReadOnly), !dangling);
        if (!dangling)
            QCOMPARE(other.readAll(), QByteArrayLiteral("theirs"));
    }

    // Each failure says what the user can do about it: a permission problem is not a full disk.
    void a_failure_names_its_cause_data()
    {
        using Step = platform::FileError::Step;
        using Kind = store::StoreError::Kind;
        QTest::addColumn<Step>("step");
        QTest::addColumn<int>("error_number");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("message");
        const QString no_permission = QStringLiteral("没有权限写入所选的位置。");
        const QString full = QStringLiteral("磁盘已满，无法写入文件。");
        QTest::newRow("folder not writable") << Step::Create << EACCES << Kind::ReadOnly << no_permission;
        QTest::newRow("file immutable") << Step::Rename << EPERM << Kind::ReadOnly << no_permission;
        QTest::newRow("read-only file system")
            << Step::Create << EROFS << Kind::ReadOnly << QStringLiteral("所选的位置是只读的，无法写入。");
        QTest::newRow("disk full while writing") << Step::Write << ENOSPC << Kind::DiskFull << full;
        QTest::newRow("quota reached on sync") << Step::Sync << EDQUOT << Kind::DiskFull << full;
        QTest::newRow("a folder at the path")
            << Step::Rename << EISDIR << Kind::Failed << QStringLiteral("所选的位置是一个文件夹。");
        QTest::newRow("folder missing")
            << Step::Create << ENOENT << Kind::Failed << QStringLiteral("无法在所选的位置创建文件。");
        QTest::newRow("device error") << Step::Write << EIO << Kind::Failed << QStringLiteral("写入文件时出错。");
        QTest::newRow("a link at the path")
            << Step::Link << ELOOP << Kind::PlantedLink << QStringLiteral("无法在所选的位置创建文件。");
    }
    void a_failure_names_its_cause()
    {
        QFETCH(platform::FileError::Step, step);
        QFETCH(int, error_number);
        QFETCH(store::StoreError::Kind, kind);
        QFETCH(QString, message);
        const store::StoreError error =
            exporting::export_error(platform::FileError(step, error_number, QStringLiteral("/x/日记.md")));
        QCOMPARE(error.kind(), kind);
        QCOMPARE(error.user_message(), message);
    }

private:
};

QTEST_MAIN(TestExport)
#include "tst_export.moc"
