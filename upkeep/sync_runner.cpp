#include "sync_runner.h"

#include "diary_file.h"
#include "segment.h"
#include "upkeep.h"

#include "diary.h"
#include "durable_file.h"
#include "identity.h"
#include "journal_store.h"
#include "search_index.h"
#include "settings_file.h"
#include "store_error.h"
#include "worker.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace upkeep {

namespace {

// Writing usually comes in bursts: one segment after the burst, not one per entry.
constexpr int kAfterWritesMs = 2000;
// A change in the folder is often one of several files arriving together.
constexpr int kAfterFolderChangeMs = 500;
constexpr int kQuietLookMs = 60 * 1000;
// While the schema upgrade has not yet made our tables.
constexpr int kRetryMs = 3000;

qint64 now_ms() { return QDateTime::currentMSecsSinceEpoch(); }

} // namespace

SyncRunner::SyncRunner(diary::Diary& diary, Upkeep& upkeep, const QString& settings_path, const QString& key_path,
                       QObject* parent)
    : syncing::SyncControl(parent), diary_(diary), upkeep_(upkeep), settings_path_(settings_path), key_path_(key_path),
      passes_([this](const store::StopToken& stop) { pass(stop); })
{
    const platform::SettingsFileResult settings = platform::read_settings_file(settings_path_);
    if (settings.values) {
        member_.folder = settings.values->sync_folder;
        member_.computer = settings.values->sync_computer_name;
    }
    if (member_.computer.isEmpty())
        member_.computer = syncing::default_computer_name();
    if (!member_.folder.isEmpty()) {
        if (auto key = syncing::read_sync_key(key_path_)) {
            if (key->writer_is_new) {
                try {
                    syncing::write_sync_key(key_path_, *key);
                } catch (const platform::FileError& error) {
                    qInfo("sync: keeping the new writer id failed: %s", error.what());
                }
            }
            member_.key = key->key;
            member_.writer = key->writer;
        }
    }
    status_.configured = !member_.key.isEmpty();
    status_.folder = member_.folder;
    status_.computer = member_.computer;

    soon_.setSingleShot(true);
    connect(&soon_, &QTimer::timeout, this, &SyncRunner::sync_now);
    minute_.setInterval(kQuietLookMs);
    connect(&minute_, &QTimer::timeout, this, &SyncRunner::sync_now);
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] {
        if (!soon_.isActive() || soon_.remainingTime() > kAfterFolderChangeMs)
            soon_.start(kAfterFolderChangeMs);
    });
}

SyncRunner::~SyncRunner() { stop(); }

void SyncRunner::start()
{
    started_ = true;
    minute_.start();
    watch_folder();
    soon_.start(kAfterFolderChangeMs);
}

void SyncRunner::stop()
{
    started_ = false;
    soon_.stop();
    minute_.stop();
    passes_.stop();
    setting_up_.reset();
}

syncing::SyncStatus SyncRunner::status() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}

void SyncRunner::sync_now()
{
    if (!started_)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (member_.key.isEmpty())
            return;
        status_.running = true;
    }
    emit status_changed();
    passes_.later();
}

void SyncRunner::diary_wrote()
{
    if (started_)
        soon_.start(kAfterWritesMs);
}

QString SyncRunner::take_back_own()
{
    syncing::Member member;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        member = member_;
    }
    if (member.key.isEmpty())
        return {};
    try {
        const auto diary = search::open_indexed_store(diary_.path(), diary_.database_password());
        const syncing::PassOutcome outcome =
            syncing::take_back_own(diary->database(), member, &search::search_index_keeper(), now_ms());
        if (!outcome.folder_problem.isEmpty() || !outcome.problems.isEmpty())
            qInfo("sync: taking back our own segments: %s %s", qPrintable(outcome.folder_problem),
                  qPrintable(outcome.problems.join(QLatin1Char(' '))));
        const QString counts = syncing::merge_counts_text(outcome.merged);
        if (counts.isEmpty())
            return {};
        return QStringLiteral("\n\n这台电脑写到同步文件夹里的日记也逐篇对照着取回了：\n") + counts;
    } catch (const store::StoreError& error) {
        qInfo("sync: taking back our own segments failed: %s", error.what());
        return {};
    }
}

void SyncRunner::pass(const store::StopToken& stop)
{
    syncing::Member member;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        member = member_;
    }
    if (member.key.isEmpty())
        return;
    syncing::PassOutcome outcome;
    try {
        const auto connection = diary_.worker_connection();
        // The entries added are indexed by the catch-up afterwards, not inside each apply.
        outcome = syncing::sync_pass(connection->database(), member, &search::search_index_keeper_for_later_adds(), &stop,
                                  now_ms());
    } catch (const store::StoreError& error) {
        if (error.kind() == store::StoreError::Kind::Interrupted)
            return;
        qInfo("sync: the pass failed: %s", error.what());
        outcome.problems << QStringLiteral("同步没有完成：%1").arg(error.user_message());
    } catch (const platform::FileError& error) {
        qInfo("sync: the pass failed: %s", error.what());
        outcome.folder_problem = QStringLiteral("同步文件夹无法使用：%1").arg(QString::fromLocal8Bit(error.what()));
    }
    QMetaObject::invokeMethod(this, [this, outcome] { pass_done(outcome); }, Qt::QueuedConnection);
}

void SyncRunner::pass_done(const syncing::PassOutcome& outcome)
{
    const bool upgrading = outcome.problems.size() == 1 && outcome.problems.first().contains(QStringLiteral("升级"));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        status_.running = false;
        status_.last_pass_ms = now_ms();
        status_.folder_problem = outcome.folder_problem;
        status_.problems = outcome.problems;
        if (outcome.segments_read > 0)
            status_.last_merged = outcome.merged;
        if (!outcome.peers.empty() || outcome.folder_problem.isEmpty())
            status_.peers = outcome.peers;
    }
    if (outcome.segments_written || outcome.segments_read)
        qInfo("sync: wrote %d segments, read %d (%d entries added, %d changed, %d deleted, %d conflict copies)",
              outcome.segments_written, outcome.segments_read, outcome.merged.entries_added,
              outcome.merged.entries_changed, outcome.merged.entries_deleted, outcome.merged.conflict_copies);
    if (outcome.merged.entries_added + outcome.merged.conflict_copies > 0)
        upkeep_.index_new_entries_later();
    if (upgrading && started_)
        soon_.start(kRetryMs);
    watch_folder();
    emit status_changed();
    if (outcome.merged.conflict_copies > 0)
        emit conflict_copies_kept(outcome.merged.conflict_copies);
}

void SyncRunner::watch_folder()
{
    if (!watcher_.directories().isEmpty())
        watcher_.removePaths(watcher_.directories());
    QString folder;
    QString own;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (member_.key.isEmpty())
            return;
        folder = member_.folder;
        own = member_.writer;
    }
    if (!started_ || !syncing::folder_problem(folder).isEmpty())
        return;
    // The folder for a new computer, each other computer's subfolder for a new segment (not our
    // own: what we write there needs no pass).
    QStringList paths{folder};
    const QDir dir(folder);
    for (const QString& sub : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        if (store::is_uuid(sub) && sub != own)
            paths << dir.filePath(sub);
    }
    watcher_.addPaths(paths);
}

QString SyncRunner::save_settings(const QString& folder, const QString& computer)
{
    QFile file(settings_path_);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("无法读取设置文件“%1”。").arg(QDir::toNativeSeparators(settings_path_));
    const QByteArray text = platform::settings_with_values(
        file.readAll(), {{QStringLiteral("sync_folder"), folder}, {QStringLiteral("sync_computer_name"), computer}});
    file.close();
    if (text.isEmpty())
        return QStringLiteral("设置文件“%1”中没有数据库密码，无法保存。").arg(QDir::toNativeSeparators(settings_path_));
    try {
        platform::write_file_durably(settings_path_, text, platform::Replace::Yes);
    } catch (const platform::FileError& error) {
        if (error.step() != platform::FileError::Step::SyncFolder)
            return QStringLiteral("无法保存设置文件“%1”：%2")
                .arg(QDir::toNativeSeparators(settings_path_), QString::fromLocal8Bit(error.what()));
    }
    return {};
}

QString SyncRunner::rename_computer(const QString& computer)
{
    const QString name = computer.trimmed().isEmpty() ? syncing::default_computer_name() : computer.trimmed();
    QString folder;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        folder = member_.folder;
    }
    const QString problem = save_settings(folder, name);
    if (!problem.isEmpty())
        return problem;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        member_.computer = name;
        status_.computer = name;
    }
    emit status_changed();
    sync_now();
    return {};
}

void SyncRunner::configure(const QString& folder, const QString& passphrase, const QString& computer)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        status_.running = true;
    }
    emit status_changed();
    // Deriving the key takes a good part of a second on purpose: never on the window's thread.
    setting_up_.reset();
    setting_up_ = std::make_unique<store::Worker>(
        [this, folder, passphrase, computer](const store::StopToken&) { set_up(folder, passphrase, computer); });
}

void SyncRunner::set_up(const QString& folder, const QString& passphrase, const QString& computer)
{
    const QString name = computer.trimmed().isEmpty() ? syncing::default_computer_name() : computer.trimmed();
    const auto finish = [this](const QString& problem, const syncing::Member& member) {
        QMetaObject::invokeMethod(
            this,
            [this, problem, member] {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    status_.running = false;
                    if (problem.isEmpty()) {
                        member_ = member;
                        status_ = syncing::SyncStatus{};
                        status_.configured = true;
                        status_.folder = member.folder;
                        status_.computer = member.computer;
                    }
                }
                emit configure_done(problem);
                emit status_changed();
                if (problem.isEmpty()) {
                    watch_folder();
                    sync_now();
                }
            },
            Qt::QueuedConnection);
    };
    const QString problem = syncing::folder_problem(folder);
    if (!problem.isEmpty())
        return finish(problem, {});
    // A sync tool that carries the diary's own file replaces it under the running program.
    const QString diary_folder = QFileInfo(diary_.path()).canonicalPath();
    const QString chosen = QFileInfo(folder).canonicalFilePath();
    if (diary_folder == chosen || diary_folder.startsWith(chosen + QLatin1Char('/')))
        return finish(QStringLiteral("不要选择日记本身所在的文件夹（或包含它的文件夹）作为同步文件夹："
                                     "请另选一个只用于同步的文件夹。"),
                      {});
    QString group_problem;
    std::optional<syncing::Group> group = syncing::read_group(folder, &group_problem);
    if (!group && !group_problem.isEmpty())
        return finish(group_problem, {});
    const QByteArray salt = group ? group->salt : syncing::new_salt();
    QByteArray key = syncing::derive_key(passphrase, salt);
    if (key.isEmpty())
        return finish(QStringLiteral("无法由同步口令生成密钥（内存不足？）。"), {});
    try {
        if (!group) {
            // Another computer may have made the group meanwhile: then its salt is the one.
            group = syncing::create_group(folder, salt, key);
            if (group->salt != salt)
                key = syncing::derive_key(passphrase, group->salt);
        }
    } catch (const platform::FileError& error) {
        return finish(QStringLiteral("无法在同步文件夹中写入：%1").arg(QString::fromLocal8Bit(error.what())), {});
    }
    if (group->check != syncing::key_check(key))
        return finish(QStringLiteral("这个同步口令与同步文件夹中已有的不一致：请输入另一台电脑上设置的同一个同步口令。"), {});

    syncing::SyncKey kept;
    kept.key = key;
    kept.salt = group->salt;
    const auto existing = syncing::read_sync_key(key_path_);
    kept.writer = existing ? existing->writer : store::new_uuid();
    try {
        syncing::write_sync_key(key_path_, kept);
    } catch (const platform::FileError& error) {
        if (error.step() != platform::FileError::Step::SyncFolder)
            return finish(QStringLiteral("无法保存同步密钥：%1").arg(QString::fromLocal8Bit(error.what())), {});
    }
    const QString saved = save_settings(folder, name);
    if (!saved.isEmpty())
        return finish(saved, {});
    syncing::Member member;
    member.folder = folder;
    member.key = key;
    member.writer = kept.writer;
    member.computer = name;
    finish({}, member);
}

} // namespace upkeep
