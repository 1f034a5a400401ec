/*
 * Checks the diary file on a worker thread and hands the result to the object's own thread, which
 * emits passed or damaged, or just logs a check that could not finish.
 */
#include "file_check.h"

#include "diary.h"
#include "worker.h"

#include <optional>

namespace upkeep {

WholeFileCheck::WholeFileCheck(const diary::Diary& diary, QObject* parent) : QObject(parent)
{
    worker_ = std::make_unique<store::Worker>([this, &diary](const store::StopToken& stop) { run(diary, stop); });
}

// Defaulted here because unique_ptr needs the complete Worker type to delete it.
WholeFileCheck::~WholeFileCheck() = default;

void WholeFileCheck::run(const diary::Diary& diary, const store::StopToken& stop)
{
    std::optional<store::StoreError> problem;
    try {
        stop.throw_if_stopped();
        diary.open_connection(store::Access::ReadOnly)->check_whole_file(&stop);
    } catch (const store::StoreError& error) {
        problem = error;
    }

    // Only damage is worth stopping the diary for; a busy or interrupted check proves nothing.
    const bool is_damage = problem && problem->kind() == store::StoreError::Kind::NotAStore;
    // Queued, so the signals and deleteLater() run on this object's thread; a worker destroyed
    // from its own thread would wait for itself.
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

} // namespace upkeep
