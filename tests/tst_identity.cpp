// Who an entry is, whoever wrote it: corrections that act on the entry the view drew or on
// nothing, identities for rows the shell and earlier builds write, repairs of id tables that
// hands left wrong, and a day view that follows another process's writes. The other writers are
// real processes: this test program in a helper mode, and the sqlcipher shell.

#include "diary.h"
#include "export.h"
#include "frmJournal.h"
#include "identity.h"
#include "journal_store.h"
#include "messagebox.h"
#include "rules.h"
#include "restore.h"
#include "schema.h"
#include "snapshots.h"
#include "session.h"
#include "sqlite.h"
#include "testsupport.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTest>

#include <iostream>

using store::StoreError;
using Kind = store::StoreError::Kind;

namespace {

// main compares argv[1] with these three strings exactly, before QTest sees the arguments. A new
// helper mode therefore needs a constant here, a branch in run_helper and a place in main's
// condition; without the last, the argument would go to QTest as an option of its own.
constexpr const char* kReplaceNewestMode = "--replace-newest"; // a second copy: deletes the newest, adds one
constexpr const char* kEditNewestMode = "--edit-newest";       // a second copy: changes the newest
constexpr const char* kAssignMode = "--assign";                // gives identities, batch by batch

// Both processes use this name: the helper finds its journal by it, so a test that starts a helper
// must have created a journal called exactly this in the file first.
const QString kJournal = QStringLiteral("日记");
// The JSON test spells this day out as 2026-12-15, so the two must change together.
const QDate kDay(2026, 12, 15);

// ---- The helper side -------------------------------------------------------------------------

store::Entry newest_of(const store::JournalStore& diary, qint32 journal_id)
{
    const std::vector<store::Entry> entries = diary.entries_by_day(journal_id);
    // Newest means the highest rowid, whatever the entry's date or time. The journal must hold at
    // least one entry: for an empty list max_element returns end(), which must not be
    // dereferenced.
    return *std::max_element(entries.begin(), entries.end(),
                             [](const store::Entry& a, const store::Entry& b) { return a.rowid < b.rowid; });
}

// Does one writer's work in a process of its own and returns the exit code: 0 when done, 2 for a
// mode or argument count it does not accept. A StoreError passes through to main, which turns it
// into 1. main has already made sure that argv[1] and argv[2] exist.
int run_helper(int argc, char** argv)
{
    const QString mode = QString::fromLatin1(argv[1]);
    const QString path = QString::fromLocal8Bit(argv[2]);
    store::JournalStore diary(path, testing::kTestPassword);
    // Looked up before the mode is examined, so even the mode that gives identities, which has no
    // use for the number, needs the journal to exist. That is why the test with 3000 entries
    // creates one under the same name.
    const qint32 journal_id = diary.journal_by_name(kJournal)->journal_id;
    if (mode == QLatin1String(kReplaceNewestMode) && argc == 4) {
        // The deletion comes first, as it does in the shell's version of this case. Both steps go
        // through the store, which does not give the freed rowid again, so here the replacement
        // ends up under a higher rowid than the entry it replaces.
        diary.delete_entry(newest_of(diary, journal_id));
        diary.add_entry(journal_id, store::date_text(kDay), QTime(23, 0), QString::fromUtf8(argv[3]));
    } else if (mode == QLatin1String(kEditNewestMode) && argc == 4) {
        diary.update_entry(newest_of(diary, journal_id), QString::fromUtf8(argv[3]));
    } else if (mode == QLatin1String(kAssignMode)) {
        // The parent waits for this word before it starts counting down to the kill. std::endl
        // flushes it at once; left in the buffer of a pipe, it might not arrive until the work was
        // over.
        std::cout << "assigning" << std::endl;
        store::assign_missing_identities(diary.database(), diary.date_reader(), nullptr, 7);
    } else {
        return 2;
    }
    return 0;
}

// ---- The test side ---------------------------------------------------------------------------

// Runs SQL in the sqlcipher shell, as a user looking into the file would (README); its output.
QString shell(const QString& path, const QString& sql) { return testing::sqlcipher_shell(path, sql); }

// Every entry's (rowid, uuid) and how many UUIDs are well formed and distinct.
struct Identities {
    // An entry without an identity is kept here too, with an empty string, so comparing two of
    // these maps also shows identities that came or went.
    QMap<qint64, QString> uuid_of_rowid;
    int entries = 0;
    int malformed = 0;
    // The empty string counts as one value, so 3000 entries without identities give 1, not 0. Only
    // distinct equal to entries, together with malformed equal to 0, shows that each entry has a
    // UUID of its own: of three entries, two sharing one would give 2.
    int distinct = 0;
    int without_day = 0;
    // Entries whose version time reads as 0, which the tests expect to be gone once
    // settle_identities or assign_missing_identities has run.
    int unsettled = 0;
};

Identities identities_of(const store::Database& db)
{
    Identities found;
    // The left join also returns entries that have no row in entry_ids. An inner join would drop
    // them, and a half-emptied table would then look complete.
    store::Statement rows(db, "SELECT e.rowid, i.uuid, i.day, i.v_time FROM entries AS e"
                              " LEFT JOIN entry_ids AS i ON i.entry_rowid = e.rowid");
    QSet<QString> seen;
    while (rows.step()) {
        ++found.entries;
        const QString uuid = rows.column_text(1);
        found.uuid_of_rowid.insert(rows.column_int(0), uuid);
        found.malformed += store::is_uuid(uuid) ? 0 : 1;
        seen.insert(uuid);
        found.without_day += rows.column_text(2).isEmpty() ? 1 : 0;
        found.unsettled += rows.column_int(3) == 0 ? 1 : 0;
    }
    found.distinct = static_cast<int>(seen.size());
    return found;
}

qint64 count_of(const store::Database& db, const char* sql)
{
    // A count of 0 is a real answer, so a statement that yields no row gives -1, which no expected
    // count can match.
    store::Statement row(db, sql);
    return row.step() ? row.column_int(0) : -1;
}

} // namespace

class TestIdentity : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        temp_ = std::make_unique<testing::TempStore>();
        store_ = std::make_unique<store::JournalStore>(temp_->path(), testing::kTestPassword);
        // The upgrade comes before the entries so that each gets its identity as it is added.
        // Entries written before an upgrade have none yet, which is the state the test of an
        // earlier build's file sets up on purpose.
        store::schema::upgrade(store_->database());
        journal_ = store_->add_journal(kJournal, QString());
        store_->add_entry(journal_, store::date_text(kDay), QTime(8, 0), QStringLiteral("早上"));
        store_->add_entry(journal_, store::date_text(kDay), QTime(12, 0), QStringLiteral("中午"));
        store_->add_entry(journal_, store::date_text(kDay), QTime(20, 0), QStringLiteral("晚上"));
    }

    void cleanup()
    {
        // The store has the temporary file open, so it must close before the object that owns the
        // file goes.
        store_.reset();
        temp_.reset();
    }

    // The fault this identity exists for: another writer deletes the newest entry and writes a
    // new one (the shell gives it the freed rowid), or changes it; the view here still shows the
    // old one. Changing or deleting it from that view acts on nothing and says why.
    void a_correction_from_a_stale_view_changes_nothing_data()
    {
        QTest::addColumn<bool>("by_shell");
        QTest::addColumn<bool>("replaced");
        QTest::addColumn<bool>("deletes");
        // Two writers, two kinds of change and two corrections give eight rows.
        for (bool by_shell : {false, true})
            for (bool replaced : {true, false})
                for (bool deletes : {false, true})
                    QTest::addRow("%s %s, then %s here", by_shell ? "shell" : "second copy",
                                  replaced ? "replaces the newest" : "changes the newest", deletes ? "delete" : "edit")
                        << by_shell << replaced << deletes;
    }
    void a_correction_from_a_stale_view_changes_nothing()
    {
        QFETCH(bool, by_shell);
        QFETCH(bool, replaced);
        QFETCH(bool, deletes);
        const std::vector<store::Entry> drawn = store_->entries_of_day(journal_, store::date_text(kDay));
        QCOMPARE(drawn.size(), size_t(3));
        // This copy plays the part of what a window has drawn. It is deliberately not read again
        // before the correction below, so it still carries the old UUID and version while the file
        // has moved on.
        const store::Entry newest = newest_of(*store_, journal_);
        QVERIFY(store::is_uuid(newest.uuid));
        QVERIFY(!newest.version.is_null());

        const QString theirs = QStringLiteral("别处写的");
        // Plain SQLite numbers a new row one above the highest in the table. With rowid 3 deleted
        // the highest is 2, so the shell's insert becomes 3 again, and a correction that looked
        // only at the rowid would land on the other writer's entry.
        if (by_shell) {
            if (replaced)
                shell(temp_->path(), QStringLiteral("DELETE FROM entries WHERE rowid = (SELECT max(rowid) FROM entries);"
                                                    " INSERT INTO entries(journal_id, entry_date, entry_time, entry)"
                                                    " VALUES (%1, '%2', '23:00:00', '%3');")
                                         .arg(journal_)
                                         .arg(store::date_text(kDay), theirs));
            else
                shell(temp_->path(), QStringLiteral("UPDATE entries SET entry = '%1' WHERE rowid = %2;")
                                         .arg(theirs)
                                         .arg(newest.rowid));
        } else {
            testing::Child other({QString::fromLatin1(replaced ? kReplaceNewestMode : kEditNewestMode), temp_->path(), theirs});
            QVERIFY(other.wait_for_exit());
        }
        if (by_shell && replaced) // the fault's very setting: the new entry has the old one's rowid
            QCOMPARE(newest_of(*store_, journal_).rowid, newest.rowid);

        const auto correct = [&] {
            if (deletes)
                store_->delete_entry(newest);
            else
                store_->update_entry(newest, QStringLiteral("这里改的"));
        };
        std::optional<StoreError> refused;
        try {
            correct();
        } catch (const StoreError& error) {
            refused = error;
        }
        QVERIFY(refused);
        // The UUID decides which refusal it is. After a replacement by the shell there is an entry
        // at the same rowid, but with another UUID, so the drawn one counts as gone. After an edit
        // the UUID is the same and only the version is newer, so it counts as changed.
        QCOMPARE(refused->kind(), replaced ? Kind::EntryGone : Kind::EntryChanged);
        QVERIFY(!refused->user_message().isEmpty());
        // Their entry stands, whole, and nothing of ours went in.
        const std::vector<store::Entry> now = store_->entries_by_day(journal_);
        // A replacement takes one and adds one, and an edit leaves the count alone, so three is
        // right in every row. A deletion that slipped through would leave two.
        QCOMPARE(now.size(), size_t(3));
        QCOMPARE(newest_of(*store_, journal_).entry, theirs);
        QCOMPARE(testing::integrity_of(temp_->path()), QStringLiteral("ok"));

        // Read afresh, the entry is theirs to correct as usual.
        store_->settle_identities();
        // newest_of reads the entry again after the settling, so it carries the current UUID and
        // version. The same call with the old copy would be refused as before.
        store_->update_entry(newest_of(*store_, journal_), QStringLiteral("读过再改"));
        QCOMPARE(newest_of(*store_, journal_).entry, QStringLiteral("读过再改"));
    }

    // What an earlier build or the shell writes, replayed as its SQL: every entry ends with one
    // stable, well-formed UUID and its ISO day; a change keeps the UUID and moves the version on;
    // a deletion leaves a tombstone; a rowid given again is a new entry.
    void writers_that_know_nothing_of_identities_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<int>("entries");
        // Tells whether the rowid that was newest before the SQL still holds the same entry. It is
        // true for a plain addition, where that entry is untouched, and false for delete then add,
        // where the rowid is in use again but by a different entry.
        QTest::addColumn<bool>("newest_keeps_uuid");
        QTest::addColumn<int>("tombstones");
        const QString add = QStringLiteral("INSERT INTO entries(journal_id, entry_date, entry_time, entry)"
                                           " VALUES (%1, '%2', '21:00:00', '旧版写的');");
        QTest::newRow("add") << add << 4 << true << 0;
        QTest::newRow("edit") << QStringLiteral("UPDATE entries SET entry = '旧版改的' WHERE rowid = (SELECT max(rowid) FROM entries);")
                              << 3 << true << 0;
        QTest::newRow("delete") << QStringLiteral("DELETE FROM entries WHERE rowid = (SELECT max(rowid) FROM entries);")
                                << 2 << false << 1;
        QTest::newRow("delete then add")
            << QStringLiteral("DELETE FROM entries WHERE rowid = (SELECT max(rowid) FROM entries);") + add << 3 << false << 1;
        QTest::newRow("move to another day")
            << QStringLiteral("UPDATE entries SET entry_date = '%1' WHERE rowid = (SELECT max(rowid) FROM entries);")
                   .arg(store::date_text(kDay.addDays(1)))
            << 3 << true << 0;
    }
    void writers_that_know_nothing_of_identities()
    {
        QFETCH(QString, sql);
        QFETCH(int, entries);
        QFETCH(bool, newest_keeps_uuid);
        QFETCH(int, tombstones);
        const store::Entry before = newest_of(*store_, journal_);
        const Identities was = identities_of(store_->database());
        // Only the insert still has placeholders here, %1 for the journal and %2 for the day, and
        // each arg() fills the lowest one left. The row that moves an entry had its date filled in
        // when the row was made.
        shell(temp_->path(), sql.arg(journal_).arg(store::date_text(kDay)));

        // The first call must find work in every row, even where an entry was only deleted. The
        // second must find none: settling that never came to rest would move versions on at every
        // look.
        QVERIFY(store_->settle_identities() > 0);
        QCOMPARE(store_->settle_identities(), 0);
        const Identities now = identities_of(store_->database());
        QCOMPARE(now.entries, entries);
        QCOMPARE(now.malformed, 0);
        QCOMPARE(now.distinct, entries);
        QCOMPARE(now.without_day, 0);
        QCOMPARE(now.unsettled, 0);
        // Untouched entries keep theirs.
        for (auto it = was.uuid_of_rowid.cbegin(); it != was.uuid_of_rowid.cend(); ++it)
            if (it.key() != before.rowid && now.uuid_of_rowid.contains(it.key()))
                QCOMPARE(now.uuid_of_rowid.value(it.key()), it.value());
        const std::optional<store::Entry> after = store_->entry_at(before.rowid);
        QCOMPARE(after.has_value() && after->uuid == before.uuid, newest_keeps_uuid);
        // The two comparisons tie the version to the content in both directions. The added-entry
        // row leaves rowid 3 as it was, so its version must be equal; the row that moves it
        // changes only the date, and that alone must give a later version.
        if (newest_keeps_uuid) {
            // Changed: a later version; untouched (beside an added entry): the same.
            QCOMPARE(before.version < after->version, after->entry != before.entry || after->entry_date != before.entry_date);
            QCOMPARE(before.version == after->version, after->entry == before.entry && after->entry_date == before.entry_date);
            QCOMPARE(after->day, store::DateReader().date_of(after->entry_date));
        }
        // Only tombstones that already have a version time are counted, so one that was left
        // unsettled would fail the comparison.
        QCOMPARE(count_of(store_->database(), "SELECT count(*) FROM tombstones WHERE v_time IS NOT NULL"), tombstones);
        if (tombstones > 0) {
            store::Statement tomb(store_->database(), "SELECT uuid, kind, journal_uuid FROM tombstones");
            QVERIFY(tomb.step());
            QCOMPARE(tomb.column_text(0), before.uuid);
            QCOMPARE(tomb.column_text(1), QStringLiteral("entry"));
            QCOMPARE(tomb.column_text(2), store_->journal_uuid(journal_));
        }
    }

    // The program never gives a rowid twice, even after the newest entry went.
    void a_rowid_is_never_given_twice()
    {
        // The deleted entry has the highest rowid, the one case where plain SQLite would hand the
        // number out again: after 3 goes, the next would be 3. The store must give at least 4.
        const store::Entry newest = newest_of(*store_, journal_);
        store_->delete_entry(newest);
        const qint64 again = store_->add_entry(journal_, store::date_text(kDay), QTime(22, 0), QStringLiteral("新的"));
        QVERIFY(again > newest.rowid);
        QVERIFY(store_->entry_at(again)->uuid != newest.uuid);
    }

    // A file of an earlier build: every entry gets an identity, batch by batch, once; a kill in
    // the middle loses nothing and the next run finishes.
    void an_earlier_builds_file_gets_identities_once()
    {
        store_.reset();
        temp_ = std::make_unique<testing::TempStore>();
        {
            store::JournalStore earlier(temp_->path(), testing::kTestPassword);
            const qint32 id = earlier.add_journal(kJournal, QString());
            // One transaction for all 3000 rows. Without it each insert would commit on its own,
            // which makes building the file far slower.
            store::Transaction many(earlier.database());
            // The remainder spreads the entries over 40 days, 75 to a day.
            for (int i = 0; i < 3000; ++i)
                store::Statement(earlier.database(),
                                 "INSERT INTO entries(journal_id, entry_date, entry_time, entry) VALUES (?, ?, '12:00:00', ?)")
                    .bind(1, id)
                    .bind(2, store::date_text(kDay.addDays(i % 40)))
                    .bind(3, QStringLiteral("第%1篇").arg(i))
                    .run();
            many.commit();
        }
        store_ = std::make_unique<store::JournalStore>(temp_->path(), testing::kTestPassword);
        store::schema::upgrade(store_->database());
        QCOMPARE(identities_of(store_->database()).distinct, 1); // none yet: all empty
        {
            // Killed while it works: its batches are each whole or not at all.
            testing::Child assigning({QString::fromLatin1(kAssignMode), temp_->path()});
            QVERIFY(assigning.wait_for("assigning"));
            // Long enough for the helper to get into its work, but nothing depends on where the
            // kill falls. If it had barely begun or was already finished, the checks below would
            // still have to hold.
            QTest::qWait(30);
            assigning.kill();
        }
        QCOMPARE(testing::integrity_of(temp_->path()), QStringLiteral("ok"));
        QVERIFY(store::assign_missing_identities(store_->database(), store_->date_reader(), nullptr, 500));
        const Identities first = identities_of(store_->database());
        QCOMPARE(first.entries, 3000);
        QCOMPARE(first.distinct, 3000);
        QCOMPARE(first.malformed, 0);
        QCOMPARE(first.without_day, 0);
        QCOMPARE(first.unsettled, 0);
        // A second run over a finished file must change nothing, and neither must a repair. The
        // map taken after the first run is compared whole, so a single UUID given anew would show.
        QVERIFY(store::assign_missing_identities(store_->database(), store_->date_reader(), nullptr, 500));
        QCOMPARE(identities_of(store_->database()).uuid_of_rowid, first.uuid_of_rowid);
        QCOMPARE(store::repair_identities(store_->database()), QString());
        QCOMPARE(identities_of(store_->database()).uuid_of_rowid, first.uuid_of_rowid);
    }

    // Id tables that hands left wrong are repaired at the next look, and the log says so; no
    // entry is lost, every one ends with one well-formed UUID of its own, and those that were
    // sound keep theirs.
    void broken_identity_tables_are_repaired_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("keeps_sound_uuids");
        QTest::newRow("table dropped") << QStringLiteral("DROP TABLE entry_ids;") << false;
        QTest::newRow("half emptied") << QStringLiteral("DELETE FROM entry_ids WHERE entry_rowid % 2 = 0;") << true;
        QTest::newRow("duplicates") << QStringLiteral("DROP INDEX entry_ids_by_uuid;"
                                                      " UPDATE entry_ids SET uuid = (SELECT min(uuid) FROM entry_ids);")
                                    << false;
        QTest::newRow("malformed") << QStringLiteral("UPDATE entry_ids SET uuid = 'not-a-uuid' WHERE entry_rowid = 1;")
                                   << true;
        QTest::newRow("changed without triggers")
            << QStringLiteral("DROP TRIGGER identity_entry_changed; DROP TRIGGER identity_entry_deleted;"
                              " UPDATE entries SET entry_date = 'x' WHERE rowid = 1; DELETE FROM entries WHERE rowid = 2;")
            << true;
        QTest::newRow("clock far ahead") << QStringLiteral("UPDATE identity_clock SET v_time = 99999999999999;") << true;
        QTest::newRow("entry-added trigger dropped") << QStringLiteral("DROP TRIGGER identity_entry_added;") << true;
        // As a build that knows only the first form would remake it: it would give the
        // program's own next entry a second identity.
        QTest::newRow("entry-added trigger of an earlier form")
            << QStringLiteral("DROP TRIGGER identity_entry_added;"
                              " CREATE TRIGGER identity_entry_added AFTER INSERT ON entries BEGIN"
                              " INSERT INTO entry_ids(entry_rowid, uuid, journal_id, entry_date)"
                              " VALUES (NEW.rowid, lower(hex(randomblob(16))), NEW.journal_id, NEW.entry_date); END;")
            << true;
    }
    void broken_identity_tables_are_repaired()
    {
        QFETCH(QString, damage);
        QFETCH(bool, keeps_sound_uuids);
        const Identities was = identities_of(store_->database());
        const qint64 entries = count_of(store_->database(), "SELECT count(*) FROM entries WHERE rowid <> 2");
        shell(temp_->path(), damage);

        QVERIFY(!store::repair_identities(store_->database()).isEmpty());
        QVERIFY(store::assign_missing_identities(store_->database(), store_->date_reader(), nullptr));
        store_->settle_identities();
        const Identities now = identities_of(store_->database());
        QVERIFY(now.entries >= entries);
        QCOMPARE(now.malformed, 0);
        QCOMPARE(now.distinct, now.entries);
        QCOMPARE(now.unsettled, 0);
        if (keeps_sound_uuids) {
            const QString sound = was.uuid_of_rowid.value(3);
            QCOMPARE(now.uuid_of_rowid.value(3), sound);
        }
        // And the next entry is added and found as usual.
        const qint64 added = store_->add_entry(journal_, store::date_text(kDay), QTime(23, 30), QStringLiteral("修好之后"));
        QVERIFY(store::is_uuid(store_->entry_at(added)->uuid));
        QVERIFY(store_->entry_at(added)->version.time <= QDateTime::currentMSecsSinceEpoch() + store::kClockMarginMs);
        QCOMPARE(store::repair_identities(store_->database()), QString());
        QCOMPARE(testing::integrity_of(temp_->path()), QStringLiteral("ok"));
    }

    // A snapshot keeps every identity; a restore adds back from the set-aside file by identity:
    // an entry changed since wins with its newer version and keeps its UUID, one deleted since
    // goes, one added since comes with its UUID, and nothing is doubled.
    void snapshot_and_restore_keep_identities()
    {
        const QString backup = QDir(temp_->dir()).filePath(snapshots::kSnapshotFolderName);
        const QDateTime taken = QDateTime::currentDateTime().addDays(-1);
        const std::vector<store::Entry> before = store_->entries_of_day(journal_, store::date_text(kDay));
        QCOMPARE(snapshots::write_snapshot(temp_->path(), testing::kTestPassword, backup, taken).status,
                 snapshots::SnapshotOutcome::Status::Written);
        const std::vector<snapshots::SnapshotInfo> snapshots = snapshots::verified_snapshots(backup, testing::kTestPassword, QDateTime::currentDateTime());
        QCOMPARE(snapshots.size(), size_t(1));
        {
            // Opened in a block of its own so that the connection to the snapshot is closed again
            // before the restore uses that file.
            store::Database copy = store::Database::open_existing(snapshots.front().path, testing::kTestPassword.toUtf8(), 1000);
            QCOMPARE(identities_of(copy).uuid_of_rowid, identities_of(store_->database()).uuid_of_rowid);
        }
        // One of each kind of change after the snapshot: the 08:00 entry is edited, the 12:00
        // entry deleted and a 23:00 entry added, while the 20:00 entry stays as the snapshot has
        // it.
        store_->update_entry(before.at(0), QStringLiteral("后来改的"));
        store_->delete_entry(before.at(1));
        const qint64 added = store_->add_entry(journal_, store::date_text(kDay), QTime(23, 0), QStringLiteral("后来加的"));
        const store::Entry changed = *store_->entry_at(before.at(0).rowid);
        const QString added_uuid = store_->entry_at(added)->uuid;
        // The restore gets only the path and the password and works on the file itself, so the
        // test's own connection must be closed first. What is needed for comparison has been
        // copied out above.
        store_.reset();

        snapshots::restore_snapshot(snapshots.front(), temp_->path(), testing::kTestPassword, QDateTime::currentDateTime());
        store_ = std::make_unique<store::JournalStore>(temp_->path(), testing::kTestPassword);
        const std::vector<store::Entry> after = store_->entries_of_day(journal_, store::date_text(kDay));
        QStringList texts;
        QStringList uuids;
        for (const store::Entry& entry : after) {
            texts << entry.entry;
            uuids << entry.uuid;
        }
        // The snapshot still holds the old morning text and the noon entry. The edited text must
        // replace the old one and not stand beside it, and noon must stay away, which leaves
        // 08:00, 20:00 and 23:00 in that order.
        QCOMPARE(texts, (QStringList{QStringLiteral("后来改的"), QStringLiteral("晚上"), QStringLiteral("后来加的")}));
        QCOMPARE(uuids, (QStringList{before.at(0).uuid, before.at(2).uuid, added_uuid}));
        // The edit keeps the version it was given when it was made; a restore that stamped it anew
        // would make it look like a later change.
        QCOMPARE(after.at(0).version, changed.version);
        QCOMPARE(count_of(store_->database(), "SELECT count(*) FROM tombstones WHERE v_time IS NOT NULL"), 1);
        QCOMPARE(testing::integrity_of(temp_->path()), QStringLiteral("ok"));
    }

    // The JSON export carries who each entry is beside what it always carried.
    void the_json_export_carries_every_identity()
    {
        const QString path = QDir(temp_->dir()).filePath(QStringLiteral("日记.json"));
        exporting::export_journal(*store_, journal_, kJournal, exporting::ExportFormat::Json, path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject journal = QJsonDocument::fromJson(file.readAll()).object();
        QCOMPARE(journal.value(QStringLiteral("journal")).toString(), kJournal);
        QCOMPARE(journal.value(QStringLiteral("journal_uuid")).toString(), store_->journal_uuid(journal_));
        QVERIFY(store::is_uuid(store_->journal_uuid(journal_)));
        const QJsonArray entries = journal.value(QStringLiteral("entries")).toArray();
        // All the journal's entries lie on this one day, so this list is the whole journal and can
        // be compared with the export position by position.
        const std::vector<store::Entry> stored = store_->entries_of_day(journal_, store::date_text(kDay));
        QCOMPARE(entries.size(), qsizetype(stored.size()));
        for (size_t i = 0; i < stored.size(); ++i) {
            const QJsonObject entry = entries.at(qsizetype(i)).toObject();
            QCOMPARE(entry.value(QStringLiteral("uuid")).toString(), stored[i].uuid);
            // The day is the ISO form, while date and time below carry what the file stores, so a
            // change to the stored format would not alter this line.
            QCOMPARE(entry.value(QStringLiteral("day")).toString(), QStringLiteral("2026-12-15"));
            QCOMPARE(store::Version::from_text(entry.value(QStringLiteral("version")).toString()), stored[i].version);
            QCOMPARE(entry.value(QStringLiteral("date")).toString(), stored[i].entry_date);
            QCOMPARE(entry.value(QStringLiteral("time")).toString(), store::stored_time(stored[i].entry_time));
            QCOMPARE(entry.value(QStringLiteral("text")).toString(), stored[i].entry);
        }
    }

    // The clock moves forward from what it has seen, never believing a time far ahead.
    void the_clock_moves_forward_within_bounds_data()
    {
        QTest::addColumn<qint64>("last_time");
        QTest::addColumn<qint64>("last_count");
        QTest::addColumn<qint64>("now");
        QTest::addColumn<qint64>("time");
        QTest::addColumn<qint64>("count");
        const qint64 now = 1'800'000'000'000;
        // Four cases in turn. A wall clock ahead is taken with count 0. The same millisecond keeps
        // the time and counts on, 3 to 4. A last time slightly ahead is kept and counted on, 2 to
        // 3, which holds only while the margin is at least 1000 ms. One ten margins ahead is cut
        // back to now plus one margin, and the count starts at 1.
        QTest::newRow("wall clock ahead") << now - 5 << qint64(3) << now << now << qint64(0);
        QTest::newRow("same millisecond") << now << qint64(3) << now << now << qint64(4);
        QTest::newRow("seen a little ahead") << now + 1000 << qint64(2) << now << now + 1000 << qint64(3);
        QTest::newRow("seen far ahead") << now + 10 * store::kClockMarginMs << qint64(2) << now
                                        << now + store::kClockMarginMs << qint64(1);
    }
    void the_clock_moves_forward_within_bounds()
    {
        QFETCH(qint64, last_time);
        QFETCH(qint64, last_count);
        QFETCH(qint64, now);
        QFETCH(qint64, time);
        QFETCH(qint64, count);
        const store::Version next = store::next_version(store::Version{last_time, last_count, QStringLiteral("a")}, now,
                                                        QStringLiteral("b"));
        QCOMPARE(next.time, time);
        QCOMPARE(next.count, count);
        // The text form must lose nothing, because the JSON export writes versions as text and its
        // test reads them back this way.
        QCOMPARE(store::Version::from_text(next.text()), next);
    }

    // The day view follows another process's writes within a second or so, and leaves what is
    // being typed, and where, as it was.
    void the_day_view_follows_another_writer()
    {
        // The session opens the file itself, so the fixture's store is closed first; the temporary
        // file and the number in journal_ stay valid.
        store_.reset();
        testing::fail_on_warnings();
        const testing::MessageBoxes boxes;
        app::Session session(temp_->settings());
        session.diary().open();
        frmJournal* main = session.show_main_window();
        QVERIFY(QTest::qWaitForWindowExposed(main));
        session.diary().open_journal(kJournal, QString());
        auto* calendar = testing::child<QCalendarWidget>(main, "MonthView1");
        calendar->setSelectedDate(kDay);
        // setSelectedDate does not emit clicked, which QCalendarWidget sends only for a mouse
        // click, so the test emits it as a user's click would.
        emit calendar->clicked(kDay);
        QTRY_VERIFY(testing::day_view_text(main).contains(QStringLiteral("晚上")));
        auto* box = testing::child<QPlainTextEdit>(main, "txtEntry");
        box->setFocus();
        testing::type_text(box, QStringLiteral("正在写的字"));
        QTextCursor caret = box->textCursor();
        // Typing leaves the caret at the end, position 5. Moving it to 2 makes a box that was
        // refilled or reset show itself, since its caret would end at 0 or 5.
        caret.setPosition(2);
        box->setTextCursor(caret);

        shell(temp_->path(), QStringLiteral("INSERT INTO entries(journal_id, entry_date, entry_time, entry)"
                                            " VALUES (%1, '%2', '22:00:00', '另一个进程写的');")
                                 .arg(journal_)
                                 .arg(store::date_text(kDay)));
        // The macro keeps the event loop running while it waits, so the window can notice the new
        // row by itself; nothing here clicks or asks for a refresh.
        QTRY_VERIFY_WITH_TIMEOUT(testing::day_view_text(main).contains(QStringLiteral("另一个进程写的")), 3000);
        QCOMPARE(box->toPlainText(), QStringLiteral("正在写的字"));
        QCOMPARE(box->textCursor().position(), 2);
        testing::delete_all_windows();
    }

private:
    // Declared before store_, so it is destroyed after it, the same order cleanup keeps.
    std::unique_ptr<testing::TempStore> temp_;
    std::unique_ptr<store::JournalStore> store_;
    qint32 journal_ = 0;
};

// Written by hand and not with QTEST_MAIN, because the same program also serves as the second
// writer and must decide which it is before QTest reads the arguments.
int main(int argc, char** argv)
{
    if (argc >= 3 && qstrncmp(argv[1], "--", 2) == 0 && qstrcmp(argv[1], "--") != 0 && argv[1][2] != '\0' &&
        (qstrcmp(argv[1], kReplaceNewestMode) == 0 || qstrcmp(argv[1], kEditNewestMode) == 0 ||
         qstrcmp(argv[1], kAssignMode) == 0)) {
        // The helper shows no windows, so it does with a core application and needs no display;
        // the tests below need the full QApplication.
        QCoreApplication application(argc, argv);
        try {
            return run_helper(argc, argv);
        } catch (const StoreError& error) {
            std::cerr << error.what() << std::endl;
            return 1;
        }
    }
    QApplication application(argc, argv);
    TestIdentity test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_identity.moc"
