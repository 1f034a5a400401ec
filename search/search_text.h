#pragma once
// How search compares text: folding, the words of a query, the index terms of a text, and the
// one-line excerpt a result list shows. Pure functions; the store's search is built on them.

#include <QString>
#include <QList>
#include <QStringList>
#include <utility>

namespace search {

// Text as search compares it: compatibility-folded (NFKC, so full-width and half-width letters
// and digits are one) and case-folded. Only ever applied to copies; entries are stored as typed.
QString fold_for_search(const QString& text);

// The words of a query: folded, split at white space (including the ideographic space), empty
// words dropped. Quotes, `*`, `-`, `OR` and the like are plain text.
QStringList search_words(const QString& query);

// True when the folded text contains every (folded) word as a substring.
bool contains_every_word(const QString& folded_text, const QStringList& words);

// The index terms of an entry's text, distinct, separated by single spaces: each pair of
// neighbouring characters inside a run without white space, and the last character of each run
// paired with an end mark, so one-character words are found as prefixes. Every character that a
// full-text query would read as syntax is written as a private-use character, so terms never
// contain an operator, a quote or a space.
QString index_terms(const QString& text);

// The full-text query that finds every entry containing all the words (a superset: the caller
// checks each candidate against the folded text). Each term is quoted and carries no syntax.
// Empty when there are no words.
QString index_query(const QStringList& words);

// One line of the entry from a few characters before the earliest match of any word: line
// breaks, tabs and other control characters shown as spaces (as every one-line text is), at most
// `width` characters, "…" where text was cut. The start of the text when no word is found.
QString search_excerpt(const QString& text, const QStringList& words, int width = 60);

// Where the words occur in a text (an excerpt, say), as it is folded for search: the start and
// length of each match in the text itself, in order, overlapping matches joined.
QList<std::pair<qsizetype, qsizetype>> search_marks(const QString& text, const QStringList& words);

} // namespace search
