// RedNotebook's data folder: one YYYY-MM.txt per month, a YAML mapping of the day's number to a
// mapping whose "text" is the day's text. Its conflict backups and .old/.new files are not months.

#include "readers.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <yaml.h>

#include <cstdio>
#include <memory>

namespace importing {

namespace {

// Owns the YAML parser and the file it reads from. The parser goes first, as it refers to the file
// but does not close it.
struct Parser {
    yaml_parser_t parser{};
    FILE* file = nullptr;
    Parser() { yaml_parser_initialize(&parser); }
    ~Parser()
    {
        yaml_parser_delete(&parser);
        if (file)
            std::fclose(file);
    }
    // A copy would delete the parser and close the file a second time.
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
};

// Holds one parser event, whose strings libyaml allocates. `held` says whether there is one to
// free, so clear() may be called at any time, also before the first event.
struct Event {
    yaml_event_t event{};
    bool held = false;
    ~Event() { clear(); }
    void clear()
    {
        if (held)
            yaml_event_delete(&event);
        held = false;
    }
};

// Walks the month as a stream of events, of which `event_` is the current one. Each helper stops
// on the last event of what it consumed, so the caller's next() lands on whatever follows; a
// change that reads one event too far would shift keys and values.
class MonthFile {
public:
    // A file that can't be opened is not reported here; read() finds the null handle and fails.
    // The sink is kept by reference and must outlive this object.
    MonthFile(const QString& path, int year, int month, const Sink& sink) : name_(shown_name(path)), year_(year), month_(month), sink_(sink)
    {
        parser_.file = std::fopen(QFile::encodeName(path).constData(), "rb");
        if (parser_.file)
            yaml_parser_set_input_file(&parser_.parser, parser_.file);
    }

    // Gives the month's days; false (with `why` and the place) when the YAML is malformed or not
    // a month's mapping.
    bool read(const store::StopToken* stop)
    {
        if (!parser_.file)
            return fail(QStringLiteral("无法打开"));
        // stream, document, then the month's mapping (or an empty document: no day).
        if (!next() || event_.event.type != YAML_STREAM_START_EVENT || !next())
            return false;
        // A file that is empty or holds only comments has no document at all, which counts as a
        // month without days.
        if (event_.event.type == YAML_STREAM_END_EVENT)
            return true;
        if (event_.event.type != YAML_DOCUMENT_START_EVENT || !next())
            return false;
        // A document with nothing in it, such as a lone "---", arrives as an empty scalar.
        if (event_.event.type == YAML_SCALAR_EVENT && event_.event.data.scalar.length == 0)
            return true;
        if (event_.event.type != YAML_MAPPING_START_EVENT)
            return fail(QStringLiteral("不是按日排列的内容"));
        for (;;) {
            // A stop counts as success, so the caller does not report the month as malformed YAML.
            if (stopped(stop))
                return true;
            if (!next())
                return false;
            if (event_.event.type == YAML_MAPPING_END_EVENT)
                return true;
            if (event_.event.type != YAML_SCALAR_EVENT)
                return fail(QStringLiteral("日子不是一个数字"));
            // The key and its place are copied now, because read_day() replaces the current event.
            const QString key = scalar();
            // libyaml counts lines from 0, the report from 1.
            const QString place = QStringLiteral("第 %1 行").arg(event_.event.start_mark.line + 1);
            bool number = false;
            const int day_number = key.toInt(&number);
            QString text;
            bool has_text = false;
            // The value is read before the key is judged. Even under a bad key it has to be
            // consumed, or its parts would be taken for the next days.
            if (!read_day(text, has_text))
                return false;
            // A key that is no number becomes day 0, which no month has. Day 30 in a February file
            // is invalid as well; either way only that day is lost and the loop goes on.
            const QDate day(year_, month_, number ? day_number : 0);
            if (!number || !day.isValid()) {
                sink_.unreadable({name_, place, QStringLiteral("日子“%1”不存在").arg(key)});
                continue;
            }
            if (!has_text)
                continue; // a day with only tags or nothing: no entry
            Record record;
            record.day = day;
            record.text = trimmed_lines(text);
            give(sink_, std::move(record), name_, place);
        }
    }

private:
    bool next()
    {
        // Frees the previous event before the parser overwrites it. If parsing then fails, `held`
        // stays false and nothing is freed twice.
        event_.clear();
        if (!yaml_parser_parse(&parser_.parser, &event_.event)) {
            why_ = QString::fromUtf8(parser_.parser.problem ? parser_.parser.problem : "");
            place_ = QStringLiteral("第 %1 行").arg(parser_.parser.problem_mark.line + 1);
            return false;
        }
        event_.held = true;
        return true;
    }
    // Takes the place from the current event and returns false, so a caller can fail in one
    // statement.
    bool fail(const QString& why)
    {
        why_ = why;
        place_ = QStringLiteral("第 %1 行").arg(event_.event.start_mark.line + 1);
        return false;
    }
    QString scalar() const
    {
        // Copies the text out, so the result outlives the event. The length is passed because a
        // YAML scalar may contain a null character.
        return QString::fromUtf8(reinterpret_cast<const char*>(event_.event.data.scalar.value),
                                 static_cast<qsizetype>(event_.event.data.scalar.length));
    }
    // The value of a day: a mapping whose "text" is kept; anything else is passed over whole.
    bool read_day(QString& text, bool& has_text)
    {
        if (!next())
            return false;
        // A day whose value is a plain scalar or a list is consumed with `has_text` still false,
        // so it makes no entry.
        if (event_.event.type != YAML_MAPPING_START_EVENT)
            return skip_node();
        for (;;) {
            if (!next())
                return false;
            if (event_.event.type == YAML_MAPPING_END_EVENT)
                return true;
            // Decided before moving on, as the next event overwrites the key.
            const bool is_text = event_.event.type == YAML_SCALAR_EVENT && scalar() == QLatin1String("text");
            // A key may itself be a mapping or a list; it is passed over whole so that the next
            // event is its value.
            if (event_.event.type != YAML_SCALAR_EVENT && !skip_node())
                return false;
            if (!next())
                return false;
            // Only a scalar counts as text; a list or mapping under "text" is skipped. If the key
            // is repeated, the last scalar wins.
            if (is_text && event_.event.type == YAML_SCALAR_EVENT) {
                text = scalar();
                has_text = true;
            } else if (!skip_node()) {
                return false;
            }
        }
    }
    // From the current event to the end of the node it starts.
    bool skip_node()
    {
        // For {a: [1]} the depth runs 1, 1, 2, 2, 1, 0 and the walk ends on the closing brace. A
        // scalar or an alias leaves it at 0 and ends at once, with no further event read.
        int depth = 0;
        for (;;) {
            switch (event_.event.type) {
            case YAML_MAPPING_START_EVENT:
            case YAML_SEQUENCE_START_EVENT:
                ++depth;
                break;
            case YAML_MAPPING_END_EVENT:
            case YAML_SEQUENCE_END_EVENT:
                --depth;
                break;
            default:
                break;
            }
            if (depth <= 0)
                return true;
            if (!next())
                return false;
        }
    }

public:
    // Set by next() and fail(), and read by read_rednotebook once read() has returned false.
    QString why_;
    QString place_;

private:
    QString name_;
    int year_;
    int month_;
    const Sink& sink_;
    Parser parser_;
    Event event_;
};

} // namespace

void read_rednotebook(const QString& path, const Sink& sink, const store::StopToken* stop)
{
    static const QRegularExpression month_name(QStringLiteral("^(\\d{4})-(\\d{2})\\.txt$"));
    const QFileInfoList files = folder_files(path);
    for (const QFileInfo& file : files) {
        if (stopped(stop))
            return;
        // Conflict backups and .old/.new copies fail the name's pattern: they are never months.
        const QRegularExpressionMatch match = month_name.match(file.fileName());
        if (!match.hasMatch())
            continue;
        if (file.isSymLink()) {
            sink.unreadable({file.fileName(), QString(), QStringLiteral("是符号链接，已跳过")});
            continue;
        }
        const int year = match.captured(1).toInt();
        const int month = match.captured(2).toInt();
        // The first of the month stands for the whole month: 2024-13 gives no valid date and is
        // refused.
        if (!usable_day(QDate(year, month, 1))) {
            sink.unreadable({file.fileName(), QString(), QStringLiteral("文件名中的月份不存在或超出了日历的范围")});
            continue;
        }
        // Checked before the file is opened for parsing, which bounds what the YAML parser is
        // given.
        if (file.size() > kMaxMonthBytes) {
            sink.unreadable({file.fileName(), QString(), QStringLiteral("文件太大了")});
            continue;
        }
        MonthFile month_file(file.filePath(), year, month, sink);
        // Days are given to the sink as they are read, so those before the malformed place stay;
        // only the rest of the month is lost, and the next file is still read.
        if (!month_file.read(stop))
            sink.unreadable({file.fileName(), month_file.place_,
                             QStringLiteral("不是有效的 YAML（%1），这个月的其余内容没有读取").arg(month_file.why_)});
    }
}

} // namespace importing
