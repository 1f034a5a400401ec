#include "date_formats.h"

#include "rules.h"

#include <QSet>

namespace store {

namespace {

// Locales tried first when an unknown text is recognised, after the user's own: those whose
// users this diary is written for, and those most often met on a desktop. A text such as
// "3/7/2026" reads both month first (en_US) and day first (zh_HK): on a tie the earlier wins.
const char* const kUsualLocales[] = {"zh_CN", "zh_TW", "ja_JP", "en_US", "en_GB", "de_DE", "C", "zh_HK"};

// After this many texts that no format reads, the rest are left unread: each costs a parse in
// some hundreds of locales.
constexpr int kUnreadTriesKept = 32;

struct Candidate {
    DateFormat format;
    QLocale locale;
};

// Every distinct short-date format Qt knows, the usual ones first. Two locales whose format
// writes the same texts (the same numeric pattern) count once.
const std::vector<Candidate>& all_candidates()
{
    static const std::vector<Candidate> candidates = [] {
        std::vector<QLocale> locales;
        for (const char* name : kUsualLocales)
            locales.emplace_back(QString::fromLatin1(name));
        const QList<QLocale> known = QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript,
                                                              QLocale::AnyTerritory);
        locales.insert(locales.end(), known.begin(), known.end());
        std::vector<Candidate> found;
        QSet<QString> seen;
        for (const QLocale& locale : locales) {
            const DateFormat format = date_format_of(locale);
            // Two probes, day and month told apart and not, tell the texts a format writes.
            const QString signature = format.format + QLatin1Char('\n') +
                                      locale.toString(QDate(2026, 12, 5), format.format) + QLatin1Char('\n') +
                                      locale.toString(QDate(2001, 1, 9), format.format);
            if (seen.contains(signature))
                continue;
            seen.insert(signature);
            found.push_back(Candidate{format, locale});
        }
        return found;
    }();
    return candidates;
}

} // namespace

DateFormat date_format_of(const QLocale& locale) { return DateFormat{locale.name(), date_text_format(locale)}; }

std::optional<QDate> read_date(const DateFormat& format, const QLocale& locale, const QString& text)
{
    const QDate date = locale.toDate(text, format.format);
    if (!date.isValid() || locale.toString(date, format.format) != text)
        return std::nullopt;
    return date;
}

DateReader::DateReader(const std::vector<DateFormat>& recorded) : recorded_(recorded)
{
    readings_.reserve(recorded_.size());
    for (const DateFormat& format : recorded_)
        readings_.push_back(Reading{format, QLocale(format.locale_name)});
}

QStringList DateReader::texts_of(const QDate& date, const QLocale& locale) const
{
    QStringList texts{date_text(date, locale)};
    for (const Reading& reading : readings_) {
        const QString text = reading.locale.toString(date, reading.format.format);
        if (!texts.contains(text))
            texts << text;
    }
    return texts;
}

std::optional<QDate> DateReader::date_of(const QString& text, const QLocale& locale) const
{
    if (const auto date = date_of_text(text, locale))
        return date;
    const DateFormat current = date_format_of(locale);
    for (const Reading& reading : readings_) {
        if (reading.format == current)
            continue;
        if (const auto date = read_date(reading.format, reading.locale, text))
            return date;
    }
    return std::nullopt;
}

QString DateReader::shown_text(const QString& text, const QLocale& locale) const
{
    const auto date = date_of(text, locale);
    return date ? date_text(*date, locale) : text;
}

std::vector<DateFormat> recognise_date_formats(const QStringList& texts, const QLocale& current)
{
    std::vector<Candidate> candidates{Candidate{date_format_of(current), current}};
    for (const Candidate& candidate : all_candidates()) {
        if (!(candidate.format == candidates.front().format))
            candidates.push_back(candidate);
    }

    std::vector<DateFormat> found;
    QStringList left = texts;
    int unread_tries = 0;
    while (!left.isEmpty() && unread_tries < kUnreadTriesKept) {
        const QString probe = left.takeFirst();
        const Candidate* best = nullptr;
        QStringList best_reads;
        for (const Candidate& candidate : candidates) {
            if (!read_date(candidate.format, candidate.locale, probe))
                continue;
            QStringList reads;
            for (const QString& text : std::as_const(left)) {
                if (read_date(candidate.format, candidate.locale, text))
                    reads << text;
            }
            if (!best || reads.size() > best_reads.size()) {
                best = &candidate;
                best_reads = reads;
            }
        }
        if (!best) {
            ++unread_tries;
            continue;
        }
        found.push_back(best->format);
        const QSet<QString> read(best_reads.begin(), best_reads.end());
        left.removeIf([&read](const QString& text) { return read.contains(text); });
    }
    return found;
}

} // namespace store
