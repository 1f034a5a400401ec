#include "upkeep_feed.h"

#include "diary.h"
#include "upkeep.h"

namespace app {

void feed_upkeep(diary::Diary& diary, upkeep::Upkeep& upkeep)
{
    using diary::Diary;
    using upkeep::Upkeep;
    QObject::connect(&diary, &Diary::entry_added, &upkeep, &Upkeep::index_new_entries_later);
    QObject::connect(&diary, &Diary::entry_added, &upkeep, &Upkeep::snapshot_after_quiet);
    QObject::connect(&diary, &Diary::journal_added, &upkeep, &Upkeep::snapshot_after_quiet);
    // Deleted means deleted: the snapshots lose the journal now, not after a quiet minute.
    QObject::connect(&diary, &Diary::journal_deleted, &upkeep, &Upkeep::drop_leftovers_later);
    QObject::connect(&diary, &Diary::journal_deleted, &upkeep, &Upkeep::purge_snapshots_soon);
    // Nor in the log: a delete or a change empties it.
    QObject::connect(&diary, &Diary::journal_deleted, &upkeep, &Upkeep::erase_log_later);
    QObject::connect(&diary, &Diary::entry_changed, &upkeep, &Upkeep::erase_log_later);
    // And in the snapshots, once the corrections are done.
    QObject::connect(&diary, &Diary::entry_changed, &upkeep, &Upkeep::purge_snapshots_after_quiet);
    // And in the search index: the journal's table is built afresh and the old one cleared.
    QObject::connect(&diary, &Diary::entry_changed, &upkeep, &Upkeep::drop_leftovers_later);
    // A journal is handed over before its entries can be changed: an index an earlier build made
    // is indexed afresh on the worker meanwhile, so a change need not do it while the window waits.
    QObject::connect(&diary, &Diary::journal_handed_over, &upkeep, &Upkeep::drop_leftovers_later);
    // Another copy of the program or the shell wrote: its rows get their day and version.
    QObject::connect(&diary, &Diary::changed_elsewhere, &upkeep, &Upkeep::settle_identities_later);
    // Both come while the caller waits (a commit, a search on its worker): nothing is queued.
    QObject::connect(&diary, &Diary::checkpoint_due, &upkeep, &Upkeep::checkpoint_later, Qt::DirectConnection);
    QObject::connect(&diary, &Diary::search_index_updated, &upkeep, &Upkeep::drop_leftovers_later,
                     Qt::DirectConnection);
}

} // namespace app
