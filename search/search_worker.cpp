#include "search_worker.h"

#include "journal_store.h"
#include "search_index.h"
#include "worker.h"

#include <QLoggingCategory>
#include <set>

#include <utility>

Q_LOGGING_CATEGORY(lcSearch, "sorvik.search")

namespace search {

namespace {

// A small batch keeps each write short, so the windows' writes never wait long for it.
constexpr int kIndexBatch = 500;
// Up to this many unindexed entries are indexed before the first search (a few seconds at most).
// A diary further behind (put back from a snapshot, or an earlier build's) is searched at once,
// reading those entries directly, while the diary's own workers build its index.
constexpr qint64 kIndexFirstUpTo = 20000;

} // namespace

Searcher::Searcher(std::function<std::unique_ptr<store::JournalStore>()> connect, std::function<void()> index_updated,
                   QObject* parent)
    : QObject(parent), connect_(std::move(connect)), index_updated_(std::move(index_updated))
{
}

Searcher::~Searcher() { shut_down(); }

quint64 Searcher::search(qint32 journal_id, const QString& query, int limit)
{
    auto job = std::make_unique<Job>();
    job->number = ++last_job_;
    job->journal_id = journal_id;
    job->query = query;
    job->limit = limit;
    job->stop = std::make_shared<store::StopToken>();
    std::unique_ptr<Job> overtaken;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (running_stop_)
            running_stop_->request_stop(); // the older query's results would be thrown away
        overtaken = std::exchange(pending_, std::move(job));
        if (!worker_)
            worker_ = std::make_unique<store::Worker>([this](const store::StopToken& quit) { work(quit); });
    }
    wake_.notify_one();
    ++started_;
    if (overtaken)
        job_over(overtaken->number);
    return last_job_;
}

void Searcher::cancel()
{
    std::unique_ptr<Job> dropped;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (running_stop_)
            running_stop_->request_stop();
        dropped = std::move(pending_);
    }
    cancelled_upto_ = last_job_;
    if (dropped)
        job_over(dropped->number);
}

void Searcher::shut_down()
{
    cancel();
    std::unique_ptr<store::Worker> worker;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        worker = std::move(worker_);
        if (worker)
            worker->request_stop();
        running_stop_.reset();
    }
    wake_.notify_one();
    worker.reset(); // joins; the connection goes with the thread
    // A job the worker gave up on quitting never reports back.
    finished_ = started_;
    accounted_upto_ = last_job_;
}

void Searcher::job_over(quint64 number)
{
    if (number <= accounted_upto_)
        return;
    ++finished_;
    emit finished(number);
}

// The worker: brings the index up to date once, then takes the newest query, searches it on
// its own connection and hands the entries back to the window's thread.
void Searcher::work(const store::StopToken& quit)
{
    std::unique_ptr<store::JournalStore> connection;
    bool index_updated = false;
    std::set<qint32> sound; // the journals whose index was read through this session
    for (;;) {
        std::unique_ptr<Job> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return quit.stop_requested() || pending_; });
            if (quit.stop_requested())
                return;
            job = std::move(pending_);
            running_stop_ = job->stop;
        }
        const quint64 number = job->number;
        try {
            if (!connection)
                connection = connect_();
            if (!index_updated) {
                // Searching is right without it, only slower; a failure here is no reason to stop.
                try {
                    const qint64 behind = search_index::unindexed_span(connection->database());
                    if (behind > kIndexFirstUpTo)
                        qCInfo(lcSearch) << behind << "entries are not indexed: searching without waiting for them";
                    else if (update_search_index(*connection, &quit, kIndexBatch))
                        index_updated_();
                } catch (const store::StoreError& error) {
                    qCInfo(lcSearch) << "bringing the search index up to date failed:" << error.what();
                }
                index_updated = true;
                if (quit.stop_requested())
                    return;
            }
            job->stop->throw_if_stopped();
            if (!sound.count(job->journal_id)) {
                // A damaged or crafted index must never take the program down inside a search: the
                // journal's table is read through once first, and built afresh when it is not whole.
                store::Database& db = connection->database();
                if (!search_index::journal_index_is_sound(db, job->journal_id)) {
                    qCInfo(lcSearch) << "the search index of journal" << job->journal_id
                                     << "is damaged: building it afresh from the entries";
                    search_index::rebuild_journal_index(db, job->journal_id);
                    if (!search_index::journal_index_is_sound(db, job->journal_id))
                        throw store::StoreError(store::StoreError::Kind::Failed, 0,
                                                QStringLiteral("查找用的索引已损坏，无法重建。"),
                                                "the rebuilt search index is still damaged");
                }
                sound.insert(job->journal_id);
            }
            bool partial = false;
            std::vector<store::Found> results = search_entries(*connection, job->journal_id, job->query, job->limit,
                                                      job->stop.get(), &partial);
            QMetaObject::invokeMethod(
                this,
                [this, number, partial, entries = std::move(results)] {
                    if (wanted(number))
                        emit found(number, entries, partial);
                    job_over(number);
                },
                Qt::QueuedConnection);
        } catch (const store::StoreError& error) {
            if (error.kind() != store::StoreError::Kind::Interrupted)
                qCInfo(lcSearch) << "search failed:" << error.what();
            QMetaObject::invokeMethod(
                this,
                [this, number, interrupted = error.kind() == store::StoreError::Kind::Interrupted,
                 message = error.user_message()] {
                    if (!interrupted && wanted(number))
                        emit failed(number, message);
                    job_over(number);
                },
                Qt::QueuedConnection);
        }
    }
}

} // namespace search
