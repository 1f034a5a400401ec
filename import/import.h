#pragma once
// Reading what another program (or this one's export) wrote into the diary's terms: one small
// reader per format, each turning a file or folder into a stream of records, with the place of
// every part it could not read. Readers hold no more than one entry at a time (a JSON source's
// entries are cut out of it one by one; a RedNotebook month, at most kMaxMonthBytes, is one
// file), so a source of any size reads in bounded memory. The preview and the write each read
// the source once.

#include <QDate>
#include <QString>
#include <QStringList>
#include <QTime>
#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace store {
class StopToken;
}

namespace importing {

enum class Format {
    OwnJson,        // this diary's JSON export
    PlainText,      // text in which a line that is a date starts a day
    MarkdownFolder, // a folder of YYYY-MM-DD.md, one per day
    JrnlJson,       // jrnl's JSON export
    JrnlText,       // jrnl's own journal file: "[YYYY-MM-DD HH:MM] title" lines
    RedNotebook,    // a folder of YYYY-MM.txt month files (YAML)
    DayOne,         // Day One's ZIP export with its journals' JSON
};

// The format's name as the preview shows it.
QString format_name(Format format);
// Whether the format is read from a folder rather than a file.
bool reads_folder(Format format);

// One entry as a source holds it.
struct Record {
    QString journal;      // the source's journal name, when it has one
    QString journal_uuid; // this diary's export only
    QString uuid;         // empty when the source gives none
    QDate day;            // invalid only for this diary's own entries filed under a text naming no date
    QString date_text;    // this diary's export: the text it was filed under; empty otherwise
    QTime time;           // valid; 00:00:00 where the source has none
    bool has_time = false;
    QString text;
    int photos_left_out = 0; // photos the source attached, which the diary cannot keep
};

// A part of the source that gives no entry.
struct Unreadable {
    QString file;  // the file's name (within the folder or archive)
    QString place; // e.g. "第 12 行", "第 3 篇"
    QString why;   // a Chinese sentence
};

struct Sink {
    std::function<void(Record&&)> record;
    std::function<void(Unreadable&&)> unreadable;
    // May be empty: the source's journal, once known (it may follow its entries).
    std::function<void(const QString& name, const QString& uuid)> journal;
};

// A source that cannot be read at all: a Chinese message naming the file and, where known, the
// place (malformed JSON, a hostile archive, a file that cannot be opened).
class ImportError : public std::exception {
public:
    explicit ImportError(QString message) : message_(std::move(message)), what_(message_.toStdString()) {}
    const QString& message() const { return message_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    QString message_;
    std::string what_;
};

// Limits that keep a hostile source from taking the memory or the disk.
inline constexpr qint64 kMaxEntryBytes = 4LL * 1024 * 1024;          // one entry's text
inline constexpr qint64 kMaxMonthBytes = 64LL * 1024 * 1024;         // one RedNotebook month file
inline constexpr qint64 kMaxArchiveBytes = 1024LL * 1024 * 1024;     // an archive's members, expanded
inline constexpr int kMaxArchiveMembers = 2000;
inline constexpr int kMaxFolderFiles = 100000;

// The encodings a text source may be in, as QStringDecoder names them.
QStringList text_encodings();
// The encoding of a text file: from its byte-order mark, else UTF-8 when its beginning is valid
// UTF-8, else GB18030 when that reads it. Throws ImportError when it cannot be opened.
QString detect_encoding(const QString& path);
// Whether the format reads its text in an encoding the user may choose.
bool has_encoding(Format format);

// The format of a file or folder by its name and first bytes; nullopt when none fits.
std::optional<Format> detect_format(const QString& path);

// Reads the source, giving every entry and every unreadable part to `sink` in the source's order.
// `encoding` is used by the text formats (empty: detected). Stops early, quietly, when `stop` is
// asked for. Throws ImportError when the source cannot be read at all.
void read_source(const QString& path, Format format, const QString& encoding, const Sink& sink,
                 const store::StopToken* stop = nullptr);

// --- shared by the readers ---

// The text as an entry may hold it: line ends as "\n", control characters other than tabs and
// line ends taken out; nullopt (with `why`) when it holds NUL or a lone surrogate, or is too long.
std::optional<QString> entry_text(const QString& raw, QString* why);
// A day the diary's calendar can show (1753 to 9999).
bool usable_day(const QDate& day);

} // namespace importing
