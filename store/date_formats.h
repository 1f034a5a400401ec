#pragma once
// The short-date formats the diary's date texts were written in. A day's key is the date text of
// the user's format at the moment of writing (rules.h), so a diary written under several
// languages holds one day under several texts. The store records each format in a table of ours,
// `date_formats`, and reads every stored text back as the date it names, whatever wrote it.

#include <QDate>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace store {

// One short-date format: the locale whose names it uses (month names in "d MMM yyyy") and the
// format itself as date_text_format gives it.
struct DateFormat {
    QString locale_name;
    QString format;

    bool operator==(const DateFormat& other) const
    {
        return locale_name == other.locale_name && format == other.format;
    }
};

// The format date_text uses in this locale.
DateFormat date_format_of(const QLocale& locale = QLocale());

// Reads and writes date texts under the current format and the recorded ones. A copy is a
// snapshot: cheap to pass around, never touches the store.
class DateReader {
public:
    DateReader() = default;
    explicit DateReader(const std::vector<DateFormat>& recorded);

    const std::vector<DateFormat>& recorded() const { return recorded_; }

    // Every text the date may be stored under: the current format's first, then each recorded
    // format's, without repeats.
    QStringList texts_of(const QDate& date, const QLocale& locale = QLocale()) const;
    // The date a stored text names, read by the current format first and then by the recorded
    // ones in the order they were recorded; none when no format gives that very text back.
    std::optional<QDate> date_of(const QString& text, const QLocale& locale = QLocale()) const;
    // The text to show for a stored text: the date it names in the current format, or the text
    // as stored when it names none.
    QString shown_text(const QString& text, const QLocale& locale = QLocale()) const;

private:
    struct Reading {
        DateFormat format;
        QLocale locale;
    };
    std::vector<DateFormat> recorded_;
    std::vector<Reading> readings_; // the recorded formats with their locales, built once
};

// The date `format` gives back exactly as `text`, if any.
std::optional<QDate> read_date(const DateFormat& format, const QLocale& locale, const QString& text);

// Finds formats that read the given texts (none of which a known format reads), fewest formats
// first: each step takes the format that reads the most of what is left, the current locale's
// and then the usual ones winning a tie. Texts that no format reads are left unread; after a few
// of those the rest are not tried (each costs a parse in every locale).
std::vector<DateFormat> recognise_date_formats(const QStringList& texts, const QLocale& current = QLocale());

} // namespace store
