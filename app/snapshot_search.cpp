#include "snapshot_search.h"

#include "windowframe.h"
#include "worker.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <exception>
#include <vector>

namespace app {

std::optional<snapshots::SnapshotInfo> find_off_the_window(const SnapshotFinder& find)
{
    const platform::WaitCursor wait;
    // Nothing may be written to a diary that is about to be replaced, nor a window closed under
    // the offer: input waits, painting does not.
    std::vector<QPointer<QWidget>> held;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->isEnabled()) {
            window->setEnabled(false);
            held.emplace_back(window);
        }
    }
    std::optional<snapshots::SnapshotInfo> found;
    std::atomic_bool done{false};
    QObject waker; // lives on the window's thread: a call queued to it wakes that thread
    {
        store::Worker worker([&](const store::StopToken& stop) {
            try {
                found = find(stop);
            } catch (const std::exception& error) {
                qInfo("looking for a snapshot failed: %s", error.what());
            }
            done = true;
            QMetaObject::invokeMethod(&waker, [] {}, Qt::QueuedConnection);
        });
        // Not a nested QEventLoop: one asked to quit before (the program is ending) would return
        // at once and stop the search. A quit asked for meanwhile takes effect afterwards.
        while (!done)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    for (const QPointer<QWidget>& window : held) {
        if (window)
            window->setEnabled(true);
    }
    return found;
}

} // namespace app
