#include "screen_lock.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusVariant>

#include <unistd.h>

namespace platform {

namespace {

// Each screen saver's interface is named as its service.
const QString kFreedesktopScreenSaver = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kGnomeScreenSaver = QStringLiteral("org.gnome.ScreenSaver");
const QString kLogin = QStringLiteral("org.freedesktop.login1");
const QString kLoginPath = QStringLiteral("/org/freedesktop/login1");
const QString kLoginManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kLoginSession = QStringLiteral("org.freedesktop.login1.Session");
const QString kLoginUser = QStringLiteral("org.freedesktop.login1.User");
const QString kLoginSelf = QStringLiteral("/org/freedesktop/login1/user/self");
// Asking who owns a name when a signal comes: the bus daemon answers at once, or not at all.
constexpr int kOwnerCallTimeoutMs = 2000;

} // namespace

ScreenLockWatch::ScreenLockWatch(QObject* parent)
    : ScreenLockWatch(QDBusConnection::sessionBus(), QDBusConnection::systemBus(), parent)
{
}

ScreenLockWatch::ScreenLockWatch(const QDBusConnection& session_bus, const QDBusConnection& system_bus, QObject* parent)
    : QObject(parent), session_bus_(session_bus), system_bus_(system_bus)
{
    watch_screen_savers();
    find_login_session();
}

ScreenLockWatch::~ScreenLockWatch() = default;

void ScreenLockWatch::watch_screen_savers()
{
    if (!session_bus_.isConnected())
        return;
    // Any path: KDE sends it on /ScreenSaver and on /org/freedesktop/ScreenSaver. Any sender: the
    // owner is checked as each signal comes, so a screen saver started later counts too.
    for (const QString& service : {kFreedesktopScreenSaver, kGnomeScreenSaver}) {
        if (!session_bus_.connect(QString(), QString(), service, QStringLiteral("ActiveChanged"), this,
                                  SLOT(screen_saver_active_changed(bool))))
            qInfo("watching %s on the session bus failed", qPrintable(service));
    }
}

void ScreenLockWatch::find_login_session()
{
    if (!system_bus_.isConnected())
        return;
    // Asked without waiting: start-up never waits for logind.
    QDBusMessage call = QDBusMessage::createMethodCall(kLogin, kLoginPath, kLoginManager, QStringLiteral("GetSessionByPID"));
    call << quint32(::getpid());
    auto* watcher = new QDBusPendingCallWatcher(system_bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *done;
        if (reply.isError() && reply.error().type() == QDBusError::ServiceUnknown) {
            qInfo("no logind on the system bus");
            return;
        }
        if (reply.isError()) {
            // Started by the user's service manager (as desktops start programs now), the program
            // is in no session of its own: the user's graphical session is the one that locks.
            qInfo("logind names no session for this program (%s): asking for the user's display session",
                  qPrintable(reply.error().message()));
            find_display_session();
            return;
        }
        watch_login_session(reply.value().path());
    });
}

void ScreenLockWatch::find_display_session()
{
    QDBusMessage call = QDBusMessage::createMethodCall(kLogin, kLoginSelf, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << kLoginUser << QStringLiteral("Display");
    auto* watcher = new QDBusPendingCallWatcher(system_bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *done;
        if (reply.isError()) {
            qInfo("logind names no display session: %s", qPrintable(reply.error().message()));
            return;
        }
        // (so): the session's name and its object.
        const QVariant value = reply.value().variant();
        if (!value.canConvert<QDBusArgument>())
            return;
        const QDBusArgument display = value.value<QDBusArgument>();
        if (display.currentSignature() != QLatin1String("(so)"))
            return;
        QString id;
        QDBusObjectPath path;
        display.beginStructure();
        display >> id >> path;
        display.endStructure();
        // No graphical session: ("", "/").
        if (!id.isEmpty() && path.path() != QLatin1String("/"))
            watch_login_session(path.path());
    });
}

void ScreenLockWatch::watch_login_session(const QString& path)
{
    if (path.isEmpty())
        return;
    if (!system_bus_.connect(QString(), path, kLoginSession, QStringLiteral("Lock"), this, SLOT(login_session_locked()))) {
        qInfo("watching the login session's Lock failed");
        return;
    }
    login_session_path_ = path;
    emit login_session_found();
}

bool ScreenLockWatch::from_owner_of(const QString& service) const
{
    const QString sender = message().service();
    if (sender.isEmpty())
        return false;
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
    ask << service;
    const QDBusReply<QString> owner = connection().call(ask, QDBus::Block, kOwnerCallTimeoutMs);
    if (!owner.isValid()) {
        qInfo("a screen-lock signal came while no one owns %s: ignored", qPrintable(service));
        return false;
    }
    if (owner.value() != sender) {
        qInfo("a screen-lock signal from %s, not from %s's owner: ignored", qPrintable(sender), qPrintable(service));
        return false;
    }
    return true;
}

void ScreenLockWatch::screen_saver_active_changed(bool active)
{
    if (!active || !calledFromDBus())
        return;
    const QString service = message().interface();
    if (service != kFreedesktopScreenSaver && service != kGnomeScreenSaver)
        return;
    if (from_owner_of(service))
        emit screen_locked();
}

void ScreenLockWatch::login_session_locked()
{
    if (!calledFromDBus() || message().path() != login_session_path_)
        return;
    if (from_owner_of(kLogin))
        emit screen_locked();
}

} // namespace platform
