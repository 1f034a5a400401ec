// The characters written per day, kept in the file: after every kind of write, by the program or
// by another writer, the statistics the looking-back window reads equal a count of every entry.

#include "identity.h"
#include "import_entries.h"
#include "journal_store.h"
#include "merge.h"
#include "schema.h"
#include "sqlite.h"
#include "testsupport.h"
#include "writing_count.h"

#include <QTest>

namespace {

const QString kJournal = QStringLiteral("日记");
const QDate kToday(2026, 11, 3);

enum class Operation {
    Add,
    AddOnNewDay,
    Change,
    Delete,
    DeleteJournal,
    Import,
    UndoImport,
    Merge,
    OtherWriterAdds,
    OtherWriterChanges,
    OtherWriterMovesDay,
    OtherWriterDeletes,
};

// The statistics as the rule makes them of every entry there is.
store::WritingStats counted_anew(const store::JournalStore& store, qint32 journal_id)
{
    const store::DateReader dates = store.date_reader();
    std::vector<store::DayCount> counts;
    for (const store::Entry& entry : store.entries_by_day(journal_id)) {
        const QDate day = entry.day.isValid() ? entry.day : dates.date_of(entry.entry_date).value_or(QDate());
        counts.push_back({day, store::count_written(entry.entry)});
    }
    return store::writing_stats(counts);
}

qint64 stale_days(const store::Database& db, qint32 journal_id)
{
    store::Statement count(db, "SELECT count(*) FROM writing_stale WHERE journal_id = ?");
    count.bind(1, journal_id);
    count.step();
    return count.column_int(0);
}

} // namespace

Q_DECLARE_METATYPE(Operation)

class TestDayCounts : public QObject, public testing::Fixture {
    Q_OBJECT

private:
    qint32 journal_id_ = 0;

    void add(const QDate& day, const QString& text, qint32 journal_id = 0)
    {
        store_->add_entry(journal_id ? journal_id : journal_id_, store::date_text(day), QTime(9, 0), text);
    }
    store::Entry entry_with(const QString& text) const
    {
        for (const store::Entry& entry : store_->entries_by_day(journal_id_))
            if (entry.entry == text)
                return entry;
        return {};
    }
    void compare_with_a_new_count(qint32 journal_id)
    {
        const store::LookBack kept = store::look_back(*store_, journal_id, kToday, nullptr);
        const store::WritingStats anew = counted_anew(*store_, journal_id);
        QCOMPARE(kept.stats.per_day, anew.per_day);
        QCOMPARE(kept.stats.per_month, anew.per_month);
        QCOMPARE(kept.stats.per_year, anew.per_year);
        QCOMPARE(kept.stats.total, anew.total);
        QCOMPARE(kept.stats.entries, anew.entries);
        QCOMPARE(kept.stats.longest_streak, anew.longest_streak);
        QCOMPARE(kept.stats.streak_last, anew.streak_last);
        QCOMPARE(stale_days(store_->database(), journal_id), 0);
    }

private slots:
    void init()
    {
        init_fixture(Connection);
        store::schema::upgrade(store_->database());
        journal_id_ = store_->add_journal(kJournal, QString());
        add(QDate(2024, 11, 3), QStringLiteral("那年今天下雨。"));
        add(QDate(2026, 11, 1), QStringLiteral("今天写了三行字"));
        add(QDate(2026, 11, 1), QStringLiteral("hello world，再见"));
        add(QDate(2026, 11, 2), QStringLiteral("第二天"));
        // Counted once, as the window's first opening does.
        store::look_back(*store_, journal_id_, kToday, nullptr);
    }
    void cleanup() { cleanup_fixture(); }

    void counts_follow_every_write_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::newRow("add") << Operation::Add;
        QTest::newRow("add on a day not written yet") << Operation::AddOnNewDay;
        QTest::newRow("change") << Operation::Change;
        QTest::newRow("delete") << Operation::Delete;
        QTest::newRow("delete the journal") << Operation::DeleteJournal;
        QTest::newRow("import") << Operation::Import;
        QTest::newRow("undo the import") << Operation::UndoImport;
        QTest::newRow("merge") << Operation::Merge;
        QTest::newRow("another writer adds") << Operation::OtherWriterAdds;
        QTest::newRow("another writer changes") << Operation::OtherWriterChanges;
        QTest::newRow("another writer moves an entry to another day") << Operation::OtherWriterMovesDay;
        QTest::newRow("another writer deletes") << Operation::OtherWriterDeletes;
    }
    void counts_follow_every_write()
    {
        QFETCH(Operation, operation);
        const store::LookBack before = store::look_back(*store_, journal_id_, kToday, nullptr);
        QCOMPARE(before.stats.total, 20);
        QCOMPARE(before.stats.entries, 4);
        switch (operation) {
        case Operation::Add:
            add(QDate(2026, 11, 1), QStringLiteral("又写一篇 again"));
            break;
        case Operation::AddOnNewDay:
            add(QDate(2026, 11, 3), QStringLiteral("今天"));
            break;
        case Operation::Change:
            store_->update_entry(entry_with(QStringLiteral("第二天")), QStringLiteral("第二天，改得更长了一些"));
            break;
        case Operation::Delete:
            store_->delete_entry(entry_with(QStringLiteral("今天写了三行字")));
            break;
        case Operation::DeleteJournal:
            QCOMPARE(store_->delete_journal(kJournal), journal_id_);
            break;
        case Operation::Import:
        case Operation::UndoImport: {
            store::EntryImport import(*store_, journal_id_, QString(), QString());
            QVERIFY(import.add({QString(), QDate(2026, 11, 2), QString(), QTime(8, 0), QStringLiteral("导入的一篇")}));
            QVERIFY(import.add({QString(), QDate(2025, 11, 3), QString(), QTime(8, 0), QStringLiteral("去年今天")}));
            import.commit();
            if (operation == Operation::UndoImport) {
                compare_with_a_new_count(journal_id_);
                QCOMPARE(store::undo_last_import(*store_, nullptr), 2);
            }
            break;
        }
        case Operation::Merge: {
            // Another computer's copy of this diary, written on there, merged back.
            testing::TempStore other_files;
            store_->database().exec("PRAGMA wal_checkpoint(TRUNCATE)");
            QVERIFY(QFile::remove(other_files.path()));
            QVERIFY(QFile::copy(temp_->path(), other_files.path()));
            store::JournalStore other(other_files.path(), testing::kTestPassword);
            store::use_installation_id(store::new_uuid());
            other.add_entry(journal_id_, store::date_text(QDate(2026, 10, 31)), QTime(7, 0), QStringLiteral("那边写的"));
            for (const store::Entry& entry : other.entries_by_day(journal_id_))
                if (entry.entry == QStringLiteral("第二天"))
                    other.update_entry(entry, QStringLiteral("那边改过"));
            std::vector<syncing::Record> records;
            syncing::read_records(other.database(), {}, [&](const syncing::Record& record) { records.push_back(record); });
            const syncing::MergeReport report = syncing::apply_records(*store_, records, false, nullptr);
            QCOMPARE(report.entries_added, 1);
            QCOMPARE(report.entries_changed, 1);
            break;
        }
        case Operation::OtherWriterAdds:
            temp_->exec(QStringLiteral("INSERT INTO entries(journal_id, entry_date, entry_time, entry) VALUES (%1, '%2', '10:00', '别处加的 text')")
                            .arg(journal_id_).arg(store::date_text(QDate(2026, 11, 2))).toUtf8().constData());
            break;
        case Operation::OtherWriterChanges:
            temp_->exec("UPDATE entries SET entry = '短' WHERE entry = '今天写了三行字'");
            break;
        case Operation::OtherWriterMovesDay:
            temp_->exec(QStringLiteral("UPDATE entries SET entry_date = '%1' WHERE entry = '第二天'")
                            .arg(store::date_text(QDate(2025, 11, 3))).toUtf8().constData());
            break;
        case Operation::OtherWriterDeletes:
            temp_->exec("DELETE FROM entries WHERE entry = '第二天'");
            break;
        }
        // Each write is noticed where it was made, and counted at the next look.
        QVERIFY(stale_days(store_->database(), journal_id_) > 0);
        compare_with_a_new_count(journal_id_);
        const store::LookBack after = store::look_back(*store_, journal_id_, kToday, nullptr);
        QVERIFY(after.stats.per_day != before.stats.per_day || operation == Operation::UndoImport);
    }

    // 那年今日 from the kept counts: the entries of this calendar day in earlier years, newest first.
    void this_day_in_earlier_years()
    {
        add(QDate(2025, 11, 3), QStringLiteral("去年"));
        add(QDate(2026, 11, 3), QStringLiteral("今年的不算"));
        const store::LookBack looked = store::look_back(*store_, journal_id_, kToday, nullptr);
        QCOMPARE(looked.this_day.size(), size_t(2));
        QCOMPARE(looked.this_day[0].entry, QStringLiteral("去年"));
        QCOMPARE(looked.this_day[1].entry, QStringLiteral("那年今天下雨。"));
        QCOMPARE(looked.this_day_counts, (std::vector<int>{2, 6}));
    }

    // A diary of an earlier build has no counts: the first look fills them, each journal its own.
    void a_diary_without_counts_is_filled_once()
    {
        temp_->exec("DROP TABLE writing_days; DROP TABLE writing_stale; DROP TABLE writing_filled;"
                    " DROP TRIGGER writing_entry_added; DROP TRIGGER writing_entry_changed;"
                    " DROP TRIGGER writing_entry_deleted; DROP TRIGGER writing_journal_deleted;");
        const store::LookBack without = store::look_back(*store_, journal_id_, kToday, nullptr);
        QCOMPARE(without.stats.total, 20);
        temp_->exec(QStringLiteral("PRAGMA user_version = %1").arg(store::schema::current_version() - 1).toUtf8().constData());
        store::schema::upgrade(store_->database());
        const qint32 other = store_->add_journal(QStringLiteral("另一本"), QString());
        add(QDate(2026, 11, 1), QStringLiteral("另一本的字"), other);
        compare_with_a_new_count(journal_id_);
        compare_with_a_new_count(other);
        store::Statement rows(store_->database(), "SELECT count(*), sum(chars) FROM writing_days WHERE journal_id = ?");
        rows.bind(1, journal_id_);
        QVERIFY(rows.step());
        QCOMPARE(rows.column_int(0), 3); // three days written
        QCOMPARE(rows.column_int(1), 20);
    }

    // A journal deleted and its number given again (a diary whose journals table reuses numbers)
    // starts from nothing, not from the deleted one's rows.
    void a_number_given_again_starts_afresh()
    {
        temp_->exec(QStringLiteral("PRAGMA foreign_keys = OFF; DELETE FROM entries WHERE journal_id = %1;"
                                   " DELETE FROM journals WHERE journal_id = %1;"
                                   " INSERT INTO journals(journal_id, name, password, protected) VALUES (%1, '新的', 'None', '0');"
                                   " INSERT INTO entries(journal_id, entry_date, entry_time, entry) VALUES (%1, '%2', '09:00', '新');")
                        .arg(journal_id_).arg(store::date_text(QDate(2026, 11, 2))).toUtf8().constData());
        compare_with_a_new_count(journal_id_);
        QCOMPARE(store::look_back(*store_, journal_id_, kToday, nullptr).stats.total, 1);
    }
};

QTEST_MAIN(TestDayCounts)
#include "tst_day_counts.moc"
