// Two computers through a synced folder. First the folder protocol on one folder both see (a
// computer that joins late, sync tools' leftovers, a folder that cannot be used); then two real
// Syncthing instances carry the folder between two diaries: writes while connected and while
// paused, the same entry edited on both, edited on one and deleted on the other, a journal
// renamed on both, a writer killed mid-segment, a corrupted segment and one of another
// passphrase, and Syncthing itself putting the other computer's copy of the diary in place under
// the running program (the diary's own folder synced, as the README says not to). Every case counts every acknowledged entry on both computers afterwards: nothing
// lost, nothing doubled, both the same.

#include "diary_file.h"
#include "merge_rules.h"
#include "segment.h"
#include "sync_folder.h"
#include "syncthing.h"

#include "diary.h"
#include "frmJournal.h"
#include "identity.h"
#include "journal_store.h"
#include "make_store.h"
#include "session.h"
#include "settings.h"
#include "rules.h"
#include "schema.h"
#include "search_index.h"
#include "sqlite.h"
#include "testsupport.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <iostream>
#include <memory>

namespace {

const QString kPassphrase = QStringLiteral("山高水长 2027");
const QString kJournal = QStringLiteral("日记");
const QDate kDay(2026, 12, 20);
constexpr int kArrivalMs = 60000; // Syncthing on loopback takes seconds; this is the give-up time
constexpr const char* kWriterMode = "--sync-writer";

qint64 now_ms() { return QDateTime::currentMSecsSinceEpoch(); }

// One computer: a diary of its own, written by an installation of its own, in a sync folder.
struct Computer {
    QString installation = store::new_uuid();
    testing::TempStore files;
    std::unique_ptr<store::JournalStore> store;
    syncing::Member member;
    QStringList acknowledged; // texts of the entries written here that the store took

    Computer(const QString& name, const QString& folder, const QByteArray& key)
    {
        store::use_installation_id(installation);
        store = std::make_unique<store::JournalStore>(files.path(), testing::kTestPassword);
        store::schema::upgrade(store->database());
        store->set_write_observer(&search::search_index_keeper());
        member = syncing::Member{folder, key, store::new_uuid(), name};
    }
    store::JournalStore& write()
    {
        store::use_installation_id(installation);
        return *store;
    }
    qint32 journal(const QString& name = kJournal)
    {
        if (const auto found = store->journal_by_name(name))
            return found->journal_id;
        return write().add_journal(name, QString());
    }
    void add(const QString& text)
    {
        write().add_entry(journal(), store::date_text(kDay), QTime::currentTime(), text);
        acknowledged << text;
    }
    store::Entry entry_with(const QString& text)
    {
        for (const store::Journal& journal : store->journals())
            for (const store::Entry& entry : store->entries_by_day(journal.journal_id))
                if (entry.entry == text)
                    return entry;
        qFatal("no entry with that text");
    }
    syncing::PassOutcome pass()
    {
        store::use_installation_id(installation);
        // As the program's sync runner does: added entries are indexed afterwards.
        return syncing::sync_pass(store->database(), member, &search::search_index_keeper_for_later_adds(), nullptr,
                               now_ms());
    }
    // "journal: text" of every entry, sorted.
    QStringList contents() const
    {
        QStringList all;
        for (const store::Journal& journal : store->journals())
            for (const store::Entry& entry : store->entries_by_day(journal.journal_id))
                all << journal.name + QStringLiteral(": ") + entry.entry;
        all.sort();
        return all;
    }
    int count_of(const QString& text) const
    {
        int count = 0;
        for (const QString& line : contents())
            count += line.endsWith(QStringLiteral(": ") + text) ? 1 : 0;
        return count;
    }
};

// Both pass, then: the same journals and entries on both, `entries` of them.
bool in_step(Computer& a, Computer& b, int entries)
{
    a.pass();
    b.pass();
    const QStringList here = a.contents();
    return here.size() == entries && here == b.contents();
}

// Every entry either computer acknowledged is on both, once (but those named in `gone`).
void nothing_lost_or_doubled(Computer& a, Computer& b, const QStringList& gone = {})
{
    for (Computer* writer : {&a, &b})
        for (const QString& text : writer->acknowledged) {
            if (gone.contains(text))
                continue;
            QCOMPARE(a.count_of(text), 1);
            QCOMPARE(b.count_of(text), 1);
        }
}

void report(const char* what, Computer& a, Computer& b)
{
    qInfo("%s: %lld entries on the first computer, %lld on the second", what, static_cast<long long>(a.contents().size()),
          static_cast<long long>(b.contents().size()));
}

std::vector<syncing::Record> stranger_records(const QString& text)
{
    const QString installation = store::new_uuid();
    syncing::Record journal;
    journal.kind = syncing::RecordKind::Journal;
    journal.uuid = store::new_uuid();
    journal.version = store::Version{now_ms() - 1000, 0, installation};
    journal.name = QStringLiteral("陌生的日记");
    journal.password_digest = QStringLiteral("None");
    syncing::Record entry;
    entry.kind = syncing::RecordKind::Entry;
    entry.uuid = store::new_uuid();
    entry.version = store::Version{now_ms() - 500, 0, installation};
    entry.journal_uuid = journal.uuid;
    entry.day = kDay;
    entry.date_text = store::date_text(kDay);
    entry.time = QTime(8, 0);
    entry.text = text;
    return {journal, entry};
}

void put_segment(const QString& folder, const QString& writer, qint64 sequence, const QByteArray& bytes)
{
    QDir().mkpath(QDir(folder).filePath(writer));
    QFile file(QDir(QDir(folder).filePath(writer)).filePath(syncing::segment_name(sequence, false)));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Long entries that do not compress, so a kill is likely to find a segment half-written.
QString long_text(int i)
{
    QString text = QStringLiteral("断电前第%1篇").arg(i);
    for (int j = 0; j < 3000; ++j)
        text += QChar(0x4e00 + (j * 7919 + i * 104729) % 20000);
    return text;
}

// The child that plays the first computer's program killed mid-work: it adds entries and syncs
// after each, saying "ok N" once the store took entry N.
int run_writer(char** argv)
{
    const QString program_dir = QString::fromLocal8Bit(argv[2]);
    store::use_installation_id(QString::fromLatin1(argv[6]));
    store::JournalStore diary(QDir(program_dir).filePath(QStringLiteral("Xjournal.mdb")), testing::kTestPassword);
    const syncing::Member member{QString::fromLocal8Bit(argv[3]), QByteArray::fromHex(argv[4]), QString::fromLatin1(argv[5]),
                              QStringLiteral("台式机")};
    const qint32 journal = diary.journal_by_name(kJournal)->journal_id;
    for (int i = 1;; ++i) {
        diary.add_entry(journal, store::date_text(kDay), QTime::currentTime(), long_text(i));
        std::cout << "ok " << i << std::endl;
        syncing::sync_pass(diary.database(), member, &search::search_index_keeper_for_later_adds(), nullptr, now_ms());
    }
}


// What a sync tool does between two computers' folders: every file the one has and the other has
// not (or has otherwise) is copied over, under a temporary name and renamed.
void carry(const QString& from, const QString& to)
{
    const QDir source(from);
    for (const QString& name : source.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString there = QDir(to).filePath(name);
        if (QFileInfo(source.filePath(name)).isDir()) {
            QDir().mkpath(there);
            carry(source.filePath(name), there);
        } else if (testing::file_hash(source.filePath(name)) != testing::file_hash(there)) {
            const QString partial = QDir(to).filePath(QStringLiteral(".syncthing.%1.tmp").arg(name));
            QFile::remove(partial);
            QVERIFY(QFile::copy(source.filePath(name), partial));
            QVERIFY(std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(there).constData()) == 0);
        }
    }
}

// A copy of a diary as it is now, as another computer (or a USB stick) would have it.
void copy_diary(store::Database& from, const QString& to)
{
    store::Database target = store::Database::create_new(to, testing::kTestPassword.toUtf8());
    store::Backup backup(target, from);
    while (backup.step(100)) {
    }
}

// A program folder as start-up reads it: the diary and its settings file side by side.
platform::Settings program_in(const QString& dir)
{
    platform::Settings settings;
    settings.program_dir = dir;
    settings.database_path = QDir(dir).filePath(platform::kStoreFileName);
    settings.help_file_path = QDir(dir).filePath(platform::kHelpFileName);
    settings.settings_path = QDir(dir).filePath(platform::kSettingsFileName);
    settings.database_password = testing::kTestPassword;
    return settings;
}

// How many times each text is an entry of the journal, in the diary file at `path`.
QStringList texts_in(store::JournalStore& diary)
{
    QStringList texts;
    if (const auto journal = diary.journal_by_name(kJournal))
        for (const store::Entry& entry : diary.entries_by_day(journal->journal_id))
            texts << entry.entry;
    return texts;
}

} // namespace

class tst_sync : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qInfo("network: %s", qPrintable(network_));
        QVERIFY(base_.isValid());
        key_salt_ = syncing::new_salt();
        key_ = syncing::derive_key(kPassphrase, key_salt_);
        try {
            syncthing_ = std::make_unique<testing::SyncthingPair>(base_.path());
        } catch (const std::exception& error) {
            QFAIL(error.what());
        }
        QTRY_VERIFY_WITH_TIMEOUT(syncthing_->connected(), kArrivalMs);
    }
    void init() { testing::fail_on_warnings(); }
    void cleanup() { store::use_installation_id(QString()); }
    void cleanupTestCase() { syncthing_.reset(); }

    // ---- The folder protocol, on one folder both see ---------------------------------------

    // A computer that joins after many segments starts at the newest full state: the small ones
    // before it are gone from the folder, and it still gets every entry.
    void a_late_computer_starts_at_the_full_state()
    {
        QTemporaryDir folder;
        syncing::create_group(folder.path(), key_salt_, key_);
        Computer a(QStringLiteral("台式机"), folder.path(), key_);
        Computer b(QStringLiteral("笔记本"), folder.path(), key_);
        for (int i = 0; i < syncing::kSegmentsBeforeFullState + 5; ++i) {
            a.add(QStringLiteral("第%1篇").arg(i));
            QVERIFY(a.pass().folder_problem.isEmpty());
        }
        b.add(QStringLiteral("笔记本上的一篇"));
        QTRY_VERIFY_WITH_TIMEOUT(in_step(a, b, syncing::kSegmentsBeforeFullState + 6), 10000);

        const QDir own(QDir(folder.path()).filePath(a.member.writer));
        const QStringList fulls = own.entryList({QStringLiteral("*.full.seg")});
        QCOMPARE(fulls.size(), 1);
        qint64 full = 0;
        QVERIFY(syncing::is_segment_name(fulls.first(), &full));
        QVERIFY(full > 1);
        for (const QString& name : own.entryList({QStringLiteral("*.seg")})) {
            qint64 number = 0;
            QVERIFY(syncing::is_segment_name(name, &number));
            QVERIFY2(number >= full, qPrintable(name));
        }

        Computer late(QStringLiteral("新电脑"), folder.path(), key_);
        const syncing::PassOutcome first = late.pass();
        QVERIFY(first.problems.isEmpty());
        QVERIFY2(first.segments_read < 10, qPrintable(QString::number(first.segments_read)));
        QCOMPARE(late.contents(), a.contents());
        QCOMPARE(first.peers.size(), size_t(2));
        QStringList names;
        for (const syncing::Peer& peer : first.peers)
            names << peer.computer;
        names.sort();
        QCOMPARE(names, (QStringList{QStringLiteral("台式机"), QStringLiteral("笔记本")}));
        nothing_lost_or_doubled(a, late);
        // Applying everything again changes nothing.
        QVERIFY(!late.pass().merged.changed_anything());
    }


    // What the first computer merges in from another diary file (a copy on a USB stick, written to
    // on a third computer) carries other writers' versions: an entry added there, a deletion made
    // there, and the conflict copy the merge keeps of an entry edited both there and here. All of
    // it reaches the second computer with the next small segment, not only with the next full state.
    void merged_in_entries_go_out_with_the_next_segment()
    {
        QTemporaryDir desk_folder;
        QTemporaryDir laptop_folder;
        syncing::create_group(desk_folder.path(), key_salt_, key_);
        carry(desk_folder.path(), laptop_folder.path());
        Computer a(QStringLiteral("台式机"), desk_folder.path(), key_);
        Computer b(QStringLiteral("笔记本"), laptop_folder.path(), key_);
        a.add(QStringLiteral("两边都改的"));
        a.add(QStringLiteral("U盘上删的"));
        a.pass();
        carry(desk_folder.path(), laptop_folder.path());
        b.pass();
        QCOMPARE(b.contents(), a.contents());

        QTemporaryDir stick;
        const QString copy = QDir(stick.path()).filePath(QStringLiteral("Xjournal.mdb"));
        copy_diary(a.store->database(), copy);
        {
            store::use_installation_id(store::new_uuid());
            store::JournalStore there(copy, testing::kTestPassword);
            const qint32 journal = there.journal_by_name(kJournal)->journal_id;
            there.add_entry(journal, store::date_text(kDay), QTime(21, 0), QStringLiteral("U盘上写的"));
            for (const store::Entry& entry : there.entries_by_day(journal)) {
                if (entry.entry == QStringLiteral("两边都改的"))
                    there.update_entry(entry, QStringLiteral("U盘上改的"));
                else if (entry.entry == QStringLiteral("U盘上删的"))
                    there.delete_entry(entry);
            }
        }
        a.write().update_entry(a.entry_with(QStringLiteral("两边都改的")), QStringLiteral("台式机上改的"));
        const syncing::MergeReport merged = syncing::apply_records(
            a.write(), syncing::read_diary_file(copy, testing::kTestPassword), false, &search::search_index_keeper());
        QCOMPARE(merged.entries_added, 1);
        QCOMPARE(merged.entries_deleted, 1);
        QCOMPARE(merged.conflict_copies, 1);

        const QDir own(QDir(desk_folder.path()).filePath(a.member.writer));
        const QStringList fulls = own.entryList({QStringLiteral("*.full.seg")});
        const syncing::PassOutcome sent = a.pass();
        QCOMPARE(sent.segments_written, 1);
        QCOMPARE(own.entryList({QStringLiteral("*.full.seg")}), fulls); // a small one
        carry(desk_folder.path(), laptop_folder.path());
        const syncing::PassOutcome arrived = b.pass();
        QVERIFY(arrived.problems.isEmpty());
        QCOMPARE(b.contents(), a.contents());
        QCOMPARE(b.contents().size(), 3);
        QCOMPARE(b.count_of(QStringLiteral("U盘上写的")), 1);
        QCOMPARE(b.count_of(QStringLiteral("U盘上删的")), 0);
        // Sent once: the next pass has nothing more to write.
        QCOMPARE(a.pass().segments_written, 0);
        // And what the second computer took in from the segment is not sent back.
        QCOMPARE(b.pass().segments_written, 0);
    }

    void only_segments_are_read_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("segment");
        QTest::newRow("a segment") << QStringLiteral("0000000000000012.seg") << true;
        QTest::newRow("a full state") << QStringLiteral("0000000000000012.full.seg") << true;
        QTest::newRow("number zero") << QStringLiteral("0000000000000000.seg") << false;
        QTest::newRow("short number") << QStringLiteral("12.seg") << false;
        QTest::newRow("Syncthing's temporary") << QStringLiteral(".syncthing.0000000000000012.seg.tmp") << false;
        QTest::newRow("Syncthing's temporary (Windows)") << QStringLiteral("~syncthing~0000000000000012.seg.tmp") << false;
        QTest::newRow("Syncthing's conflict copy")
            << QStringLiteral("0000000000000012.sync-conflict-20270104-101010-ABCDEF1.seg") << false;
        QTest::newRow("Dropbox's conflicted copy") << QStringLiteral("0000000000000012 (conflicted copy 2027-01-04).seg")
                                                   << false;
        QTest::newRow("our own temporary") << QStringLiteral(".0000000000000012.seg.4242.x1y2.partial") << false;
    }
    void only_segments_are_read()
    {
        QFETCH(QString, name);
        QFETCH(bool, segment);
        QCOMPARE(syncing::is_segment_name(name), segment);
    }

    // A sync tool's conflict copy of a segment, its temporary files, and a half-written file of
    // ours are never read: nothing is doubled and nothing is refused.
    void leftovers_in_the_folder_change_nothing()
    {
        QTemporaryDir folder;
        syncing::create_group(folder.path(), key_salt_, key_);
        Computer a(QStringLiteral("台式机"), folder.path(), key_);
        Computer b(QStringLiteral("笔记本"), folder.path(), key_);
        a.add(QStringLiteral("只一篇"));
        a.pass();
        const QDir own(QDir(folder.path()).filePath(a.member.writer));
        const QString segment = own.entryList({QStringLiteral("*.seg")}).first();
        const QByteArray bytes = [&] {
            QFile file(own.filePath(segment));
            file.open(QIODevice::ReadOnly);
            return file.readAll();
        }();
        for (const QString& name : {QStringLiteral("0000000000000001.sync-conflict-20270104-101010-ABCDEF1.seg"),
                                    QStringLiteral("0000000000000002 (conflicted copy).seg"),
                                    QStringLiteral(".syncthing.0000000000000002.seg.tmp"),
                                    QStringLiteral(".0000000000000002.seg.77.abc.partial")}) {
            QFile copy(own.filePath(name));
            QVERIFY(copy.open(QIODevice::WriteOnly));
            copy.write(name.contains(QStringLiteral("partial")) ? bytes.left(bytes.size() / 2) : bytes);
        }
        const syncing::PassOutcome outcome = b.pass();
        QCOMPARE(outcome.leftovers_skipped, 4);
        QVERIFY(outcome.problems.isEmpty());
        QCOMPARE(b.contents(), a.contents());
        QCOMPARE(b.count_of(QStringLiteral("只一篇")), 1);
    }

    void an_unusable_folder_is_named_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("named");
        QTest::newRow("missing") << "missing" << QStringLiteral("不存在");
        QTest::newRow("a file") << "file" << QStringLiteral("不是文件夹");
        QTest::newRow("read-only") << "read-only" << QStringLiteral("只读");
        QTest::newRow("a link into another user's files") << "foreign link" << QStringLiteral("别人文件");
        QTest::newRow("another passphrase's group") << "other group" << QStringLiteral("另一个同步口令");
        QTest::newRow("on a full disk") << "full disk" << QStringLiteral("磁盘已满");
    }
    void an_unusable_folder_is_named()
    {
        QFETCH(QString, kind);
        QFETCH(QString, named);
        QTemporaryDir outer;
        QString folder = QDir(outer.path()).filePath(QStringLiteral("同步"));
        if (kind == QLatin1String("file")) {
            QFile file(folder);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (kind == QLatin1String("read-only")) {
            QVERIFY(QDir().mkpath(folder));
            syncing::create_group(folder, key_salt_, key_);
            QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        } else if (kind == QLatin1String("foreign link")) {
            if (!testing::running_as_root())
                QSKIP("needs root to give a folder to another user");
            const QString theirs = QDir(outer.path()).filePath(QStringLiteral("theirs"));
            QVERIFY(QDir().mkpath(theirs));
            syncing::create_group(theirs, key_salt_, key_);
            QVERIFY(testing::give_to_nobody(theirs));
            QVERIFY(QFile::link(theirs, folder));
        } else if (kind == QLatin1String("full disk")) {
            QVERIFY(QDir().mkpath(folder));
            if (!testing::mount_small_disk(folder, 64 * 1024))
                QSKIP("no mount namespace here to make a small disk in");
            syncing::create_group(folder, key_salt_, key_);
            QFile filler(QDir(folder).filePath(QStringLiteral("别的文件")));
            QVERIFY(filler.open(QIODevice::WriteOnly));
            while (filler.write(QByteArray(4096, 'x')) > 0 && filler.flush()) {
            }
        } else if (kind == QLatin1String("other group")) {
            QVERIFY(QDir().mkpath(folder));
            syncing::create_group(folder, syncing::new_salt(), syncing::derive_key(QStringLiteral("别的口令"), key_salt_));
        }
        Computer a(QStringLiteral("台式机"), folder, key_);
        a.add(QStringLiteral("不该写出去"));
        const syncing::PassOutcome outcome = a.pass();
        QVERIFY2(outcome.folder_problem.contains(named), qPrintable(outcome.folder_problem));
        QCOMPARE(outcome.segments_written, 0);
        if (kind == QLatin1String("full disk")) {
            // The subfolder may have been made before the disk said no; no segment went in.
            QVERIFY(QDir(QDir(folder).filePath(a.member.writer)).entryList({QStringLiteral("*.seg")}).isEmpty());
            testing::unmount_small_disk(folder);
            return;
        }
        // Nothing of ours was made there, nor beside it.
        QVERIFY(!QFileInfo::exists(QDir(folder).filePath(a.member.writer)));
        QCOMPARE(QDir(outer.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(),
                 kind == QLatin1String("foreign link") ? 2 : (kind == QLatin1String("missing") ? 0 : 1));
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // ---- Two real Syncthing instances ------------------------------------------------------

    void writes_on_both_while_connected()
    {
        auto [a, b] = pair(QStringLiteral("connected"));
        QVERIFY(a && b);
        share_journal(*a, *b);
        for (int i = 0; i < 5; ++i) {
            a->add(QStringLiteral("台式机 %1").arg(i));
            b->add(QStringLiteral("笔记本 %1").arg(i));
            a->pass();
            b->pass();
        }
        QTRY_VERIFY_WITH_TIMEOUT(in_step(*a, *b, 10), kArrivalMs);
        nothing_lost_or_doubled(*a, *b);
        report("writes on both while connected", *a, *b);
    }

    void writes_on_both_while_paused()
    {
        auto [a, b] = pair(QStringLiteral("paused"));
        QVERIFY(a && b);
        a->add(QStringLiteral("暂停前"));
        QTRY_VERIFY_WITH_TIMEOUT(in_step(*a, *b, 1), kArrivalMs);
        syncthing_->set_paused(0, true);
        syncthing_->set_paused(1, true);
        QTRY_VERIFY_WITH_TIMEOUT(!syncthing_->connected(), kArrivalMs);
        for (int i = 0; i < 4; ++i) {
            a->add(QStringLiteral("暂停时台式机 %1").arg(i));
            b->add(QStringLiteral("暂停时笔记本 %1").arg(i));
            a->pass();
            b->pass();
        }
        QCOMPARE(a->contents().size(), 5);
        QCOMPARE(b->contents().size(), 5);
        syncthing_->set_paused(0, false);
        syncthing_->set_paused(1, false);
        QTRY_VERIFY_WITH_TIMEOUT(in_step(*a, *b, 9), kArrivalMs);
        nothing_lost_or_doubled(*a, *b);
        report("writes on both while paused, then resumed", *a, *b);
    }

    // The higher version wins on both; the other text stays as a conflict copy, one on each.
    void the_same_entry_edited_on_both()
    {
        auto [a, b] = pair(QStringLiteral("edited"));
        QVERIFY(a && b);
        a->add(QStringLiteral("原文"));
        QTRY_VERIFY_WITH_TIMEOUT(in_step(*a, *b, 1), kArrivalMs);
        a->write().update_entry(a->entry_with(QStringLiteral("原文")), QStringLiteral("台式机改的"));
        b->write().update_entry(b->entry_with(QStringLiteral("原文")), QStringLiteral("笔记本改的"));
        a->pass();
        b->pass();
        QTRY_VERIFY_WITH_TIMEOUT(in_step(*a, *b, 2), kArrivalMs);
        const QStringList both = a->contents();
        const int plain = both.count(kJournal + QStringLiteral(": 台式机改的")) + both.count(kJournal + QStringLiteral(": 笔记本改的"));
        QCOMPARE(plain, 1);
        QCOMPARE(static_cast<int>(std::count_if(both.begin(), both.end(),
                                                [](const QString& line) { return line.contains(syncing::kConflictCopyMark); })),
                 1);
        QVERIFY(!both.join(QString()).contains(QStringLiteral("原文")));
        report("the same entry edited on both", *a, *b);
    }

    // The delete had not seen the edit: the edit survives, on both.
    void edited_on_one_deleted_on_the_other()
    {
        auto [a, b] = pair(QStringLiteral("edit-delete"));
        QVERIFY(a && b);
        a->add(QStringLiteral("将被修改"));
        a->add(QStringLiteral("不动的"));
        QTRY_VERIFY_WITH_TIMEOUT(in_step(*a, *b, 2), kArrivalMs);
        b->write().delete_entry(b->entry_with(QStringLiteral("将被修改")));
        b->pass();
        a->write().update_entry(a->entry_with(QStringLiteral("将被修改")), QStringLiteral("修改后"));
        a->pass();
        QTRY_VERIFY_WITH_TIMEOUT(in_step(*a, *b, 2), kArrivalMs);
        QCOMPARE(a->count_of(QStringLiteral("修改后")), 1);
        QCOMPARE(b->count_of(QStringLiteral("修改后")), 1);
        QCOMPARE(b->count_of(QStringLiteral("不动的")), 1);
        report("edited on one, deleted on the other", *a, *b);
    }

    void a_journal_renamed_on_both()
    {
        auto [a, b] = pair(QStringLiteral("renamed"));
        QVERIFY(a && b);
        a->add(QStringLiteral("改名前写的"));
        b->pass();
        QTRY_VERIFY_WITH_TIMEOUT(in_step(*a, *b, 1), kArrivalMs);
        a->write().rename_journal(a->journal(), QStringLiteral("台式机起的名"));
        b->write().rename_journal(b->journal(), QStringLiteral("笔记本起的名"));
        a->pass();
        b->pass();
        const auto names = [](Computer& c) {
            QStringList names;
            for (const store::Journal& journal : c.store->journals())
                names << journal.name;
            return names;
        };
        QTRY_VERIFY_WITH_TIMEOUT(in_step(*a, *b, 1) && names(*a) == names(*b), kArrivalMs);
        QCOMPARE(names(*a).size(), 1);
        QVERIFY(names(*a).first() == QStringLiteral("台式机起的名") || names(*a).first() == QStringLiteral("笔记本起的名"));
        nothing_lost_or_doubled(*a, *b);
        report("a journal renamed on both", *a, *b);
    }

    // The first computer's program is killed while it writes and syncs: every entry it said it
    // had is on both once it runs again, and what the kill left half-written is never read.
    void a_writer_killed_mid_segment()
    {
        auto [a, b] = pair(QStringLiteral("killed"));
        QVERIFY(a && b);
        share_journal(*a, *b);
        b->add(QStringLiteral("笔记本上的"));
        {
            testing::Child writer({QString::fromLatin1(kWriterMode), a->files.dir(), a->member.folder,
                                   QString::fromLatin1(a->member.key.toHex()), a->member.writer, a->installation});
            QVERIFY(writer.wait_for("ok 12\n"));
            writer.kill();
            for (const QByteArray& line : writer.lines())
                if (line.startsWith("ok "))
                    a->acknowledged << long_text(line.mid(3).toInt());
        }
        const int written = a->acknowledged.size() + b->acknowledged.size();
        QVERIFY(written > 12);
        // A's next start picks up where the killed one stopped, and may itself find one more
        // entry the store took after the last "ok".
        a->pass();
        const auto settled = [&] {
            const int before = a->contents().size();
            return in_step(*a, *b, before) && before >= written;
        };
        QTRY_VERIFY_WITH_TIMEOUT(settled(), kArrivalMs);
        nothing_lost_or_doubled(*a, *b);
        QVERIFY(b->pass().problems.isEmpty());
        report("a writer killed mid-segment", *a, *b);
    }

    // A corrupted segment and one written under another passphrase arrive: each is named, and
    // nothing of them (nor of what waits behind the corrupted one) is applied.
    void a_corrupted_segment_and_another_passphrase()
    {
        auto [a, b] = pair(QStringLiteral("bad"));
        QVERIFY(a && b);
        a->add(QStringLiteral("正常的一篇"));
        const QString damaged_writer = store::new_uuid();
        const QString stranger = store::new_uuid();
        syncing::SegmentHeader header;
        header.writer = damaged_writer;
        header.sequence = 1;
        header.written_ms = now_ms();
        QByteArray damaged = syncing::write_segment(a->member.key, header, stranger_records(QStringLiteral("损坏文件里的")));
        damaged[damaged.size() - 30] = static_cast<char>(damaged[damaged.size() - 30] ^ 0x10);
        put_segment(a->member.folder, damaged_writer, 1, damaged);
        header.sequence = 2;
        put_segment(a->member.folder, damaged_writer, 2,
                    syncing::write_segment(a->member.key, header, stranger_records(QStringLiteral("排在损坏之后的"))));
        header.writer = stranger;
        header.sequence = 1;
        const QByteArray other_key = syncing::derive_key(QStringLiteral("另一个口令"), key_salt_);
        put_segment(a->member.folder, stranger, 1, syncing::write_segment(other_key, header, stranger_records(QStringLiteral("别的口令写的"))));
        a->pass();

        const auto named = [&] {
            const QString problems = b->pass().problems.join(QLatin1Char('\n'));
            return problems.contains(QStringLiteral("已损坏")) && problems.contains(QStringLiteral("另一个同步口令"));
        };
        QTRY_VERIFY_WITH_TIMEOUT(named() && in_step(*a, *b, 1), kArrivalMs);
        for (Computer* c : {a.get(), b.get()}) {
            const QString all = c->contents().join(QLatin1Char('\n'));
            QVERIFY(!all.contains(QStringLiteral("损坏文件里的")));
            QVERIFY(!all.contains(QStringLiteral("排在损坏之后的")));
            QVERIFY(!all.contains(QStringLiteral("别的口令写的")));
            QCOMPARE(c->store->journals().size(), size_t(1));
        }
        nothing_lost_or_doubled(*a, *b);
        report("a corrupted segment and one of another passphrase", *a, *b);
    }


    // The diary's own folder is the synced one. The laptop's copy changes while the desktop's
    // program runs and writes (the two apart for a while); Syncthing then renames the laptop's
    // copy over the open Xjournal.mdb (a .syncthing.*.tmp renamed in place). The program notices,
    // merges both sides by identity into the file at the path and says so; once it is closed,
    // Syncthing carries that file back to the laptop. Every entry either side acknowledged is in
    // both files then, once.
    void syncthing_replaces_the_live_diary()
    {
        const QString here = QDir(syncthing_->folder(0)).filePath(QStringLiteral("program"));
        const QString there = QDir(syncthing_->folder(1)).filePath(QStringLiteral("program"));
        QVERIFY(QDir().mkpath(here));
        const platform::Settings settings = program_in(here);
        const QString ours = settings.database_path;
        const QString theirs = QDir(there).filePath(platform::kStoreFileName);
        const QString desktop = store::new_uuid();
        const QString laptop = store::new_uuid();
        tools::make_store(ours, testing::kTestPassword);
        testing::write_settings(here);
        {
            store::use_installation_id(desktop);
            store::JournalStore arrange(ours, testing::kTestPassword);
            store::schema::upgrade(arrange.database());
            arrange.add_journal(kJournal, QString());
        }
        const auto carried = [&] {
            return !QFileInfo::exists(ours + QStringLiteral("-wal")) && !QFileInfo::exists(theirs + QStringLiteral("-wal")) &&
                   QFileInfo::exists(theirs) && testing::file_hash(theirs) == testing::file_hash(ours);
        };
        QTRY_VERIFY_WITH_TIMEOUT(carried(), kArrivalMs);

        // Apart: the laptop is away while both write.
        syncthing_->set_paused(0, true);
        syncthing_->set_paused(1, true);
        QTRY_VERIFY_WITH_TIMEOUT(!syncthing_->connected(), kArrivalMs);
        testing::MessageBoxes boxes;
        auto session = std::make_unique<app::Session>(settings);
        diary::Diary& diary = session->diary();
        diary.open();
        QVERIFY(QTest::qWaitForWindowExposed(session->show_main_window()));
        diary.open_journal(kJournal, QString());
        QStringList acknowledged;
        const auto write = [&](const QString& text) {
            try {
                store::use_installation_id(desktop);
                const qint32 journal = diary.store().journal_by_name(kJournal)->journal_id;
                diary.add_entry(journal, store::date_text(kDay), QTime(9, acknowledged.size()), text);
                acknowledged << text;
            } catch (const store::StoreError&) {
                // refused: not acknowledged, so not counted
            }
        };
        for (int i = 0; i < 3; ++i)
            write(QStringLiteral("台式机上的第%1篇").arg(i));
        // The laptop's change is the newer one, so Syncthing keeps it at the path (and the
        // desktop's file, should its program have written into it meanwhile, as a conflict copy).
        QTest::qWait(1000);
        {
            store::use_installation_id(laptop);
            store::JournalStore away(theirs, testing::kTestPassword);
            const qint32 journal = away.journal_by_name(kJournal)->journal_id;
            for (int i = 0; i < 2; ++i) {
                const QString text = QStringLiteral("笔记本上的第%1篇").arg(i);
                away.add_entry(journal, store::date_text(kDay), QTime(20, i), text);
                acknowledged << text;
            }
            store::use_installation_id(desktop);
        }
        // Its scanner has seen the laptop's log come and go before the two meet again.
        QTest::qWait(2500);
        syncthing_->set_paused(0, false);
        syncthing_->set_paused(1, false);
        QTRY_VERIFY_WITH_TIMEOUT(!boxes.shown().empty(), kArrivalMs);
        const QString told = boxes.shown().back().prompt;
        // Renamed over, not written into: both sides were read whole and merged.
        QVERIFY2(told.contains(QStringLiteral("两份日记已经逐篇对照着合并")), qPrintable(told));
        QVERIFY(session->main_window());
        write(QStringLiteral("换过之后写的"));
        QCOMPARE(acknowledged.size(), 6);

        const auto every_entry_once = [&](const QStringList& texts) {
            for (const QString& text : std::as_const(acknowledged))
                QVERIFY2(texts.count(text) == 1, qPrintable(text + QStringLiteral(": ") + QString::number(texts.count(text))));
            QCOMPARE(texts.size(), acknowledged.size());
        };
        every_entry_once(texts_in(diary.store()));
        qInfo("the live diary replaced by Syncthing: %lld entries in the desktop's diary",
              static_cast<long long>(texts_in(diary.store()).size()));

        // The desktop's program closes; Syncthing carries the merged file to the laptop.
        testing::delete_all_windows();
        session.reset();
        QTRY_VERIFY_WITH_TIMEOUT(carried(), kArrivalMs);
        store::use_installation_id(laptop);
        store::JournalStore back(theirs, testing::kTestPassword);
        every_entry_once(texts_in(back));
        QCOMPARE(testing::integrity_of(theirs), QStringLiteral("ok"));
        qInfo("and %lld in the laptop's, once Syncthing carried it back", static_cast<long long>(texts_in(back).size()));
    }

private:
    // The first computer's journal reaches the second before either writes, so both write into one.
    void share_journal(Computer& a, Computer& b)
    {
        a.journal();
        QTRY_VERIFY_WITH_TIMEOUT(in_step(a, b, 0) && b.store->journal_by_name(kJournal), kArrivalMs);
    }

    // Two computers on the two sides of a subfolder of the shared folder: the first makes the
    // group, the second joins it once the group file has arrived. Nulls after a failure.
    std::pair<std::unique_ptr<Computer>, std::unique_ptr<Computer>> pair(const QString& name)
    {
        const QString here = QDir(syncthing_->folder(0)).filePath(name);
        const QString there = QDir(syncthing_->folder(1)).filePath(name);
        QDir().mkpath(here);
        const QByteArray salt = syncing::new_salt();
        const QByteArray key = syncing::derive_key(kPassphrase, salt);
        syncing::create_group(here, salt, key);
        QElapsedTimer waited;
        waited.start();
        std::optional<syncing::Group> group;
        while (!(group = syncing::read_group(there)) && waited.elapsed() < kArrivalMs)
            QTest::qWait(50);
        if (!group) {
            qWarning("the group file did not arrive");
            return {};
        }
        const QByteArray joined = syncing::derive_key(kPassphrase, group->salt);
        if (joined != key) {
            qWarning("the second computer derived another key");
            return {};
        }
        return {std::make_unique<Computer>(QStringLiteral("台式机"), here, key),
                std::make_unique<Computer>(QStringLiteral("笔记本"), there, joined)};
    }

public:
    QString network_;

private:
    QTemporaryDir base_;
    QByteArray key_salt_;
    QByteArray key_;
    std::unique_ptr<testing::SyncthingPair> syncthing_;
};

int main(int argc, char** argv)
{
    if (argc >= 7 && qstrcmp(argv[1], kWriterMode) == 0) {
        QCoreApplication application(argc, argv);
        try {
            return run_writer(argv);
        } catch (const std::exception& error) {
            std::cerr << error.what() << std::endl;
            return 1;
        }
    }
    // Before any thread starts: a network namespace of our own needs a process of one thread.
    const QString network = testing::enter_private_network();
    QApplication application(argc, argv);
    tst_sync test;
    test.network_ = network;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sync.moc"
