#pragma once
// How the session feeds the upkeep: the Diary's events, each to the reaction it calls for.

#include "diary.h"
#include "upkeep.h"

#include <QString>

namespace app {

// Connects the Diary's events to the upkeep: what it writes, deletes and hands over, and what its
// connection and searcher leave to the workers. Both must outlive the connections' use.
void feed_upkeep(diary::Diary& diary, upkeep::Upkeep& upkeep);

// A Diary and its upkeep fed as the session feeds them, without windows (for tests and
// benchmarks). Neither is opened nor started: the caller opens the diary when it wants it open.
struct DiaryAndUpkeep {
    DiaryAndUpkeep(const QString& path, const QString& database_password)
        : diary(path, database_password), upkeep(diary)
    {
        feed_upkeep(diary, upkeep);
    }

    diary::Diary diary;
    upkeep::Upkeep upkeep; // after the diary: its jobs stop before the diary goes
};

} // namespace app
