// Merging by identity: the rules alone (which version stays, what counts as seen), and two real
// diary files exchanging their records: edits, concurrent edits, deletes, journal renames and
// deletes, bad records, dry runs, and that merging twice changes nothing.

#include "identity.h"
#include "journal_store.h"
#include "conflict_copies.h"
#include "merge.h"
#include "merge_rules.h"
#include "rules.h"
#include "schema.h"
#include "search_index.h"
#include "sqlite.h"
#include "testsupport.h"

#include <QDateTime>
#include <QSet>
#include <QTest>

#include <algorithm>
#include <map>
#include <memory>

using store::Version;
using syncing::Decision;
using syncing::Record;
using syncing::RecordKind;

Q_DECLARE_METATYPE(store::Version)
Q_DECLARE_METATYPE(syncing::Decision)

namespace {

const QString kJournal = QStringLiteral("日记");
const QDate kDay(2026, 11, 3);

Version v(qint64 time, qint64 count, const char* installation)
{
    return Version{time, count, QString::fromLatin1(installation)};
}

// One computer's diary: a store of its own, written by an installation of its own.
struct Computer {
    QString name;
    QString installation = store::new_uuid();
    testing::TempStore files;
    std::unique_ptr<store::JournalStore> store;

    explicit Computer(const QString& computer_name) : name(computer_name)
    {
        store::use_installation_id(installation);
        store = std::make_unique<store::JournalStore>(files.path(), testing::kTestPassword);
        store::schema::upgrade(store->database());
        store->set_write_observer(&search::search_index_keeper());
        search::update_search_index(*store);
    }
    store::Database& db()
    {
        store::use_installation_id(installation);
        return store->database();
    }
    // The store, with this computer's installation writing.
    store::JournalStore& write()
    {
        store::use_installation_id(installation);
        return *store;
    }
    qint32 journal(const QString& name = kJournal) const
    {
        const auto found = store->journal_by_name(name);
        return found ? found->journal_id : 0;
    }
    std::vector<store::Entry> entries(const QString& journal_name = kJournal) const
    {
        const qint32 id = journal(journal_name);
        return id == 0 ? std::vector<store::Entry>{} : store->entries_by_day(id);
    }
    store::Entry entry_with(const QString& text) const
    {
        for (const store::Entry& entry : entries())
            if (entry.entry == text)
                return entry;
        qFatal("no entry with that text");
    }
    // uuid → text of every entry of the journal.
    std::map<QString, QString> texts(const QString& journal_name = kJournal) const
    {
        std::map<QString, QString> texts;
        for (const store::Entry& entry : entries(journal_name))
            texts[entry.uuid] = entry.entry;
        return texts;
    }
    QStringList journal_names() const
    {
        QStringList names;
        for (const store::Journal& journal : store->journals())
            names << journal.name;
        names.sort();
        return names;
    }
    std::vector<Record> records()
    {
        std::vector<Record> all;
        syncing::read_records(db(), {}, [&all](const Record& record) { all.push_back(record); });
        return all;
    }
};

syncing::MergeReport transfer(Computer& from, Computer& to, bool dry_run = false)
{
    const std::vector<Record> records = from.records();
    return syncing::apply_records(to.db(), records, dry_run, &search::search_index_keeper());
}

// Both ways, then both ways again: the second round must change nothing.
void exchange(Computer& a, Computer& b)
{
    transfer(a, b);
    transfer(b, a);
    QVERIFY(!transfer(a, b).changed_anything());
    QVERIFY(!transfer(b, a).changed_anything());
}

} // namespace

class TestMerge : public QObject {
    Q_OBJECT

private slots:
    void init() { testing::fail_on_warnings(); }
    void cleanup() { store::use_installation_id(QString()); }

    // ---- The rules alone ---------------------------------------------------------------------

    void decisions_data()
    {
        QTest::addColumn<Version>("here");
        QTest::addColumn<Version>("here_base");
        QTest::addColumn<Version>("there");
        QTest::addColumn<Version>("there_base");
        QTest::addColumn<Decision>("decision");
        const Version none;
        QTest::newRow("the same version") << v(10, 0, "a") << none << v(10, 0, "a") << none << Decision::Same;
        QTest::newRow("made from what is here") << v(10, 0, "a") << none << v(20, 0, "b") << v(10, 0, "a") << Decision::Newer;
        QTest::newRow("the same writer, later") << v(10, 0, "a") << none << v(20, 0, "a") << v(5, 0, "b") << Decision::Newer;
        QTest::newRow("a chain from what is here") << v(10, 0, "a") << none << v(30, 0, "b") << v(10, 0, "a")
                                                    << Decision::Newer;
        QTest::newRow("its base's writer wrote what is here first")
            << v(10, 0, "a") << none << v(30, 0, "b") << v(20, 0, "a") << Decision::Newer;
        QTest::newRow("what is here was made from it") << v(20, 0, "b") << v(10, 0, "a") << v(10, 0, "a") << none
                                                        << Decision::Older;
        QTest::newRow("the same base, it is higher") << v(20, 0, "a") << v(10, 0, "c") << v(30, 0, "b") << v(10, 0, "c")
                                                      << Decision::ConcurrentNewer;
        QTest::newRow("the same base, here is higher") << v(30, 0, "a") << v(10, 0, "c") << v(20, 0, "b") << v(10, 0, "c")
                                                        << Decision::ConcurrentOlder;
        QTest::newRow("the same time, the counter decides") << v(20, 1, "a") << v(10, 0, "c") << v(20, 2, "b")
                                                             << v(10, 0, "c") << Decision::ConcurrentNewer;
        QTest::newRow("a higher version that never saw it")
            << v(20, 0, "b") << v(10, 0, "a") << v(15, 0, "a") << none << Decision::ConcurrentOlder;
        QTest::newRow("a base above its own version is no licence")
            << v(20, 0, "a") << none << v(10, 0, "b") << v(20, 0, "a") << Decision::ConcurrentOlder;
    }
    void decisions()
    {
        QFETCH(Version, here);
        QFETCH(Version, here_base);
        QFETCH(Version, there);
        QFETCH(Version, there_base);
        QFETCH(Decision, decision);
        QCOMPARE(syncing::decide(here, here_base, there, there_base), decision);
    }

    void believable_versions()
    {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(syncing::believable(v(now, 0, "a"), now));
        QVERIFY(syncing::believable(v(now + store::kClockMarginMs, 0, "a"), now));
        QVERIFY(!syncing::believable(v(now + store::kClockMarginMs + 1, 0, "a"), now));
        QVERIFY(!syncing::believable(Version{}, now));
        QVERIFY(!syncing::believable(v(now, 0, ""), now));
    }

    void copies_and_names()
    {
        const QString uuid = store::new_uuid();
        // The same copy on every computer, another for another losing version.
        QCOMPARE(syncing::conflict_copy_uuid(uuid, v(1, 0, "a")), syncing::conflict_copy_uuid(uuid, v(1, 0, "a")));
        QVERIFY(syncing::conflict_copy_uuid(uuid, v(1, 0, "a")) != syncing::conflict_copy_uuid(uuid, v(1, 1, "a")));
        QVERIFY(store::is_uuid(syncing::conflict_copy_uuid(uuid, v(1, 0, "a"))));
        QVERIFY(syncing::conflict_copy_text(QStringLiteral("正文")).startsWith(syncing::kConflictCopyMark + QLatin1Char('\n')));
        const QSet<QString> taken{QStringLiteral("日记"), QStringLiteral("日记（2）")};
        const auto is_taken = [&taken](const QString& name) { return taken.contains(name); };
        QCOMPARE(syncing::free_name(QStringLiteral("旅行"), is_taken), QStringLiteral("旅行"));
        QCOMPARE(syncing::free_name(QStringLiteral("日记"), is_taken), QStringLiteral("日记（3）"));
    }

    void conflict_copies_and_partial_files_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("copy");
        QTest::addColumn<bool>("partial");
        QTest::newRow("Syncthing") << "Xjournal.sync-conflict-20261103-101500-ABCDEFG.mdb" << true << false;
        QTest::newRow("Nextcloud") << "Xjournal (conflicted copy 2026-11-03 101500).mdb" << true << false;
        QTest::newRow("Dropbox") << "Xjournal (林's conflicted copy 2026-11-03).mdb" << true << false;
        QTest::newRow("plain") << "Xjournal (conflicted copy).mdb" << true << false;
        QTest::newRow("the diary itself") << "Xjournal.mdb" << false << false;
        QTest::newRow("its log") << "Xjournal.sync-conflict-20261103-101500-ABCDEFG.mdb-wal" << false << false;
        QTest::newRow("another diary") << "Other (conflicted copy).mdb" << false << false;
        QTest::newRow("a copy by hand") << "Xjournal (copy).mdb" << false << false;
        QTest::newRow("Syncthing, still coming") << ".syncthing.Xjournal.mdb.tmp" << false << true;
        QTest::newRow("Syncthing on Windows, still coming") << "~syncthing~Xjournal.mdb.tmp" << false << true;
        QTest::newRow("a download") << "Xjournal.sync-conflict-1.mdb.part" << false << true;
        QTest::newRow("an office lock") << ".~Xjournal (conflicted copy).mdb" << false << true;
    }
    void conflict_copies_and_partial_files()
    {
        QFETCH(QString, name);
        QFETCH(bool, copy);
        QFETCH(bool, partial);
        QCOMPARE(syncing::is_conflict_copy_name(name, QStringLiteral("Xjournal.mdb")), copy);
        QCOMPARE(syncing::is_partial_file_name(name), partial);
    }

    // ---- Two diary files ---------------------------------------------------------------------

    void a_copy_arrives_whole_and_once()
    {
        Computer a(QStringLiteral("a")), b(QStringLiteral("b"));
        const qint32 id = a.write().add_journal(kJournal, QStringLiteral("口令"));
        for (int i = 0; i < 3; ++i)
            a.write().add_entry(id, store::date_text(kDay), QTime(9, i), QStringLiteral("第%1篇 下雨").arg(i));
        const syncing::MergeReport first = transfer(a, b);
        QCOMPARE(first.journals_added, 1);
        QCOMPARE(first.entries_added, 3);
        QCOMPARE(b.texts(), a.texts());
        // The journal's password came with it, and the day reads as the same day.
        QVERIFY(store::password_matches(QStringLiteral("口令"), b.store->journal_by_name(kJournal)->password));
        QCOMPARE(b.write().entries_of_date(b.journal(), kDay).size(), size_t(3));
        // Indexed for search as it came.
        QCOMPARE(search::search_entries(*b.store, b.journal(), QStringLiteral("下雨"), 10).size(), size_t(3));
        const syncing::MergeReport again = transfer(a, b);
        QVERIFY(!again.changed_anything());
        QCOMPARE(again.unchanged, 4);
        QCOMPARE(b.entries().size(), size_t(3));
    }

    void edits_deletes_and_concurrent_edits_data()
    {
        QTest::addColumn<QString>("on_a"); // "edit", "delete" or ""
        QTest::addColumn<QString>("on_b");
        QTest::addColumn<QStringList>("texts"); // of the journal on both, sorted, after the exchange
        const QString copy = syncing::kConflictCopyMark + QLatin1Char('\n');
        QTest::newRow("edited on one") << "edit" << "" << QStringList{"A改的", "别的一篇"};
        QTest::newRow("deleted on one") << "" << "delete" << QStringList{"别的一篇"};
        QTest::newRow("edited on both") << "edit" << "edit" << QStringList{copy + "A改的", "B改的", "别的一篇"};
        QTest::newRow("edited on one, deleted on the other") << "delete" << "edit" << QStringList{"B改的", "别的一篇"};
        QTest::newRow("deleted on both") << "delete" << "delete" << QStringList{"别的一篇"};
    }
    void edits_deletes_and_concurrent_edits()
    {
        QFETCH(QString, on_a);
        QFETCH(QString, on_b);
        QFETCH(QStringList, texts);
        Computer a(QStringLiteral("a")), b(QStringLiteral("b"));
        const qint32 id = a.write().add_journal(kJournal, QString());
        a.write().add_entry(id, store::date_text(kDay), QTime(8, 0), QStringLiteral("原来的"));
        a.write().add_entry(id, store::date_text(kDay), QTime(9, 0), QStringLiteral("别的一篇"));
        transfer(a, b);
        // B's edit is the later one: it wins a concurrent edit.
        for (Computer* side : {&a, &b}) {
            const QString what = side == &a ? on_a : on_b;
            const store::Entry drawn = side->entry_with(QStringLiteral("原来的"));
            if (what == QLatin1String("edit"))
                side->write().update_entry(drawn, side == &a ? QStringLiteral("A改的") : QStringLiteral("B改的"));
            else if (what == QLatin1String("delete"))
                side->write().delete_entry(drawn);
            QTest::qWait(2);
        }
        exchange(a, b);
        QCOMPARE(a.texts(), b.texts());
        QStringList found;
        for (const auto& [uuid, text] : a.texts())
            found << text;
        found.sort();
        texts.sort();
        QCOMPARE(found, texts);
        // The days' texts and the search follow on both.
        for (Computer* side : {&a, &b})
            QCOMPARE(side->write().entries_of_date(side->journal(), kDay).size(), size_t(texts.size()));
    }

    void a_delete_removes_only_what_it_had_seen()
    {
        // B edits, A (which has B's edit) deletes it, then B edits again before hearing of it.
        Computer a(QStringLiteral("a")), b(QStringLiteral("b"));
        const qint32 id = a.write().add_journal(kJournal, QString());
        a.write().add_entry(id, store::date_text(kDay), QTime(8, 0), QStringLiteral("原来的"));
        transfer(a, b);
        b.write().update_entry(b.entry_with(QStringLiteral("原来的")), QStringLiteral("第二版"));
        transfer(b, a);
        a.write().delete_entry(a.entry_with(QStringLiteral("第二版")));
        QTest::qWait(2);
        b.write().update_entry(b.entry_with(QStringLiteral("第二版")), QStringLiteral("第三版"));
        const syncing::MergeReport report = transfer(a, b);
        QCOMPARE(report.entries_deleted, 0);
        exchange(a, b);
        QCOMPARE(b.texts(), a.texts());
        QCOMPARE(a.texts().size(), size_t(1));
        QCOMPARE(a.texts().begin()->second, QStringLiteral("第三版"));

        // And a delete that had seen the last version removes it on the other side for good.
        a.write().delete_entry(a.entry_with(QStringLiteral("第三版")));
        QCOMPARE(transfer(a, b).entries_deleted, 1);
        QVERIFY(b.texts().empty());
        QVERIFY(!transfer(b, a).changed_anything());
    }

    void an_edit_by_another_writer_keeps_its_base()
    {
        // A row the shell changes loses its version; the next look gives it one made from the
        // version it had, so the other computer takes it as an edit, not a conflict.
        Computer a(QStringLiteral("a")), b(QStringLiteral("b"));
        const qint32 id = a.write().add_journal(kJournal, QString());
        a.write().add_entry(id, store::date_text(kDay), QTime(8, 0), QStringLiteral("原来的"));
        transfer(a, b);
        b.files.exec("UPDATE entries SET entry = '外面改的'");
        QCOMPARE(b.write().settle_identities(), 1);
        const syncing::MergeReport report = transfer(b, a);
        QCOMPARE(report.entries_changed, 1);
        QCOMPARE(report.conflict_copies, 0);
        QCOMPARE(a.texts(), b.texts());
    }

    void journals_renamed_deleted_and_named_alike()
    {
        Computer a(QStringLiteral("a")), b(QStringLiteral("b"));
        const qint32 id = a.write().add_journal(kJournal, QString());
        a.write().add_entry(id, store::date_text(kDay), QTime(8, 0), QStringLiteral("一篇"));
        transfer(a, b);
        // Renamed on both: the later name everywhere.
        a.write().rename_journal(a.journal(), QStringLiteral("甲"));
        QTest::qWait(2);
        b.write().rename_journal(b.journal(), QStringLiteral("乙"));
        exchange(a, b);
        QCOMPARE(a.journal_names(), QStringList{"乙"});
        QCOMPARE(b.journal_names(), QStringList{"乙"});
        // A password changed on one: the other takes it.
        const store::Journal before = *a.store->journal_by_name(QStringLiteral("乙"));
        a.write().replace_password(before.journal_id, before.password, store::new_password_digest(QStringLiteral("新")), true);
        QCOMPARE(transfer(a, b).journals_changed, 1);
        QVERIFY(store::password_matches(QStringLiteral("新"), b.store->journal_by_name(QStringLiteral("乙"))->password));
        // Two journals made apart under one name: both kept, and both computers name them alike.
        a.write().add_journal(QStringLiteral("旅行"), QString());
        b.write().add_journal(QStringLiteral("旅行"), QString());
        exchange(a, b);
        QCOMPARE(a.journal_names(), (QStringList{"乙", "旅行", "旅行（2）"}));
        QCOMPARE(a.journal_names(), b.journal_names());
        const auto uuid_of = [](Computer& side, const QString& name) {
            return side.store->journal_uuid(side.journal(name));
        };
        QCOMPARE(uuid_of(a, QStringLiteral("旅行")), uuid_of(b, QStringLiteral("旅行")));
        // A journal deleted on one goes everywhere, with its entries, even one written meanwhile.
        b.write().add_entry(b.journal(QStringLiteral("乙")), store::date_text(kDay), QTime(10, 0), QStringLiteral("后来的"));
        const qint32 gone_here = b.journal(QStringLiteral("乙"));
        a.write().delete_journal(QStringLiteral("乙"));
        const syncing::MergeReport report = transfer(a, b);
        QCOMPARE(report.journals_deleted, 1);
        QCOMPARE(report.deleted_journals, std::vector<qint32>{gone_here});
        QCOMPARE(b.journal(QStringLiteral("乙")), 0);
        QCOMPARE(search::search_entries(*b.store, gone_here, QStringLiteral("后来"), 10).size(), size_t(0));
        exchange(a, b);
        QCOMPARE(a.journal_names(), b.journal_names());
        QCOMPARE(a.journal(QStringLiteral("乙")), 0);
    }

    void bad_records_are_refused_one_by_one_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("malformed UUID") << "uuid";
        QTest::newRow("unknown journal") << "journal";
        QTest::newRow("a day that does not parse") << "day";
        QTest::newRow("a version years ahead") << "future";
        QTest::newRow("no version") << "no version";
        QTest::newRow("a journal without a name") << "nameless";
    }
    void bad_records_are_refused_one_by_one()
    {
        QFETCH(QString, fault);
        Computer a(QStringLiteral("a")), b(QStringLiteral("b"));
        const qint32 id = a.write().add_journal(kJournal, QString());
        a.write().add_entry(id, store::date_text(kDay), QTime(8, 0), QStringLiteral("好的"));
        a.write().add_entry(id, store::date_text(kDay), QTime(9, 0), QStringLiteral("坏的"));
        std::vector<Record> records = a.records();
        for (Record& record : records) {
            if (fault == QLatin1String("nameless") && record.kind == RecordKind::Journal) {
                Record bad = record;
                bad.uuid = store::new_uuid();
                bad.name.clear();
                records.push_back(bad);
                break;
            }
            if (record.kind != RecordKind::Entry || record.text != QStringLiteral("坏的"))
                continue;
            if (fault == QLatin1String("uuid"))
                record.uuid = QStringLiteral("not-a-uuid'; DROP TABLE entries; --");
            else if (fault == QLatin1String("journal"))
                record.journal_uuid = store::new_uuid();
            else if (fault == QLatin1String("day"))
                record.day = QDate();
            else if (fault == QLatin1String("future"))
                record.version.time = QDateTime::currentMSecsSinceEpoch() + 3 * 365LL * 24 * 3600 * 1000;
            else if (fault == QLatin1String("no version"))
                record.version = Version{};
        }
        const syncing::MergeReport report = syncing::apply_records(b.db(), records, false);
        QCOMPARE(report.refused, 1);
        QVERIFY(!report.notes.isEmpty());
        QCOMPARE(report.journals_added, 1);
        const int good_entries = fault == QLatin1String("nameless") ? 2 : 1;
        QCOMPARE(report.entries_added, good_entries);
        QCOMPARE(b.entries().size(), size_t(good_entries));
        // The clock was not carried off by the version from the future.
        store::Transaction transaction(b.db());
        const Version next = store::begin_writing(b.db());
        QVERIFY(next.time < QDateTime::currentMSecsSinceEpoch() + store::kClockMarginMs);
    }

    void a_dry_run_counts_exactly_and_changes_nothing()
    {
        Computer a(QStringLiteral("a")), b(QStringLiteral("b"));
        const qint32 id = a.write().add_journal(kJournal, QString());
        a.write().add_entry(id, store::date_text(kDay), QTime(8, 0), QStringLiteral("一"));
        a.write().add_entry(id, store::date_text(kDay), QTime(9, 0), QStringLiteral("二"));
        transfer(a, b);
        a.write().update_entry(a.entry_with(QStringLiteral("一")), QStringLiteral("一改"));
        QTest::qWait(2);
        b.write().update_entry(b.entry_with(QStringLiteral("一")), QStringLiteral("一另改"));
        a.write().delete_entry(a.entry_with(QStringLiteral("二")));
        a.write().add_entry(id, store::date_text(kDay.addDays(1)), QTime(9, 0), QStringLiteral("三"));
        const auto before = b.texts();
        const syncing::MergeReport dry = transfer(a, b, true);
        QCOMPARE(b.texts(), before);
        const syncing::MergeReport real = transfer(a, b);
        QCOMPARE(dry.entries_added, real.entries_added);
        QCOMPARE(dry.entries_changed, real.entries_changed);
        QCOMPARE(dry.entries_deleted, real.entries_deleted);
        QCOMPARE(dry.conflict_copies, real.conflict_copies);
        QCOMPARE(dry.unchanged, real.unchanged);
        QCOMPARE(real.entries_added, 1);
        QCOMPARE(real.entries_deleted, 1);
        QCOMPARE(real.conflict_copies, 1);
    }

    void a_date_text_that_does_not_read_here_is_filed_by_the_day()
    {
        Computer a(QStringLiteral("a")), b(QStringLiteral("b"));
        const qint32 id = a.write().add_journal(kJournal, QString());
        a.write().add_entry(id, store::date_text(kDay), QTime(8, 0), QStringLiteral("一篇"));
        std::vector<Record> records = a.records();
        for (Record& record : records) {
            if (record.kind == RecordKind::Entry)
                record.date_text = QStringLiteral("03.11.26 (another computer's format)");
        }
        QCOMPARE(syncing::apply_records(b.db(), records, false).entries_added, 1);
        QCOMPARE(b.entries().front().entry_date, store::date_text(kDay));
        QCOMPARE(b.entries().front().day, kDay);
    }
};

QTEST_GUILESS_MAIN(TestMerge)
#include "tst_merge.moc"
