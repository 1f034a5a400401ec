// Day One's ZIP export: one JSON file per journal (Journal.json) with entries[] of uuid,
// creationDate (UTC) and timeZone, text as Markdown; photos sit beside it and are left out. The
// archive is looked at before anything is expanded: too many members, too much expanded, or a
// name reaching out of the archive (absolute, "..") refuses it whole.

#include "readers.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTimeZone>

#include <zip.h>

namespace importing {

namespace {

// Owns the open archive, so every exit from read_day_one, a thrown ImportError included, releases
// it. Discarding closes without writing anything back, which suits an archive that is only read.
struct Archive {
    zip_t* zip = nullptr;
    ~Archive()
    {
        if (zip)
            zip_discard(zip);
    }
};

// Tests the name as text alone, under both Unix and Windows rules, whichever system runs this. A
// colon in second place catches drive letters such as "C:notes.json".
bool reaches_out(const QString& name)
{
    if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')) ||
        (name.size() > 1 && name[1] == QLatin1Char(':')))
        return true;
    // Backslashes become slashes first, so "a\..\b" splits into "a", ".." and "b" and is caught.
    // Whole parts are compared: "notes..json" passes.
    const QStringList parts = QString(name).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
    return parts.contains(QStringLiteral(".."));
}

// Day One writes 32 hex digits; the diary's UUIDs are 8-4-4-4-12, lower case.
QString diary_uuid(const QString& day_one)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{32}$"));
    // Anything but exactly 32 hex digits, an already dashed UUID included, gives an empty string,
    // and the entry goes on without a UUID.
    if (!hex.match(day_one).hasMatch())
        return QString();
    const QString h = day_one.toLower();
    // "0123456789ABCDEF0123456789ABCDEF" becomes "01234567-89ab-cdef-0123-456789abcdef": cuts at
    // 8, 12, 16 and 20.
    return h.left(8) + QLatin1Char('-') + h.mid(8, 4) + QLatin1Char('-') + h.mid(12, 4) + QLatin1Char('-') +
           h.mid(16, 4) + QLatin1Char('-') + h.mid(20);
}

// Takes its bytes through a callback, so a bare JSON file and an archive member go through the
// same code. An entry that can't be read is reported to the sink and the next one follows.
void read_journal(const JsonEntries::Read& read, const QString& name, const Sink& sink, const store::StopToken* stop)
{
    static const QRegularExpression moment(QStringLiteral("!\\[[^\\]]*\\]\\(dayone-moment:/+[^)]*\\)\\n?"));
    // Only the last suffix goes: "My.Diary.json" names the journal "My.Diary".
    const QString journal = QFileInfo(name).completeBaseName();
    JsonEntries handle;
    handle.too_big = [&](qint64 index) { sink.unreadable({name, entry_place(index), too_long_text()}); };
    handle.element = [&](const QJsonValue& value, qint64 index) {
        const QString place = entry_place(index);
        const QJsonObject entry = value.toObject();
        const QString created = entry.value(QStringLiteral("creationDate")).toString();
        QDateTime when = QDateTime::fromString(created, Qt::ISODate);
        if (!when.isValid()) {
            sink.unreadable({name, place, QStringLiteral("时间“%1”无法识别").arg(created)});
            return;
        }
        // The day is the writer's own day, in the zone the entry was written in.
        const QTimeZone zone(entry.value(QStringLiteral("timeZone")).toString().toLatin1());
        // 2024-01-31T23:30:00Z written in Asia/Shanghai is filed on 2024-02-01 at 07:30. An entry
        // with a missing or unknown zone keeps its UTC day.
        when = zone.isValid() ? when.toTimeZone(zone) : when.toUTC();
        Record record;
        record.journal = journal;
        record.uuid = diary_uuid(entry.value(QStringLiteral("uuid")).toString());
        record.day = when.date();
        // Rebuilt from its parts to drop the milliseconds.
        record.time = QTime(when.time().hour(), when.time().minute(), when.time().second());
        record.has_time = true;
        QString text = entry.value(QStringLiteral("text")).toString();
        // Counted before the links are removed from the text, as afterwards there are none to
        // count.
        const int referenced = static_cast<int>(text.count(moment));
        text.remove(moment);
        // The same photo can be both linked in the text and listed in "photos", so the larger
        // count is taken, not the sum: 3 links and 2 listed give 3.
        record.photos_left_out = std::max<int>(referenced, static_cast<int>(entry.value(QStringLiteral("photos")).toArray().size()));
        record.text = trimmed_lines(text);
        give(sink, std::move(record), name, place);
    };
    // In an archive this also ends the loop over its journals: one top-level JSON file without
    // entries fails the import.
    if (!read_json_entries(read, name, handle, stop))
        throw ImportError(QStringLiteral("“%1”不是 Day One 的日记（没有 entries）。").arg(name));
}

} // namespace

void read_day_one(const QString& path, const Sink& sink, const store::StopToken* stop)
{
    const QString name = shown_name(path);
    // A journal's JSON already taken out of the archive.
    {
        QFile file(path);
        // Peeking leaves the position at the start, so read_journal still sees the opening brace.
        // A ZIP file starts with "PK" and falls through, as does a file that can't be opened,
        // which zip_open then refuses.
        if (file.open(QIODevice::ReadOnly) && file.peek(64).trimmed().startsWith('{')) {
            read_journal([&file](char* data, qint64 size) { return file.read(data, size); }, name, sink, stop);
            return;
        }
    }
    Archive archive;
    int error = 0;
    archive.zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!archive.zip)
        throw ImportError(QStringLiteral("文件“%1”不是有效的 ZIP 文件。").arg(name));
    const zip_int64_t count = zip_get_num_entries(archive.zip, 0);
    if (count > kMaxArchiveMembers)
        throw ImportError(QStringLiteral("压缩文件“%1”里的文件太多了（%2 个，最多 %3 个）。").arg(name).arg(count).arg(kMaxArchiveMembers));
    // Adds up the claimed sizes of all members, photos too, before any of them is expanded.
    qint64 expanded = 0;
    std::vector<zip_uint64_t> journals;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.zip, static_cast<zip_uint64_t>(i), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME))
            throw ImportError(QStringLiteral("压缩文件“%1”已损坏。").arg(name));
        const QString member = QString::fromUtf8(stat.name);
        if (reaches_out(member))
            throw ImportError(QStringLiteral("压缩文件“%1”中的“%2”指向压缩文件以外的位置，不予导入。").arg(name, member));
        // The claimed size is unsigned 64-bit and might not fit a qint64. Capping it at one byte
        // over the limit keeps the sum from overflowing and still trips the check below.
        if (stat.valid & ZIP_STAT_SIZE)
            expanded += static_cast<qint64>(std::min<zip_uint64_t>(stat.size, kMaxArchiveBytes + 1));
        if (expanded > kMaxArchiveBytes)
            throw ImportError(QStringLiteral("压缩文件“%1”解压后超过 %2 MB，不予导入。").arg(name).arg(kMaxArchiveBytes / (1024 * 1024)));
        // Journals lie at the top level; JSON files in folders are passed over. They are only
        // noted here, so a bad name in the last member still refuses the archive before an entry
        // reaches the sink.
        if (member.endsWith(QLatin1String(".json"), Qt::CaseInsensitive) && !member.contains(QLatin1Char('/')))
            journals.push_back(static_cast<zip_uint64_t>(i));
    }
    if (journals.empty())
        throw ImportError(QStringLiteral("压缩文件“%1”里没有 Day One 的日记（JSON 文件）。").arg(name));
    for (const zip_uint64_t index : journals) {
        if (stopped(stop))
            return;
        const QString member = QString::fromUtf8(zip_get_name(archive.zip, index, 0));
        zip_file_t* file = zip_fopen_index(archive.zip, index, 0);
        if (!file)
            throw ImportError(QStringLiteral("无法读取压缩文件中的“%1”。").arg(member));
        // Runs at the end of each round, also when the reading below throws, and so before the
        // archive itself is discarded.
        const auto close = qScopeGuard([file] { zip_fclose(file); });
        // The sizes the archive claims may lie: what expands is counted as it comes.
        qint64 read_so_far = 0;
        read_journal(
            [&](char* data, qint64 size) -> qint64 {
                const zip_int64_t got = zip_fread(file, data, static_cast<zip_uint64_t>(size));
                if (got < 0)
                    throw ImportError(QStringLiteral("压缩文件中的“%1”已损坏。").arg(member));
                read_so_far += got;
                // Checked for each piece before it is handed on, so the JSON reader never gets
                // bytes past the limit.
                if (read_so_far > kMaxArchiveBytes)
                    throw ImportError(QStringLiteral("压缩文件“%1”解压后超过 %2 MB，不予导入。").arg(name).arg(kMaxArchiveBytes / (1024 * 1024)));
                return got;
            },
            member, sink, stop);
    }
}

} // namespace importing
