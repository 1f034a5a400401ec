// Importing: each format's reader over hand-made files (good, edge and hostile), the round trip
// of this diary's own export, importing twice, taking the last import back, and a kill while an
// import is written, by a second process.

#include "diaryfixture.h"
#include "export.h"
#include "filedialog.h"
#include "frmImport.h"
#include "frmJournal.h"
#include "import.h"
#include "import_entries.h"
#include "journal_store.h"
#include "preview.h"
#include "rules.h"
#include "schema.h"
#include "search_index.h"
#include "sqlite.h"
#include "store_error.h"
#include "testsupport.h"
#include "worker.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <zip.h>

#include <iostream>

using importing::Format;
Q_DECLARE_METATYPE(importing::Format)

namespace {

constexpr const char* kImportMode = "--import"; // a second process: imports a text file, told when it begins

const QString kFixtures = QStringLiteral(SORVIK_FIXTURES_DIR "/import/");

struct Read {
    QStringList entries;    // "yyyy-MM-dd HH:mm:ss text", text lines joined by "⏎"
    QStringList unreadable; // "file | place | why"
    QStringList uuids;
    int without_time = 0;
    int photos = 0;
    QString error;
};

Read read(const QString& path, Format format, const QString& encoding = QString())
{
    Read result;
    importing::Sink sink;
    sink.record = [&](importing::Record&& record) {
        result.entries << QStringLiteral("%1 %2 %3")
                              .arg(record.day.toString(Qt::ISODate), record.time.toString(QStringLiteral("HH:mm:ss")),
                                   QString(record.text).replace(QLatin1Char('\n'), QStringLiteral("⏎")));
        if (!record.uuid.isEmpty())
            result.uuids << record.uuid;
        result.without_time += record.has_time ? 0 : 1;
        result.photos += record.photos_left_out;
    };
    sink.unreadable = [&](importing::Unreadable&& part) {
        result.unreadable << QStringLiteral("%1 | %2 | %3").arg(part.file, part.place, part.why);
    };
    try {
        importing::read_source(path, format, encoding, sink);
    } catch (const importing::ImportError& error) {
        result.error = error.message();
    }
    return result;
}

// Each expected unreadable part is a piece of one reported line, in order.
void compare_unreadable(const QStringList& found, const QStringList& expected)
{
    QCOMPARE(found.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i)
        QVERIFY2(found[i].contains(expected[i]), qPrintable(found[i] + QStringLiteral(" lacks ") + expected[i]));
}

void write_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// An archive of the given members (name, content) made with the same library that reads them.
void write_zip(const QString& path, const QList<std::pair<QByteArray, QByteArray>>& members)
{
    int error = 0;
    zip_t* zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip)
        qFatal("cannot make %s", qPrintable(path));
    std::vector<QByteArray> kept; // the sources read them at close
    kept.reserve(members.size());
    for (const auto& [name, content] : members) {
        kept.push_back(content);
        zip_source_t* source = zip_source_buffer(zip, kept.back().constData(), kept.back().size(), 0);
        if (zip_file_add(zip, name.constData(), source, ZIP_FL_ENC_UTF_8) < 0)
            qFatal("cannot add %s: %s", name.constData(), zip_strerror(zip));
    }
    if (zip_close(zip) != 0)
        qFatal("cannot write %s", qPrintable(path));
}

QByteArray plain_entries(int count)
{
    QByteArray text;
    const QDate first(2000, 1, 1);
    for (int i = 0; i < count; ++i)
        text += first.addDays(i).toString(Qt::ISODate).toLatin1() + "\n第 " + QByteArray::number(i) + " 天写的字。\n\n";
    return text;
}

qint64 entry_count(const store::Database& db)
{
    store::Statement count(db, "SELECT count(*) FROM entries");
    return count.step() ? count.column_int(0) : -1;
}

int run_helper(char** argv)
{
    store::JournalStore diary(QString::fromLocal8Bit(argv[2]), testing::kTestPassword);
    const qint32 journal_id = diary.journal_by_name(QStringLiteral("目标"))->journal_id;
    importing::run_import(diary, journal_id, QString(), QString(), QString::fromLocal8Bit(argv[3]), Format::PlainText,
                          QString(), nullptr, [](qint64 read) {
                              if (read == 500)
                                  std::cout << "importing" << std::endl;
                          });
    std::cout << "imported" << std::endl;
    return 0;
}

} // namespace

class TestImport : public QObject, public testing::DiaryFixture {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
        QVERIFY(scratch_.isValid());
    }

    void init()
    {
        init_fixture(Connection | Boxes);
        store::schema::upgrade(store_->database());
    }
    void cleanup()
    {
        platform::set_open_path_answerer({});
        cleanup_fixture();
    }

    // ---- the readers ----

    void own_json_data() { columns(); own_json_rows(); }
    void own_json() { check_read(); }
    void plain_text_data() { columns(); plain_text_rows(); }
    void plain_text() { check_read(); }
    void markdown_data() { columns(); markdown_rows(); }
    void markdown() { check_read(); }
    void jrnl_data() { columns(); jrnl_rows(); }
    void jrnl() { check_read(); }
    void rednotebook_data() { columns(); rednotebook_rows(); }
    void rednotebook() { check_read(); }
    void day_one_data() { columns(); day_one_rows(); }
    void day_one() { check_read(); }

    // The JSON readers cut their entries out of the file themselves: a file cut anywhere is
    // refused with its place, never read past its end or half-read into entries.
    void every_cut_of_a_json_file_is_refused()
    {
        QFile file(kFixtures + QStringLiteral("own_identity.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray whole = file.readAll().trimmed();
        const QString cut = QDir(scratch_.path()).filePath(QStringLiteral("cut.json"));
        for (qsizetype length = 0; length < whole.size(); ++length) {
            write_file(cut, whole.left(length));
            const Read found = read(cut, Format::OwnJson);
            QVERIFY2(found.error.contains(QStringLiteral("“cut.json”不是有效的 JSON（第 ")), qPrintable(found.error));
        }
        write_file(cut, whole);
        QCOMPARE(read(cut, Format::OwnJson).entries.size(), qsizetype(3));
    }

    // The encoding found is the one the file is in; the format by the file's shape.
    void detection_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<Format>("format");
        QTest::addColumn<QString>("encoding");
        QTest::newRow("our export") << kFixtures + "own_identity.json" << Format::OwnJson << QString();
        QTest::newRow("jrnl json") << kFixtures + "jrnl.json" << Format::JrnlJson << QString();
        QTest::newRow("jrnl text") << kFixtures + "jrnl.txt" << Format::JrnlText << QStringLiteral("UTF-8");
        QTest::newRow("plain utf-8") << kFixtures + "plain.txt" << Format::PlainText << QStringLiteral("UTF-8");
        QTest::newRow("plain utf-16") << kFixtures + "plain_utf16.txt" << Format::PlainText << QStringLiteral("UTF-16");
        QTest::newRow("plain gb18030") << kFixtures + "plain_gb18030.txt" << Format::PlainText << QStringLiteral("GB18030");
        QTest::newRow("markdown folder") << kFixtures + "markdown" << Format::MarkdownFolder << QString();
        QTest::newRow("rednotebook folder") << kFixtures + "rednotebook" << Format::RedNotebook << QString();
        QTest::newRow("day one zip") << kFixtures + "dayone.zip" << Format::DayOne << QString();
    }
    void detection()
    {
        QFETCH(QString, path);
        QFETCH(Format, format);
        QFETCH(QString, encoding);
        QCOMPARE(importing::detect_format(path), std::optional<Format>(format));
        if (!encoding.isEmpty())
            QCOMPARE(importing::detect_encoding(path), encoding);
    }

    // ---- the store ----

    // Export, delete the journal, import: every entry back with its UUID, day, date text, time
    // and text, the journal with its UUID, and versions later than the deletion's tombstones.
    void round_trip()
    {
        const qint32 journal = store_->add_journal(QStringLiteral("往返"), QString());
        const QDate first(2025, 12, 30);
        for (int i = 0; i < 6; ++i)
            store_->add_entry(journal, store::date_text(first.addDays(i / 2)), QTime(8 + i, i, i),
                              QStringLiteral("第 %1 篇\n第二行").arg(i));
        const std::vector<store::Entry> before = store_->entries_by_day(journal);
        const QString journal_uuid = store_->journal_uuid(journal);
        QVERIFY(!journal_uuid.isEmpty());
        const QString path = QDir(scratch_.path()).filePath(QStringLiteral("round_trip.json"));
        exporting::export_journal(*store_, journal, QStringLiteral("往返"), exporting::ExportFormat::Json, path);
        QVERIFY(store_->delete_journal(QStringLiteral("往返")) != 0);
        // What the deletion left: a later sync must not take what comes back for deleted again.
        std::vector<std::pair<qint64, qint64>> deleted;
        for (const store::Entry& entry : before) {
            store::Statement tombstone(store_->database(), "SELECT v_time, v_count FROM tombstones WHERE uuid = ?");
            tombstone.bind(1, entry.uuid);
            QVERIFY(tombstone.step());
            deleted.emplace_back(tombstone.column_int(0), tombstone.column_int(1));
        }

        const importing::Preview preview = importing::preview_import(store_->database(), store_->date_reader(), 0, path,
                                                                     Format::OwnJson, QString());
        QCOMPARE(preview.entries, qint64(6));
        QCOMPARE(preview.come_back, qint64(6));
        QCOMPARE(preview.journal_uuid, journal_uuid);
        const importing::ImportResult result = importing::run_import(
            *store_, 0, QStringLiteral("往返"), preview.journal_uuid, path, Format::OwnJson, QString());
        QCOMPARE(result.added, 6);
        QCOMPARE(result.come_back, 6);
        QCOMPARE(store_->journal_uuid(result.journal_id), journal_uuid);
        const std::vector<store::Entry> after = store_->entries_by_day(result.journal_id);
        QCOMPARE(after.size(), before.size());
        for (size_t i = 0; i < before.size(); ++i) {
            QCOMPARE(after[i].uuid, before[i].uuid);
            QCOMPARE(after[i].day, before[i].day);
            QCOMPARE(after[i].entry_date, before[i].entry_date);
            QCOMPARE(after[i].entry_time, before[i].entry_time);
            QCOMPARE(after[i].entry, before[i].entry);
            QVERIFY(deleted[i] < std::make_pair(after[i].version.time, after[i].version.count));
        }
        store::Statement tombstones(store_->database(), "SELECT count(*) FROM tombstones");
        QVERIFY(tombstones.step());
        QCOMPARE(tombstones.column_int(0), qint64(0));
        // Searching finds them once the catch-up indexed them.
        QVERIFY(search::catch_up_search_index(*store_));
        QCOMPARE(search::search_entries(*store_, result.journal_id, QStringLiteral("第 3 篇"), 10).size(), size_t(1));
    }

    // A second import adds nothing: by UUID where the source has one, otherwise by content.
    void twice_imported_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<Format>("format");
        QTest::addColumn<int>("entries");
        QTest::newRow("with uuids") << kFixtures + "own_identity.json" << Format::OwnJson << 3;
        QTest::newRow("without uuids, our export") << kFixtures + "own_plain.json" << Format::OwnJson << 2;
        QTest::newRow("plain text") << kFixtures + "plain.txt" << Format::PlainText << 4;
        QTest::newRow("day one") << kFixtures + "dayone.zip" << Format::DayOne << 2;
    }
    void twice_imported()
    {
        QFETCH(QString, path);
        QFETCH(Format, format);
        QFETCH(int, entries);
        const qint32 journal = store_->add_journal(QStringLiteral("目标"), QString());
        const importing::ImportResult first =
            importing::run_import(*store_, journal, QString(), QString(), path, format, QString());
        QCOMPARE(first.added, entries);
        const importing::Preview preview = importing::preview_import(store_->database(), store_->date_reader(), journal,
                                                                     path, format, QString());
        QCOMPARE(preview.already, qint64(entries));
        const importing::ImportResult second =
            importing::run_import(*store_, journal, QString(), QString(), path, format, QString());
        QCOMPARE(second.added, 0);
        QCOMPARE(second.skipped, entries);
        QCOMPARE(entry_count(store_->database()), qint64(entries));
        // Nothing added: the undo still takes back the first import.
        QCOMPARE(store::last_import(store_->database()).entries, entries);
    }

    // A source that fails part way, or an import stopped part way, leaves no trace: no entry,
    // no new journal, and the undo of the import before still there.
    void a_failed_or_stopped_import_writes_nothing()
    {
        const qint32 journal = store_->add_journal(QStringLiteral("目标"), QString());
        importing::run_import(*store_, journal, QString(), QString(), kFixtures + "jrnl.json", Format::JrnlJson, QString());
        const QString source = QDir(scratch_.path()).filePath(QStringLiteral("stopped.txt"));
        write_file(source, plain_entries(3000));
        const auto unchanged = [this] {
            QCOMPARE(entry_count(store_->database()), qint64(2));
            QCOMPARE(store_->journals().size(), size_t(1));
            QCOMPARE(store::last_import(store_->database()).entries, 2);
        };
        QVERIFY_THROWS_EXCEPTION(importing::ImportError,
                                 importing::run_import(*store_, 0, QStringLiteral("新的"), QString(), kFixtures + "bomb.zip",
                                                       Format::DayOne, QString()));
        unchanged();
        store::StopToken stop;
        const importing::ImportResult stopped =
            importing::run_import(*store_, 0, QStringLiteral("新的"), QString(), source, Format::PlainText, QString(), &stop,
                                  [&stop](qint64 read) {
                                      if (read >= 1000)
                                          stop.request_stop();
                                  });
        QVERIFY(stopped.cancelled);
        unchanged();
    }

    // Undo takes back exactly the last import's entries, once, and the journal it made; never
    // after one of them was changed.
    void undo()
    {
        const qint32 own = store_->add_journal(QStringLiteral("自己的"), QString());
        store_->add_entry(own, store::date_text(QDate(2024, 3, 1)), QTime(7, 0), QStringLiteral("自己写的"));
        const importing::ImportResult result = importing::run_import(
            *store_, 0, QStringLiteral("导入的"), QString(), kFixtures + "plain.txt", Format::PlainText, QString());
        QVERIFY(result.made_journal);
        QCOMPARE(store::last_import(store_->database()).entries, 4);
        QCOMPARE(store::undo_last_import(*store_, &search::search_index_keeper()), 4);
        QCOMPARE(entry_count(store_->database()), qint64(1));
        QVERIFY(!store_->journal_by_name(QStringLiteral("导入的")));
        QCOMPARE(store::last_import(store_->database()).entries, 0);
        QVERIFY_THROWS_EXCEPTION(store::StoreError, store::undo_last_import(*store_, nullptr));

        // Into an existing journal, one entry then changed: refused, nothing removed.
        const importing::ImportResult again =
            importing::run_import(*store_, own, QString(), QString(), kFixtures + "plain.txt", Format::PlainText, QString());
        QCOMPARE(again.added, 4);
        store::Entry changed = store_->entries_of_date(own, QDate(2024, 3, 2)).front();
        store_->update_entry(changed, QStringLiteral("导入后改过"));
        try {
            store::undo_last_import(*store_, nullptr);
            QFAIL("an import changed since was taken back");
        } catch (const store::StoreError& error) {
            QCOMPARE(error.kind(), store::StoreError::Kind::EntryChanged);
            QVERIFY(error.user_message().contains(QStringLiteral("无法撤销")));
        }
        QCOMPARE(entry_count(store_->database()), qint64(5));
    }

    // Killed at any moment while it writes, the diary holds none of the import or all of it.
    void killed_while_importing()
    {
        constexpr int kEntries = 20000;
        const QString source = QDir(scratch_.path()).filePath(QStringLiteral("many.txt"));
        write_file(source, plain_entries(kEntries));
        store_->add_journal(QStringLiteral("目标"), QString());
        store_.reset();
        QRandomGenerator random(QRandomGenerator::global()->generate());
        bool saw_before = false;
        for (int kill = 0; kill < 4; ++kill) {
            testing::Child child({QString::fromLatin1(kImportMode), temp_->path(), source});
            QVERIFY2(child.wait_for("importing"), qPrintable(child.describe_end()));
            QTest::qWait(static_cast<int>(random.bounded(0, 150)));
            child.kill();
            const store::JournalStore after(temp_->path(), testing::kTestPassword);
            const qint64 count = entry_count(after.database());
            QVERIFY2(count == 0 || count == kEntries, qPrintable(QString::number(count)));
            saw_before = saw_before || count == 0;
            if (count == kEntries)
                break;
        }
        QVERIFY(saw_before);
        QCOMPARE(testing::integrity_of(temp_->path()), QStringLiteral("ok"));
    }

    // The window shows what the file holds before anything is written; 取消 writes nothing,
    // 导入 writes it all, and 撤销上次导入 takes it back.
    void window_previews_then_writes()
    {
        start_session();
        frmJournal* main = session_->show_main_window();
        platform::set_open_path_answerer([](const QString&, bool folder) {
            return folder ? QString() : kFixtures + QStringLiteral("jrnl.json");
        });
        const auto open_import = [main]() -> frmImport* {
            main->findChild<QAction*>(QStringLiteral("FileImport"))->trigger();
            auto* window = testing::shown<frmImport>();
            if (window) {
                auto* summary = testing::child<QPlainTextEdit>(window, "txtSummary");
                if (!QTest::qWaitFor([summary] { return summary->toPlainText().contains(QStringLiteral("将导入")); })) {
                    qInfo("no preview: %s", qPrintable(summary->toPlainText()));
                    return nullptr;
                }
            }
            return window;
        };
        frmImport* window = open_import();
        QVERIFY(window);
        const QString summary = testing::child<QPlainTextEdit>(window, "txtSummary")->toPlainText();
        for (const char* line : {"格式：jrnl 导出的 JSON 文件", "可以读取的日记：2 篇", "日期：从 2023年9月4日 到 2023年9月5日",
                                 "已经在日记中（跳过）：0 篇", "无法读取：2 处", "jrnl.json 第 3 篇：日期“2023-02-30”不存在"})
            QVERIFY2(summary.contains(QString::fromUtf8(line)), qPrintable(summary));

        QTest::mouseClick(testing::child<QPushButton>(window, "cmdCancel"), Qt::LeftButton);
        QTRY_VERIFY(!testing::shown<frmImport>());
        testing::process_pending_events(); // the closed window goes
        QCOMPARE(entry_count(store_->database()), qint64(0));

        window = open_import();
        QVERIFY(window);
        QTest::mouseClick(testing::child<QPushButton>(window, "cmdImport"), Qt::LeftButton);
        QTRY_VERIFY(!testing::shown<frmImport>());
        QCOMPARE(entry_count(store_->database()), qint64(2));
        QVERIFY(boxes_->shown().back().prompt.contains(QStringLiteral("已导入 2 篇日记")));
        QVERIFY(store_->journal_by_name(QStringLiteral("jrnl")));

        boxes_->answer_next(platform::kAnswerYes);
        main->findChild<QAction*>(QStringLiteral("FileUndoImport"))->trigger();
        QCOMPARE(entry_count(store_->database()), qint64(0));
        QVERIFY(!store_->journal_by_name(QStringLiteral("jrnl")));
    }

    // A protected journal takes an import only with its password.
    void window_protected_journal_needs_its_password()
    {
        const qint32 locked = store_->add_journal(QStringLiteral("有密码"), QStringLiteral("芝麻开门"));
        start_session();
        auto* window = new frmImport(session_->diary(), 0); // deletes itself when closed
        window->show();
        window->preview(kFixtures + QStringLiteral("jrnl.json"));
        auto* summary = testing::child<QPlainTextEdit>(window, "txtSummary");
        QTRY_VERIFY(summary->toPlainText().contains(QStringLiteral("将导入")));
        auto* journals = testing::child<QComboBox>(window, "cboJournal");
        const int index = journals->findData(locked);
        QVERIFY(index > 0);
        journals->setCurrentIndex(index);
        QTRY_VERIFY(summary->toPlainText().contains(QStringLiteral("将导入")));
        auto* password = testing::child<QLineEdit>(window, "txtPassword");
        QVERIFY(password->isEnabled());
        testing::type_text(password, QStringLiteral("芝麻"));
        auto* import = testing::child<QPushButton>(window, "cmdImport");
        QTest::mouseClick(import, Qt::LeftButton);
        QTRY_VERIFY(!boxes_->shown().empty());
        QVERIFY(boxes_->shown().back().prompt.contains(QStringLiteral("密码输入错误")));
        QCOMPARE(entry_count(store_->database()), qint64(0));
        password->clear();
        testing::type_text(password, QStringLiteral("芝麻开门"));
        QTRY_VERIFY(import->isEnabled());
        QTest::mouseClick(import, Qt::LeftButton);
        QTRY_VERIFY(!testing::shown<frmImport>());
        QCOMPARE(entry_count(store_->database()), qint64(2));
        QCOMPARE(store_->entries_of_date(locked, QDate(2023, 9, 4)).size(), size_t(1));
    }

private:
    void columns()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<Format>("format");
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("unreadable");
        QTest::addColumn<QString>("error");
    }

    void check_read()
    {
        QFETCH(QString, path);
        QFETCH(Format, format);
        QFETCH(QString, encoding);
        QFETCH(QStringList, entries);
        QFETCH(QStringList, unreadable);
        QFETCH(QString, error);
        const Read found = read(path, format, encoding);
        QVERIFY2(found.error.contains(error), qPrintable(found.error));
        QVERIFY(error.isEmpty() || !found.error.isEmpty());
        QCOMPARE(found.entries, entries);
        compare_unreadable(found.unreadable, unreadable);
        // Whatever the source, the diary is left as it was by reading it.
        QCOMPARE(entry_count(store_->database()), qint64(0));
    }

    QString scratch(const QString& name, const QByteArray& bytes)
    {
        const QString path = QDir(scratch_.path()).filePath(name);
        write_file(path, bytes);
        return path;
    }

    void own_json_rows()
    {
        QTest::newRow("with identity") << kFixtures + "own_identity.json" << Format::OwnJson << QString()
                                       << QStringList{QStringLiteral("2024-01-05 08:30:15 第一篇，带着身份。"),
                                                      QStringLiteral("2024-01-05 21:00:00 同一天的第二篇⏎有两行。"),
                                                      QStringLiteral("2024-02-29 00:00:01 闰日。")}
                                       << QStringList() << QString();
        QTest::newRow("without identity") << kFixtures + "own_plain.json" << Format::OwnJson << QString()
                                          << QStringList{QStringLiteral("2023-12-31 23:59:59 除夕之前的最后一篇。"),
                                                         QStringLiteral("2024-01-01 00:00:00 新年。")}
                                          << QStringList() << QString();
        QTest::newRow("hostile entries")
            << kFixtures + "own_hostile.json" << Format::OwnJson << QString()
            << QStringList{QStringLiteral("2024-01-06 08:00:00 控制[31m字符被去掉")}
            << QStringList{QStringLiteral("第 1 篇 | 日期“2026-02-30”不存在"), QStringLiteral("第 2 篇 | 日期“0000-01-01”不存在"),
                           QStringLiteral("第 3 篇 | 时间“25:00:00”不存在"), QStringLiteral("第 4 篇 | 内容是空的"),
                           QStringLiteral("第 5 篇 | 含有空字符"), QStringLiteral("第 6 篇 | 含有无效的字符"), QStringLiteral("第 8 篇 | 不是一篇日记"),
                           QStringLiteral("第 9 篇 | 没有正文")}
            << QString();
        QTest::newRow("truncated") << kFixtures + "own_truncated.json" << Format::OwnJson << QString() << QStringList()
                                   << QStringList() << QStringLiteral("“own_truncated.json”不是有效的 JSON（第 59 个字节附近：字符串没有结束）");
        QTest::newRow("another program's json") << scratch(QStringLiteral("other.json"), R"({"notes": []})")
                                                << Format::OwnJson << QString() << QStringList() << QStringList()
                                                << QStringLiteral("不是本日记导出的 JSON 文件");
        QTest::newRow("an entry of 10 MB")
            << scratch(QStringLiteral("big.json"),
                       R"({"entries": [{"day": "2024-01-01", "time": "08:00:00", "text": ")" + QByteArray(10 << 20, 'a') +
                           R"("}, {"day": "2024-01-02", "time": "08:00:00", "text": "小的"}]})")
            << Format::OwnJson << QString() << QStringList{QStringLiteral("2024-01-02 08:00:00 小的")}
            << QStringList{QStringLiteral("big.json | 第 1 篇 | 内容超过 4 MB")} << QString();
    }

    void plain_text_rows()
    {
        static const char kEdges[] =
            "2024-01-01\r\nfirst\r\n0000-01-01\r\nyear zero\r\n2024-01-02 25:00\r\nlate\r\n2024-01-03\r\nnul\0here\r\n";
        const QStringList days{QStringLiteral("2024-03-01 00:00:00 三月的第一天。⏎天气很好。"),
                               QStringLiteral("2024-03-02 00:00:00 第二天，用中文写的日期。"),
                               QStringLiteral("2024-03-03 08:30:00 有时间的一篇。"), QStringLiteral("2024-03-04 00:00:00 最后一天。")};
        const QStringList skipped{QStringLiteral("plain.txt | 第 1 行 | 在第一个日期之前"),
                                  QStringLiteral("第 13 行 | 日期“2026-02-30”不存在")};
        QTest::newRow("utf-8") << kFixtures + "plain.txt" << Format::PlainText << QString() << days << skipped << QString();
        QStringList skipped16 = skipped;
        skipped16[0].replace(QStringLiteral("plain.txt"), QStringLiteral("plain_utf16.txt"));
        QTest::newRow("utf-16 with a bom") << kFixtures + "plain_utf16.txt" << Format::PlainText << QString() << days
                                           << skipped16 << QString();
        QTest::newRow("gb18030 found") << kFixtures + "plain_gb18030.txt" << Format::PlainText << QString()
                                       << QStringList{QStringLiteral("2024-05-01 00:00:00 用国标码写的一篇：简体中文。"),
                                                      QStringLiteral("2024-05-02 00:00:00 第二篇，还有一个生僻字：𠀀。")}
                                       << QStringList() << QString();
        // Read as UTF-8, GB18030's bytes are no text: every line but the dates is reported.
        QTest::newRow("gb18030 read as utf-8")
            << kFixtures + "plain_gb18030.txt" << Format::PlainText << QStringLiteral("UTF-8") << QStringList()
            << QStringList{QStringLiteral("第 2 行 | 不是有效的 UTF-8"), QStringLiteral("第 1 行 | 内容是空的"),
                           QStringLiteral("第 5 行 | 不是有效的 UTF-8"), QStringLiteral("第 4 行 | 内容是空的")}
            << QString();
        QTest::newRow("invalid bytes") << kFixtures + "plain_invalid.txt" << Format::PlainText << QStringLiteral("UTF-8")
                                       << QStringList{QStringLiteral("2024-06-01 00:00:00 good line")}
                                       << QStringList{QStringLiteral("第 3 行 | 不是有效的 UTF-8")} << QString();
        QTest::newRow("crlf, nul, year 0, 25:00")
            << scratch(QStringLiteral("edges.txt"), QByteArray(kEdges, sizeof kEdges - 1))
            << Format::PlainText << QString() << QStringList{QStringLiteral("2024-01-01 00:00:00 first")}
            << QStringList{QStringLiteral("第 3 行 | 日期“0000-01-01”不存在"), QStringLiteral("第 5 行 | 时间“25:00”不存在"),
                           QStringLiteral("第 7 行 | 含有空字符")}
            << QString();
        // A line longer than any entry may be, with no line end for megabytes: skipped whole,
        // reading goes on after it.
        QTest::newRow("a 6 MB line") << scratch(QStringLiteral("long.txt"), "2024-01-01\n" + QByteArray(6 << 20, 'x') +
                                                                                "\n2024-01-02\nafter\n")
                                     << Format::PlainText << QString()
                                     << QStringList{QStringLiteral("2024-01-02 00:00:00 after")}
                                     << QStringList{QStringLiteral("第 2 行 | 这一行超过 4 MB"), QStringLiteral("第 1 行 | 内容是空的")}
                                     << QString();
        QTest::newRow("missing file") << QDir(scratch_.path()).filePath(QStringLiteral("none.txt")) << Format::PlainText
                                      << QString() << QStringList() << QStringList()
                                      << QStringLiteral("无法打开文件“none.txt”");
    }

    void markdown_rows()
    {
        QTest::newRow("days, headings, bad names")
            << kFixtures + "markdown" << Format::MarkdownFolder << QString()
            << QStringList{QStringLiteral("2024-03-01 00:00:00 # 三月一日⏎⏎整个文件是一篇。"),
                           QStringLiteral("2024-03-02 08:00:00 早上的一篇。"), QStringLiteral("2024-03-02 20:30:05 晚上的一篇。")}
            << QStringList{QStringLiteral("2024-03-02.md | 第 9 行 | 时间“26:00”不存在"),
                           QStringLiteral("2026-02-30.md |  | 文件名中的日期不存在"),
                           QStringLiteral("notes.md |  | 文件名不是 YYYY-MM-DD.md")}
            << QString();
        // A link in the folder may lead anywhere: it is never followed.
        const QString folder = QDir(scratch_.path()).filePath(QStringLiteral("linked"));
        QDir().mkpath(folder);
        write_file(folder + QStringLiteral("/2024-01-01.md"), "真的一篇。\n");
        QFile::link(QStringLiteral("/etc/passwd"), folder + QStringLiteral("/2024-01-02.md"));
        QTest::newRow("a symbolic link") << folder << Format::MarkdownFolder << QString()
                                         << QStringList{QStringLiteral("2024-01-01 00:00:00 真的一篇。")}
                                         << QStringList{QStringLiteral("2024-01-02.md |  | 是符号链接")} << QString();
    }

    void jrnl_rows()
    {
        QTest::newRow("json export") << kFixtures + "jrnl.json" << Format::JrnlJson << QString()
                                     << QStringList{QStringLiteral("2023-09-04 09:15:00 Started the new job.⏎Met the team.⏎Lunch was good."),
                                                    QStringLiteral("2023-09-05 21:40:00 只有标题")}
                                     << QStringList{QStringLiteral("第 3 篇 | 日期“2023-02-30”不存在"),
                                                    QStringLiteral("第 4 篇 | 时间“24:30”不存在")}
                                     << QString();
        QTest::newRow("journal file") << kFixtures + "jrnl.txt" << Format::JrnlText << QString()
                                      << QStringList{QStringLiteral("2023-09-04 09:15:00 Started the new job.⏎Met the team.⏎⏎Lunch was good."),
                                                     QStringLiteral("2023-09-05 21:40:00 晚上的一篇 @home⏎写了一点东西。"),
                                                     QStringLiteral("2023-09-07 07:00:30 有秒数的一篇")}
                                      << QStringList{QStringLiteral("jrnl.txt | 第 9 行 | 时间“25:10”不存在")} << QString();
        QTest::newRow("malformed json") << scratch(QStringLiteral("jrnl_bad.json"), R"({"entries": [{"title": "x",]})")
                                        << Format::JrnlJson << QString() << QStringList() << QStringList()
                                        << QStringLiteral("“jrnl_bad.json”不是有效的 JSON（第 28 个字节附近：括号不成对");
    }

    void rednotebook_rows()
    {
        QTest::newRow("months, backups, malformed")
            << kFixtures + "rednotebook" << Format::RedNotebook << QString()
            << QStringList{QStringLiteral("2024-02-29 00:00:00 闰年的二月二十九日。"),
                           QStringLiteral("2024-03-01 00:00:00 在 RedNotebook 里写的第一天。"),
                           QStringLiteral("2024-03-02 00:00:00 多行的一天。⏎第二行。"), QStringLiteral("2024-03-31 00:00:00 月底。")}
            << QStringList{QStringLiteral("2024-02.txt | 第 2 行 | 日子“30”不存在"),
                           QStringLiteral("2024-04.txt | 第 3 行 | 不是有效的 YAML")}
            << QString();
    }

    void day_one_rows()
    {
        QTest::newRow("journal with a photo")
            << kFixtures + "dayone.zip" << Format::DayOne << QString()
            << QStringList{QStringLiteral("2024-01-01 23:30:00 深夜在上海写的，UTC 还是一月一日。"),
                           QStringLiteral("2024-01-01 18:00:00 Written in the evening of 1 January, Pacific time.")}
            << QStringList{QStringLiteral("Journal.json | 第 3 篇 | 时间“not a date”无法识别")} << QString();
        QTest::newRow("expands past 1 GiB") << kFixtures + "bomb.zip" << Format::DayOne << QString() << QStringList()
                                            << QStringList() << QStringLiteral("“bomb.zip”解压后超过 1024 MB");
        QList<std::pair<QByteArray, QByteArray>> many;
        for (int i = 0; i < importing::kMaxArchiveMembers + 1; ++i)
            many.append({"photos/" + QByteArray::number(i) + ".jpeg", "x"});
        const QString many_path = QDir(scratch_.path()).filePath(QStringLiteral("many.zip"));
        write_zip(many_path, many);
        QTest::newRow("thousands of members") << many_path << Format::DayOne << QString() << QStringList() << QStringList()
                                              << QStringLiteral("里的文件太多了");
        for (const auto& [tag, name] : {std::pair{"a .. path", QByteArray("photos/../../evil.json")},
                                        std::pair{"an absolute path", QByteArray("/tmp/evil.json")}}) {
            const QString path = QDir(scratch_.path()).filePath(QString::fromLatin1(tag).replace(QLatin1Char(' '), QLatin1Char('_')) + ".zip");
            write_zip(path, {{"Journal.json", R"({"entries": []})"}, {name, "{}"}});
            QTest::newRow(tag) << path << Format::DayOne << QString() << QStringList() << QStringList()
                               << QStringLiteral("指向压缩文件以外的位置");
        }
        // The journal's JSON on its own, as taken out of the archive.
        QTest::newRow("journal json alone")
            << scratch(QStringLiteral("Journal.json"),
                       R"({"entries": [{"uuid": "00112233445566778899AABBCCDDEEFF", "creationDate": "2024-06-30T16:30:00Z",)"
                       R"( "timeZone": "Asia/Tokyo", "text": "东京的七月一日。"}]})")
            << Format::DayOne << QString() << QStringList{QStringLiteral("2024-07-01 01:30:00 东京的七月一日。")}
            << QStringList() << QString();
        QTest::newRow("not a zip") << kFixtures + "plain.txt" << Format::DayOne << QString() << QStringList()
                                   << QStringList() << QStringLiteral("不是有效的 ZIP 文件");
    }

    QTemporaryDir scratch_;
};

int main(int argc, char** argv)
{
    if (argc == 4 && qstrcmp(argv[1], kImportMode) == 0) {
        QCoreApplication application(argc, argv);
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
        try {
            return run_helper(argv);
        } catch (const std::exception& error) {
            std::cerr << error.what() << std::endl;
            return 1;
        }
    }
    QApplication application(argc, argv);
    TestImport test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_import.moc"
