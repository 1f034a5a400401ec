#include "startup.h"

#include "chinese_ui.h"
#include "copies_offer.h"
#include "hardening.h"
#include "key_change.h"
#include "frmJournal.h"
#include "images.h"
#include "messagebox.h"
#include "product.h"
#include "restore.h"
#include "rules.h"
#include "screen_lock.h"
#include "session.h"
#include "settings.h"
#include "snapshot_search.h"
#include "store_error.h"
#include "windowframe.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QLocale>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <optional>
#include <utility>

namespace app {

namespace {

const QString kOwnerOnlyMessage = QStringLiteral(
    "日记文件、设置文件或“backup”文件夹中的备份原来可以被这台电脑上的其他用户读取，"
    "现在已经改为只有您自己可以读写。");

const QString kNewKeyMessage = QStringLiteral(
    "为了保护您的日记，程序已经换用了一把新的随机数据库密码：日记文件和“backup”文件夹中的备份都已用新密码重新加密，"
    "设置文件“Xjournal.ini”已更新。旧的密码再也打不开它们，较早版本的本程序也打不开它们了。");

const QString kRawKeyMessage = QStringLiteral(
    "日记文件已经改用更快的方式加密，数据库密码没有变。较早版本的本程序再也打不开这个日记文件了，"
    "请只用这个版本或更新的版本打开它。");

QString unusable_text(const QString& user_message, const QString& database_path)
{
    return QStringLiteral("无法打开日记文件：%1\n\n日记文件应当位于：\n%2")
        .arg(user_message, QDir::toNativeSeparators(database_path));
}

void report_unusable_diary(const QString& user_message, const QString& database_path)
{
    platform::message_box(nullptr, unusable_text(user_message, database_path), PRODUCT_CAPTION,
                          platform::kStyleCritical);
}

// A snapshot's time as the program shows days and times.
QString shown_time(const QDateTime& taken)
{
    return store::date_text(taken.date()) + QLatin1Char(' ') + store::time_text(taken.time());
}

// Tells the user the diary cannot be opened and, when a good snapshot exists, offers it.
// True when the user chose to restore it.
bool offer_snapshot(const QString& user_message, const QString& database_path,
                    const std::optional<snapshots::SnapshotInfo>& snapshot)
{
    if (!snapshot) {
        report_unusable_diary(user_message, database_path);
        return false;
    }
    const QString offer =
        QStringLiteral("\n\n有一份完好的备份：%1 的快照，其中有 %2、%3。在这个时间之后写的日记可能不在其中。\n"
                       "选择“从备份恢复”，程序会用这份备份代替日记文件，再把损坏的文件中还能读出、备份中没有的日记加回来；"
                       "损坏的文件原样另存一份，不会删除。")
            .arg(shown_time(snapshot->taken),
                 QStringLiteral("%1 本日记").arg(snapshot->contents.journals),
                 QStringLiteral("%1 篇").arg(snapshot->contents.entries));
    return platform::message_box(nullptr, unusable_text(user_message, database_path) + offer, PRODUCT_CAPTION,
                                 platform::kStyleRestoreOffer) == platform::kAnswerYes;
}

QString restored_text(const snapshots::SnapshotInfo& snapshot, const snapshots::RestoreOutcome& outcome)
{
    QString text = QStringLiteral("已从备份恢复：日记现在是 %1 的快照").arg(shown_time(snapshot.taken));
    if (outcome.set_aside.isEmpty()) {
        text += QStringLiteral("。");
        return text;
    }
    if (outcome.damaged_unreadable && outcome.journals_recovered == 0 && outcome.entries_recovered == 0)
        text += QStringLiteral("。损坏的文件已无法读取，没有能从中找回的日记。");
    else if (outcome.journals_recovered > 0 && outcome.entries_recovered > 0)
        text += QStringLiteral("，又从损坏的文件中找回了备份中没有的 %1、%2。")
                    .arg(QStringLiteral("%1 本日记").arg(outcome.journals_recovered),
                         QStringLiteral("%1 篇").arg(outcome.entries_recovered));
    else if (outcome.journals_recovered > 0)
        text += QStringLiteral("，又从损坏的文件中找回了备份中没有的 %1。")
                    .arg(QStringLiteral("%1 本日记").arg(outcome.journals_recovered));
    else if (outcome.entries_recovered > 0)
        text += QStringLiteral("，又从损坏的文件中找回了备份中没有的 %1。")
                    .arg(QStringLiteral("%1 篇").arg(outcome.entries_recovered));
    else
        text += QStringLiteral("。损坏的文件中没有备份以外的日记。");
    if (outcome.entries_unreadable > 0)
        text += QStringLiteral("损坏的文件中有 %1 无法读取，没能找回。")
                    .arg(QStringLiteral("%1 篇").arg(outcome.entries_unreadable));
    else if (outcome.entries_unreadable < 0)
        text += QStringLiteral("损坏的文件中有些日记无法读取，没能找回。");
    text += QStringLiteral("\n\n损坏的文件原样另存为：\n%1").arg(QDir::toNativeSeparators(outcome.set_aside));
    return text;
}

bool restore(Session& session, const snapshots::SnapshotInfo& snapshot, const QString& database_path)
{
    try {
        const snapshots::RestoreOutcome outcome = session.restore_and_reopen(snapshot);
        platform::message_box(nullptr, restored_text(snapshot, outcome), PRODUCT_CAPTION, platform::kStyleInformation);
        return true;
    } catch (const store::StoreError& error) {
        qInfo("restoring the diary failed: %s", error.what());
        platform::message_box(nullptr,
                              QStringLiteral("无法从备份恢复：%1\n\n日记文件应当位于：\n%2")
                                  .arg(error.user_message(), QDir::toNativeSeparators(database_path)),
                              PRODUCT_CAPTION, platform::kStyleCritical);
        return false;
    }
}

// The log beside the diary was damaged: what its frames still held has been added back.
QString taken_back_text(const snapshots::RestoreOutcome& outcome)
{
    QString text = QStringLiteral("日记文件旁的日志文件已损坏：其中有程序最后写入、还没有存进日记文件的日记。");
    if (outcome.entries_recovered > 0)
        text += QStringLiteral("已从损坏的日志中找回 %1。").arg(QStringLiteral("%1 篇").arg(outcome.entries_recovered));
    else if (outcome.entries_unreadable == 0)
        text += QStringLiteral("日志中没有日记文件以外的日记。");
    if (outcome.entries_unreadable > 0)
        text += QStringLiteral("日志中有 %1 无法读取，没能找回。").arg(QStringLiteral("%1 篇").arg(outcome.entries_unreadable));
    text += QStringLiteral("\n\n日记文件和日志文件原样另存为：\n%1").arg(QDir::toNativeSeparators(outcome.set_aside));
    return text;
}

// A snapshot that opens with the configured key proves the key right: a first page that does
// not decrypt is damage.
QString failure_text(const store::StoreError& error, const std::optional<snapshots::SnapshotInfo>& snapshot)
{
    if (snapshot && error.kind() == store::StoreError::Kind::WrongPassword)
        return QStringLiteral("日记文件已损坏。");
    return error.user_message();
}

// Runs a job once the window's first frame is on the screen, so what the frame does not need
// never delays it; or after a while when the window is not shown (started minimised).
class AfterFirstFrame : public QObject {
public:
    AfterFirstFrame(QWidget* window, std::function<void()> job) : QObject(window), job_(std::move(job))
    {
        if (QWindow* handle = window->windowHandle())
            handle->installEventFilter(this);
        QTimer::singleShot(kLatestMs, this, [this] { run(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Queued: the paint this expose sets off comes first.
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed())
            QTimer::singleShot(0, this, [this] { run(); });
        return QObject::eventFilter(watched, event);
    }

private:
    static constexpr int kLatestMs = 1000;

    void run()
    {
        if (!job_)
            return;
        const std::function<void()> job = std::exchange(job_, nullptr);
        deleteLater();
        job();
    }

    std::function<void()> job_;
};

} // namespace

std::unique_ptr<Session> start_diary(QApplication& application, const QString& program_dir)
{
    platform::harden_process();
    // The class of every window on X11 (WM_CLASS) is taken from the application's name: kept in
    // ASCII, it is what the desktop entry's StartupWMClass names, and the entry is sorvik.desktop.
    // Every window sets its own caption, so the name never shows.
    application.setApplicationName(QStringLiteral("Sorvik"));
    QGuiApplication::setDesktopFileName(QStringLiteral("sorvik"));
    platform::Settings settings = platform::load_settings(program_dir);
    if (!settings.problem.isEmpty()) {
        QApplication::setWindowIcon(sorvik::window_icon());
        platform::install_chinese_ui(application);
        platform::message_box(nullptr, settings.problem, PRODUCT_CAPTION, platform::kStyleCritical);
        return nullptr;
    }
    // Before anything opens the store: opening replays a log a kill left, and the last connection
    // to close puts it into the store and deletes it. A damaged pair is set aside first.
    const snapshots::BeforeOpening before = snapshots::look_before_opening(
        settings.database_path, settings.database_password, QDateTime::currentDateTime());
    if (!before.detail.empty())
        qInfo("before opening: %s; set aside as %s", before.detail.c_str(), qPrintable(before.set_aside));
    const QString key_before = settings.database_password;
    // Before any connection is open: re-keying needs the store to itself.
    const upkeep::KeyChange key_change = [&] {
        const platform::WaitCursor wait;
        return upkeep::replace_weak_key(
            {settings.database_path, settings.settings_path, QDir(program_dir).filePath(snapshots::kSnapshotFolderName)},
            settings.database_password, settings.database_password_pending);
    }();
    if (!key_change.detail.empty())
        qInfo("database key: %s", key_change.detail.c_str());
    const bool key_replaced = key_change.key != settings.database_password;
    settings.database_password = key_change.key;
    // A diary copied in (from a stick, an archive) may come readable by others: owner-only
    // before the engine opens it, which gives the log and shared memory it makes the same mode.
    QStringList opened_up;
    for (const QString& path : {settings.settings_path, settings.database_path,
                                settings.database_path + QStringLiteral("-wal"),
                                settings.database_path + QStringLiteral("-shm")})
        opened_up << platform::make_owner_only(path);
    opened_up << platform::make_owner_only(QDir(program_dir).filePath(snapshots::kSnapshotFolderName), true);
    for (const QString& path : std::as_const(opened_up))
        qInfo("made owner-only: %s", qPrintable(path));
    // The store is keyed on a worker thread while the interface is prepared and the window built.
    auto session = std::make_unique<Session>(settings);
    // The desktop's screen lock closes a protected journal, as walking away from it does.
    QObject::connect(new platform::ScreenLockWatch(session.get()), &platform::ScreenLockWatch::screen_locked,
                     session.get(), &Session::lock_protected_journal);
    session->upkeep().found_before_opening(before);
    QApplication::setWindowIcon(sorvik::window_icon());
    platform::install_chinese_fonts();
    // Qt's texts are loaded after the main window's first frame, unless a box shows before it.
    if (key_change.finished_now) {
        platform::install_qt_translations(application);
        platform::message_box(nullptr, key_replaced ? kNewKeyMessage : kRawKeyMessage, PRODUCT_CAPTION,
                              platform::kStyleInformation);
    }
    // Once: the next start finds nothing to change.
    if (!opened_up.isEmpty()) {
        platform::install_qt_translations(application);
        platform::message_box(nullptr, kOwnerOnlyMessage, PRODUCT_CAPTION, platform::kStyleInformation);
    }

    // Damage deep in the file shows only when its page is read; look at every page now, and
    // stop the diary before the user relies on it. Queued: the check is still finishing when it
    // reports.
    QObject::connect(
        session.get(), &Session::damaged, &application,
        [session = session.get(), path = settings.database_path](const QString& user_message, const QString& detail) {
            qInfo("the diary is damaged: %s", qPrintable(detail));
            try {
                session->keep_damaged_store_as_it_is();
            } catch (const store::StoreError& error) {
                qInfo("cannot hold the damaged diary as it is: %s", error.what());
            }
            const auto snapshot = find_off_the_window(
                [&](const store::StopToken& stop) { return session->upkeep().newest_good_snapshot(&stop); });
            if (offer_snapshot(user_message, path, snapshot) && restore(*session, *snapshot, path))
                return;
            QApplication::closeAllWindows();
            QCoreApplication::exit(1);
        },
        Qt::QueuedConnection);
    frmJournal* main_window = nullptr;
    try {
        session->diary().open();
        // The store itself is sound: it opened without the log's later frames, which come back now.
        if (before.log_damaged && !before.first_page_damaged && !before.set_aside.isEmpty()) {
            try {
                const snapshots::RestoreOutcome taken = snapshots::take_back_from_log(
                    settings.database_path, settings.database_password, before.set_aside, key_before);
                platform::install_qt_translations(application);
                platform::message_box(nullptr, taken_back_text(taken), PRODUCT_CAPTION, platform::kStyleInformation);
            } catch (const store::StoreError& error) {
                // The set-aside pair still holds it all.
                qInfo("taking back what the damaged log held failed: %s", error.what());
            }
        }
        main_window = session->show_main_window();
    } catch (const store::StoreError& error) {
        qInfo("cannot open the diary: %s", error.what());
        platform::install_qt_translations(application);
        const auto snapshot = find_off_the_window(
            [&](const store::StopToken& stop) { return session->upkeep().restore_offer(error, &stop); });
        if (!offer_snapshot(failure_text(error, snapshot), settings.database_path, snapshot) ||
            !restore(*session, *snapshot, settings.database_path))
            return nullptr;
        return session; // restored, and checked again
    }
    // Reading every page competes with the first frame for the disk and the processor.
    new AfterFirstFrame(main_window, [&application, session = session.get()] {
        session->diary().learn_date_formats();
        platform::install_qt_translations(application);
        session->start_whole_file_check();
        offer_conflict_copies(*session);
    });
    return session;
}

} // namespace app
