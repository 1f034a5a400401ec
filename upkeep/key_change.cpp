#include "key_change.h"

#include "durable_file.h"
#include "rules.h"
#include "settings_file.h"
#include "snapshot_policy.h"
#include "snapshots.h"
#include "sqlite.h"
#include "store_error.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <optional>
#include <vector>

namespace upkeep {

// The key change works the store and its snapshots directly, through the store's own layer.
using namespace store;

namespace {

constexpr int kBusyTimeoutMs = 500;

bool opens_with(const QString& path, const QString& key)
{
    try {
        Database::open_existing(path, key.toUtf8(), kBusyTimeoutMs);
        return true;
    } catch (const StoreError&) {
        return false;
    }
}

// Rewrites the settings file with `key` (empty: as written) and `pending`, whole or not at all.
// Throws std::runtime_error.
void write_keys(const QString& settings_path, const QString& key, const QString& pending)
{
    QFile file(settings_path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + settings_path.toStdString());
    const QByteArray text = platform::settings_with_keys(file.readAll(), key, pending);
    file.close();
    if (text.isEmpty())
        throw std::runtime_error("no database_password in " + settings_path.toStdString());
    platform::write_file_durably(settings_path, text, platform::Replace::Yes);
}

// Re-keys one snapshot; true when it is under the new key now.
bool rekey_snapshot(const QString& path, const QString& old_key, const QString& new_key, std::string& log)
{
    try {
        rekey_store(path, old_key.toUtf8(), new_key.toUtf8());
        return true;
    } catch (const StoreError& error) {
        // A run killed after this snapshot did it already.
        if (error.kind() == StoreError::Kind::WrongPassword && finish_rekey(path, new_key.toUtf8()))
            return true;
        log += "; cannot re-key " + path.toStdString() + ": " + error.what();
        return false;
    }
}

// A store an earlier build keyed with `key` as a passphrase goes to the raw form of the same
// key; the settings file and the snapshots stay as they are (a snapshot opens in the form it was
// written in). One cheap opening when there is nothing to do.
KeyChange move_to_raw_form(const KeyFiles& files, const QString& key, const KeyChangeProbe& passed)
{
    KeyChange result;
    result.key = key;
    const QByteArray bytes = key.toUtf8();
    try {
        // Read only: a connection that may write, closing last, would put a log a kill left into
        // the store before the whole-file check has looked at the pair.
        // Missing, damaged or busy (no answer): start-up's to report, or a later one's to do.
        const auto opens_as = [&](KeyForm form) -> std::optional<bool> {
            try {
                Database::open_existing(files.store_path, bytes, form, kBusyTimeoutMs, store::Access::ReadOnly);
                return true;
            } catch (const StoreError& error) {
                if (error.kind() != StoreError::Kind::WrongPassword)
                    return std::nullopt;
                return false;
            }
        };
        const std::optional<bool> raw = opens_as(KeyForm::Raw);
        if (!raw)
            return result;
        if (*raw) {
            // A kill past the re-key's commit leaves the journal beside it, and the user untold.
            if (QFileInfo::exists(files.store_path + QStringLiteral("-journal")) &&
                finish_rekey(files.store_path, bytes)) {
                result.finished_now = true;
                result.detail = "the store's re-key with the raw form of its key is finished";
            }
            return result;
        }
        if (opens_as(KeyForm::Passphrase) != std::optional<bool>(true))
            return result; // keyed otherwise: start-up's to report
        try {
            rekey_store(files.store_path, bytes, bytes);
        } catch (const StoreError& error) {
            result.detail = std::string("the store keeps its passphrase form, a later start-up tries again: ") +
                            error.what();
            return result;
        }
        result.detail = "the store is re-keyed with the raw form of its key";
        passed(KeyChangeStep::StoreRekeyed);
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            platform::make_owner_only(files.store_path + suffix);
        result.finished_now = true;
    } catch (const std::exception& error) {
        result.detail += std::string("; the key change stopped, a later start-up goes on: ") + error.what();
    }
    return result;
}

} // namespace

KeyChange replace_weak_key(const KeyFiles& files, const QString& key, const QString& pending,
                           const KeyChangeProbe& after_step)
{
    const auto passed = [&](KeyChangeStep step) {
        if (after_step)
            after_step(step);
    };
    // A strong key that cannot be given raw goes to a fresh one, as a weak key does.
    if (pending.isEmpty() && !key_is_weak(key) && has_raw_form(key.toUtf8()))
        return move_to_raw_form(files, key, passed);
    KeyChange result;
    result.key = key;
    try {
        QString new_key = pending;
        if (new_key.isEmpty()) {
            // Only a store that opens is changed: a missing, damaged or wrongly keyed one is
            // start-up's to report, under the key the user knows.
            if (!opens_with(files.store_path, key)) {
                result.detail = "the database key is weak, but the store does not open with it: not re-keyed";
                return result;
            }
            new_key = fresh_database_key();
            write_keys(files.settings_path, QString(), new_key);
            passed(KeyChangeStep::PendingWritten);
        }

        // The store: under the old key still, or already under the new one.
        try {
            rekey_store(files.store_path, key.toUtf8(), new_key.toUtf8());
            passed(KeyChangeStep::StoreRekeyed);
        } catch (const StoreError& error) {
            if (error.kind() != StoreError::Kind::WrongPassword || !finish_rekey(files.store_path, new_key.toUtf8())) {
                result.detail = std::string("the store was not re-keyed, a later start-up tries again: ") + error.what();
                return result;
            }
        }
        result.key = new_key;
        result.detail = "the store is re-keyed";
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            platform::make_owner_only(files.store_path + suffix);

        // The snapshots: none may stay under the old key.
        bool snapshots_done = true;
        if (QFileInfo(files.backup_dir).isDir() && !QFileInfo(files.backup_dir).isSymLink()) {
            platform::make_owner_only(files.backup_dir);
            // Copies of killed snapshot writes hold the diary under the old key; with the store
            // held alone no writer can be running.
            snapshots::remove_partial_snapshots(files.backup_dir, std::nullopt);
            std::vector<QString> failed;
            for (const snapshots::SnapshotFile& snapshot : snapshots::list_snapshots(files.backup_dir)) {
                if (QFileInfo(snapshot.path).isSymLink())
                    continue;
                if (rekey_snapshot(snapshot.path, key, new_key, result.detail))
                    passed(KeyChangeStep::SnapshotRekeyed);
                else
                    failed.push_back(snapshot.path);
                platform::make_owner_only(snapshot.path);
            }
            if (!failed.empty()) {
                // A fresh one first, so the diary is never left without a snapshot.
                const snapshots::SnapshotOutcome fresh = snapshots::write_snapshot(files.store_path, new_key, files.backup_dir,
                                                             QDateTime::currentDateTime());
                result.detail += "; " + fresh.detail;
                if (fresh.status == snapshots::SnapshotOutcome::Status::Written) {
                    for (const QString& path : failed)
                        snapshots::remove_with_companions(path);
                } else {
                    snapshots_done = false;
                }
            }
        }
        if (!snapshots_done) {
            result.detail += "; snapshots under the old key are left, a later start-up tries again";
            return result;
        }

        write_keys(files.settings_path, new_key, QString());
        passed(KeyChangeStep::Finished);
        result.finished_now = true;
        result.detail += "; the snapshots and the settings file hold the new key";
    } catch (const std::exception& error) {
        result.detail += std::string("; the key change stopped, a later start-up goes on: ") + error.what();
    }
    return result;
}

} // namespace upkeep
