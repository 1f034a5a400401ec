// The program the crash test kills: it works the store through its real interface and says on
// stdout, with one unbuffered write per line, what the store has acknowledged.
//
//   sorvik_crash_child add <store> <seed> <first index>   files entries until killed
//   sorvik_crash_child add-diary <store> <seed> <first>    the same through the Diary, which
//                                                          indexes them on its worker
//   sorvik_crash_child delete <store>                      deletes the big journal once, then
//                                                          removes its entries and gives back pages
//   sorvik_crash_child correct <store> <first op>          corrects the journal until killed
//   sorvik_crash_child rollback-commit <store>             kills itself in the middle of a
//                                                          commit in rollback mode, pages of it
//                                                          already in the file
//
// The database password comes as the first line of stdin, so it never shows in a process list.

#include "crash_entries.h"
#include "diary.h"
#include "journal_store.h"
#include "upkeep_feed.h"
#include "search_index.h"

#include <QElapsedTimer>
#include <algorithm>
#include <optional>
#include <QString>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

// write(2) straight to the pipe: a line the test reads was written after the store returned,
// and nothing sits in a buffer that a kill would lose.
void say(const std::string& line)
{
    const std::string text = line + "\n";
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + written, text.size() - written);
        if (n < 0)
            std::_Exit(3);
        written += static_cast<size_t>(n);
    }
}

// The numbers of the journals entries are added to; empty (and said why) when one is missing.
std::vector<qint32> journal_ids(const store::JournalStore& journals)
{
    std::vector<qint32> ids;
    for (const QString& name : crash::kAddJournals) {
        const auto journal = journals.journal_by_name(name);
        if (!journal) {
            std::cerr << "no journal " << name.toStdString() << '\n';
            return {};
        }
        ids.push_back(journal->journal_id);
    }
    return ids;
}

int add_until_killed(const QString& path, const QString& password, quint64 seed, int first_index)
{
    const auto journal_store = store::open_journal_store(path, password);
    std::vector<qint32> ids;
    for (const QString& name : crash::kAddJournals) {
        const auto journal = journal_store->journal_by_name(name);
        if (!journal) {
            std::cerr << "no journal " << name.toStdString() << '\n';
            return 2;
        }
        ids.push_back(journal->journal_id);
    }
    say("ready");
    for (int index = first_index;; ++index) {
        const crash::Planned entry = crash::planned_entry(seed, index, crash::kAddJournalCount);
        journal_store->add_entry(ids[entry.journal], entry.date_text, entry.time, entry.text);
        say("ack " + std::to_string(index));
    }
}

// As the program files entries: the Diary's connection leaves each to the index's catch-up.
int add_through_the_diary(const QString& path, const QString& password, quint64 seed, int first_index)
{
    app::DiaryAndUpkeep running(path, password);
    diary::Diary& diary = running.diary;
    diary.open();
    const std::vector<qint32> ids = journal_ids(diary.store());
    if (ids.empty())
        return 2;
    say("ready");
    for (int index = first_index;; ++index) {
        const crash::Planned entry = crash::planned_entry(seed, index, crash::kAddJournalCount);
        diary.add_entry(ids[entry.journal], entry.date_text, entry.time, entry.text);
        say("ack " + std::to_string(index));
    }
}

int delete_big_journal(const QString& path, const QString& password)
{
    const auto journal_store = store::open_journal_store(path, password);
    say("ready");
    QElapsedTimer timer;
    timer.start();
    const qint32 deleted = journal_store->delete_journal(crash::kBigJournal);
    say("hidden " + std::to_string(timer.nsecsElapsed() / 1000) + " " + std::to_string(deleted));
    // What the program's worker does next: the entries left behind, then the freed pages.
    if (!journal_store->finish_deleting_journals())
        return 2;
    journal_store->give_back_free_pages();
    say("done " + std::to_string(timer.nsecsElapsed() / 1000) + " " + std::to_string(deleted));
    return deleted == 0 ? 2 : 0;
}

// With the search index kept, as the program writes: a kill inside the index's part of a write
// must roll back the diary's part with it.
int correct_until_killed(const QString& path, const QString& password, int first_op)
{
    const auto journal_store = search::open_indexed_store(path, password);
    std::optional<store::Journal> journal;
    for (const store::Journal& j : journal_store->journals())
        journal = j; // the one journal, whatever it is called by now
    if (!journal) {
        std::cerr << "no journal\n";
        return 2;
    }
    say("ready");
    for (int k = first_op;; ++k) {
        const std::vector<store::Entry> living = journal_store->entries_by_day(journal->journal_id);
        std::vector<qint64> rowids;
        for (const store::Entry& entry : living)
            rowids.push_back(entry.rowid);
        std::sort(rowids.begin(), rowids.end());
        const crash::PlannedCorrection c = crash::planned_correction(k, int(rowids.size()));
        switch (c.kind) {
        case crash::Correction::Change:
            journal_store->update_entry(*journal_store->entry_at(rowids[size_t(c.position)]), c.text);
            break;
        case crash::Correction::Delete:
            journal_store->delete_entry(*journal_store->entry_at(rowids[size_t(c.position)]));
            break;
        case crash::Correction::Rename:
            journal_store->rename_journal(journal->journal_id, c.text);
            break;
        case crash::Correction::Password: {
            const QString digest = c.text.isEmpty() ? store::kNoPasswordDigest : store::password_digest(c.text);
            journal_store->replace_password(journal->journal_id, journal->password, digest, !c.text.isEmpty());
            journal->password = digest;
            break;
        }
        }
        say("ack " + std::to_string(k));
    }
}

} // namespace

// As a re-key or a snapshot's write dies: the journal synced and hot, the file half changed.
int die_in_a_rollback_commit(const QString& path, const QString& password)
{
    store::Database db = store::Database::open_existing(path, password.toUtf8(), 5000);
    db.exec("PRAGMA journal_mode = DELETE");
    // A cache of two pages spills the changed pages into the file before the commit.
    db.exec("PRAGMA cache_size = 2");
    db.exec("BEGIN IMMEDIATE");
    db.exec("UPDATE entries SET entry = entry || '（改）'");
    std::raise(SIGKILL);
    return 1;
}

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::string password;
    std::getline(std::cin, password);
    try {
        if (args.size() == 4 && args[0] == "add")
            return add_until_killed(QString::fromStdString(args[1]), QString::fromStdString(password),
                                    std::stoull(args[2]), std::stoi(args[3]));
        if (args.size() == 4 && args[0] == "add-diary")
            return add_through_the_diary(QString::fromStdString(args[1]), QString::fromStdString(password),
                                         std::stoull(args[2]), std::stoi(args[3]));
        if (args.size() == 3 && args[0] == "correct")
            return correct_until_killed(QString::fromStdString(args[1]), QString::fromStdString(password),
                                        std::stoi(args[2]));
        if (args.size() == 2 && args[0] == "rollback-commit")
            return die_in_a_rollback_commit(QString::fromStdString(args[1]), QString::fromStdString(password));
        if (args.size() == 2 && args[0] == "delete")
            return delete_big_journal(QString::fromStdString(args[1]), QString::fromStdString(password));
    } catch (const store::StoreError& error) {
        std::cerr << "store error: " << error.what() << '\n';
        return 2;
    }
    std::cerr << "usage: sorvik_crash_child add|add-diary <store> <seed> <first index> | delete <store>"
                 " | correct <store> <first op> | rollback-commit <store>\n";
    return 64;
}
