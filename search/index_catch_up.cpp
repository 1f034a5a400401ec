#include "index_catch_up.h"

#include "journal_store.h"
#include "search_index.h"
#include "worker.h"

#include <utility>

namespace store {

IndexCatchUp::IndexCatchUp(std::function<std::unique_ptr<JournalStore>()> connect) : connect_(std::move(connect)) {}

IndexCatchUp::~IndexCatchUp() { shut_down(); }

void IndexCatchUp::later()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        wanted_ = true;
        if (!worker_)
            worker_ = std::make_unique<Worker>([this](const StopToken& stop) { work(stop); });
    }
    wake_.notify_one();
}

void IndexCatchUp::shut_down()
{
    std::unique_ptr<Worker> worker;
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

// Keeps its connection between passes: keying a new one costs more than indexing an entry.
void IndexCatchUp::work(const StopToken& stop)
{
    std::unique_ptr<JournalStore> connection;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stop.stop_requested() || wanted_; });
            if (stop.stop_requested())
                return;
            wanted_ = false;
        }
        try {
            if (!connection)
                connection = connect_();
            catch_up_search_index(*connection, &stop);
        } catch (const StoreError& error) {
            // Nothing is lost: searching reads what is not indexed, and the next pass tries again.
            qInfo("indexing the new entries failed: %s", error.what());
            connection.reset();
        }
    }
}

} // namespace store
