#pragma once
// The diary's searcher: runs searches on a worker with a connection of its own, a newer query
// stopping an older one, so typing never waits for the store. Before its first search it brings
// the search index up to date on the same worker.

#include "records.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace store {
class JournalStore;
class StopToken;
class Worker;
} // namespace store

namespace search {


class Searcher : public QObject {
    Q_OBJECT

public:
    // `connect` opens the worker's connection; `index_updated` runs on the worker once the
    // index is complete. Both must outlive the searcher.
    Searcher(std::function<std::unique_ptr<store::JournalStore>()> connect, std::function<void()> index_updated,
             QObject* parent = nullptr);
    ~Searcher() override;

    // Starts searching the journal for the query, at most `limit` entries, stopping the search
    // before it. Returns the job's number, which finished() carries.
    quint64 search(qint32 journal_id, const QString& query, int limit);
    // Stops the search under way, if any; its results are never delivered.
    void cancel();
    // Stops the worker and closes its connection; the next search starts them again.
    void shut_down();
    // True while a job given to search() has not finished.
    bool busy() const { return finished_ < started_; }

signals:
    // The newest job's entries, or its failure's message for the user; never for a job a newer
    // one or cancel() stopped.
    // `partial`: the index is being built, and what lies between it and the newest entries was
    // not looked at yet (search_entries).
    void found(quint64 number, const std::vector<store::Found>& entries, bool partial);
    void failed(quint64 number, const QString& message);
    // Any job is over, whether it was answered, stopped or overtaken.
    void finished(quint64 number);

private:
    struct Job {
        quint64 number = 0;
        qint32 journal_id = 0;
        QString query;
        int limit = 0;
        std::shared_ptr<store::StopToken> stop;
    };

    void work(const store::StopToken& quit);
    // On the window's thread, once per job.
    void job_over(quint64 number);
    bool wanted(quint64 number) const { return number == last_job_ && number > cancelled_upto_; }

    std::function<std::unique_ptr<store::JournalStore>()> connect_;
    std::function<void()> index_updated_;
    quint64 last_job_ = 0;
    quint64 cancelled_upto_ = 0;
    quint64 started_ = 0;
    quint64 finished_ = 0;
    quint64 accounted_upto_ = 0; // jobs up to this one are finished, whatever reports later

    // Shared with the worker.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::unique_ptr<Job> pending_; // only the newest query waits
    std::shared_ptr<store::StopToken> running_stop_;
    std::unique_ptr<store::Worker> worker_;
};

} // namespace search
