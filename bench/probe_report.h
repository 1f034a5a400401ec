#pragma once
// What the start-up probes report: once their window has been exposed and painted for the first
// time, one line on standard output, "shown <CLOCK_MONOTONIC ns> <VmHWM kB>", and they end.

#include <QEvent>
#include <QFile>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace bench {

inline long peak_resident_kb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Watches the window's first expose; the paint that the expose triggers runs before the queued
// report, so the report marks the first frame on the screen.
class FirstFrameReporter : public QObject {
public:
    explicit FirstFrameReporter(QWidget* window) : window_(window) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!reported_ && event->type() == QEvent::Expose && window_->windowHandle() == watched &&
            window_->windowHandle()->isExposed()) {
            reported_ = true;
            QTimer::singleShot(0, [] {
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                std::printf("shown %lld %ld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec,
                            peak_resident_kb());
                std::fflush(stdout);
                // For finding where the memory goes: the probe's whole map at its first frame.
                const QString smaps = qEnvironmentVariable("SORVIK_PROBE_SMAPS");
                QFile map(QStringLiteral("/proc/self/smaps"));
                QFile copy(smaps);
                if (!smaps.isEmpty() && map.open(QIODevice::ReadOnly) && copy.open(QIODevice::WriteOnly))
                    copy.write(map.readAll());
                // Tearing down is not start-up; leave at once.
                std::_Exit(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* window_;
    bool reported_ = false;
};

} // namespace bench
