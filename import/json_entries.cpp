// The JSON sources are one object with an "entries" array that may be as long as a lifetime:
// the array's elements are cut out one at a time and each is parsed alone, so memory holds one
// entry, whatever the file's size. The object's other members are small and parsed whole.

#include "readers.h"

#include <QJsonArray>
#include <QJsonParseError>

namespace importing {

namespace {

// Elements and members longer than this are not kept (an entry of kMaxEntryBytes may double in
// size with its escapes).
constexpr qint64 kMaxElementBytes = 2 * kMaxEntryBytes + 4096;

class Scanner {
public:
    Scanner(const JsonEntries::Read& read, const QString& name) : read_(read), name_(name) {}

    int peek()
    {
        if (at_ >= buffer_.size() && !fill())
            return -1;
        return static_cast<unsigned char>(buffer_[at_]);
    }
    int get()
    {
        const int c = peek();
        if (c >= 0) {
            ++at_;
            ++offset_;
        }
        return c;
    }
    void skip_space()
    {
        for (int c = peek(); c == ' ' || c == '\t' || c == '\n' || c == '\r'; c = peek())
            get();
    }
    void expect(char wanted, const char* what)
    {
        skip_space();
        if (get() != wanted)
            fail(QString::fromLatin1(what));
    }
    [[noreturn]] void fail(const QString& what, qint64 at = -1) const
    {
        throw ImportError(QStringLiteral("文件“%1”不是有效的 JSON（第 %2 个字节附近：%3）。")
                              .arg(name_)
                              .arg(at < 0 ? offset_ : at)
                              .arg(what));
    }
    qint64 offset() const { return offset_; }

    // The bytes of the next value, whole; `too_big` (the bytes dropped) when it is longer than
    // kMaxElementBytes. Checks only the value's extent: its content is the parser's.
    QByteArray value(bool& too_big)
    {
        QByteArray raw;
        too_big = false;
        const auto keep = [&](int c) {
            if (too_big)
                return;
            if (raw.size() >= kMaxElementBytes) {
                too_big = true;
                raw.clear();
                return;
            }
            raw += static_cast<char>(c);
        };
        skip_space();
        int c = peek();
        if (c == '"') {
            string(keep);
            return raw;
        }
        if (c != '{' && c != '[') {
            // A number, true, false or null.
            while ((c = peek()) >= 0 && c != ',' && c != '}' && c != ']' && c != ' ' && c != '\t' && c != '\n' && c != '\r')
                keep(get());
            if (raw.isEmpty() && !too_big)
                fail(QStringLiteral("缺少值"));
            return raw;
        }
        QByteArray open; // the brackets still open, innermost last
        do {
            c = peek();
            if (c < 0)
                fail(QStringLiteral("文件在这里结束了"));
            if (c == '"') {
                string(keep);
                continue;
            }
            get();
            keep(c);
            if (c == '{' || c == '[') {
                open += static_cast<char>(c);
            } else if (c == '}' || c == ']') {
                if (open.isEmpty() || open.back() != (c == '}' ? '{' : '['))
                    fail(QStringLiteral("括号不成对"));
                open.chop(1);
            }
        } while (!open.isEmpty());
        return raw;
    }

    // A member's key.
    QString key()
    {
        skip_space();
        if (peek() != '"')
            fail(QStringLiteral("缺少名称"));
        QByteArray raw;
        bool too_big = false;
        string([&](int c) {
            if (raw.size() < 4096)
                raw += static_cast<char>(c);
            else
                too_big = true;
        });
        if (too_big)
            fail(QStringLiteral("名称太长"));
        return parse(raw, offset_ - raw.size()).toString();
    }

    // The value the bytes hold, parsed alone; `at` is where they began in the file.
    QJsonValue parse(const QByteArray& raw, qint64 at) const
    {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson("[" + raw + "]", &error);
        if (error.error != QJsonParseError::NoError)
            fail(error.errorString(), at + std::max<qint64>(0, error.offset - 1));
        return document.array().at(0);
    }

private:
    bool fill()
    {
        if (end_)
            return false;
        buffer_.resize(1 << 16);
        const qint64 got = read_(buffer_.data(), buffer_.size());
        if (got < 0)
            throw ImportError(QStringLiteral("读取文件“%1”时出错。").arg(name_));
        buffer_.resize(got);
        at_ = 0;
        end_ = got == 0;
        return got > 0;
    }

    // A string from its opening quote to its closing one, each byte given to `keep`.
    template <typename Keep>
    void string(Keep&& keep)
    {
        keep(get()); // the opening quote
        for (;;) {
            const int c = get();
            if (c < 0)
                fail(QStringLiteral("字符串没有结束"));
            keep(c);
            if (c == '\\') {
                const int escaped = get();
                if (escaped < 0)
                    fail(QStringLiteral("字符串没有结束"));
                keep(escaped);
            } else if (c == '"') {
                return;
            }
        }
    }

    const JsonEntries::Read& read_;
    const QString& name_;
    QByteArray buffer_;
    qsizetype at_ = 0;
    qint64 offset_ = 0;
    bool end_ = false;
};

} // namespace

bool read_json_entries(const JsonEntries::Read& read, const QString& name, const JsonEntries& handle,
                       const store::StopToken* stop)
{
    Scanner scanner(read, name);
    scanner.expect('{', "应当是一个对象");
    bool entries = false;
    scanner.skip_space();
    if (scanner.peek() == '}') {
        scanner.get();
    } else {
        for (;;) {
            const QString key = scanner.key();
            scanner.expect(':', "缺少冒号");
            scanner.skip_space();
            if (key == QLatin1String("entries") && scanner.peek() == '[') {
                entries = true;
                scanner.get();
                scanner.skip_space();
                if (scanner.peek() == ']') {
                    scanner.get();
                } else {
                    for (qint64 index = 0;; ++index) {
                        if (stopped(stop))
                            return true;
                        scanner.skip_space();
                        const qint64 at = scanner.offset();
                        bool too_big = false;
                        const QByteArray raw = scanner.value(too_big);
                        if (too_big)
                            handle.too_big(index);
                        else
                            handle.element(scanner.parse(raw, at), index);
                        scanner.skip_space();
                        const int next = scanner.get();
                        if (next == ']')
                            break;
                        if (next != ',')
                            scanner.fail(QStringLiteral("缺少逗号"));
                    }
                }
            } else {
                const qint64 at = scanner.offset();
                bool too_big = false;
                const QByteArray raw = scanner.value(too_big);
                if (!too_big && handle.member)
                    handle.member(key, scanner.parse(raw, at));
            }
            scanner.skip_space();
            const int next = scanner.get();
            if (next == '}')
                break;
            if (next != ',')
                scanner.fail(QStringLiteral("缺少逗号"));
        }
    }
    scanner.skip_space();
    if (scanner.peek() >= 0)
        scanner.fail(QStringLiteral("对象之后还有内容"));
    return entries;
}

bool read_json_entries(const QString& path, const JsonEntries& handle, const store::StopToken* stop)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ImportError(QStringLiteral("无法打开文件“%1”。").arg(shown_name(path)));
    const JsonEntries::Read read = [&file](char* data, qint64 size) { return file.read(data, size); };
    return read_json_entries(read, shown_name(path), handle, stop);
}

} // namespace importing
