#include "index_catch_up.h"

#include "journal_store.h"
#include "search_index.h"
#include "sqlite.h"
#include "store_error.h"
#include "worker.h"

#include <QFileInfo>

#include <system_error>
#include <utility>

namespace search {

IndexCatchUp::IndexCatchUp(std::function<std::unique_ptr<store::JournalStore>()> connect, std::function<void()> after_pass)
    : connect_(std::move(connect)), after_pass_(std::move(after_pass))
{
}

IndexCatchUp::~IndexCatchUp() { shut_down(); }

void IndexCatchUp::later() { wake(false); }

void IndexCatchUp::checkpoint_later() { wake(true); }

void IndexCatchUp::erase_log_later() { wake(false, true); }

void IndexCatchUp::hold_trimming(bool held)
{
    trimming_held_ = held;
    bool erase = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        erase = erase_wanted_;
    }
    if (!held && erase)
        wake(false);
}

void IndexCatchUp::wake(bool checkpoint, bool erase)
{
    try {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            wanted_ = true;
            checkpoint_wanted_ = checkpoint_wanted_ || checkpoint;
            erase_wanted_ = erase_wanted_ || erase;
            if (!worker_)
                worker_ = std::make_unique<store::Worker>([this](const store::StopToken& stop) { work(stop); });
        }
        wake_.notify_one();
    } catch (const std::system_error& error) {
        // No thread to be had: the next entry asks again, and searching reads what is not indexed.
        qInfo("starting the indexing worker failed: %s", error.what());
    }
}

void IndexCatchUp::shut_down()
{
    std::unique_ptr<store::Worker> worker;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        worker = std::move(worker_);
        if (worker)
            worker->request_stop();
        wanted_ = false;
    }
    wake_.notify_one();
    worker.reset(); // joins; the connection goes with the thread
}

namespace {

// The size every connection lets the log keep (journal_size_limit), which the window's leaves to
// its workers to restore: the index's merges now and then write tens of megabytes at once.
constexpr qint64 kLogKept = 16 * 1024 * 1024;

// Cut back only once every frame is copied: cutting back holds the write lock while it copies
// what is left, and the window would wait for that.
void trim_log(store::Database& db)
{
    if (QFileInfo(db.file_name() + QStringLiteral("-wal")).size() <= kLogKept)
        return;
    store::Statement passive(db, "PRAGMA wal_checkpoint(PASSIVE)");
    if (passive.step() && passive.column_int(1) == passive.column_int(2)) {
        passive.reset();
        db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
}

// Copies every frame into the file and empties the log, waiting for readers (the busy timeout);
// throws when another connection kept it from finishing, so the caller tries again.
void erase_log(store::Database& db)
{
    store::Statement truncate(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    if (truncate.step() && truncate.column_int(0) != 0)
        throw store::StoreError(store::StoreError::Kind::Busy, 5, QStringLiteral("日记文件正忙。"),
                                "emptying the log waited for another connection");
}

} // namespace

// Keeps its connection between passes: keying a new one costs more than indexing an entry.
void IndexCatchUp::work(const store::StopToken& stop)
{
    std::unique_ptr<store::JournalStore> connection;
    bool checkpoint = false;
    bool erase = false;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stop.stop_requested() || wanted_; });
            if (stop.stop_requested())
                return;
            wanted_ = false;
            checkpoint = checkpoint_wanted_;
            checkpoint_wanted_ = false;
            erase = erase_wanted_ && !trimming_held_;
            if (erase)
                erase_wanted_ = false;
        }
        try {
            if (!connection)
                connection = connect_();
            if (checkpoint)
                connection->database().exec("PRAGMA wal_checkpoint(PASSIVE)");
            catch_up_search_index(*connection, &stop);
            if (erase)
                erase_log(connection->database());
            else if (!trimming_held_)
                trim_log(connection->database());
            if (after_pass_)
                after_pass_();
        } catch (const store::StoreError& error) {
            // Nothing is lost: searching reads what is not indexed, and the next pass tries again
            // (the log's emptying too, at the next write).
            qInfo("indexing the new entries failed: %s", error.what());
            if (erase) {
                const std::lock_guard<std::mutex> lock(mutex_);
                erase_wanted_ = true;
            }
            connection.reset();
        }
    }
}

} // namespace search
