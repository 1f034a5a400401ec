// Killing the program at any moment loses no acknowledged entry and never damages the file: a
// child process works the real store, is killed with SIGKILL at a random moment, and the file
// is reopened and checked after every kill. Corrections (changing or deleting an entry, renaming a
// journal, a new password) are each there whole, with the search index, or not at all.
//
// SORVIK_CRASH_KILLS sets the number of kills of each test function; SORVIK_CRASH_SEED replays a
// run (the seed is printed at the start).

#include "crash_entries.h"
#include "diary.h"
#include "journal_store.h"
#include "search_index.h"
#include "search_text.h"
#include "sqlite.h"
#include "upkeep_feed.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <set>
#include <thread>

namespace {

constexpr int kDefaultAddKills = 100;
constexpr int kDefaultDeleteKills = 100;
// The adding store starts afresh past this size, so a long run does not slow down or fill the disk.
constexpr qint64 kAddStoreLimitBytes = 4 * 1024 * 1024;
// Entries of the big journal of the deleting rounds (about 8 MB): deleting them takes about a
// tenth of a second.
constexpr int kBigJournalEntries = 4000;
constexpr int kKeptJournalEntries = 30;
constexpr int kDefaultCorrectKills = 60;
constexpr int kDefaultCatchUpKills = 12;

int kills_wanted(int fallback)
{
    bool ok = false;
    const int kills = qEnvironmentVariableIntValue("SORVIK_CRASH_KILLS", &ok);
    return ok && kills > 0 ? kills : fallback;
}

struct Tally {
    int add_kills = 0;
    int add_kills_before_ready = 0;
    qint64 acknowledged_checked = 0;
    int extra_found = 0;
    int delete_kills = 0;
    int deletes_whole = 0;
    int deletes_gone = 0;
    int correct_kills = 0;
    int corrections_checked = 0;
    int corrections_unacknowledged = 0;
    int catch_up_kills = 0;
    int catch_up_behind = 0;
};

// The correcting rounds' journal as the test expects it: entries by rowid, name, password.
struct Corrected {
    std::map<qint64, QString> entries;
    QString name = crash::kCorrectJournal;
    QString password; // empty: none

    // Applies correction k, as the child does.
    void apply(int k)
    {
        const crash::PlannedCorrection c = crash::planned_correction(k, int(entries.size()));
        auto at = std::next(entries.begin(), c.position);
        switch (c.kind) {
        case crash::Correction::Change:
            at->second = c.text;
            break;
        case crash::Correction::Delete:
            entries.erase(at);
            break;
        case crash::Correction::Rename:
            name = c.text;
            break;
        case crash::Correction::Password:
            password = c.text;
            break;
        }
    }
    bool operator==(const Corrected& other) const
    {
        return entries == other.entries && name == other.name && password == other.password;
    }
};

// The entries whose index terms hold the word: the index alone, as a search first reads it.
std::set<qint64> indexed_with(store::Database& db, qint32 journal_id, const QString& word)
{
    const QByteArray sql =
        QStringLiteral("SELECT docid FROM entry_grams_%1 WHERE terms MATCH ?").arg(journal_id).toLatin1();
    store::Statement rows(db, sql.constData());
    rows.bind(1, search::index_query(search::search_words(word)));
    std::set<qint64> docids;
    while (rows.step())
        docids.insert(rows.column_int(0));
    return docids;
}

// The crash child, given the password on its input; kills are timed from its start.
class Child : public testing::Child {
public:
    explicit Child(const QStringList& arguments) : testing::Child(arguments, crash_child())
    {
        write((testing::kTestPassword + QLatin1Char('\n')).toUtf8());
        close_input();
    }

    // Waits for the child to say "ready"; false if it ended first.
    bool wait_ready() { return wait_for("ready\n", -1); }

    void kill_after_us(qint64 delay_us)
    {
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
        kill();
    }

    // Waits for the end and returns every complete line the child wrote.
    QList<QByteArray> finish() { return lines(); }

private:
    static Options crash_child()
    {
        Options options;
        options.program = QStringLiteral(SORVIK_CRASH_CHILD);
        return options;
    }
};

// The index an entry's text starts with ("【12】..."), or -1.
int index_of(const QString& text)
{
    if (!text.startsWith(QStringLiteral("【")))
        return -1;
    const qsizetype end = text.indexOf(QStringLiteral("】"));
    bool ok = false;
    const int index = text.mid(1, end - 1).toInt(&ok);
    return end > 1 && ok ? index : -1;
}

// The planned entries of one content seed, each made once: checking every entry after every kill
// would otherwise spend most of its time rebuilding texts.
class Plan {
public:
    Plan(quint64 seed, int journal_count) : seed_(seed), journal_count_(journal_count) {}
    const crash::Planned& entry(int index)
    {
        while (int(entries_.size()) <= index)
            entries_.push_back(crash::planned_entry(seed_, int(entries_.size()), journal_count_));
        return entries_[size_t(index)];
    }

private:
    quint64 seed_;
    int journal_count_;
    std::vector<crash::Planned> entries_;
};

// Checks that every entry of a journal is a planned entry of that journal, exactly, and seen
// once; adds their indexes to `found`. Returns what is wrong, or nothing.
QString check_journal(const std::vector<store::Entry>& entries, qint32 journal_id, int journal, Plan& plan,
                      std::set<int>& found)
{
    for (const store::Entry& entry : entries) {
        const int index = index_of(entry.entry);
        if (index < 0 || !found.insert(index).second)
            return QStringLiteral("stray or doubled entry \"%1\"").arg(entry.entry.left(20));
        const crash::Planned& planned = plan.entry(index);
        if (planned.journal != journal || entry.journal_id != journal_id || entry.entry_date != planned.date_text ||
            entry.entry_time != planned.time || entry.entry != planned.text)
            return QStringLiteral("entry %1 differs from what was written").arg(index);
    }
    return {};
}

// Whether `found` is exactly 0..count-1.
bool all_up_to(const std::set<int>& found, int count)
{
    return int(found.size()) == count && (count == 0 || (*found.begin() == 0 && *found.rbegin() == count - 1));
}

void remove_store_files(const QString& path)
{
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
}

} // namespace

class TestCrash : public QObject, private testing::Fixture {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        bool ok = false;
        seed_ = qEnvironmentVariable("SORVIK_CRASH_SEED").toULongLong(&ok);
        if (!ok)
            seed_ = QRandomGenerator::system()->generate64();
        qInfo("crash seed %llu (replay with SORVIK_CRASH_SEED=%llu)", static_cast<unsigned long long>(seed_),
              static_cast<unsigned long long>(seed_));
    }
    void init() { init_fixture(Nothing); }
    void cleanup() { cleanup_fixture(); }
    void cleanupTestCase()
    {
        qInfo("crash tally: adding: %d kills (%d before the store was open), %lld acknowledged entries "
              "checked, %d extra unacknowledged entries found; deleting: %d kills, journal found whole "
              "%d, gone %d",
              tally_.add_kills, tally_.add_kills_before_ready, tally_.acknowledged_checked,
              tally_.extra_found, tally_.delete_kills, tally_.deletes_whole, tally_.deletes_gone);
        qInfo("crash tally: correcting: %d kills, %d acknowledged corrections checked, %d unacknowledged found made",
              tally_.correct_kills, tally_.corrections_checked, tally_.corrections_unacknowledged);
        qInfo("crash tally: adding through the diary: %d kills, %d with the index behind the entries",
              tally_.catch_up_kills, tally_.catch_up_behind);
    }

    void kills_while_adding_lose_no_acknowledged_entry()
    {
        QRandomGenerator draws(static_cast<quint32>(crash::mix(seed_ ^ 1)));
        const int kills = kills_wanted(kDefaultAddKills);

        std::unique_ptr<testing::TempStore> temp;
        quint64 content_seed = 0;
        std::unique_ptr<Plan> plan;
        int committed = 0;        // entries 0..committed-1 are in the store, checked
        qint64 ready_us = 30000;  // how long a child takes to open the store, as last seen
        qint64 add_us = 1000;     // how long one add takes, as last seen: the kill windows follow
                                  // it, so a slower machine or build still sees runs of commits
        for (int kill = 0; kill < kills; ++kill) {
            if (!temp || QFileInfo(temp->path()).size() > kAddStoreLimitBytes) {
                temp = std::make_unique<testing::TempStore>();
                const auto fresh = store::open_journal_store(temp->path(), testing::kTestPassword);
                for (const QString& name : crash::kAddJournals)
                    fresh->add_journal(name, QString());
                content_seed = crash::mix(seed_ + static_cast<quint64>(kill));
                plan = std::make_unique<Plan>(content_seed, crash::kAddJournalCount);
                committed = 0;
            }

            Child child({QStringLiteral("add"), temp->path(), QString::number(content_seed),
                         QString::number(committed)});
            // A few kills land while the child starts and opens the store; the rest after it is
            // ready: some among its first commits, most anywhere in a run of many.
            const int where = draws.bounded(100);
            qint64 after_ready_us = -1;
            if (where < 10) {
                child.kill_after_us(draws.bounded(ready_us + 1));
            } else {
                QVERIFY2(child.wait_ready(), qPrintable(child.describe_end()));
                ready_us = child.since_start_us();
                after_ready_us = where < 40 ? draws.bounded(add_us * 3) : draws.bounded(add_us * 30);
                child.kill_after_us(after_ready_us);
            }
            const QList<QByteArray> lines = child.finish();
            QVERIFY2(child.was_killed(), qPrintable(child.describe_end()));
            ++tally_.add_kills;
            if (lines.isEmpty())
                ++tally_.add_kills_before_ready;

            // The acknowledgements run on from where the last round stopped, without a gap.
            int next = committed;
            for (const QByteArray& line : lines) {
                if (line == "ready")
                    continue;
                QVERIFY2(line == "ack " + QByteArray::number(next),
                         qPrintable(QStringLiteral("kill %1: child said \"%2\", expected ack %3")
                                        .arg(kill).arg(QString::fromUtf8(line)).arg(next)));
                ++next;
            }

            const QString context = QStringLiteral("kill %1 (content seed %2, %3 entries before, %4 acknowledged)")
                                        .arg(kill).arg(content_seed).arg(committed).arg(next - committed);
            QCOMPARE(testing::integrity_of(temp->path()), QStringLiteral("ok"));

            const auto reopened = store::open_journal_store(temp->path(), testing::kTestPassword);
            std::set<int> found;
            for (int j = 0; j < crash::kAddJournalCount; ++j) {
                const auto journal = reopened->journal_by_name(crash::kAddJournals[j]);
                QVERIFY2(journal, qPrintable(context));
                const QString wrong =
                    check_journal(testing::entries_of_journal(*reopened, journal->journal_id), journal->journal_id, j, *plan, found);
                QVERIFY2(wrong.isEmpty(), qPrintable(context + QStringLiteral(": ") + wrong));
            }
            for (int index = 0; index < next; ++index)
                QVERIFY2(found.count(index),
                         qPrintable(context + QStringLiteral(": acknowledged entry %1 is missing").arg(index)));
            const int extra = int(found.size()) - next;
            QVERIFY2(extra == 0 || (extra == 1 && found.count(next)),
                     qPrintable(context + QStringLiteral(": %1 unacknowledged entries, the last %2")
                                              .arg(extra).arg(found.empty() ? -1 : *found.rbegin())));
            tally_.acknowledged_checked += next - committed;
            tally_.extra_found += extra;
            const int written = next + extra - committed;
            if (after_ready_us > 0 && written >= 3)
                add_us = std::clamp<qint64>((add_us * 3 + after_ready_us / written) / 4, 200, 20000);
            committed = next + extra;
        }
    }

    void kills_while_deleting_leave_the_journal_whole_or_gone()
    {
        QRandomGenerator draws(static_cast<quint32>(crash::mix(seed_ ^ 2)));
        const int kills = kills_wanted(kDefaultDeleteKills);
        const quint64 content_seed = crash::mix(seed_ ^ 3);

        // The prepared store, kept beside the working copy every round starts from.
        testing::TempStore temp;
        const QString prepared = temp.path() + QStringLiteral(".prepared");
        Plan big_plan(content_seed, 1);
        Plan kept_plan(content_seed ^ 4, crash::kKeptJournalCount);
        std::vector<store::Journal> journals_before; // the big one first, then the kept ones
        qint32 big_id = 0;
        {
            const auto journal_store = store::open_journal_store(temp.path(), testing::kTestPassword);
            big_id = journal_store->add_journal(crash::kBigJournal, QString());
            const qint32 kept_ids[] = {journal_store->add_journal(crash::kKeptJournals[0], QString()),
                                       journal_store->add_journal(crash::kKeptJournals[1], crash::kKeptPassword)};
            {
                // One transaction for the lot; the store's add_entry would sync every entry.
                store::Database raw = temp.raw();
                store::Transaction transaction(raw);
                auto insert = [&raw](qint32 journal_id, const crash::Planned& planned) {
                    store::Statement(raw, "INSERT INTO entries(journal_id, entry_date, entry_time, entry) "
                                          "VALUES (?, ?, ?, ?)")
                        .bind(1, journal_id)
                        .bind(2, planned.date_text)
                        .bind(3, store::stored_time(planned.time))
                        .bind(4, planned.text)
                        .run();
                };
                for (int i = 0; i < kBigJournalEntries; ++i)
                    insert(big_id, big_plan.entry(i));
                for (int i = 0; i < kKeptJournalEntries * crash::kKeptJournalCount; ++i)
                    insert(kept_ids[kept_plan.entry(i).journal], kept_plan.entry(i));
                transaction.commit();
            }
            journals_before = journal_store->journals();
        } // the last connection to close folds the log into the file, leaving one file to copy
        QVERIFY(!QFileInfo::exists(temp.path() + QStringLiteral("-wal")));
        QVERIFY(QFile::copy(temp.path(), prepared));
        QCOMPARE(journals_before.size(), size_t(1 + crash::kKeptJournalCount));

        auto fresh_copy = [&] {
            remove_store_files(temp.path());
            return QFile::copy(prepared, temp.path());
        };

        // One undisturbed delete shows how long the child takes to open and to delete.
        QVERIFY(fresh_copy());
        qint64 ready_us = 0;
        qint64 delete_us = 0;
        qint64 hidden_us = 0;
        {
            Child child({QStringLiteral("delete"), temp.path()});
            QVERIFY2(child.wait_ready(), qPrintable(child.describe_end()));
            ready_us = child.since_start_us();
            const QList<QByteArray> lines = child.finish();
            QVERIFY2(!child.was_killed() && lines.size() == 3 && lines[2].startsWith("done "),
                     qPrintable(child.describe_end()));
            hidden_us = lines[1].split(' ').at(1).toLongLong();
            delete_us = lines[2].split(' ').at(1).toLongLong();
        }
        qInfo("delete of the big journal: hidden after %lld ms, removed and pages given back after %lld ms,"
              " %lld ms to start and open", hidden_us / 1000, delete_us / 1000, ready_us / 1000);

        for (int kill = 0; kill < kills; ++kill) {
            QVERIFY(fresh_copy());
            Child child({QStringLiteral("delete"), temp.path()});
            // A few kills before the delete starts; the rest spread evenly over its expected
            // length and a little past it.
            if (draws.bounded(100) < 10) {
                child.kill_after_us(draws.bounded(ready_us + 1));
            } else {
                QVERIFY2(child.wait_ready(), qPrintable(child.describe_end()));
                child.kill_after_us(draws.bounded(delete_us * 5 / 4 + 1));
            }
            const QList<QByteArray> lines = child.finish();
            const bool said_done = !lines.isEmpty() && lines.last().startsWith("done ");
            const bool said_hidden = said_done || (!lines.isEmpty() && lines.last().startsWith("hidden "));
            QVERIFY2(child.was_killed() || said_done, qPrintable(child.describe_end()));
            ++tally_.delete_kills;

            const QString context = QStringLiteral("kill %1").arg(kill);
            // Sound at once; the foreign-key check waits for the removal (a hidden journal's
            // entries have no journal row until then).
            auto reopened = store::open_journal_store(temp.path(), testing::kTestPassword);
            QVERIFY_THROWS_NO_EXCEPTION(reopened->check_whole_file());
            const std::vector<store::Journal> journals = reopened->journals();
            const bool whole = journals.size() == journals_before.size();
            QVERIFY2(!(whole && said_hidden), qPrintable(context + QStringLiteral(": deleted, yet still there")));
            QCOMPARE(journals.size(), journals_before.size() - (whole ? 0 : 1));
            std::set<int> kept_found;
            for (size_t b = whole ? 0 : 1, a = 0; b < journals_before.size(); ++a, ++b) {
                QCOMPARE(journals[a].journal_id, journals_before[b].journal_id);
                QCOMPARE(journals[a].name, journals_before[b].name);
                QCOMPARE(journals[a].password, journals_before[b].password);
                QCOMPARE(journals[a].protected_flag, journals_before[b].protected_flag);
                const auto entries = testing::entries_of_journal(*reopened, journals[a].journal_id);
                std::set<int> big_found;
                const QString wrong = b == 0 ? check_journal(entries, big_id, 0, big_plan, big_found)
                                             : check_journal(entries, journals[a].journal_id, int(b) - 1,
                                                             kept_plan, kept_found);
                QVERIFY2(wrong.isEmpty(), qPrintable(context + QStringLiteral(": ") + wrong));
                QVERIFY2(b != 0 || all_up_to(big_found, kBigJournalEntries),
                         qPrintable(context + QStringLiteral(": the journal is there with %1 of its %2 entries")
                                                  .arg(big_found.size()).arg(kBigJournalEntries)));
            }
            QVERIFY2(all_up_to(kept_found, kKeptJournalEntries * crash::kKeptJournalCount),
                     qPrintable(context + QStringLiteral(": entries of the other journals were lost")));
            if (whole) {
                ++tally_.deletes_whole;
            } else {
                // Gone for every reader above; what is left of its entries goes on the next open.
                QVERIFY2(!said_done || !store::has_hidden_entries(reopened->database()),
                         qPrintable(context + QStringLiteral(": said done, yet entries are left")));
                QVERIFY(reopened->finish_deleting_journals());
                QVERIFY2(testing::entries_of_journal(*reopened, big_id).empty(),
                         qPrintable(context + QStringLiteral(": the journal is gone but entries are left")));
                reopened->give_back_free_pages();
                QCOMPARE(reopened->journals().size(), journals_before.size() - 1);
                ++tally_.deletes_gone;
            }
            reopened.reset();
            QCOMPARE(testing::integrity_of(temp.path()), QStringLiteral("ok"));
        }
    }

    // Changing, deleting, renaming and new passwords, with the search index kept in the same
    // transactions: after every kill each correction is there whole with its index, or not at all.
    void kills_while_correcting_leave_each_correction_whole_or_undone()
    {
        QRandomGenerator draws(static_cast<quint32>(crash::mix(seed_ ^ 5)));
        const int kills = kills_wanted(kDefaultCorrectKills);
        std::unique_ptr<testing::TempStore> temp;
        qint32 id = 0;
        Corrected model;     // after `done` corrections
        int done = 0;
        qint64 op_us = 60000; // how long one correction takes, as last seen (a new password's digest is slow)
        for (int kill = 0; kill < kills; ++kill) {
            if (!temp || int(model.entries.size()) <= crash::kMinLivingEntries) {
                temp = std::make_unique<testing::TempStore>();
                auto fresh = search::open_indexed_store(temp->path(), testing::kTestPassword);
                QVERIFY(search::update_search_index(*fresh));
                id = fresh->add_journal(crash::kCorrectJournal, QString());
                model = Corrected{};
                for (int i = 0; i < crash::kCorrectEntries; ++i)
                    fresh->add_entry(id, QStringLiteral("2026/12/15"), QTime(9, 0, i % 60), crash::original_text(i));
                for (const auto& entry : fresh->entries_by_day(id))
                    model.entries[entry.rowid] = entry.entry;
                done = 0;
            }
            Child child({QStringLiteral("correct"), temp->path(), QString::number(done)});
            QVERIFY2(child.wait_ready(), qPrintable(child.describe_end()));
            // Some kills among the first corrections, most anywhere in a run of many.
            const qint64 after_us = draws.bounded(op_us * (draws.bounded(100) < 30 ? 2 : 12) + 1);
            child.kill_after_us(after_us);
            const QList<QByteArray> lines = child.finish();
            QVERIFY2(child.was_killed(), qPrintable(child.describe_end()));
            ++tally_.correct_kills;
            int next = done;
            for (const QByteArray& line : lines) {
                if (line == "ready")
                    continue;
                QVERIFY2(line == "ack " + QByteArray::number(next), line.constData());
                ++next;
            }
            const QString context = QStringLiteral("kill %1 (%2 corrections acknowledged before, %3 now)")
                                        .arg(kill).arg(done).arg(next - done);
            QCOMPARE(testing::integrity_of(temp->path()), QStringLiteral("ok"));

            Corrected acknowledged = model;
            for (int k = done; k < next; ++k)
                acknowledged.apply(k);
            Corrected one_more = acknowledged;
            one_more.apply(next);

            Corrected found;
            found.password = QStringLiteral("(matches neither)");
            {
                const auto reopened = store::open_journal_store(temp->path(), testing::kTestPassword);
                const auto journals = reopened->journals();
                QVERIFY2(journals.size() == 1 && journals[0].journal_id == id, qPrintable(context));
                found.name = journals[0].name;
                for (const auto& entry : reopened->entries_by_day(id))
                    found.entries[entry.rowid] = entry.entry;
                // The digest is salted: the password found is the one that matches it.
                const QString digest = journals[0].password;
                const bool is_protected = journals[0].is_protected();
                QCOMPARE(is_protected, digest != store::kNoPasswordDigest);
                for (const Corrected* candidate : {&acknowledged, &one_more}) {
                    if (candidate->password.isEmpty() ? !is_protected
                                                      : is_protected && store::password_matches(candidate->password, digest))
                        found.password = candidate->password;
                }
            }
            const bool made_one_more = found == one_more && !(found == acknowledged);
            QVERIFY2(found == acknowledged || made_one_more,
                     qPrintable(context + QStringLiteral(": the journal is neither as acknowledged nor one correction on")));

            // The index holds exactly what the entries hold now, by the two words every text has.
            store::Database raw = temp->raw();
            std::set<qint64> original;
            std::set<qint64> changed;
            for (const auto& [rowid, text] : found.entries)
                (text.contains(crash::kOriginalWord) ? original : changed).insert(rowid);
            QVERIFY2(indexed_with(raw, id, crash::kOriginalWord) == original,
                     qPrintable(context + QStringLiteral(": the index does not follow the original texts")));
            QVERIFY2(indexed_with(raw, id, crash::kChangedWord) == changed,
                     qPrintable(context + QStringLiteral(": the index does not follow the changed texts")));

            tally_.corrections_checked += next - done;
            tally_.corrections_unacknowledged += made_one_more ? 1 : 0;
            if (next - done >= 3)
                op_us = std::clamp<qint64>((op_us * 3 + after_us / (next - done)) / 4, 500, 500000);
            model = made_one_more ? one_more : acknowledged;
            done = next + (made_one_more ? 1 : 0);
        }
    }

    // The diary indexes each entry on a worker after its commit: a kill between the two leaves the
    // index behind, never wrong, and the next start catches it up.
    void kills_while_adding_through_the_diary_leave_the_index_catching_up()
    {
        QRandomGenerator draws(static_cast<quint32>(crash::mix(seed_ ^ 7)));
        const int kills = kills_wanted(kDefaultCatchUpKills);
        testing::TempStore temp;
        std::vector<qint32> ids;
        {
            const auto fresh = search::open_indexed_store(temp.path(), testing::kTestPassword);
            QVERIFY(search::update_search_index(*fresh));
            for (const QString& name : crash::kAddJournals)
                ids.push_back(fresh->add_journal(name, QString()));
        }
        const quint64 content_seed = crash::mix(seed_ ^ 8);
        int committed = 0;
        qint64 add_us = 1000;
        for (int kill = 0; kill < kills; ++kill) {
            Child child({QStringLiteral("add-diary"), temp.path(), QString::number(content_seed),
                         QString::number(committed)});
            QVERIFY2(child.wait_ready(), qPrintable(child.describe_end()));
            const qint64 after_us = draws.bounded(add_us * 20 + 1);
            child.kill_after_us(after_us);
            const QList<QByteArray> lines = child.finish();
            QVERIFY2(child.was_killed(), qPrintable(child.describe_end()));
            ++tally_.catch_up_kills;
            const int acknowledged = int(lines.size()) - 1; // after "ready"
            const QString context = QStringLiteral("kill %1 (%2 entries before, %3 acknowledged)")
                                        .arg(kill).arg(committed).arg(acknowledged);
            QCOMPARE(testing::integrity_of(temp.path()), QStringLiteral("ok"));

            app::DiaryAndUpkeep running(temp.path(), testing::kTestPassword);
            diary::Diary& diary = running.diary;
            diary.open();
            store::Database raw = temp.raw();
            // A journal's index table comes with its first indexed entry.
            const auto indexed = [&](qint32 journal_id) {
                store::Statement table(raw, "SELECT 1 FROM sqlite_master WHERE name = ?");
                table.bind(1, QStringLiteral("entry_grams_%1").arg(journal_id));
                return table.step() ? indexed_with(raw, journal_id, QStringLiteral("【")) : std::set<qint64>();
            };
            const auto rowids_of = [&](qint32 journal_id, qint64 upto) {
                store::Statement rows(raw, "SELECT rowid FROM entries WHERE journal_id = ? AND rowid <= ?");
                rows.bind(1, journal_id).bind(2, upto);
                std::set<qint64> rowids;
                while (rows.step())
                    rowids.insert(rows.column_int(0));
                return rowids;
            };
            // What the kill left: the index holds exactly the entries up to its frontier.
            const qint64 frontier = search::search_index::frontier(diary.store().database());
            qint64 largest = 0;
            for (const qint32 id : ids) {
                QVERIFY2(indexed(id) == rowids_of(id, frontier), qPrintable(context));
                const std::set<qint64> all = rowids_of(id, std::numeric_limits<qint64>::max());
                if (!all.empty())
                    largest = std::max(largest, *all.rbegin());
            }
            tally_.catch_up_behind += frontier < largest ? 1 : 0;

            // The next start catches up: every entry is indexed, each once.
            running.upkeep.index_new_entries_later();
            QTRY_COMPARE_WITH_TIMEOUT(search::search_index::frontier(diary.store().database()), largest, 30000);
            int entries = 0;
            for (const qint32 id : ids) {
                const std::set<qint64> all = rowids_of(id, std::numeric_limits<qint64>::max());
                QVERIFY2(indexed(id) == all, qPrintable(context));
                entries += int(all.size());
            }
            // Every acknowledged entry, and perhaps the one the kill cut off after its commit.
            QVERIFY2(entries == committed + acknowledged || entries == committed + acknowledged + 1, qPrintable(context));
            if (acknowledged >= 3)
                add_us = std::clamp<qint64>((add_us * 3 + after_us / acknowledged) / 4, 200, 20000);
            committed = entries;
        }
        // Most kills land before the child's worker has even keyed its connection.
        QVERIFY(tally_.catch_up_behind > 0);
    }

    // Re-keying and snapshots commit in rollback mode: a kill in the middle leaves a hot journal,
    // and the next opening puts the file back from it rather than reporting it busy.
    void a_kill_in_a_rollback_commit_is_undone_by_the_next_opening()
    {
        testing::TempStore temp;
        {
            const auto journals = store::open_journal_store(temp.path(), testing::kTestPassword);
            const qint32 id = journals->add_journal(QStringLiteral("日记"), QString());
            for (int n = 0; n < 200; ++n)
                journals->add_entry(id, QStringLiteral("2026/12/18"), QTime(9, 0).addSecs(n),
                                    QStringLiteral("第%1篇。").arg(n).repeated(20));
        }
        const auto contents = [&](const store::Database& db) {
            store::Statement rows(db, "SELECT group_concat(entry, '|') FROM (SELECT entry FROM entries ORDER BY rowid)");
            return rows.step() ? rows.column_text(0) : QString();
        };
        const QString before = contents(temp.raw());
        const QByteArray file_before = testing::file_hash(temp.path());

        Child child({QStringLiteral("rollback-commit"), temp.path()});
        child.wait_for_exit();
        QVERIFY2(child.was_killed(), qPrintable(child.describe_end()));
        QVERIFY(QFile::exists(temp.path() + QStringLiteral("-journal")));
        QVERIFY(testing::file_hash(temp.path()) != file_before);

        const store::Database db = temp.raw();
        QCOMPARE(contents(db), before);
        QVERIFY(!QFile::exists(temp.path() + QStringLiteral("-journal")));
    }

private:
    quint64 seed_ = 0;
    Tally tally_;
};

QTEST_GUILESS_MAIN(TestCrash)
#include "tst_crash.moc"
