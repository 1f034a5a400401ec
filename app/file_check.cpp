/*
 * Checks a whole store for damage on a thread of its own, over a read-only connection, and reports
 * through a call queued to the object's own thread, which then deletes the object. The mutex
 * guards the cancel flag and the pointer to the running connection, which the destructor uses to
 * interrupt the check before joining.
 */
#include "file_check.h"

#include "background.h"
#include "diary.h"

#include <optional>

namespace app {

WholeFileCheck::WholeFileCheck(const store::Diary& diary, QObject* parent) : QObject(parent)
{
    thread_ = std::thread([this, &diary] {
        yield_to_the_window();
        run(diary);
    });
}

WholeFileCheck::~WholeFileCheck()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        cancelled_ = true;
        if (checking_)
            checking_->interrupt();
    }
    thread_.join();
}

void WholeFileCheck::run(const store::Diary& diary)
{
    std::optional<store::StoreError> problem;
    try {
        const auto connection = diary.open_connection(store::Access::ReadOnly);
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (cancelled_)
                return;
            checking_ = connection.get();
        }
        // Caught here, not only outside, so that a failed check still clears the pointer under the
        // lock before the connection it names is destroyed.
        try {
            connection->check_whole_file();
        } catch (const store::StoreError& error) {
            problem = error;
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        checking_ = nullptr;
    } catch (const store::StoreError& error) {
        problem = error;
    }

    // Only damage is worth stopping the diary for; a busy or interrupted check proves nothing.
    const bool is_damage = problem && problem->kind() == store::StoreError::Kind::NotAStore;
    QMetaObject::invokeMethod(this, [this, is_damage, problem] {
        if (!problem)
            emit passed();
        else if (is_damage)
            emit damaged(problem->user_message(), QString::fromStdString(problem->what()));
        else if (problem)
            qInfo("the whole-file check did not finish: %s", problem->what());
        deleteLater();
    }, Qt::QueuedConnection);
}

} // namespace app
