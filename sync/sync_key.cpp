#include "sync_key.h"

#include "durable_file.h"
#include "identity.h"
#include "segment.h"

#include <QFile>
#include <QSysInfo>

namespace syncing {

std::optional<SyncKey> read_sync_key(const QString& path)
{
    QFile file(path);
    if (file.size() > 4096 || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = file.readAll();
    if (!text.startsWith("sorvik-sync-key 1\n"))
        return std::nullopt;
    SyncKey key;
    QString installation;
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith("key="))
            key.key = QByteArray::fromHex(line.mid(4));
        else if (line.startsWith("salt="))
            key.salt = QByteArray::fromHex(line.mid(5));
        else if (line.startsWith("writer="))
            key.writer = QString::fromLatin1(line.mid(7));
        else if (line.startsWith("installation="))
            installation = QString::fromLatin1(line.mid(13));
    }
    if (key.key.size() != kKeyBytes || key.salt.size() != kSaltBytes)
        return std::nullopt;
    if (!store::is_uuid(key.writer) || installation != store::installation_id()) {
        key.writer = store::new_uuid();
        key.writer_is_new = true;
    }
    return key;
}

void write_sync_key(const QString& path, const SyncKey& key)
{
    const QByteArray text = "sorvik-sync-key 1\nwriter=" + key.writer.toLatin1() +
                            "\ninstallation=" + store::installation_id().toLatin1() + "\nsalt=" + key.salt.toHex() +
                            "\nkey=" + key.key.toHex() + '\n';
    platform::write_file_durably(path, text, platform::Replace::Yes);
}

QString default_computer_name()
{
    const QString host = QSysInfo::machineHostName();
    return host.isEmpty() ? QStringLiteral("这台电脑") : host;
}

} // namespace syncing
