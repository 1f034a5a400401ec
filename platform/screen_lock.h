#pragma once
// Tells when the desktop's screen locks: the screen saver's ActiveChanged(true) on the user's
// session bus (the freedesktop and the GNOME service) and logind's Lock of this program's login
// session on the system bus (or, when the program is in none, of the user's graphical session). A signal counts only when it comes from the connection that owns the
// service's name at that moment: another program on the bus can send one of the same shape, and
// it is ignored. Without a bus nothing is watched and nothing is said.

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>

namespace platform {

class ScreenLockWatch : public QObject, protected QDBusContext {
    Q_OBJECT

public:
    // Over the user's session bus and the system bus.
    explicit ScreenLockWatch(QObject* parent = nullptr);
    // Over the given connections; either may be unconnected.
    ScreenLockWatch(const QDBusConnection& session_bus, const QDBusConnection& system_bus, QObject* parent = nullptr);
    ~ScreenLockWatch() override;

    // The login session whose Lock is watched, once logind named it; empty until then or without.
    QString login_session_path() const { return login_session_path_; }

signals:
    void screen_locked();
    // logind named this program's session and its Lock is watched (for tests).
    void login_session_found();

private slots:
    // Called by QtDBus, which connects by name.
    void screen_saver_active_changed(bool active);
    void login_session_locked();

private:
    void watch_screen_savers();
    void find_login_session();
    void find_display_session();
    void watch_login_session(const QString& path);
    // Whether the signal being delivered was sent by the current owner of `service`'s name.
    bool from_owner_of(const QString& service) const;

    QDBusConnection session_bus_;
    QDBusConnection system_bus_;
    QString login_session_path_;
};

} // namespace platform
