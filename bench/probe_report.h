#pragma once
// What the start-up probes report: once their window has been exposed and painted for the first
// time, one line on standard output, "shown <CLOCK_MONOTONIC ns> <VmHWM kB> <RssAnon kB>", and
// they end. RssAnon is the memory the process owns itself, without the mapped libraries and fonts.

#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace bench {

// With SORVIK_PROBE_PHASES set, how long each step of start-up took, on standard error.
inline QElapsedTimer& phase_clock()
{
    static QElapsedTimer clock;
    return clock;
}
inline void phase(const char* name)
{
    if (qEnvironmentVariableIsSet("SORVIK_PROBE_PHASES"))
        std::fprintf(stderr, "%-28s %6.1f ms\n", name, static_cast<double>(phase_clock().nsecsElapsed()) / 1e6);
    phase_clock().restart();
}

// A "<field>: <n> kB" line of /proc/self/status.
inline long status_kb(const QByteArray& field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLong();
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
                std::printf("shown %lld %ld %ld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec,
                            status_kb("VmHWM"), status_kb("RssAnon"));
                std::fflush(stdout);
                phase("first frame");
                // For finding where the memory goes: the probe's whole map at its first frame.
                const QString smaps = qEnvironmentVariable("SORVIK_PROBE_SMAPS");
                // For checking that the report marks a frame really on the screen: the screen as
                // the X server holds it at that moment.
                const QString screenshot = qEnvironmentVariable("SORVIK_PROBE_SCREENSHOT");
                if (!screenshot.isEmpty())
                    QGuiApplication::primaryScreen()->grabWindow(0).save(screenshot);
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
