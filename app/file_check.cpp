#include "file_check.h"

#include "journal_store.h"

#include <optional>

namespace app {

WholeFileCheck::WholeFileCheck(const QString& path, const QString& database_password, QObject* parent)
    : QObject(parent)
{
    thread_ = std::thread([this, path, database_password] { run(path, database_password); });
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

void WholeFileCheck::run(const QString& path, const QString& database_password)
{
    std::optional<store::StoreError> problem;
    try {
        const auto diary = store::open_journal_store(path, database_password);
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (cancelled_)
                return;
            checking_ = diary.get();
        }
        try {
            diary->check_whole_file();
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
        if (is_damage)
            emit damaged(problem->user_message(), QString::fromStdString(problem->what()));
        else if (problem)
            qInfo("the whole-file check did not finish: %s", problem->what());
        deleteLater();
    }, Qt::QueuedConnection);
}

} // namespace app
