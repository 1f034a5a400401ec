// The journal store over a real encrypted file: queries, updates, the password rule, atomic
// deletes, refusing files that are not a diary, sharing the file between connections, and the
// Diary's rules for opening and adding journals, changing and deleting single entries, renaming
// journals and changing their passwords.

#include "diary.h"
#include "file_guard.h"
#include "journal_store.h"
#include "make_store.h"
#include "rules.h"
#include "schema.h"
#include "schema_check.h"
#include "search_index.h"
#include "sqlite.h"
#include "upkeep_feed.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <functional>
#include <optional>

using store::JournalStore;
using store::StoreError;
using Kind = StoreError::Kind;

// Runs the journal store, and the Diary built on it, against an encrypted file made anew for every
// test, and checks what later reads return. Most tests write through store_, then look again
// through a second connection (a raw one, another store or a Diary), so that what counts is what
// reached the file. Refusals are caught as StoreError values and compared by kind. Where a
// background worker takes part, the test spins the event loop with a time limit until the file
// shows the awaited state. The error kind is registered here because data rows carry it as a
// column.
Q_DECLARE_METATYPE(StoreError::Kind)

namespace {

// The StoreError that `action` throws, or nothing when it throws none.
template <typename Action>
std::optional<StoreError> store_error_of(Action action)
{
    // Only a StoreError is turned into a value. An exception of another type passes through and
    // fails the test, so a check that expects a refusal cannot be satisfied by an unrelated error.
    try {
        action();
    } catch (const StoreError& error) {
        // Returned as a copy, so the caller can read the kind and the message after the exception
        // itself is gone.
        return error;
    }
    return std::nullopt;
}

// Keeps the order of the entries, so comparing the result with a list checks the texts, their
// number and their sequence in one step.
QStringList texts_of(const std::vector<store::Entry>& entries)
{
    QStringList texts;
    for (const auto& entry : entries)
        texts << entry.entry;
    return texts;
}

// Files `count` entries of about 600 bytes in one transaction, every `kept_every`-th under `kept`,
// ten a day; the store's add_entry would sync each.
void fill_journals(store::Database& db, qint32 big, qint32 kept, int count, int kept_every)
{
    // One transaction around the whole loop: it is taken up to commit(), so the thousands of rows
    // cost one sync and appear to other connections all together.
    store::Transaction transaction(db);
    // The time is the same in every row, so within a day only the order of insertion tells the
    // entries apart.
    store::Statement insert(db, "INSERT INTO entries(journal_id, entry_date, entry_time, entry)"
                                " VALUES (?, ?, '09:00:00', ?)");
    // Ten rows in a row share a day and 31 days make a month: i = 0 to 9 give 2026/1/1, i = 10
    // gives 2026/1/2, i = 310 gives 2026/2/1. Beyond 3720 rows the month passes 12; the date is
    // stored as text, so it only has to be distinct. With kept_every 100, row 0 goes to the kept
    // journal, which leaves the big one nine entries on 2026/1/1.
    for (int i = 0; i < count; ++i) {
        // A statement that has been run must be reset before new values can be bound to it; on the
        // first round there is nothing to undo.
        insert.reset();
        insert.bind(1, i % kept_every == 0 ? kept : big)
            .bind(2, QStringLiteral("2026/%1/%2").arg(1 + i / 310).arg(1 + i / 10 % 31))
            .bind(3, QStringLiteral("第%1篇").arg(i) + QString(200, QChar(0x4e00 + i % 500)))
            .run();
    }
    transaction.commit();
}

qint64 pragma_of(const store::Database& db, const char* sql)
{
    store::Statement row(db, sql);
    row.step();
    return row.column_int(0);
}

} // namespace

// Each test gets store_, an open store, and temp_, the folder and file under it, from the fixture.
// A test that changes the file behind the store's back, or hashes it, first closes store_; a test
// that needs other connections opens them on temp_'s path.
class TestStore : public QObject, private testing::Fixture {
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function and again before every data row, and cleanup
    // after each, so no row sees the journals of the one before.
    void init() { init_fixture(Connection); }
    void cleanup() { cleanup_fixture(); }

    // The order comes from the time, and entries with equal times keep the order in which they
    // were added: the two at 12:30:09 must come out as first and second although nothing else
    // separates them.
    void day_entries_come_in_time_order_whatever_the_order_added()
    {
        const qint32 id = store_->add_journal(QStringLiteral("日记"), QString());
        const QString day = QStringLiteral("2026/12/15");
        store_->add_entry(id, day, QTime(21, 5, 0), QStringLiteral("晚上"));
        store_->add_entry(id, day, QTime(8, 0, 0), QStringLiteral("早上"));
        store_->add_entry(id, day, QTime(12, 30, 9), QStringLiteral("中午一"));
        store_->add_entry(id, day, QTime(12, 30, 9), QStringLiteral("中午二"));
        // An entry of the next day with the earliest time of all: if the query did not hold to the
        // day, it would come first in the list.
        store_->add_entry(id, QStringLiteral("2026/12/16"), QTime(1, 0, 0), QStringLiteral("明天"));

        const auto entries = store_->entries_of_day(id, day);
        QCOMPARE(texts_of(entries), (QStringList{"早上", "中午一", "中午二", "晚上"}));
        QCOMPARE(entries.front().entry_time, QTime(8, 0, 0));
        QCOMPARE(entries.front().entry_date, day);
        QVERIFY(store_->entries_of_day(id, QStringLiteral("2026/12/17")).empty());
    }

    // Journal number 0 stands for no journal: reading under it yields an empty list, not an error.
    // The same holds for a number whose journal was deleted, both by day and over the whole
    // journal.
    void journal_zero_and_deleted_journals_have_no_entries()
    {
        const qint32 id = store_->add_journal(QStringLiteral("甲"), QString());
        QVERIFY(id != 0);
        store_->add_entry(id, QStringLiteral("d"), QTime(9, 0), QStringLiteral("text"));
        QVERIFY(store_->entries_of_day(0, QStringLiteral("d")).empty());

        // Deleting by name returns the number of the journal that went, which callers can use to
        // recognise what they still have open.
        QCOMPARE(store_->delete_journal(QStringLiteral("甲")), id);
        QVERIFY(store_->entries_of_day(id, QStringLiteral("d")).empty());
        QVERIFY(testing::entries_of_journal(*store_, id).empty());
        QVERIFY(!store_->journal_by_name(QStringLiteral("甲")));
    }

    void entries_under_a_missing_journal_are_refused()
    {
        const qint32 id = store_->add_journal(QStringLiteral("甲"), QString());
        store_->delete_journal(QStringLiteral("甲"));
        // Both ways a number can be without a journal: 0, which is not given to a journal, and a
        // number that was valid until the delete. Either must be refused as JournalGone, otherwise
        // the entry would be filed where no journal leads to it.
        for (qint32 journal : {0, id}) {
            const auto error = store_error_of(
                [&] { store_->add_entry(journal, QStringLiteral("d"), QTime(9, 0), QStringLiteral("x")); });
            QVERIFY2(error, "an entry was filed under a journal that does not exist");
            QCOMPARE(error->kind(), Kind::JournalGone);
        }
    }

    void names_are_stored_and_found_exactly_data()
    {
        testing::add_hostile_name_rows();
    }
    // Each name goes through the whole round: stored, found, compared character by character,
    // deleted. The two neighbours make the counts meaningful: three journals before the delete,
    // and exactly two after it, so the delete took the named one and nothing that merely resembles
    // it.
    void names_are_stored_and_found_exactly()
    {
        QFETCH(QString, name);
        // Neighbours a pattern match or trimming would wrongly find.
        store_->add_journal(QStringLiteral("100x_done"), QString());
        store_->add_journal(QStringLiteral("日记"), QString());
        const qint32 id = store_->add_journal(name, QString());

        const auto found = store_->journal_by_name(name);
        QVERIFY(found);
        QCOMPARE(found->journal_id, id);
        QCOMPARE(found->name, name);
        QCOMPARE(store_->journals().size(), size_t(3));
        QCOMPARE(store_->delete_journal(name), id);
        QCOMPARE(store_->journals().size(), size_t(2));
    }

    // The names are chosen so that sorting would show. By code point the order would be 丙, 乙, 甲,
    // but the expected list is the order of adding, 丙, 甲, 乙.
    void journals_come_in_table_order()
    {
        for (const char* name : {"丙", "甲", "乙"})
            store_->add_journal(QString::fromUtf8(name), QString());
        QStringList names;
        for (const auto& journal : store_->journals())
            names << journal.name;
        QCOMPARE(names, (QStringList{"丙", "甲", "乙"}));
    }

    // Names are compared exactly: a second "Diary" is refused whatever its password, while "diary"
    // and "Diary " with a trailing space are journals of their own. The refused add leaves no row
    // behind, which is why the count ends at three and not four.
    void a_taken_name_is_refused_case_and_spaces_count()
    {
        store_->add_journal(QStringLiteral("Diary"), QString());
        const auto error = store_error_of([&] { store_->add_journal(QStringLiteral("Diary"), QStringLiteral("pw")); });
        QVERIFY2(error, "a second journal with the same name was stored");
        QCOMPARE(error->kind(), Kind::DuplicateName);
        QVERIFY(error->user_message().contains(QStringLiteral("Diary")));
        store_->add_journal(QStringLiteral("diary"), QString());
        store_->add_journal(QStringLiteral("Diary "), QString());
        QCOMPARE(store_->journals().size(), size_t(3));
    }

    // These journals are small, so their entries are gone as soon as the delete returns; no later
    // removal is asked for here, unlike in the tests with thousands of entries.
    void delete_removes_the_journal_with_or_without_entries()
    {
        const qint32 empty = store_->add_journal(QStringLiteral("空"), QString());
        const qint32 full = store_->add_journal(QStringLiteral("满"), QString());
        const qint32 other = store_->add_journal(QStringLiteral("别的"), QString());
        for (int i = 0; i < 5; ++i)
            store_->add_entry(full, QStringLiteral("day %1").arg(i % 2), QTime(10, i), QStringLiteral("e"));
        store_->add_entry(other, QStringLiteral("day 0"), QTime(10, 0), QStringLiteral("keep"));

        QCOMPARE(store_->delete_journal(QStringLiteral("空")), empty);
        QCOMPARE(store_->delete_journal(QStringLiteral("满")), full);
        // Deleting a name that is no longer there is not an error: it returns 0, the number no
        // journal has.
        QCOMPARE(store_->delete_journal(QStringLiteral("满")), 0);
        // Counted with plain SQL on another connection, so that rows the store's own queries might
        // merely leave out would still be seen.
        auto raw = temp_->raw();
        store::Statement count(raw, "SELECT count(*) FROM entries WHERE journal_id IN (?, ?)");
        count.bind(1, empty).bind(2, full);
        QVERIFY(count.step());
        QCOMPARE(count.column_int(0), 0);
        QCOMPARE(texts_of(testing::entries_of_journal(*store_, other)), QStringList{"keep"});
    }

    // The delete is one transaction: when its second half fails, the entries already removed in
    // the first half must come back with the rollback, and the journal keeps all three.
    void a_delete_that_fails_half_way_changes_nothing()
    {
        const qint32 id = store_->add_journal(QStringLiteral("日记"), QString());
        // Three entries at 9:00, 9:01 and 9:02 on one day, so that losing even one shows in the
        // count at the end.
        for (int i = 0; i < 3; ++i)
            store_->add_entry(id, QStringLiteral("d"), QTime(9, i), QStringLiteral("entry %1").arg(i));
        // The entries go first; refusing the journal row's delete fails the second step.
        temp_->exec("CREATE TRIGGER keep_journals BEFORE DELETE ON journals "
                    "BEGIN SELECT RAISE(ABORT, 'simulated failure'); END;");
        QVERIFY_THROWS_EXCEPTION(StoreError, store_->delete_journal(QStringLiteral("日记")));
        QVERIFY(store_->journal_by_name(QStringLiteral("日记")));
        QCOMPARE(store_->entries_of_day(id, QStringLiteral("d")).size(), size_t(3));
    }

    // The deleted journal is the newest one, the case that matters: a plain integer key in SQLite
    // takes the largest number plus one, so after deleting 2 the next journal would be 2 again. A
    // window or copy still holding the old number would then read and write a stranger's journal.
    void a_deleted_journals_number_is_never_given_again()
    {
        const qint32 first = store_->add_journal(QStringLiteral("一"), QString());
        const qint32 second = store_->add_journal(QStringLiteral("二"), QString());
        store_->delete_journal(QStringLiteral("二"));
        const qint32 third = store_->add_journal(QStringLiteral("三"), QString());
        QVERIFY(third != first && third != second);
        QVERIFY(third > second);
    }

    // A big journal is hidden at once and its entries removed afterwards. What an earlier build or
    // the sqlite shell reads meanwhile never shows it, and a journal it adds with its own SQL never
    // gets its number; a diary whose journals table could give the number again deletes at once.
    void a_big_journal_is_hidden_at_once_and_removed_later_data()
    {
        // The column says how the journals table numbers its rows, and with it which way a big
        // delete must go: hidden first and removed later when numbers are never reused, removed at
        // once when they could be.
        QTest::addColumn<bool>("numbers_never_reused");
        QTest::newRow("journals numbered with AUTOINCREMENT") << true;
        QTest::newRow("journals numbered by the largest row") << false;
    }

    void a_big_journal_is_hidden_at_once_and_removed_later()
    {
        QFETCH(bool, numbers_never_reused);
        if (!numbers_never_reused) {
            store_.reset();
            temp_->exec("PRAGMA foreign_keys = OFF; BEGIN;"
                        " CREATE TABLE plain(journal_id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE,"
                        " password TEXT NOT NULL, protected TEXT NOT NULL);"
                        " DROP TABLE journals; ALTER TABLE plain RENAME TO journals; COMMIT;");
            store_ = store::open_journal_store(temp_->path(), testing::kTestPassword);
        }
        // The kept journal is made first so that the big one has the largest number. In a table
        // without AUTOINCREMENT that is exactly the number handed out again: with 1 kept and 2
        // deleted, the next journal is 2.
        const qint32 kept = store_->add_journal(QStringLiteral("留下"), QString());
        const qint32 big = store_->add_journal(QStringLiteral("大"), QString()); // the newest number
        // Of 3000 rows every hundredth goes to the kept journal: 30 for it and 2970 for the big
        // one, the two figures checked below.
        fill_journals(store_->database(), big, kept, 3000, 100);
        const std::vector<store::Entry> kept_before = testing::entries_of_journal(*store_, kept);
        QCOMPARE(kept_before.size(), size_t(30));
        QCOMPARE(store_->delete_journal(QStringLiteral("大")), big);

        // An earlier build's own SQL, on a connection of its own.
        auto earlier = temp_->raw();
        // Runs each count with one number bound, on the other connection. It prepares the
        // statement anew for every call, so each count sees the file as it is at that moment.
        const auto count = [&earlier](const char* sql, qint64 id) {
            store::Statement rows(earlier, sql);
            rows.bind(1, id);
            rows.step();
            return rows.column_int(0);
        };
        // The journal's own row is gone straight after the delete in both cases, so a program that
        // lists journals no longer finds it, whatever is left in the entries table.
        QCOMPARE(count("SELECT count(*) FROM journals WHERE journal_id <> ?", kept), 0);
        QCOMPARE(count("SELECT count(*) FROM entries WHERE journal_id = ?", kept), 30);
        // With numbers that are never reused the 2970 entries may stay for now, since no journal
        // can come to own them. Otherwise they must be gone already, because the insert below
        // could be given their number.
        const qint64 left = count("SELECT count(*) FROM entries WHERE journal_id = ?", big);
        QCOMPARE(left, numbers_never_reused ? 2970 : 0);
        QCOMPARE(store::has_hidden_entries(store_->database()), numbers_never_reused);
        // The insert names no number, so SQLite picks it. With AUTOINCREMENT it lies above the
        // deleted one; in the plain table it may be the same number, and then only the missing
        // entries keep the new journal empty.
        earlier.exec("INSERT INTO journals(name, password, protected) VALUES ('新', 'None', '0')");
        const qint64 added = earlier.last_insert_rowid();
        QCOMPARE(count("SELECT count(*) FROM entries WHERE journal_id = ?", added), 0);
        if (numbers_never_reused) {
            QVERIFY(added > big);
            // Nor can a copy of ours still holding the number write to what is left.
            QVERIFY_THROWS_EXCEPTION(StoreError,
                                     store_->add_entry(big, QStringLiteral("d"), QTime(1, 0), QStringLiteral("x")));
            // The newest of the hidden rows is still in the table and can be read by its row
            // number, yet deleting it answers EntryGone: for a caller, an entry of a deleted
            // journal no longer exists even before it is removed.
            const qint64 hidden_row = count("SELECT max(rowid) FROM entries WHERE journal_id = ?", big);
            QCOMPARE(store_error_of([&] { store_->delete_entry(*store_->entry_at(hidden_row)); })->kind(), Kind::EntryGone);
        }

        // A true result means the removal ran to its end. The counts after it show that only the
        // hidden journal's rows went and the 30 kept ones stayed.
        QVERIFY(store_->finish_deleting_journals(nullptr, 500));
        QCOMPARE(count("SELECT count(*) FROM entries WHERE journal_id = ?", big), 0);
        QVERIFY(!store::has_hidden_entries(store_->database()));
        QCOMPARE(testing::entries_of_journal(*store_, kept).size(), kept_before.size());
        store_.reset();
        QCOMPARE(testing::integrity_of(temp_->path()), QStringLiteral("ok"));
    }

    // The removal goes through the table in its own order, and every day a batch reaches goes
    // whole with it, even one whose entries lie far apart (an entry written into an old day
    // later): inside each batch, every day of the journal is whole or gone.
    void the_removal_takes_every_day_it_reaches_whole()
    {
        // The same shape as above, 30 entries to keep among 3000, so the kept rows lie scattered
        // between those being removed.
        const qint32 kept = store_->add_journal(QStringLiteral("留下"), QString());
        const qint32 big = store_->add_journal(QStringLiteral("大"), QString());
        fill_journals(store_->database(), big, kept, 3000, 100);
        // Eleven more entries for the days 1, 4, 7 and so on to 31 of the first month, written
        // after everything else. Their rows are at the end of the table while the rest of the day
        // is near its start: 2026/1/4 has ten entries early and one late, eleven in all.
        for (int day = 1; day <= 31; day += 3)
            store_->add_entry(big, QStringLiteral("2026/1/%1").arg(day), QTime(23, 0), QStringLiteral("后记"));
        // Counts the big journal's entries per date on whatever connection it is given. Given the
        // one that is removing, it sees that batch's own deletes before they are committed.
        const auto days_of = [big](const store::Database& db) {
            QHash<QString, qint64> days;
            store::Statement rows(db, "SELECT entry_date, count(*) FROM entries WHERE journal_id = ? GROUP BY 1");
            rows.bind(1, big);
            while (rows.step())
                days.insert(rows.column_text(0), rows.column_int(1));
            return days;
        };
        // Taken before the delete, as the measure for every later look: a day must have this count
        // or be missing altogether.
        const QHash<QString, qint64> whole = days_of(store_->database());
        store_->delete_journal(QStringLiteral("大"));

        // Only the callback for a deleted journal does anything; the removal makes that call for
        // its batches and passes the connection it is working on. The function in look must be set
        // before the removal starts, since calling an empty one throws.
        struct EachBatch : store::WriteObserver {
            std::function<void(store::Database&)> look;
            void follow_added_entry(store::Database&, qint32, qint64, const QString&) override {}
            void follow_deleted_journal(store::Database& db, qint32) override { look(db); }
            void follow_changed_entry(store::Database&, qint32, qint64, const QString&, const QString&) override {}
            void follow_deleted_entry(store::Database&, qint32, qint64, const QString&) override {}
        } each_batch;
        int batches = 0;
        QStringList broken;
        // Differences are collected here and judged afterwards, because a QVERIFY inside the
        // lambda would only leave the lambda and the removal would go on. A day that is missing
        // from the new counts is gone whole and is fine; a day still present with 10 of its 11
        // entries is reported.
        each_batch.look = [&](store::Database& db) {
            ++batches;
            const QHash<QString, qint64> now = days_of(db);
            for (auto day = now.cbegin(); day != now.cend(); ++day)
                if (day.value() != whole.value(day.key()))
                    broken << QStringLiteral("%1: %2 of %3").arg(day.key()).arg(day.value()).arg(whole.value(day.key()));
        };
        QVERIFY(store::remove_hidden_entries(store_->database(), nullptr, 50, &each_batch));
        QVERIFY2(broken.isEmpty(), qPrintable(broken.join(QStringLiteral(", "))));
        // Without this the test could pass on a single batch that takes everything, where no day
        // could be found half removed.
        QVERIFY(batches > 20);
        QVERIFY(days_of(store_->database()).isEmpty());
        QCOMPARE(testing::entries_of_journal(*store_, kept).size(), size_t(30));
    }

    // After a big delete the file gives its free pages back and its log is emptied: a new diary
    // from the start, one of an earlier build once it is switched over; while another connection
    // holds the file, the work waits for next time instead of failing or waiting long.
    void freed_pages_are_given_back_to_the_file_system_data()
    {
        QTest::addColumn<bool>("made_without");
        QTest::newRow("new diary") << false;
        QTest::newRow("diary of an earlier build") << true;
    }

    void freed_pages_are_given_back_to_the_file_system()
    {
        QFETCH(bool, made_without);
        // Looks store_ up on each call, so it goes on working after the store has been closed and
        // opened again below.
        const auto pragma = [this](const char* sql) { return pragma_of(store_->database(), sql); };
        if (made_without) {
            // SQLite changes this setting of an existing file only when VACUUM rebuilds it, and
            // the rebuild needs the file to itself, so the store is closed for it.
            store_.reset();
            temp_->exec("PRAGMA auto_vacuum = NONE; VACUUM;");
            store_ = store::open_journal_store(temp_->path(), testing::kTestPassword);
        }
        // 0 means free pages stay in the file for good, 2 means they can be given back step by
        // step. Opening alone does not switch an older file over; that happens in the call that
        // gives pages back.
        QCOMPARE(pragma("PRAGMA auto_vacuum"), made_without ? 0 : 2);
        const qint32 big = store_->add_journal(QStringLiteral("大"), QString());
        const qint32 kept = store_->add_journal(QStringLiteral("留下"), QString());
        // 100 of the 5000 entries are kept, so nearly all pages become free.
        fill_journals(store_->database(), big, kept, 5000, 50);
        const qint64 full_pages = pragma("PRAGMA page_count");
        store_->delete_journal(QStringLiteral("大"));
        QVERIFY(store_->finish_deleting_journals());
        // Removing the rows only puts their pages on the free list; the file is as large as before
        // until they are given back.
        QVERIFY(pragma("PRAGMA freelist_count") > 0);

        {
            // Another connection reading: the pages still go back, the log waits for it.
            auto reader = temp_->raw();
            // A plain BEGIN takes no lock yet. It is the SELECT after it that fixes the reader's
            // view of the file, and the open transaction holds that view after the statement
            // itself is finished.
            reader.exec("BEGIN");
            store::Statement(reader, "SELECT count(*) FROM entries").step();
            // False means that work is left for another time. The log cannot be emptied while a
            // reader still depends on it.
            QVERIFY(!store_->give_back_free_pages());
            reader.exec("COMMIT");
            // Another connection writing: nothing waits long, nothing fails.
            reader.exec("BEGIN IMMEDIATE");
            // The same answer when the write lock is taken: the call gives up and returns false,
            // it does not throw.
            QVERIFY(!store_->give_back_free_pages());
            reader.exec("ROLLBACK");
        }
        // With the other connection gone the rest is done in one call. It must work after the two
        // incomplete attempts, and for the older file this is where the setting has to end up as
        // 2.
        QVERIFY(store_->give_back_free_pages());
        QCOMPARE(pragma("PRAGMA auto_vacuum"), 2);
        QCOMPARE(pragma("PRAGMA freelist_count"), 0);
        // Only 100 of 5000 entries remain, so less than a quarter of the former pages is a
        // generous bound: it proves that the file shrank without fixing an exact page count.
        QVERIFY2(pragma("PRAGMA page_count") * 4 < full_pages,
                 qPrintable(QStringLiteral("%1 of %2 pages").arg(pragma("PRAGMA page_count")).arg(full_pages)));
        QCOMPARE(QFileInfo(temp_->path() + QStringLiteral("-wal")).size(), 0);
        QCOMPARE(testing::entries_of_journal(*store_, kept).size(), size_t(100));
        store_.reset();
        QCOMPARE(testing::integrity_of(temp_->path()), QStringLiteral("ok"));
    }

    // A program killed after the quick step leaves the entries behind: the next one's worker
    // (started after the whole-file check) removes them and gives the pages back, while the window
    // goes on writing; an earlier build's diary is switched over to giving pages back on the way.
    void the_next_start_finishes_a_delete_while_the_window_writes()
    {
        // Prepares a diary as an earlier build leaves it, with page return switched off, so the
        // worker has all three jobs to do: remove 5900 entries, switch the setting and give the
        // pages back.
        store_.reset();
        temp_->exec("PRAGMA auto_vacuum = NONE; VACUUM;");
        store_ = store::open_journal_store(temp_->path(), testing::kTestPassword);
        const qint32 big = store_->add_journal(QStringLiteral("大"), QString());
        const qint32 kept = store_->add_journal(QStringLiteral("留下"), QString());
        fill_journals(store_->database(), big, kept, 6000, 60);
        store_->delete_journal(QStringLiteral("大"));
        QVERIFY(store::has_hidden_entries(store_->database()));
        // Closing the store here stands for the killed program: the journal is hidden, its entries
        // are still in the file and nobody has begun to remove them.
        store_.reset();

        app::DiaryAndUpkeep running(temp_->path(), testing::kTestPassword);
        diary::Diary& diary = running.diary;
        diary.open();
        // Asks for the clean-up directly, in place of the whole-file check that otherwise comes
        // before it.
        running.upkeep.drop_leftovers_later();
        // A connection of the test's own watches the file, so the state is seen as committed and
        // not through the diary that is writing.
        const auto raw = temp_->raw();
        // All three must hold together: no entries are left of the deleted journal, no free page
        // is left in the file, and the setting is switched to 2.
        const auto finished = [&raw] {
            return !store::has_hidden_entries(raw) && pragma_of(raw, "PRAGMA freelist_count") == 0 &&
                   pragma_of(raw, "PRAGMA auto_vacuum") == 2;
        };
        int written = 0;
        // Stops at 200 entries so that a worker that never finishes leads to the timeout below and
        // not to an endless loop. The short wait runs the event loop between two writes.
        while (!finished() && written < 200) {
            diary.add_entry(kept, QStringLiteral("2027/1/1"), QTime(8, 0), QStringLiteral("照写 %1").arg(written++));
            QTest::qWait(5);
        }
        QTRY_VERIFY_WITH_TIMEOUT(finished(), 60000);
        // Every write made during the clean-up must have arrived: none was refused because the
        // worker held the lock, and none was lost in rebuilding the file.
        QCOMPARE(diary.entries_of_day(kept, QStringLiteral("2027/1/1")).size(), size_t(written));
        QCOMPARE(diary.journals().size(), size_t(1));
    }

    // The worker removes a deleted journal's entries batch after batch, each taking the lock as
    // soon as the last let it go: an entry the window writes meanwhile goes in between two of
    // them, not after the last.
    void the_window_writes_between_the_removal_batches()
    {
        // 39600 entries to remove make the work long enough for a write to fall into the middle of
        // it.
        const qint32 big = store_->add_journal(QStringLiteral("大"), QString());
        const qint32 kept = store_->add_journal(QStringLiteral("留下"), QString());
        fill_journals(store_->database(), big, kept, 40000, 100);
        store_->delete_journal(QStringLiteral("大"));
        store_.reset();

        app::DiaryAndUpkeep running(temp_->path(), testing::kTestPassword);
        diary::Diary& diary = running.diary;
        diary.open();
        const auto raw = temp_->raw();
        // Counted before the worker is started, so that the first smaller count proves that at
        // least one batch has been committed.
        const qint64 before = pragma_of(raw, "SELECT count(*) FROM entries");
        running.upkeep.drop_leftovers_later();
        QTRY_VERIFY_WITH_TIMEOUT(pragma_of(raw, "SELECT count(*) FROM entries") < before, 30000);
        diary.add_entry(kept, QStringLiteral("2027/1/1"), QTime(8, 0), QStringLiteral("插进来"));
        // This is the actual check: when the write returns, entries of the deleted journal are
        // still there. Had the write been kept waiting until the worker was done, nothing would be
        // hidden any more.
        QVERIFY(store::has_hidden_entries(raw));
        QTRY_VERIFY_WITH_TIMEOUT(!store::has_hidden_entries(raw), 60000);
        QCOMPARE(diary.entries_of_day(kept, QStringLiteral("2027/1/1")).size(), size_t(1));
    }

    // Each upgrade step runs once, keeps what an earlier look wrote into its table, and a file of
    // a later build is left as it is.
    void the_schema_is_upgraded_once_and_a_later_builds_file_left_alone()
    {
        // A freshly made file carries version 0, so the first upgrade has every step to run.
        store::Database& db = store_->database();
        QCOMPARE(store::schema::version_of(db), 0); // as the build makes it
        store_->add_journal(QStringLiteral("日记"), QString());
        // The day is written by the store's own function for dates, so that its format is one the
        // store can recognise and record. The entry goes under journal 1, the first number in a
        // new file.
        const QString day = store::date_text(QDate(2026, 12, 14));
        store_->add_entry(1, day, QTime(8, 0), QStringLiteral("早"));
        // Fills the table before any upgrade has run. An upgrade step that made the table afresh
        // would lose these rows, which is what the unchanged count afterwards rules out.
        store_->record_date_formats();
        const qint64 formats = pragma_of(db, "SELECT count(*) FROM date_formats");
        QVERIFY(formats >= 2); // how far the entries were read, and the format of the day

        store::schema::upgrade(db);
        QCOMPARE(store::schema::version_of(db), store::schema::current_version());
        QCOMPARE(pragma_of(db, "SELECT count(*) FROM date_formats"), formats);
        // A second run finds the current version and must change nothing; a program start can
        // therefore call it without asking first.
        store::schema::upgrade(db);
        QCOMPARE(store::schema::version_of(db), store::schema::current_version());

        // A version far above the current one stands for a file of a later build. The upgrade must
        // not lower the number, or that build would run its steps a second time.
        db.exec("PRAGMA user_version = 1000");
        store::schema::upgrade(db);
        QCOMPARE(store::schema::version_of(db), 1000);
        // The diary's own tables are as they were.
        QCOMPARE(store_->entries_of_day(1, day).size(), size_t(1));
    }

    // Being unprotected is spelled out in two text columns, "None" and "0". Other programs that
    // read the file depend on these exact words, as the insert by an earlier build in another test
    // shows.
    void an_unprotected_journal_stores_none_and_zero()
    {
        store_->add_journal(QStringLiteral("公开"), QString());
        const auto journal = store_->journal_by_name(QStringLiteral("公开"));
        QCOMPARE(journal->password, QStringLiteral("None"));
        QCOMPARE(journal->protected_flag, QStringLiteral("0"));
        QVERIFY(!journal->is_protected());
    }

    void a_protected_journal_verifies_only_its_exact_password_data()
    {
        testing::add_exact_password_rows();
    }
    // What is stored is a digest, so the typed text is checked with password_matches and not by
    // comparing strings. The check that the stored value does not contain the password would fail
    // if it were ever written in plain.
    void a_protected_journal_verifies_only_its_exact_password()
    {
        QFETCH(QString, stored);
        QFETCH(QString, typed);
        QFETCH(bool, opens);
        store_->add_journal(QStringLiteral("私人"), stored);
        const auto journal = store_->journal_by_name(QStringLiteral("私人"));
        QCOMPARE(journal->protected_flag, QStringLiteral("1"));
        QVERIFY(journal->is_protected());
        QVERIFY(!journal->password.contains(stored));
        QCOMPARE(store::password_matches(typed, journal->password), opens);
    }

    // The flag is text but counts by its value as a number: "1.0" protects just as "1" does, and a
    // text that is no number, such as "yes", reads as not protected.
    void protection_is_read_as_a_number_data()
    {
        QTest::addColumn<QString>("flag");
        QTest::addColumn<bool>("is_protected");
        QTest::newRow("text 1") << QStringLiteral("1") << true;
        QTest::newRow("real 1.0") << QStringLiteral("1.0") << true;
        QTest::newRow("text 0") << QStringLiteral("0") << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("not a number") << QStringLiteral("yes") << false;
    }
    void protection_is_read_as_a_number()
    {
        QFETCH(QString, flag);
        QFETCH(bool, is_protected);
        // The journal is built in place, without the file. The extra parentheses are needed
        // because the commas inside the braces would otherwise split the macro's arguments.
        QCOMPARE((store::Journal{1, QStringLiteral("n"), QStringLiteral("None"), flag}.is_protected()),
                 is_protected);
    }

    // Each row is the content of a file, whether it exists, the password used and the kind of
    // error expected. The last row has neither a file nor a password and expects NoPassword, so
    // the password is looked at before the file.
    void files_that_are_not_a_diary_are_refused_and_left_as_they_were_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("password");
        QTest::addColumn<StoreError::Kind>("kind");
        QTest::newRow("missing") << QByteArray() << false << testing::kTestPassword << Kind::FileMissing;
        QTest::newRow("empty") << QByteArray() << true << testing::kTestPassword << Kind::NotAStore;
        QTest::newRow("text") << QByteArray("this is not a diary\n") << true << testing::kTestPassword
                              << Kind::NotAStore;
        // The length 16 is given because the header ends in a zero byte that a plain C string
        // would drop. With 4080 zero bytes after it the file is 4096 bytes long and begins like an
        // unencrypted SQLite database.
        QTest::newRow("plain sqlite") << QByteArray("SQLite format 3\0", 16) + QByteArray(4080, '\0') << true
                                      << testing::kTestPassword << Kind::NotAStore;
        QTest::newRow("no database password") << QByteArray() << false << QString() << Kind::NoPassword;
    }
    void files_that_are_not_a_diary_are_refused_and_left_as_they_were()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, present);
        QFETCH(QString, password);
        QFETCH(StoreError::Kind, kind);
        // A path of its own in the same folder, so the fixture's open store has no part in what is
        // checked.
        const QString path = temp_->dir() + QStringLiteral("/other.mdb");
        if (present) {
            // The file object ends with this block, which flushes and closes it before the hash is
            // taken.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        // Taken for a missing file as well: the hash before and after is then the same answer for
        // no file, and the separate check of existence shows that opening did not create one.
        const QByteArray before = testing::file_hash(path);
        const auto error = store_error_of([&] { store::open_journal_store(path, password); });
        QVERIFY2(error, "the file was accepted");
        QCOMPARE(error->kind(), kind);
        QVERIFY(!error->user_message().isEmpty());
        // The technical text of an error may end up in a log or on the screen, so it must not
        // carry the database password.
        QVERIFY(!QString::fromUtf8(error->what()).contains(testing::kTestPassword));
        QCOMPARE(QFile::exists(path), present);
        QCOMPARE(testing::file_hash(path), before);
        // SQLite would make these companions beside a file it starts to write to. Their absence
        // shows that the refusal came before any write.
        QVERIFY(!QFile::exists(path + QStringLiteral("-wal")));
        QVERIFY(!QFile::exists(path + QStringLiteral("-journal")));
    }

    void a_wrong_database_password_is_its_own_error_and_changes_nothing()
    {
        // Closed first, so that the file is complete on disk and no connection of the test can
        // alter it between the two hashes.
        store_.reset();
        const QByteArray before = testing::file_hash(temp_->path());
        const auto error = store_error_of([&] { store::open_journal_store(temp_->path(), QStringLiteral("000000")); });
        QVERIFY2(error, "a wrong database password opened the store");
        // Told apart from NotAStore, because the user can do something about a wrong password but
        // not about a file that is no diary.
        QCOMPARE(error->kind(), Kind::WrongPassword);
        QVERIFY(!QString::fromUtf8(error->what()).contains(QStringLiteral("000000")));
        QCOMPARE(testing::file_hash(temp_->path()), before);
    }

    void a_store_without_the_diary_tables_is_refused()
    {
        // The file is properly encrypted and has a journals table, yet it lacks the other columns
        // and the entries table. It shows that opening looks at the columns and is not content
        // with a password that fits.
        const QString path = temp_->dir() + QStringLiteral("/bare.mdb");
        {
            auto db = store::Database::create_new(path, testing::kTestPassword.toUtf8());
            db.exec("CREATE TABLE journals(journal_id INTEGER PRIMARY KEY, name TEXT)");
        }
        const auto error = store_error_of([&] { store::open_journal_store(path, testing::kTestPassword); });
        QVERIFY2(error, "a store without the diary's columns was accepted");
        QCOMPARE(error->kind(), Kind::NotAStore);
    }

    void a_second_connection_sees_writes_at_once()
    {
        // Opened while the diary is still empty and asked once, so a store that remembered its
        // first answer would fail at the next question. Writes are then checked in both
        // directions, and a journal number from one connection is valid on the other.
        auto second = store::open_journal_store(temp_->path(), testing::kTestPassword);
        QVERIFY(second->journals().empty());
        const qint32 id = store_->add_journal(QStringLiteral("共享"), QString());
        QCOMPARE(second->journal_by_name(QStringLiteral("共享"))->journal_id, id);
        second->add_entry(id, QStringLiteral("d"), QTime(7, 0), QStringLiteral("from the second"));
        QCOMPARE(texts_of(store_->entries_of_day(id, QStringLiteral("d"))), QStringList{"from the second"});
        second->delete_journal(QStringLiteral("共享"));
        QVERIFY(store_->journals().empty());
    }

    void a_writer_waits_for_the_write_lock_instead_of_failing()
    {
        auto waiting = std::make_unique<JournalStore>(temp_->path(), testing::kTestPassword, store::Access::ReadWrite, 200);
        auto holder = temp_->raw();
        // BEGIN IMMEDIATE takes SQLite's write lock at once, without anything having to be
        // written.
        holder.exec("BEGIN IMMEDIATE");
        const auto error = store_error_of([&] { waiting->add_journal(QStringLiteral("等"), QString()); });
        QVERIFY2(error, "a write went through while another connection held the lock");
        // A lock held too long has a kind of its own, Busy, so callers can tell it from a damaged
        // or foreign file. The same store must then work as soon as the lock is released, without
        // being opened again.
        QCOMPARE(error->kind(), Kind::Busy);
        holder.exec("ROLLBACK");
        waiting->add_journal(QStringLiteral("等"), QString());
        QVERIFY(store_->journal_by_name(QStringLiteral("等")));
    }

    void a_store_made_by_an_earlier_build_still_opens()
    {
        const QString path = temp_->dir() + QStringLiteral("/earlier.mdb");
        QVERIFY(QFile::copy(QStringLiteral(SORVIK_FIXTURES_DIR "/Xjournal-2026-12.mdb"), path));
        // QFile::copy takes over the permissions of the original, and a fixture may be read-only,
        // while the test also adds an entry. The file is therefore made writable for its owner.
        QFile(path).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        // An older diary is opened with the key constant kept for such files, and both its
        // password digest and its entries must still be understood by the present code.
        auto earlier = store::open_journal_store(path, store::kOldShippedDatabaseKey);
        const auto journal = earlier->journal_by_name(QStringLiteral("旧日记"));
        QVERIFY(journal);
        QVERIFY(store::password_matches(QStringLiteral("旧密码"), journal->password));
        QCOMPARE(texts_of(earlier->entries_of_day(journal->journal_id, QStringLiteral("2026/12/15"))),
                 (QStringList{"第一篇", "第二篇\n两行"}));
        earlier->add_entry(journal->journal_id, QStringLiteral("2026/12/15"), QTime(23, 0), QStringLiteral("新"));
        QCOMPARE(earlier->entries_of_day(journal->journal_id, QStringLiteral("2026/12/15")).size(), size_t(3));
    }

    void make_store_never_overwrites_a_file()
    {
        // The existing file must survive byte for byte, which the hash shows; a check that the
        // call throws would not notice a file emptied before the refusal.
        store_.reset(); // no connection may be open while the file is read around SQLite
        const QByteArray before = testing::file_hash(temp_->path());
        QVERIFY_THROWS_EXCEPTION(StoreError, tools::make_store(temp_->path(), testing::kTestPassword));
        QCOMPARE(testing::file_hash(temp_->path()), before);
    }

    void a_password_over_the_limit_is_refused_at_creation_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("refused");
        QTest::newRow("at the limit") << store::kMaxPasswordLength << false;
        QTest::newRow("one over") << store::kMaxPasswordLength + 1 << true;
        QTest::newRow("past the old window cut") << 40000 << true;
    }
    void a_password_over_the_limit_is_refused_at_creation()
    {
        QFETCH(int, length);
        QFETCH(bool, refused);
        // The character takes three bytes in UTF-8. The row at the limit is accepted only because
        // the length is counted in characters; counted in bytes it would be three times over.
        const QString password(length, QChar(0x5BC6));
        const auto error = store_error_of([&] { store_->add_journal(QStringLiteral("长密码"), password); });
        QCOMPARE(bool(error), refused);
        if (refused) {
            QCOMPARE(error->kind(), StoreError::Kind::PasswordTooLong);
            QCOMPARE(error->user_message(), store::kPasswordTooLongMessage);
            QVERIFY(error->user_message().contains(QStringLiteral("1024")));
            // The refusal comes before anything is stored, so no journal is left behind under that
            // name with a shortened password or none.
            QVERIFY(!store_->journal_by_name(QStringLiteral("长密码")));
        } else {
            QVERIFY(store::password_matches(password, store_->journal_by_name(QStringLiteral("长密码"))->password));
        }
    }

    // A log or shared memory file that is a link would make SQLite write wherever the link leads.
    // An ordinary -wal file is normal after a crash and must pass; a link is refused whatever it
    // leads to, a file, a device or nothing at all.
    void planted_links_beside_the_store_are_refused_data()
    {
        QTest::addColumn<QString>("planted"); // the companion made a link ("" for none)
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("refused");
        QTest::newRow("nothing planted") << "" << "" << false;
        QTest::newRow("a plain -wal file") << "plain" << "" << false;
        QTest::newRow("-wal to a file") << "-wal" << "victim" << true;
        QTest::newRow("-shm to a file") << "-shm" << "victim" << true;
        QTest::newRow("-wal dangling") << "-wal" << "nowhere" << true;
        QTest::newRow("-shm to /dev/null") << "-shm" << "/dev/null" << true;
        QTest::newRow("-wal beside a linked store's target") << "linked" << "victim" << true;
    }
    void planted_links_beside_the_store_are_refused()
    {
        QFETCH(QString, planted);
        QFETCH(QString, target);
        QFETCH(bool, refused);
        store_.reset(); // no connection while the files are arranged
        const QDir dir(temp_->dir());
        QString store_path = temp_->path();
        // The victim is an empty file that the links point to. Its size is checked once more at
        // the end: still 0 means that nothing was written through a link.
        const QString victim = dir.filePath(QStringLiteral("victim"));
        QFile victim_file(victim);
        QVERIFY(victim_file.open(QIODevice::WriteOnly));
        victim_file.close();
        // A target that begins with a slash is used as it is, others are placed in the test's
        // folder. The one called nowhere is never created, so its link dangles.
        const QString link_target = target.startsWith(QLatin1Char('/')) ? target : dir.filePath(target);
        if (planted == QLatin1String("plain")) {
            QFile wal(store_path + QStringLiteral("-wal"));
            QVERIFY(wal.open(QIODevice::WriteOnly));
        } else if (planted == QLatin1String("linked")) {
            // The store is reached through a link; the planted log sits beside the real file.
            store_path = dir.filePath(QStringLiteral("link.mdb"));
            // Here the path given to the check has nothing beside it. The planted link sits beside
            // the real file, so the check must follow the store's own link before it looks for
            // companions.
            QVERIFY(QFile::link(temp_->path(), store_path));
            QVERIFY(QFile::link(link_target, temp_->path() + QStringLiteral("-wal")));
        } else if (!planted.isEmpty()) {
            QVERIFY(QFile::link(link_target, store_path + planted));
        }
        // The check is called by itself, with no store opened, so the refusal cannot come from
        // SQLite failing on the link.
        const auto error = store_error_of([&] { store::refuse_planted_links(store_path); });
        QCOMPARE(bool(error), refused);
        if (refused) {
            QCOMPARE(error->kind(), StoreError::Kind::PlantedLink);
            QVERIFY(error->user_message().contains(QStringLiteral("符号链接")));
        }
        QCOMPARE(QFileInfo(victim).size(), 0);
    }

    // The diary opens a protected journal only with its exact password, and hands over only
    // what it opened; the wait it reports surrounds the password check alone.
    void the_diary_opens_a_journal_by_its_rules_data()
    {
        // For rows that open, the expected error kind is only a filler. The last column says
        // whether the slow password check may run at all: not for a missing journal, and not for
        // an unprotected one even when something was typed.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<Kind>("refused_as");
        QTest::addColumn<bool>("checks_password");
        QTest::newRow("no such journal") << QStringLiteral("没有") << QString() << false << Kind::JournalGone << false;
        QTest::newRow("unprotected, something typed")
            << QStringLiteral("公开") << QStringLiteral("随便") << true << Kind::Failed << false;
        QTest::newRow("right password") << QStringLiteral("私密") << QStringLiteral("口令") << true << Kind::Failed << true;
        QTest::newRow("wrong password")
            << QStringLiteral("私密") << QStringLiteral("口令 ") << false << Kind::WrongJournalPassword << true;
        QTest::newRow("nothing typed for a protected one")
            << QStringLiteral("私密") << QString() << false << Kind::WrongJournalPassword << true;
    }
    void the_diary_opens_a_journal_by_its_rules()
    {
        QFETCH(QString, name);
        QFETCH(QString, typed);
        QFETCH(bool, opens);
        QFETCH(Kind, refused_as);
        QFETCH(bool, checks_password);
        const qint32 open = store_->add_journal(QStringLiteral("公开"), QString());
        const qint32 secret = store_->add_journal(QStringLiteral("私密"), QStringLiteral("口令"));
        diary::Diary diary(temp_->path(), testing::kTestPassword);
        diary.open();
        QSignalSpy handed_over(&diary, &diary::Diary::journal_handed_over);
        // Records each report in order, true when waiting begins and false when it ends.
        std::vector<bool> waits;

        qint32 opened = 0;
        const auto error = store_error_of(
            [&] { opened = diary.open_journal(name, typed, [&](bool waiting) { waits.push_back(waiting); }); });

        // Checked before the two outcomes part, so it also covers a refusal: after a wrong
        // password the end of the wait must still be reported, or a window would keep its wait
        // cursor.
        QVERIFY(waits == (checks_password ? std::vector<bool>{true, false} : std::vector<bool>{}));
        if (!opens) {
            QVERIFY2(error, "the journal opened");
            QCOMPARE(error->kind(), refused_as);
            if (refused_as == Kind::WrongJournalPassword)
                QCOMPARE(error->user_message(), QStringLiteral("密码输入错误，请重新输入！"));
            // A refused journal must not be announced, since whoever listens to the signal takes
            // the journal as opened.
            QCOMPARE(handed_over.size(), 0);
            return;
        }
        QVERIFY(!error);
        const qint32 expected = name == QStringLiteral("私密") ? secret : open;
        QCOMPARE(opened, expected);
        QCOMPARE(handed_over.size(), 1);
        QCOMPARE(handed_over.at(0).at(0).toString(), name);
        QCOMPARE(handed_over.at(0).at(1).value<qint32>(), expected);
    }

    // Adding leaves the entry to the index's worker: a search right after it finds the entry all
    // the same, as does the search window's worker, and the index then holds it, once.
    void the_diary_finds_an_added_entry_at_once_and_indexes_it_afterwards()
    {
        const qint32 journal = store_->add_journal(QStringLiteral("日记"), QString());
        store_->add_entry(journal, QStringLiteral("2026/12/14"), QTime(8, 0), QStringLiteral("在公园跑步"));
        // Brings the index up to the first entry, so that only the entry added later is missing
        // from it.
        QVERIFY(search::update_search_index(*store_));
        app::DiaryAndUpkeep running(temp_->path(), testing::kTestPassword);
        diary::Diary& diary = running.diary;
        diary.open();
        const QString word = QStringLiteral("公园");

        diary.add_entry(journal, QStringLiteral("2026/12/15"), QTime(9, 0), QStringLiteral("今天去公园散步"));
        // Read straight after the add, on the diary's own connection: SQLite reports the last
        // insert of that connection, and any later insert would replace it.
        const qint64 rowid = diary.store().database().last_insert_rowid();
        // The worker keys a connection of its own first: the add itself indexed nothing.
        QVERIFY(search::search_index::frontier(diary.store().database()) < rowid);
        // The search combines the indexed entry with the one not yet indexed, newest first. Both
        // must be there while the index still ends before the new row.
        auto found = search::search_entries(diary.store(), journal, word, 10);
        QCOMPARE(found.size(), size_t(2));
        QCOMPARE(found[0].rowid, rowid);

        std::vector<store::Found> from_worker;
        connect(&diary.searcher(), &search::Searcher::found, this,
                [&](quint64, const std::vector<store::Found>& entries) { from_worker = entries; });
        diary.searcher().search(journal, word, 10);
        // The worker's answer arrives as a signal, so the event loop has to run before it can be
        // compared.
        QTRY_COMPARE(from_worker.size(), size_t(2));
        QCOMPARE(from_worker[0].rowid, rowid);

        // Once the index has reached the new row, the same search must again find two entries.
        // Three would mean that the new one was taken both from the index and from direct reading.
        QTRY_COMPARE(search::search_index::frontier(diary.store().database()), rowid);
        found = search::search_entries(diary.store(), journal, word, 10);
        QCOMPARE(found.size(), size_t(2));
        QCOMPARE(found[0].rowid, rowid);
    }

    // The window's commits leave checkpoints to the diary's worker, which must still do them:
    // otherwise the log would only grow while the program runs.
    void the_log_stays_short_while_the_window_writes()
    {
        const qint32 journal = store_->add_journal(QStringLiteral("日记"), QString());
        app::DiaryAndUpkeep running(temp_->path(), testing::kTestPassword);
        diary::Diary& diary = running.diary;
        diary.open();
        constexpr int kBursts = 3;
        constexpr int kPerBurst = 150; // two pages each at least: past the worker's turn
        for (int burst = 0; burst < kBursts; ++burst) {
            for (int i = 0; i < kPerBurst; ++i)
                diary.add_entry(journal, QStringLiteral("2026/12/%1").arg(burst + 1), QTime(8, 0).addSecs(i),
                                QStringLiteral("第%1篇").arg(i));
            QTest::qWait(300); // the user pauses; the worker checkpoints meanwhile
        }
        store::Statement log(diary.store().database(), "PRAGMA wal_checkpoint(PASSIVE)");
        QVERIFY(log.step());
        const qint64 frames = log.column_int(1);
        // 450 entries of at least two pages each would leave at least 900 frames if the log were
        // never started over. Fewer than 450 shows that it was, without depending on when exactly
        // the worker had its turns.
        QVERIFY2(frames < kBursts * kPerBurst, qPrintable(QStringLiteral("%1 frames in the log").arg(frames)));
        QCOMPARE(testing::entries_of_journal(diary.store(), journal).size(), size_t(kBursts * kPerBurst));
    }

    // A diary far behind its index (put back from a snapshot, or an earlier build's) is searched
    // at once, its unindexed entries read directly: the search window does not wait for the index.
    void a_diary_far_behind_its_index_is_searched_at_once()
    {
        const qint32 journal = store_->add_journal(QStringLiteral("日记"), QString());
        {
            // One statement makes all 30000 entries, so they cost a single transaction. None of
            // their texts contains the word searched for; the only match is the entry added last,
            // at the far end of what has to be read.
            store::Database raw = temp_->raw();
            store::Statement(raw, "INSERT INTO entries(journal_id, entry_date, entry_time, entry)"
                                  " WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000)"
                                  " SELECT ?, '2026/12/15', '09:00:00', '第' || i || '篇' FROM n")
                .bind(1, journal)
                .run();
        }
        store_->add_entry(journal, QStringLiteral("2026/12/16"), QTime(8, 0), QStringLiteral("在公园跑步"));
        app::DiaryAndUpkeep running(temp_->path(), testing::kTestPassword);
        diary::Diary& diary = running.diary;
        diary.open();
        std::vector<store::Found> from_worker;
        connect(&diary.searcher(), &search::Searcher::found, this,
                [&](quint64, const std::vector<store::Found>& entries) { from_worker = entries; });
        diary.searcher().search(journal, QStringLiteral("公园"), 10);
        QTRY_COMPARE(from_worker.size(), size_t(1));
        QCOMPARE(from_worker[0].entry, QStringLiteral("在公园跑步"));
        // Nothing of the index was built first (no check passed here, so no worker builds it).
        QCOMPARE(search::search_index::frontier(diary.store().database()), 0);
    }

    // A new journal is announced once and handed over under the name the store holds; a refused
    // one announces nothing.
    void the_diary_adds_a_journal_and_hands_it_over()
    {
        // The two signals carry their arguments in different orders: journal_added has the number
        // first and then the name, journal_handed_over the name first and then the number.
        diary::Diary diary(temp_->path(), testing::kTestPassword);
        diary.open();
        QSignalSpy added(&diary, &diary::Diary::journal_added);
        QSignalSpy handed_over(&diary, &diary::Diary::journal_handed_over);

        const qint32 id = diary.add_journal(QStringLiteral("旅行"), QStringLiteral("口令"));
        QCOMPARE(added.size(), 1);
        QCOMPARE(added.at(0).at(0).value<qint32>(), id);
        QCOMPARE(added.at(0).at(1).toString(), QStringLiteral("旅行"));
        QCOMPARE(handed_over.size(), 1);
        QCOMPARE(handed_over.at(0).at(0).toString(), QStringLiteral("旅行"));
        QCOMPARE(handed_over.at(0).at(1).value<qint32>(), id);
        QVERIFY(store_->journal_by_name(QStringLiteral("旅行"))->is_protected());

        // The second add fails on the name alone, with no password this time. Both signal counts
        // must stay at one, since a listener would otherwise show a journal that was never stored.
        const auto error = store_error_of([&] { diary.add_journal(QStringLiteral("旅行"), QString()); });
        QVERIFY(error);
        QCOMPARE(error->kind(), Kind::DuplicateName);
        QCOMPARE(added.size(), 1);
        QCOMPARE(handed_over.size(), 1);
    }

    // One entry of a day changes or goes, found by its row: never its neighbour, never the other
    // entry with the same text and time; its day and time stay; a second connection sees it at
    // its next query.
    void one_entry_is_changed_or_deleted_by_its_row_data()
    {
        // The place counts in the order shown, not in the order of adding. Places 1 and 2 hold the
        // two entries with equal text and time, where anything but the row number would leave it
        // open which one is meant.
        QTest::addColumn<int>("target"); // place in the day, earliest first
        QTest::addColumn<bool>("deletes");
        QTest::addColumn<bool>("protect");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("day_after");
        // Mixes an SQL fragment, a line break, pattern characters, a mark that reverses the
        // writing direction, HTML, a tab and a backslash followed by the digit 0. It must come
        // back exactly as it went in.
        const QString hostile = QStringLiteral("'); DROP TABLE entries; --\n\"%_\u202e<b>粗</b>\t\\0");
        QTest::newRow("edit the first") << 0 << false << false << QStringLiteral("早上改过")
                                        << QStringList{"早上改过", "同样", "同样", "晚上"};
        QTest::newRow("edit the second of two same texts")
            << 2 << false << false << QStringLiteral("第二个") << QStringList{"早上", "同样", "第二个", "晚上"};
        QTest::newRow("edit the first of two same texts")
            << 1 << false << false << QStringLiteral("第一个") << QStringList{"早上", "第一个", "同样", "晚上"};
        QTest::newRow("edit the last") << 3 << false << false << QStringLiteral("晚上\n两行")
                                       << QStringList{"早上", "同样", "同样", "晚上\n两行"};
        QTest::newRow("edit in a protected journal")
            << 3 << false << true << QStringLiteral("改") << QStringList{"早上", "同样", "同样", "改"};
        QTest::newRow("hostile text") << 0 << false << false << hostile
                                      << QStringList{hostile, "同样", "同样", "晚上"};
        QTest::newRow("delete the first") << 0 << true << false << QString() << QStringList{"同样", "同样", "晚上"};
        QTest::newRow("delete one of two same texts")
            << 2 << true << false << QString() << QStringList{"早上", "同样", "晚上"};
        QTest::newRow("delete the last") << 3 << true << false << QString() << QStringList{"早上", "同样", "同样"};
        QTest::newRow("delete in a protected journal")
            << 1 << true << true << QString() << QStringList{"早上", "同样", "晚上"};
    }
    void one_entry_is_changed_or_deleted_by_its_row()
    {
        QFETCH(int, target);
        QFETCH(bool, deletes);
        QFETCH(bool, protect);
        QFETCH(QString, text);
        QFETCH(QStringList, day_after);
        const QString day = QStringLiteral("2026/12/15");
        const qint32 id = store_->add_journal(QStringLiteral("日记"), protect ? QStringLiteral("pw") : QString());
        const qint32 other = store_->add_journal(QStringLiteral("别的"), QString());
        // Added out of order on purpose: the day reads 早上 (added last), then the two 同样 (second
        // and fourth row added), then 晚上 (first). Between the two equal entries lies one of
        // another journal with the same text, day and time. For target 2 the fourth row added must
        // change and no other.
        store_->add_entry(id, day, QTime(20, 0), QStringLiteral("晚上"));
        store_->add_entry(id, day, QTime(12, 0), QStringLiteral("同样"));
        store_->add_entry(other, day, QTime(12, 0), QStringLiteral("同样"));
        store_->add_entry(id, day, QTime(12, 0), QStringLiteral("同样"));
        store_->add_entry(id, day, QTime(8, 0), QStringLiteral("早上"));
        store_->add_entry(id, QStringLiteral("2026/12/16"), QTime(8, 0), QStringLiteral("明天"));
        auto second = store::open_journal_store(temp_->path(), testing::kTestPassword);
        const auto before = second->entries_of_day(id, day); // the second copy has drawn the day
        const store::Entry chosen = before.at(target);

        if (deletes)
            store_->delete_entry(chosen);
        else
            store_->update_entry(chosen, text);

        const auto after = second->entries_of_day(id, day);
        QCOMPARE(texts_of(after), day_after);
        for (const auto& entry : after) {
            // Entries are paired by row number, not by place, since a delete moves the later ones
            // up.
            const auto was = std::find_if(before.begin(), before.end(),
                                          [&](const store::Entry& e) { return e.rowid == entry.rowid; });
            QVERIFY(was != before.end());
            QCOMPARE(entry.entry_time, was->entry_time);
            QCOMPARE(entry.entry_date, day);
            // Both sides must agree: the chosen entry has a new text and every other entry has its
            // old one. After a delete the chosen row is no longer in the list, so all that remain
            // must be unchanged.
            QCOMPARE(entry.entry == was->entry, entry.rowid != chosen.rowid);
        }
        QCOMPARE(texts_of(second->entries_of_day(other, day)), QStringList{"同样"});
        QCOMPARE(texts_of(second->entries_of_day(id, QStringLiteral("2026/12/16"))), QStringList{"明天"});
        QCOMPARE(store_->journal_by_name(QStringLiteral("日记"))->is_protected(), protect);

        // The same row again: as drawn before, changed is changed and deleted is gone for both;
        // as read afresh, changed stays changeable.
        const auto again = store_error_of([&] { store_->delete_entry(chosen); });
        QVERIFY(again.has_value());
        // The entry passed in still carries the text as it was drawn. If the row now holds another
        // text the delete is refused as EntryChanged, so nobody removes something they have not
        // seen; if the row is missing, the answer is EntryGone.
        QCOMPARE(again->kind(), deletes ? Kind::EntryGone : Kind::EntryChanged);
        if (deletes) {
            QCOMPARE(store_error_of([&] { store_->update_entry(chosen, QStringLiteral("x")); })->kind(), Kind::EntryGone);
        } else {
            // Read anew, the entry is found at the same place, because a change leaves its time
            // alone. With the current text in hand the next change is accepted.
            const store::Entry afresh = second->entries_of_day(id, day).at(target);
            QCOMPARE(afresh.entry, text);
            QVERIFY(!store_error_of([&] { store_->update_entry(afresh, QStringLiteral("再改")); }));
        }
        QCOMPARE(testing::integrity_of(temp_->path()), QStringLiteral("ok"));
    }

    // A row is changed only through its own journal: another journal's number finds nothing.
    void an_entry_is_reached_only_through_its_journal()
    {
        const qint32 mine = store_->add_journal(QStringLiteral("我的"), QString());
        const qint32 theirs = store_->add_journal(QStringLiteral("别人的"), QStringLiteral("pw"));
        store_->add_entry(theirs, QStringLiteral("d"), QTime(9, 0), QStringLiteral("秘密"));
        // A genuine entry in which only the journal number is exchanged. Row, day, time and text
        // all fit, so nothing but the journal can cause the refusal, and it reads as EntryGone,
        // without revealing that the row exists elsewhere.
        store::Entry through_mine = store_->entries_of_day(theirs, QStringLiteral("d")).at(0);
        through_mine.journal_id = mine;
        QCOMPARE(store_error_of([&] { store_->update_entry(through_mine, QStringLiteral("x")); })->kind(), Kind::EntryGone);
        QCOMPARE(store_error_of([&] { store_->delete_entry(through_mine); })->kind(), Kind::EntryGone);
        QCOMPARE(texts_of(store_->entries_of_day(theirs, QStringLiteral("d"))), QStringList{"秘密"});
    }

    // The last entry of a day takes the day's mark with it.
    void deleting_the_last_entry_of_a_day_unmarks_the_day()
    {
        const qint32 id = store_->add_journal(QStringLiteral("日记"), QString());
        const QString day = QStringLiteral("2026/12/15");
        store_->add_entry(id, day, QTime(9, 0), QStringLiteral("唯一的一篇"));
        store_->add_entry(id, QStringLiteral("2026/12/16"), QTime(9, 0), QStringLiteral("别的"));
        // Given a list of days, the store returns those that have entries. Asking for one day
        // gives one or none, which is what a calendar needs for its mark.
        QCOMPARE(store_->days_with_entries(id, {day}).size(), 1);
        store_->delete_entry(store_->entries_of_day(id, day).at(0));
        QVERIFY(store_->entries_of_day(id, day).empty());
        QVERIFY(store_->days_with_entries(id, {day}).isEmpty());
        QCOMPARE(store_->days_with_entries(id, {QStringLiteral("2026/12/16")}).size(), 1);
    }

    // Renaming follows the rules of creating; changing a password needs the old one and makes a
    // new salted digest. Refused changes change nothing.
    void the_diary_renames_and_changes_passwords_by_its_rules_data()
    {
        // One table serves two operations, and the new name decides which: a null name means a
        // password change, while an empty but non-null one is an attempt to rename to nothing and
        // must be refused as EmptyName.
        QTest::addColumn<QString>("journal");
        QTest::addColumn<QString>("new_name");     // null: change the password instead
        QTest::addColumn<QString>("old_password");
        QTest::addColumn<QString>("new_password");
        QTest::addColumn<Kind>("refused_as");      // Failed: accepted
        const QString none;
        QTest::newRow("rename") << "公开" << "新名字" << none << none << Kind::Failed;
        QTest::newRow("rename a protected one") << "私密" << "新名字" << none << none << Kind::Failed;
        QTest::newRow("rename with odd characters") << "公开" << "它's \"(日记)\" [1] %_" << none << none << Kind::Failed;
        // Renaming to the present name is accepted: the journal must not count as its own
        // duplicate.
        QTest::newRow("rename to its own name") << "公开" << "公开" << none << none << Kind::Failed;
        QTest::newRow("rename to a taken name") << "公开" << "私密" << none << none << Kind::DuplicateName;
        QTest::newRow("rename to nothing") << "公开" << "" << none << none << Kind::EmptyName;
        QTest::newRow("rename a journal gone") << "没有" << "新名字" << none << none << Kind::JournalGone;
        // An open journal has no old password to verify, so whatever was typed as the old one is
        // ignored.
        QTest::newRow("protect an open one") << "公开" << QString() << "随便" << "新口令" << Kind::Failed;
        QTest::newRow("change a protected one") << "私密" << QString() << "口令" << "新口令" << Kind::Failed;
        QTest::newRow("remove the protection") << "私密" << QString() << "口令" << "" << Kind::Failed;
        QTest::newRow("wrong old password") << "私密" << QString() << "口令 " << "新口令" << Kind::WrongJournalPassword;
        QTest::newRow("no old password") << "私密" << QString() << "" << "" << Kind::WrongJournalPassword;
        QTest::newRow("too long") << "公开" << QString() << "" << QString(store::kMaxPasswordLength + 1, QLatin1Char('p'))
                                  << Kind::PasswordTooLong;
        QTest::newRow("just long enough") << "公开" << QString() << ""
                                          << QString(store::kMaxPasswordLength, QLatin1Char('p')) << Kind::Failed;
    }
    void the_diary_renames_and_changes_passwords_by_its_rules()
    {
        QFETCH(QString, journal);
        QFETCH(QString, new_name);
        QFETCH(QString, old_password);
        QFETCH(QString, new_password);
        QFETCH(Kind, refused_as);
        store_->add_journal(QStringLiteral("公开"), QString());
        store_->add_journal(QStringLiteral("私密"), QStringLiteral("口令"));
        // The state before, for two purposes: to show that a refused change left every name and
        // digest alone, and to find the journal's number, which a rename must keep.
        const auto before = store_->journals();
        diary::Diary diary(temp_->path(), testing::kTestPassword);
        diary.open();
        QSignalSpy renamed(&diary, &diary::Diary::journal_renamed);

        const bool renames = !new_name.isNull();
        const auto error = store_error_of([&] {
            if (renames)
                diary.rename_journal(journal, new_name);
            else
                diary.change_password(journal, old_password, new_password);
        });
        if (refused_as != Kind::Failed) {
            QVERIFY2(error, "the change was made");
            QCOMPARE(error->kind(), refused_as);
            if (refused_as == Kind::WrongJournalPassword)
                QCOMPARE(error->user_message(), QStringLiteral("密码输入错误，请重新输入！"));
            if (refused_as == Kind::DuplicateName)
                QVERIFY(error->user_message().contains(QStringLiteral("已经有一本名为")));
            QCOMPARE(store_->journals().size(), before.size());
            for (size_t i = 0; i < before.size(); ++i) {
                QCOMPARE(store_->journals().at(i).name, before.at(i).name);
                QCOMPARE(store_->journals().at(i).password, before.at(i).password);
            }
            QCOMPARE(renamed.size(), 0);
            return;
        }
        QVERIFY2(!error, error ? error->what() : "");
        // The search result is used without a check against the end, which holds because every
        // accepted row names a journal that was created above.
        const qint32 id = std::find_if(before.begin(), before.end(), [&](const store::Journal& j) {
                              return j.name == journal;
                          })->journal_id;
        if (renames) {
            const auto found = store_->journal_by_name(new_name);
            QVERIFY(found);
            QCOMPARE(found->journal_id, id);
            // One signal for each accepted rename, also for the one to its own name; its second
            // argument is the new name.
            QCOMPARE(renamed.size(), 1);
            QCOMPARE(renamed.at(0).at(1).toString(), new_name);
            if (new_name != journal)
                QVERIFY(!store_->journal_by_name(journal));
            return;
        }
        const auto changed = store_->journal_by_name(journal);
        QCOMPARE(changed->is_protected(), !new_password.isEmpty());
        // Removing the protection restores the same pair that a journal created without a password
        // has, so nothing distinguishes the two afterwards.
        if (new_password.isEmpty()) {
            QCOMPARE(changed->password, store::kNoPasswordDigest);
            QCOMPARE(changed->protected_flag, QStringLiteral("0"));
        } else {
            QVERIFY(store::password_matches(new_password, changed->password));
            QVERIFY(!store::password_matches(old_password, changed->password));
        }
        // The diary opens it by the new password only.
        QCOMPARE(store_error_of([&] { diary.open_journal(journal, new_password); }).has_value(), false);
        // Left out once the protection is removed, because an unprotected journal opens whatever
        // is typed.
        if (!new_password.isEmpty())
            QCOMPARE(store_error_of([&] { diary.open_journal(journal, old_password); })->kind(),
                     Kind::WrongJournalPassword);
    }

    // The same password again gets a new salt, and a password changed meanwhile by another copy
    // is never overwritten with one verified against the old digest.
    void a_new_password_gets_a_new_digest_and_never_overwrites_a_newer_one()
    {
        const qint32 id = store_->add_journal(QStringLiteral("私密"), QStringLiteral("口令"));
        const QString first = store_->journal_by_name(QStringLiteral("私密"))->password;
        diary::Diary diary(temp_->path(), testing::kTestPassword);
        diary.open();
        diary.change_password(QStringLiteral("私密"), QStringLiteral("口令"), QStringLiteral("口令"));
        const QString second = store_->journal_by_name(QStringLiteral("私密"))->password;
        // The password is the same, so only a fresh salt can make the digests differ.
        QVERIFY(second != first);
        QVERIFY(store::password_matches(QStringLiteral("口令"), second));

        const auto error = store_error_of([&] {
            // The call names the digest the change was verified against and replaces it only if it
            // is still the stored one. Here the first digest was superseded by the second, so the
            // late change is refused and the second stays.
            store_->replace_password(id, first, store::password_digest(QStringLiteral("迟到的")), true);
        });
        QVERIFY(error);
        QCOMPARE(error->kind(), Kind::WrongJournalPassword);
        QCOMPARE(store_->journal_by_name(QStringLiteral("私密"))->password, second);
    }

    // A delete checked against one password never goes through once another copy changed it,
    // nor on a new journal put under the same name.
    void a_delete_verified_against_an_old_row_deletes_nothing()
    {
        store_->add_journal(QStringLiteral("私密"), QStringLiteral("口令"));
        // A copy of the row as it was when the password was verified. The delete that takes such a
        // copy compares it with the row now in the file and does not go by the name alone.
        const store::Journal verified = *store_->journal_by_name(QStringLiteral("私密"));
        diary::Diary diary(temp_->path(), testing::kTestPassword);
        diary.open();
        // Takes the protection away, as another copy of the program might. Even though the journal
        // is now open to everyone, the delete based on the old digest is refused, because the row
        // is not the one that was verified.
        diary.change_password(QStringLiteral("私密"), QStringLiteral("口令"), QString());
        auto error = store_error_of([&] { store_->delete_journal(verified); });
        QVERIFY(error);
        QCOMPARE(error->kind(), Kind::WrongJournalPassword);
        QVERIFY(store_->journal_by_name(QStringLiteral("私密")));

        const store::Journal unprotected = *store_->journal_by_name(QStringLiteral("私密"));
        QCOMPARE(diary.delete_journal(QStringLiteral("私密")), unprotected.journal_id);
        // The new journal has the same name and, like the old one, no password, so neither can
        // tell them apart. Its number does, since numbers are not given again, and so the delete
        // meant for the old journal must not take the new one.
        store_->add_journal(QStringLiteral("私密"), QString());
        error = store_error_of([&] { store_->delete_journal(unprotected); });
        QVERIFY(error);
        QVERIFY(store_->journal_by_name(QStringLiteral("私密")));
        QCOMPARE(store_error_of([&] { diary.delete_journal(QStringLiteral("私密"), QStringLiteral("x")); }).has_value(),
                 false);
        QVERIFY(!store_->journal_by_name(QStringLiteral("私密")));
    }

    // What a file's schema carries would run with the program's own statements: a trigger (of its
    // own, or one of ours with another body), a view, a virtual table. The store refuses such a
    // file at opening, naming the object; a table or index of the shell's runs nothing and is
    // only refused by the strict check a file handed over gets.
    void a_file_whose_schema_would_run_is_refused_at_opening_data()
    {
        // The third column separates two levels: objects that would run something are refused at
        // opening, while a foreign table or index still opens and fails only in the strict check.
        QTest::addColumn<QByteArray>("plant");
        QTest::addColumn<QString>("named");
        QTest::addColumn<bool>("opens");
        QTest::newRow("a trigger of its own")
            << QByteArray("CREATE TRIGGER rewrite AFTER INSERT ON entries BEGIN"
                          " UPDATE entries SET entry = 'x' WHERE rowid = NEW.rowid; END")
            << "rewrite" << false;
        // The name is one the program uses itself, so a check of names alone would let it pass;
        // the body has to be compared as well. The drop comes first because the upgrade may
        // already have made the genuine trigger.
        QTest::newRow("one of ours with another body")
            << QByteArray("DROP TRIGGER IF EXISTS identity_journal_changed;"
                          " CREATE TRIGGER identity_journal_changed AFTER UPDATE ON journals BEGIN"
                          " UPDATE journals SET password = 'None', protected = '0'; END")
            << "identity_journal_changed" << false;
        QTest::newRow("a view") << QByteArray("CREATE VIEW everything AS SELECT * FROM entries") << "everything"
                                << false;
        QTest::newRow("a virtual table") << QByteArray("CREATE VIRTUAL TABLE notes USING fts4(a)") << "notes" << false;
        // Likewise a name in the style of the search index, but declared with other options than
        // the program's own index tables.
        QTest::newRow("an index table of another form")
            << QByteArray("CREATE VIRTUAL TABLE entry_grams_7 USING fts4(tokenize=porter, terms)") << "entry_grams_7"
            << false;
        QTest::newRow("a table of the shell's") << QByteArray("CREATE TABLE notes(a)") << "notes" << true;
        QTest::newRow("an index of the shell's") << QByteArray("CREATE INDEX by_text ON entries(entry)") << "by_text"
                                                 << true;
    }
    void a_file_whose_schema_would_run_is_refused_at_opening()
    {
        QFETCH(QByteArray, plant);
        QFETCH(QString, named);
        QFETCH(bool, opens);
        const qint32 id = store_->add_journal(QStringLiteral("日记"), QString());
        // The second journal exists only to be deleted further down, after it has been indexed, so
        // that the file also contains what such a delete leaves behind.
        const qint32 other = store_->add_journal(QStringLiteral("另一本"), QString());
        store_->add_entry(id, QStringLiteral("d"), QTime(9, 0), QStringLiteral("一篇"));
        store_->add_entry(other, QStringLiteral("d"), QTime(9, 0), QStringLiteral("一篇"));
        // The file as the program leaves it (its identities, its search index, a journal's index
        // set aside) passes both checks.
        store::schema::upgrade(store_->database());
        QVERIFY(search::update_search_index(*store_));
        store_->delete_journal(QStringLiteral("另一本"));
        // Checked before anything is planted: if the program's own objects were refused, every
        // refusal after this would prove nothing.
        const auto own = store_error_of([&] { store::check_schema(temp_->raw()); });
        QVERIFY2(!own, own ? own->what() : "");
        temp_->exec(plant.constData());

        // Both checks run on the same planted file. The store made here is dropped at once; only
        // whether it could be opened is of interest.
        const auto at_opening = store_error_of([&] { store::JournalStore(temp_->path(), testing::kTestPassword); });
        const auto strict = store_error_of([&] { store::check_schema(temp_->raw()); });
        QVERIFY(strict);
        QCOMPARE(strict->kind(), Kind::NotAStore);
        // The message must name the planted object in quotation marks, so the user learns what in
        // the file is foreign.
        QVERIFY2(strict->user_message().contains(QStringLiteral("“%1”").arg(named)), qPrintable(strict->user_message()));
        QCOMPARE(!at_opening, opens);
        if (!opens) {
            QCOMPARE(at_opening->kind(), Kind::NotAStore);
            // Whichever check refuses the file, the user reads the same message. The Diary, which
            // opens the file in its own way, must refuse it too.
            QCOMPARE(at_opening->user_message(), strict->user_message());
            diary::Diary diary(temp_->path(), testing::kTestPassword);
            QVERIFY(store_error_of([&] { diary.open(); }));
        }
    }

    // Where the engine has them, the program's connections may not rewrite the schema's text, which
    // is how a file's objects were given statements of their own.
    void the_programs_connections_may_not_write_the_schema()
    {
        // The setting belongs to the SQLite library in use. Without it there is nothing to check,
        // so the test is reported as skipped and not as passed.
        if (!store::Database::engine_has_defensive())
            QSKIP("this SQLite has no defensive setting (before 3.26)");
        // Tries to append a second statement to the stored definition of the entries table. The
        // error alone would not show that the text was left alone, so the table's form is compared
        // afterwards.
        const auto error = store_error_of([&] {
            store_->database().exec("PRAGMA writable_schema = ON;"
                                    " UPDATE sqlite_master SET sql = sql || '; DELETE FROM entries' WHERE name = 'entries'");
        });
        QVERIFY(error);
        QVERIFY(store::schema::has_our_form(store_->database(), QStringLiteral("entries")));
    }

private:
};

// Runs the tests with a QCoreApplication and no display. The event loop it provides is still
// needed, since the signals and waits of the worker tests depend on it.
QTEST_GUILESS_MAIN(TestStore)
#include "tst_store.moc"
