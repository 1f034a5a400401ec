#include "import.h"

#include "readers.h"
#include "worker.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

namespace importing {

QString format_name(Format format)
{
    switch (format) {
    case Format::OwnJson:
        return QStringLiteral("本日记导出的 JSON 文件");
    case Format::PlainText:
        return QStringLiteral("带日期的纯文本");
    case Format::MarkdownFolder:
        return QStringLiteral("每天一个 Markdown 文件的文件夹");
    case Format::JrnlJson:
        return QStringLiteral("jrnl 导出的 JSON 文件");
    case Format::JrnlText:
        return QStringLiteral("jrnl 日记文件");
    case Format::RedNotebook:
        return QStringLiteral("RedNotebook 数据文件夹");
    case Format::DayOne:
        return QStringLiteral("Day One 导出的 ZIP 文件");
    }
    return QString();
}

bool reads_folder(Format format) { return format == Format::MarkdownFolder || format == Format::RedNotebook; }

bool has_encoding(Format format)
{
    return format == Format::PlainText || format == Format::JrnlText || format == Format::MarkdownFolder;
}

QStringList text_encodings()
{
    return {QStringLiteral("UTF-8"), QStringLiteral("UTF-16"), QStringLiteral("GB18030")};
}

bool stopped(const store::StopToken* stop) { return stop && stop->stop_requested(); }

QString shown_name(const QString& path) { return QFileInfo(path).fileName(); }

QString line_place(qint64 number) { return QStringLiteral("第 %1 行").arg(number); }

bool TextLines::next_readable(QString& line, const Sink& sink, const QString& name, const store::StopToken* stop)
{
    QString bad;
    while (next(line, bad)) {
        if (stopped(stop))
            return false;
        if (bad.isEmpty())
            return true;
        sink.unreadable({name, line_place(number()), bad});
    }
    return false;
}

QFileInfoList folder_files(const QString& path)
{
    QDir dir(path);
    if (!dir.exists())
        throw ImportError(QStringLiteral("文件夹“%1”不存在。").arg(path));
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
    if (files.size() > kMaxFolderFiles)
        throw ImportError(QStringLiteral("文件夹“%1”里的文件太多了（超过 %2 个）。").arg(path).arg(kMaxFolderFiles));
    return files;
}

bool usable_day(const QDate& day) { return day.isValid() && day.year() >= 1753 && day.year() <= 9999; }

std::optional<QString> entry_text(const QString& raw, QString* why)
{
    const auto refuse = [why](const QString& reason) -> std::optional<QString> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    if (raw.size() * 2 > kMaxEntryBytes)
        return refuse(too_long_text());
    QString text;
    text.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw[i];
        if (c.isHighSurrogate() && i + 1 < raw.size() && raw[i + 1].isLowSurrogate()) {
            text += c;
            text += raw[++i];
            continue;
        }
        if (c.isSurrogate())
            return refuse(QStringLiteral("含有无效的字符（单独的代理项）"));
        if (c.unicode() == 0)
            return refuse(QStringLiteral("含有空字符（NUL）"));
        if (c == QLatin1Char('\r')) {
            // "\r\n" and a lone "\r" both end a line.
            if (i + 1 < raw.size() && raw[i + 1] == QLatin1Char('\n'))
                ++i;
            text += QLatin1Char('\n');
            continue;
        }
        // Other control characters steer terminals, not text: left out.
        if ((c.unicode() < 0x20 && c != QLatin1Char('\n') && c != QLatin1Char('\t')) || c.unicode() == 0x7f)
            continue;
        text += c;
    }
    if (text.trimmed().isEmpty())
        return refuse(QStringLiteral("内容是空的"));
    return text;
}

void give(const Sink& sink, Record&& record, const QString& file, const QString& place)
{
    QString why;
    if (record.day.isValid() && !usable_day(record.day)) {
        sink.unreadable({file, place, QStringLiteral("日期 %1 超出了日历的范围").arg(record.day.toString(Qt::ISODate))});
        return;
    }
    std::optional<QString> text = entry_text(record.text, &why);
    if (!text) {
        sink.unreadable({file, place, why});
        return;
    }
    record.text = std::move(*text);
    if (!record.time.isValid())
        record.time = QTime(0, 0);
    sink.record(std::move(record));
}

QString trimmed_lines(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == QLatin1Char('\n') || text[begin] == QLatin1Char('\r')))
        ++begin;
    while (end > begin && text[end - 1].isSpace())
        --end;
    // Spaces before the first line's text are kept; whole blank lines at the front are not.
    qsizetype line = begin;
    for (qsizetype i = begin; i < end && text[i].isSpace(); ++i) {
        if (text[i] == QLatin1Char('\n'))
            line = i + 1;
    }
    return text.mid(line, end - line);
}

QTime read_time(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^(\\d{1,2}):(\\d{2})(?::(\\d{2}))?$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return QTime();
    return QTime(match.captured(1).toInt(), match.captured(2).toInt(),
                 match.capturedLength(3) > 0 ? match.captured(3).toInt() : 0);
}

DateLine read_date_line(const QString& raw)
{
    // Weekdays as Chinese and English texts write them after a date.
    static const QRegularExpression form(QStringLiteral(
        "^(\\d{1,4})(?:(-|/|\\.)(\\d{1,2})\\2(\\d{1,2})|年(\\d{1,2})月(\\d{1,2})日)"
        "(?:\\s*[,，]?\\s*(?:星期[一二三四五六日天]|周[一二三四五六日天]|礼拜[一二三四五六日天]|"
        "(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun)[a-z]*\\.?))?"
        "(?:\\s+(\\d{1,2}:\\d{2}(?::\\d{2})?))?$"));
    DateLine line;
    const QString text = raw.trimmed();
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return line;
    // A year of four digits only: "12-3-4" is more likely a note than a date.
    if (match.capturedLength(1) != 4)
        return line;
    line.is_date = true;
    const int year = match.captured(1).toInt();
    const bool dashed = match.capturedLength(3) > 0;
    const int month = (dashed ? match.captured(3) : match.captured(5)).toInt();
    const int day = (dashed ? match.captured(4) : match.captured(6)).toInt();
    line.day = QDate(year, month, day);
    if (!line.day.isValid() || !usable_day(line.day)) {
        line.why = QStringLiteral("日期“%1”不存在或超出了日历的范围").arg(text);
        line.day = QDate();
        return line;
    }
    if (match.capturedLength(7) > 0) {
        line.time = read_time(match.captured(7));
        line.has_time = line.time.isValid();
        if (!line.has_time)
            line.why = QStringLiteral("时间“%1”不存在").arg(match.captured(7));
    }
    return line;
}

QString entry_place(qint64 index) { return QStringLiteral("第 %1 篇").arg(index + 1); }

QString too_long_text() { return QStringLiteral("内容超过 %1 MB，太长了").arg(kMaxEntryBytes / (1024 * 1024)); }

QString detect_encoding(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ImportError(QStringLiteral("无法打开文件“%1”。").arg(shown_name(path)));
    QByteArray head = file.read(1 << 20);
    if (head.startsWith("\xff\xfe") || head.startsWith("\xfe\xff"))
        return QStringLiteral("UTF-16");
    if (head.startsWith("\xef\xbb\xbf"))
        return QStringLiteral("UTF-8");
    // A multi-byte character cut at the end of what was read is not an error of the file.
    if (!file.atEnd()) {
        qsizetype cut = head.size();
        while (cut > 0 && head.size() - cut < 4 && (static_cast<unsigned char>(head[cut - 1]) & 0xc0) == 0x80)
            --cut;
        if (cut > 0 && static_cast<unsigned char>(head[cut - 1]) >= 0xc0)
            --cut;
        head.truncate(cut);
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString as_utf8 = utf8.decode(head); // decoding happens on conversion
    if (!utf8.hasError())
        return QStringLiteral("UTF-8");
    QStringDecoder gb(QStringLiteral("GB18030").toLatin1().constData(), QStringDecoder::Flag::Stateless);
    if (gb.isValid()) {
        const QString as_gb = gb.decode(head);
        if (!gb.hasError())
            return QStringLiteral("GB18030");
    }
    return QStringLiteral("UTF-8");
}

TextLines::TextLines(const QString& path, const QString& encoding) : file_(path), encoding_(encoding)
{
    if (!file_.open(QIODevice::ReadOnly))
        throw ImportError(QStringLiteral("无法打开文件“%1”。").arg(shown_name(path)));
    if (encoding_.isEmpty())
        encoding_ = detect_encoding(path);
    if (!QStringDecoder(encoding_.toLatin1().constData()).isValid())
        throw ImportError(QStringLiteral("不认识编码“%1”。").arg(encoding_));
    utf16_ = encoding_.startsWith(QLatin1String("UTF-16"), Qt::CaseInsensitive);
    fill();
    if (utf16_) {
        big_endian_ = encoding_.endsWith(QLatin1String("BE"), Qt::CaseInsensitive);
        if (buffer_.startsWith("\xff\xfe")) {
            big_endian_ = false;
            at_ = 2;
        } else if (buffer_.startsWith("\xfe\xff")) {
            big_endian_ = true;
            at_ = 2;
        }
    } else if (buffer_.startsWith("\xef\xbb\xbf") && encoding_.compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) == 0) {
        at_ = 3;
    }
}

bool TextLines::fill()
{
    if (end_)
        return false;
    if (at_ > 0) {
        buffer_.remove(0, at_);
        at_ = 0;
    }
    const QByteArray more = file_.read(1 << 16);
    if (more.isEmpty()) {
        end_ = true;
        return false;
    }
    buffer_ += more;
    return true;
}

bool TextLines::next_raw(QByteArray& raw, bool& too_long)
{
    raw.clear();
    too_long = false;
    const int unit = utf16_ ? 2 : 1;
    qsizetype scanned = 0; // bytes of the line, from at_, already looked through
    for (;;) {
        // A line end: "\n" in one byte, or its UTF-16 unit at an even place.
        for (qsizetype i = at_ + scanned; i + unit <= buffer_.size(); i += unit) {
            const bool newline = utf16_ ? (big_endian_ ? buffer_[i] == 0 && buffer_[i + 1] == '\n'
                                                       : buffer_[i] == '\n' && buffer_[i + 1] == 0)
                                        : buffer_[i] == '\n';
            if (newline) {
                if (!too_long)
                    raw = buffer_.mid(at_, i - at_);
                at_ = i + unit;
                return true;
            }
        }
        scanned = (buffer_.size() - at_) / unit * unit;
        // No line end yet: keep at most one entry's worth of the line.
        if (scanned > kMaxEntryBytes) {
            too_long = true;
            at_ += scanned;
            scanned = 0;
        }
        if (!fill()) {
            if (at_ >= buffer_.size() && !too_long)
                return false;
            if (!too_long)
                raw = buffer_.mid(at_);
            at_ = buffer_.size();
            return true;
        }
    }
}

bool TextLines::next(QString& line, QString& bad)
{
    line.clear();
    bad.clear();
    QByteArray raw;
    bool too_long = false;
    if (!next_raw(raw, too_long))
        return false;
    ++number_;
    if (too_long) {
        bad = QStringLiteral("这一行超过 %1 MB，太长了").arg(kMaxEntryBytes / (1024 * 1024));
        return true;
    }
    QByteArray name = encoding_.toLatin1();
    if (utf16_)
        name = big_endian_ ? "UTF-16BE" : "UTF-16LE";
    QStringDecoder decoder(name.constData(), QStringDecoder::Flag::Stateless);
    line = decoder.decode(raw);
    if (decoder.hasError()) {
        line.clear();
        bad = QStringLiteral("不是有效的 %1 文字").arg(encoding_);
        return true;
    }
    if (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    return true;
}

std::optional<Format> detect_format(const QString& path)
{
    const QFileInfo info(path);
    if (info.isDir()) {
        const QDir dir(path);
        static const QRegularExpression month(QStringLiteral("^\\d{4}-\\d{2}\\.txt$"));
        static const QRegularExpression day(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}\\.md$"));
        const QStringList names = dir.entryList(QDir::Files);
        bool days = false;
        for (const QString& name : names) {
            if (month.match(name).hasMatch())
                return Format::RedNotebook;
            days = days || day.match(name).hasMatch();
        }
        if (days)
            return Format::MarkdownFolder;
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray head = file.read(4096);
    if (head.startsWith("PK\x03\x04"))
        return Format::DayOne;
    const QByteArray trimmed = head.trimmed();
    if (trimmed.startsWith('{')) {
        // Told apart by their fields: ours names "journal" and an entry's "text"; jrnl's entries
        // have a "title" and "body".
        if (head.contains("\"title\"") || head.contains("\"body\""))
            return Format::JrnlJson;
        // Day One's Journal.json taken out of its archive.
        if (head.contains("\"creationDate\""))
            return Format::DayOne;
        return Format::OwnJson;
    }
    if (head.startsWith('[') && QRegularExpression(QStringLiteral("^\\[\\d{4}-\\d{2}-\\d{2} \\d{1,2}:\\d{2}"))
                                     .match(QString::fromLatin1(head.left(40)))
                                     .hasMatch())
        return Format::JrnlText;
    return Format::PlainText;
}

void read_source(const QString& path, Format format, const QString& encoding, const Sink& sink,
                 const store::StopToken* stop)
{
    switch (format) {
    case Format::OwnJson:
        return read_own_json(path, sink, stop);
    case Format::PlainText:
        return read_plain_text(path, encoding, sink, stop);
    case Format::MarkdownFolder:
        return read_markdown_folder(path, encoding, sink, stop);
    case Format::JrnlJson:
        return read_jrnl_json(path, sink, stop);
    case Format::JrnlText:
        return read_jrnl_text(path, encoding, sink, stop);
    case Format::RedNotebook:
        return read_rednotebook(path, sink, stop);
    case Format::DayOne:
        return read_day_one(path, sink, stop);
    }
}

} // namespace importing
