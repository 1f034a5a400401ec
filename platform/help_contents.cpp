/*
 * Turns the bytes of a help file's contents into a tree of named lines. decode_help_contents makes
 * text of the bytes; parse_help_contents drops the comments from such text and walks its tags
 * once, in order, with a stack of lists that tells where the next line belongs. Values pass
 * through attribute() and decode_entities(), so names and topics are stored with their entities
 * replaced. Broken markup is no error: what was gathered is returned.
 */
#include "help_contents.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace platform {

namespace {

QString decode_entities(const QString& text)
{
    // Matches are taken from the source text in one pass, so a replacement is not decoded again:
    // &amp;lt; ends as &lt;.
    static const QRegularExpression entity(QStringLiteral("&(#[xX][0-9a-fA-F]+|#[0-9]+|[a-zA-Z]+);"));
    QString result;
    qsizetype last = 0;
    auto it = entity.globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        result += text.mid(last, match.capturedStart() - last);
        const QString name = match.captured(1);
        // Starts as the whole match, so an unknown name or a number out of range stays as written.
        QString replacement = match.captured(0);
        if (name.startsWith(QLatin1Char('#'))) {
            bool ok = false;
            // &#65; and &#x41; both give 65, the letter A; a number too big for uint leaves ok
            // false.
            const uint code = name.startsWith(QLatin1String("#x"), Qt::CaseInsensitive)
                                  ? name.mid(2).toUInt(&ok, 16)
                                  : name.mid(1).toUInt(&ok, 10);
            if (ok && code > 0 && code <= 0x10FFFF)
                replacement = QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1);
        } else if (name == QLatin1String("amp")) {
            replacement = QStringLiteral("&");
        } else if (name == QLatin1String("lt")) {
            replacement = QStringLiteral("<");
        } else if (name == QLatin1String("gt")) {
            replacement = QStringLiteral(">");
        } else if (name == QLatin1String("quot")) {
            replacement = QStringLiteral("\"");
        } else if (name == QLatin1String("apos")) {
            replacement = QStringLiteral("'");
        } else if (name == QLatin1String("nbsp")) {
            replacement = QStringLiteral(" ");
        }
        result += replacement;
        last = match.capturedEnd();
    }
    return result + text.mid(last);
}

QString attribute(const QString& attributes, const QString& wanted)
{
    static const QRegularExpression pair(
        QStringLiteral(R"re(([A-Za-z_:.-]+)\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'>]+)))re"));
    auto it = pair.globalMatch(attributes);
    while (it.hasNext()) {
        const auto match = it.next();
        if (match.captured(1).compare(wanted, Qt::CaseInsensitive) == 0) {
            // One of groups 2 to 4 takes part, by quoting style. Its start is tested, not its
            // text, so value="" counts as found and empty.
            for (int group = 2; group <= 4; ++group)
                if (match.capturedStart(group) >= 0)
                    return decode_entities(match.captured(group));
        }
    }
    return {};
}

} // namespace

QString decode_help_contents(const QByteArray& hhc)
{
    QStringDecoder decoder = QStringDecoder::decoderForHtml(hhc);
    if (!decoder.isValid())
        decoder = QStringDecoder(QStringDecoder::Utf8);
    return decoder(hhc);
}

std::vector<HelpContentsEntry> parse_help_contents(const QString& hhc)
{
    static const QRegularExpression comment(QStringLiteral("<!--.*?-->"),
                                            QRegularExpression::DotMatchesEverythingOption);
    // The blanks are matched possessively: giving some back never helps a match, and trying
    // every split made a '<' before a long run of blanks cost time in the square of its length.
    static const QRegularExpression tag(QStringLiteral(R"re(<\s*+(/?)\s*+([A-Za-z]+)([^>]*)>)re"));

    std::vector<HelpContentsEntry> root;
    // The list new lines go into, with its depth; a <UL> nests under the line before it.
    struct Level {
        // Points at root or at some entry's children. Adding to a list can move its entries, but
        // lines go only to the innermost list, and an inner list is popped before its parent
        // grows, so the pointers stay good.
        std::vector<HelpContentsEntry>* list;
        int depth;
    };
    std::vector<Level> levels{{&root, 1}};
    bool in_item = false;
    QString name;
    QString local;
    // Stores the item being read in the innermost list. It runs at OBJECT and UL tags and at the
    // end, so an item left unclosed still counts; in_item makes repeated calls harmless.
    auto finish_item = [&] {
        if (!in_item)
            return;
        in_item = false;
        name = name.simplified();
        if (name.isEmpty())
            name = local.simplified();
        if (!name.isEmpty())
            levels.back().list->push_back(HelpContentsEntry{name, local.trimmed(), {}});
    };

    QString text = hhc;
    text.remove(comment);
    auto it = tag.globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        const bool closing = !match.captured(1).isEmpty();
        const QString element = match.captured(2).toLower();
        const QString attributes = match.captured(3);
        if (element == QLatin1String("object")) {
            finish_item();
            if (!closing && attribute(attributes, QStringLiteral("type")).compare(
                                QLatin1String("text/sitemap"), Qt::CaseInsensitive) == 0) {
                // Objects of other types leave in_item false, so their params are skipped.
                in_item = true;
                name.clear();
                local.clear();
            }
        } else if (element == QLatin1String("param") && in_item) {
            const QString param = attribute(attributes, QStringLiteral("name")).toLower();
            if (param == QLatin1String("name") && name.isEmpty())
                name = attribute(attributes, QStringLiteral("value"));
            else if (param == QLatin1String("local") && local.isEmpty())
                local = attribute(attributes, QStringLiteral("value"));
        } else if (element == QLatin1String("ul")) {
            finish_item();
            if (!closing) {
                // Past the deepest level a list stays where it is: the tree is freed and shown by
                // recursion, which a file nesting without end would run off the stack.
                const Level level = levels.back();
                // An empty list has no line to nest under, so the same list is pushed again: a
                // first UL before any item makes the stack root, root, and its closing tag pops
                // the copy.
                if (level.list->empty() || level.depth >= kHelpContentsMaxDepth)
                    levels.push_back(level);
                else
                    levels.push_back({&level.list->back().children, level.depth + 1});
            } else if (levels.size() > 1) {
                // The root level stays, so surplus closing tags leave levels.back() valid.
                levels.pop_back();
            }
        }
    }
    finish_item();
    return root;
}

} // namespace platform
