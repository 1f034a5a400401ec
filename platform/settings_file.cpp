#include "settings_file.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

const QString kGeneral = QStringLiteral("General");
const QString kPasswordKey = QStringLiteral("database_password");
const QString kMailKey = QStringLiteral("contact_mail_address");
const QString kHomePageKey = QStringLiteral("home_page_address");
const QString kPendingKey = QStringLiteral("database_password_pending");

SettingsFileResult failure(const QString& path, const QString& what, const QString& detail)
{
    SettingsFileResult result;
    result.problem = what.arg(QDir::toNativeSeparators(path));
    result.detail = path + QStringLiteral(": ") + detail;
    return result;
}

// Undoes the escapes QSettings writes (\\, \", \n, \t, \xhhhh …); anything else stays as written.
QString unescaped(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\\') || i + 1 == text.size()) {
            out += c;
            continue;
        }
        const char next = text.at(i + 1).toLatin1();
        const char* const from = "\\\"'?abfnrtv";
        const char* const to = "\\\"'?\a\b\f\n\r\t\v";
        if (next != 0 && std::strchr(from, next)) {
            out += QLatin1Char(to[std::strchr(from, next) - from]);
            ++i;
        } else if (next == 'x') {
            qsizetype end = i + 2;
            while (end < text.size() && end < i + 6 && std::isxdigit(static_cast<unsigned char>(text.at(end).toLatin1())))
                ++end;
            if (end == i + 2) {
                out += c;
                continue;
            }
            out += QChar(static_cast<char16_t>(text.mid(i + 2, end - i - 2).toUInt(nullptr, 16)));
            i = end - 1;
        } else {
            out += c;
        }
    }
    return out;
}

struct Found {
    QString value;
    int line = 0;
    QString section; // where it was when not in [General]
};

} // namespace

SettingsFileResult read_settings_file(const QString& path)
{
    // Look before opening: a FIFO would block the open and a device would never end.
    const QFileInfo info(path);
    if (info.isSymLink() && !info.exists())
        return failure(path, QStringLiteral("设置文件“%1”是一个链接，但它指向的文件不存在。"), QStringLiteral("dangling link"));
    if (!info.exists())
        return failure(path, QStringLiteral("设置文件“%1”不存在。"), QStringLiteral("missing"));
    if (info.isDir())
        return failure(path, QStringLiteral("设置文件“%1”是一个文件夹，不是文件。"), QStringLiteral("a directory"));
    if (!info.isFile())
        return failure(path, QStringLiteral("设置文件“%1”不是普通文件（可能是管道或设备）。"), QStringLiteral("not a regular file"));

    // Non-blocking and checked again on the descriptor: the path may have changed meanwhile.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        const QString detail = QString::fromLocal8Bit(std::strerror(error));
        if (error == EACCES || error == EPERM)
            return failure(path, QStringLiteral("无法读取设置文件“%1”：没有读取它的权限。"), detail);
        return failure(path, QStringLiteral("无法读取设置文件“%1”：") + detail, detail);
    }
    struct stat status {};
    QByteArray bytes;
    bool regular = false;
    bool read_failed = false;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        regular = true;
        char buffer[8192];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                read_failed = true;
                break;
            }
            if (got == 0 || bytes.size() > kMaxSettingsFileSize)
                break;
            bytes.append(buffer, got);
        }
    }
    const int read_error = errno;
    ::close(fd);
    if (!regular)
        return failure(path, QStringLiteral("设置文件“%1”不是普通文件（可能是管道或设备）。"), QStringLiteral("not a regular file"));
    if (read_failed)
        return failure(path, QStringLiteral("无法读取设置文件“%1”。"), QString::fromLocal8Bit(std::strerror(read_error)));
    if (bytes.size() > kMaxSettingsFileSize)
        return failure(path, QStringLiteral("设置文件“%1”太大（超过 64 KB），不像是设置文件。"), QStringLiteral("too large"));

    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return failure(path, QStringLiteral("设置文件“%1”不是 UTF-8 文本。"), QStringLiteral("not UTF-8"));
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);

    QHash<QString, Found> general;
    QHash<QString, Found> elsewhere;
    QString section = kGeneral; // keys before any section header belong to [General], as QSettings reads them
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int number = 1; number <= lines.size(); ++number) {
        const QString line = lines.at(number - 1).trimmed();
        const QString where = QString::number(number);
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.endsWith(QLatin1Char(']')))
                return failure(path, QStringLiteral("设置文件“%1”第 ") + where + QStringLiteral(" 行的节名缺少“]”。"),
                               QStringLiteral("unclosed section header on line ") + where);
            section = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0)
            return failure(path, QStringLiteral("设置文件“%1”第 ") + where + QStringLiteral(" 行不是“名称=值”的形式。"),
                           QStringLiteral("no key=value on line ") + where);
        const QString key = line.left(equals).trimmed();
        const QString raw = line.mid(equals + 1).trimmed();
        QString value;
        if (raw.startsWith(QLatin1Char('"'))) {
            // A quoted value ends at the first quote that is not escaped, on the same line.
            qsizetype close = 1;
            while (close < raw.size() && raw.at(close) != QLatin1Char('"'))
                close += raw.at(close) == QLatin1Char('\\') ? 2 : 1;
            if (close >= raw.size())
                return failure(path, QStringLiteral("设置文件“%1”第 ") + where + QStringLiteral(" 行 ") + key +
                                         QStringLiteral(" 的值缺少结尾的引号。"),
                               QStringLiteral("unclosed quote on line ") + where);
            if (!raw.mid(close + 1).trimmed().isEmpty())
                return failure(path, QStringLiteral("设置文件“%1”第 ") + where + QStringLiteral(" 行 ") + key +
                                         QStringLiteral(" 的值在结尾的引号之后还有文字。"),
                               QStringLiteral("text after the closing quote on line ") + where);
            value = unescaped(QStringView(raw).mid(1, close - 1));
        } else {
            value = unescaped(raw);
        }
        QHash<QString, Found>& into = section == kGeneral ? general : elsewhere;
        if (section == kGeneral && into.contains(key))
            return failure(path, QStringLiteral("设置文件“%1”的 [General] 节中 ") + key + QStringLiteral(" 出现了两次（第 ") +
                                     QString::number(into.value(key).line) + QStringLiteral(" 行和第 ") + where +
                                     QStringLiteral(" 行）。"),
                           QStringLiteral("duplicate key on line ") + where);
        if (!into.contains(key))
            into.insert(key, Found{value, number, section});
    }

    if (!general.contains(kPasswordKey)) {
        QString what = QStringLiteral("设置文件“%1”中没有 [General] database_password");
        if (elsewhere.contains(kPasswordKey)) {
            const Found& found = elsewhere.value(kPasswordKey);
            what += QStringLiteral("（第 ") + QString::number(found.line) + QStringLiteral(" 行的 database_password 在 [") +
                    found.section + QStringLiteral("] 节中）");
        }
        return failure(path, what + QStringLiteral("。"), QStringLiteral("no database_password in [General]"));
    }
    if (general.value(kPasswordKey).value.isEmpty())
        return failure(path, QStringLiteral("设置文件“%1”中的 [General] database_password 是空的。"),
                       QStringLiteral("empty database_password"));

    SettingsFileResult result;
    result.values = SettingsFileValues{general.value(kPasswordKey).value, general.value(kPendingKey).value,
                                       general.value(kMailKey).value, general.value(kHomePageKey).value,
                                       general.value(QStringLiteral("sync_folder")).value,
                                       general.value(QStringLiteral("sync_computer_name")).value,
                                       general.value(QStringLiteral("lock_after_minutes")).value};
    return result;
}

QByteArray settings_with_keys(const QByteArray& text, const QString& key, const QString& pending)
{
    // Qt drops a byte-order mark as it decodes; the file keeps it.
    const QByteArray kBom("\xEF\xBB\xBF");
    const bool bom = text.startsWith(kBom);
    const QString body = QString::fromUtf8(bom ? text.mid(kBom.size()) : text);
    const QStringList lines = body.split(QLatin1Char('\n'));
    // Which [General] lines hold the two keys; the section rule is the reader's.
    QString section = kGeneral;
    qsizetype password_line = -1;
    QList<qsizetype> pending_lines;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (section != kGeneral || equals <= 0 || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        const QString name = line.left(equals).trimmed();
        if (name == kPasswordKey && password_line < 0)
            password_line = i;
        else if (name == kPendingKey)
            pending_lines.append(i);
    }
    if (password_line < 0)
        return QByteArray();

    QStringList out;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (pending_lines.contains(i))
            continue;
        if (i != password_line) {
            out.append(lines.at(i));
            continue;
        }
        const QString end = lines.at(i).endsWith(QLatin1Char('\r')) ? QStringLiteral("\r") : QString();
        out.append(key.isEmpty() ? lines.at(i) : kPasswordKey + QLatin1Char('=') + key + end);
        if (!pending.isEmpty())
            out.append(kPendingKey + QLatin1Char('=') + pending + end);
    }
    return (bom ? kBom : QByteArray()) + out.join(QLatin1Char('\n')).toUtf8();
}

QByteArray settings_with_values(const QByteArray& text, const QList<QPair<QString, QString>>& values)
{
    const QByteArray kBom("\xEF\xBB\xBF");
    const bool bom = text.startsWith(kBom);
    const QStringList lines = QString::fromUtf8(bom ? text.mid(kBom.size()) : text).split(QLatin1Char('\n'));
    const auto quoted = [](const QString& value) {
        QString out = QStringLiteral("\"");
        for (const QChar c : value) {
            if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
                out += QLatin1Char('\\');
            if (c == QLatin1Char('\n'))
                out += QStringLiteral("\\n");
            else if (c == QLatin1Char('\r'))
                out += QStringLiteral("\\r");
            else
                out += c;
        }
        return out + QLatin1Char('"');
    };
    QString section = kGeneral;
    bool has_password = false;
    qsizetype general_end = -1; // the line after the last of [General]
    QStringList out;
    QList<QPair<QString, QString>> missing = values;
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            if (section == kGeneral && general_end < 0)
                general_end = out.size();
            section = line.mid(1, line.size() - 2).trimmed();
            if (section == kGeneral)
                general_end = -1;
            out.append(raw);
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (section == kGeneral && equals > 0 && !line.startsWith(QLatin1Char(';')) && !line.startsWith(QLatin1Char('#'))) {
            const QString name = line.left(equals).trimmed();
            has_password = has_password || name == kPasswordKey;
            const auto found = std::find_if(values.begin(), values.end(), [&](const auto& pair) { return pair.first == name; });
            if (found != values.end()) {
                missing.removeIf([&](const auto& pair) { return pair.first == name; });
                if (!found->second.isEmpty())
                    out.append(name + QLatin1Char('=') + quoted(found->second) +
                               (raw.endsWith(QLatin1Char('\r')) ? QStringLiteral("\r") : QString()));
                continue;
            }
        }
        out.append(raw);
    }
    if (!has_password)
        return QByteArray();
    if (section == kGeneral && general_end < 0)
        general_end = out.size();
    // Not after the blank lines that end the section.
    while (general_end > 0 && out.at(general_end - 1).trimmed().isEmpty())
        --general_end;
    QStringList added;
    for (const auto& [name, value] : missing) {
        if (!value.isEmpty())
            added.append(name + QLatin1Char('=') + quoted(value));
    }
    for (qsizetype i = 0; i < added.size(); ++i)
        out.insert(general_end + i, added.at(i));
    return (bom ? kBom : QByteArray()) + out.join(QLatin1Char('\n')).toUtf8();
}

} // namespace platform
