#include "search_text.h"

#include "text_rules.h"

#include <algorithm>
#include <vector>

namespace search {

namespace {

// Private-use characters stand for ASCII punctuation (U+E000 + the byte) and for the end of a
// run. A user's own private-use character may share a term with them; that only adds candidates,
// which the check against the folded text removes.
constexpr char32_t kAsciiStandIn = 0xE000;
constexpr char32_t kEndMark = 0xE080;

// A few terms of a word already narrow the candidates to a handful; more only cost reading.
constexpr int kTermsPerWord = 4;
constexpr int kTermsPerQuery = 16;

bool is_space(char32_t c) { return QChar::isSpace(c); }

// The character as it appears inside a term: letters and digits of ASCII as they are (lower
// case), every other ASCII character (quotes, `*`, `-`, `:`, `^`, NUL...) as a private-use one,
// anything else unchanged. The engine's plain tokenizer keeps all of these inside one token.
char32_t term_char(char32_t c)
{
    if (c >= 0x80)
        return c;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 'a';
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return c;
    return kAsciiStandIn + c;
}

// Half a surrogate pair reads as U+FFFD, as the store keeps it.
std::vector<char32_t> code_points(const QString& text)
{
    std::vector<char32_t> points;
    points.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            points.push_back(QChar::surrogateToUcs4(c, text.at(i + 1)));
            ++i;
        } else if (c.isSurrogate()) {
            points.push_back(QChar::ReplacementCharacter);
        } else {
            points.push_back(c.unicode());
        }
    }
    return points;
}

quint64 pair_key(char32_t a, char32_t b) { return (quint64(term_char(a)) << 21) | term_char(b); }

void append_term(QString& out, quint64 key)
{
    const char32_t chars[2] = {static_cast<char32_t>(key >> 21), static_cast<char32_t>(key & 0x1FFFFF)};
    out += QString::fromUcs4(chars, 2);
}

// Folds one character on its own, for mapping a match back into the original text.
QString fold_one(char32_t c)
{
    if (c < 0x80)
        return QString(QChar(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    if (QChar::decompositionTag(c) == QChar::NoDecomposition) {
        const char32_t folded = QChar::toCaseFolded(c);
        return QString::fromUcs4(&folded, 1);
    }
    return QString::fromUcs4(&c, 1).normalized(QString::NormalizationForm_KC).toCaseFolded();
}

} // namespace

QString fold_for_search(const QString& text)
{
    return text.normalized(QString::NormalizationForm_KC).toCaseFolded();
}

QStringList search_words(const QString& query)
{
    QStringList words;
    QString word;
    for (const char32_t c : code_points(fold_for_search(query))) {
        if (is_space(c)) {
            if (!word.isEmpty())
                words << word;
            word.clear();
        } else {
            word += QString::fromUcs4(&c, 1);
        }
    }
    if (!word.isEmpty())
        words << word;
    return words;
}

bool contains_every_word(const QString& folded_text, const QStringList& words)
{
    return std::all_of(words.begin(), words.end(),
                       [&](const QString& word) { return folded_text.contains(word); });
}

QString index_terms(const QString& text)
{
    const std::vector<char32_t> points = code_points(fold_for_search(text));
    std::vector<quint64> keys;
    keys.reserve(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (is_space(points[i]))
            continue;
        const bool run_ends = i + 1 == points.size() || is_space(points[i + 1]);
        keys.push_back(run_ends ? (quint64(term_char(points[i])) << 21) | kEndMark
                                : pair_key(points[i], points[i + 1]));
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    QString terms;
    terms.reserve(static_cast<qsizetype>(keys.size() * 5));
    for (const quint64 key : keys) {
        if (!terms.isEmpty())
            terms += QLatin1Char(' ');
        append_term(terms, key);
    }
    return terms;
}

QString index_query(const QStringList& words)
{
    const bool some_word_has_pairs = std::any_of(words.begin(), words.end(), [](const QString& word) {
        return code_points(word).size() >= 2;
    });
    QStringList terms;
    for (const QString& word : words) {
        const std::vector<char32_t> points = code_points(word);
        if (points.size() == 1) {
            // Every occurrence of a character begins a pair or is followed by the end mark, so a
            // prefix finds them all; a longer word in the same query narrows far better.
            if (!some_word_has_pairs) {
                const char32_t c = term_char(points.front());
                terms << QLatin1Char('"') + QString::fromUcs4(&c, 1) + QLatin1String("*\"");
            }
            continue;
        }
        std::vector<quint64> keys;
        for (std::size_t i = 0; i + 1 < points.size(); ++i)
            keys.push_back(pair_key(points[i], points[i + 1]));
        // Spread the terms taken over the word: its start, its end and between.
        const std::size_t n = keys.size();
        const std::size_t take = std::min<std::size_t>(n, kTermsPerWord);
        std::vector<quint64> chosen;
        for (std::size_t k = 0; k < take; ++k)
            chosen.push_back(keys[take == 1 ? 0 : k * (n - 1) / (take - 1)]);
        std::sort(chosen.begin(), chosen.end());
        chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
        for (const quint64 key : chosen) {
            QString term(QLatin1Char('"'));
            append_term(term, key);
            terms << term + QLatin1Char('"');
        }
    }
    terms.removeDuplicates();
    if (terms.size() > kTermsPerQuery)
        terms = terms.mid(0, kTermsPerQuery);
    return terms.join(QLatin1Char(' '));
}

namespace {

// The text folded character by character, with where each folded unit came from. This differs
// from folding the whole text only around combining marks.
struct Folded {
    QString text;
    std::vector<qsizetype> origin;
};

Folded fold_with_origin(const QString& text)
{
    Folded folded;
    folded.text.reserve(text.size());
    folded.origin.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype at = i;
        char32_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        ++i;
        const QString one = fold_one(c);
        folded.text += one;
        folded.origin.insert(folded.origin.end(), static_cast<std::size_t>(one.size()), at);
    }
    return folded;
}

// How many characters of what comes before the match an excerpt shows, so it reads in context
// and the match stays in sight in a narrow column.
constexpr int kExcerptLead = 6;

} // namespace

QString search_excerpt(const QString& text, const QStringList& words, int width)
{
    width = std::max(width, 4);
    // Around combining marks the excerpt may start at the beginning of the text.
    const Folded fold = fold_with_origin(text);
    const QString& folded = fold.text;
    const std::vector<qsizetype>& origin = fold.origin;
    qsizetype match = -1;
    for (const QString& word : words) {
        const qsizetype at = folded.indexOf(word);
        if (at >= 0 && (match < 0 || at < match))
            match = at;
    }
    qsizetype start = match < 0 ? 0 : origin[static_cast<std::size_t>(match)];
    start = std::max<qsizetype>(0, start - std::min(width / 4, kExcerptLead));
    qsizetype end = std::min<qsizetype>(text.size(), start + width);
    if (start > 0 && text.at(start).isLowSurrogate())
        ++start;
    if (end < text.size() && text.at(end).isLowSurrogate())
        --end;
    QString line = platform::controls_as_spaces(QStringView(text).mid(start, end - start));
    if (start > 0)
        line.prepend(QChar(0x2026));
    if (end < text.size())
        line.append(QChar(0x2026));
    return line;
}

QList<std::pair<qsizetype, qsizetype>> search_marks(const QString& text, const QStringList& words)
{
    const Folded fold = fold_with_origin(text);
    std::vector<std::pair<qsizetype, qsizetype>> found; // start and end in the text
    for (const QString& word : words) {
        if (word.isEmpty())
            continue;
        for (qsizetype at = fold.text.indexOf(word); at >= 0; at = fold.text.indexOf(word, at + 1)) {
            const qsizetype last = at + word.size() - 1;
            qsizetype end = fold.origin[static_cast<std::size_t>(last)] + 1;
            if (end < text.size() && text.at(end).isLowSurrogate())
                ++end;
            found.emplace_back(fold.origin[static_cast<std::size_t>(at)], end);
        }
    }
    std::sort(found.begin(), found.end());
    QList<std::pair<qsizetype, qsizetype>> marks;
    for (const auto& [start, end] : found) {
        if (!marks.isEmpty() && start < marks.last().first + marks.last().second)
            marks.last().second = std::max(marks.last().second, end - marks.last().first);
        else
            marks.append({start, end - start});
    }
    return marks;
}

} // namespace search
