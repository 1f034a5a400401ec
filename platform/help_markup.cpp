#include "help_markup.h"

#include <cstring>
#include <vector>

namespace platform {

namespace {

// The containers Qt's layout nests; other tags cost nothing much whatever their depth.
const char* const kContainers[] = {"table", "tr", "td", "th", "tbody", "thead", "tfoot", "caption", "ul", "ol",
                                   "li", "dl", "dt", "dd", "div", "blockquote", "center", "pre"};

bool is_container(const QByteArray& name)
{
    for (const char* container : kContainers) {
        if (name == container)
            return true;
    }
    return false;
}

// An item opening while its like is open ends that one first, as HTML has it: <li> after <li>,
// a cell after a cell, a row after a row or cell, a term or definition after either.
bool ends_open(const QByteArray& opening, const QByteArray& open)
{
    if (opening == "li")
        return open == "li";
    if (opening == "td" || opening == "th")
        return open == "td" || open == "th";
    if (opening == "tr")
        return open == "tr" || open == "td" || open == "th";
    if (opening == "dt" || opening == "dd")
        return open == "dt" || open == "dd";
    return false;
}

struct Open {
    QByteArray name;
    bool kept;
};

// The container a part belongs in: a row or cell in a table, an item in a list.
const char* owner_of(const QByteArray& part)
{
    if (part == "tr" || part == "td" || part == "th" || part == "tbody" || part == "thead" || part == "tfoot" ||
        part == "caption")
        return "table";
    if (part == "li")
        return "list";
    if (part == "dt" || part == "dd")
        return "dl";
    return nullptr;
}

// A part is kept only inside a kept container of its kind (or outside any, as it was written).
bool owner_kept(const std::vector<Open>& open, const QByteArray& part)
{
    const char* owner = owner_of(part);
    if (!owner)
        return true;
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
        const bool is_owner = qstrcmp(owner, "list") == 0 ? it->name == "ul" || it->name == "ol" : it->name == owner;
        if (is_owner)
            return it->kept;
    }
    return true;
}

bool is_name_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

} // namespace

QByteArray bounded_markup(const QByteArray& html)
{
    QByteArray out;
    out.reserve(html.size());
    std::vector<Open> open;
    int kept_depth = 0;
    int kept_tables = 0;
    int containers = 0;
    bool marked = false;
    const qsizetype size = html.size();
    const char* const data = html.constData();
    qsizetype at = 0;
    while (at < size) {
        const char* const lt = static_cast<const char*>(std::memchr(data + at, '<', size_t(size - at)));
        if (!lt) {
            out.append(data + at, size - at);
            break;
        }
        const qsizetype start = lt - data;
        out.append(data + at, start - at);
        // A comment is copied whole, whatever it holds.
        if (html.mid(start, 4) == "<!--") {
            const qsizetype end = html.indexOf("-->", start + 4);
            const qsizetype stop = end < 0 ? size : end + 3;
            out.append(data + start, stop - start);
            at = stop;
            continue;
        }
        // The tag's end, past quoted attribute values.
        qsizetype end = start + 1;
        char quote = 0;
        while (end < size && (quote || data[end] != '>')) {
            if (quote && data[end] == quote)
                quote = 0;
            else if (!quote && (data[end] == '"' || data[end] == '\''))
                quote = data[end];
            ++end;
        }
        const qsizetype stop = end < size ? end + 1 : size;
        const bool closing = start + 1 < size && data[start + 1] == '/';
        qsizetype name_end = start + (closing ? 2 : 1);
        while (name_end < stop && is_name_char(data[name_end]))
            ++name_end;
        const QByteArray name = html.mid(start + (closing ? 2 : 1), name_end - start - (closing ? 2 : 1)).toLower();
        if (name.isEmpty() || !is_container(name)) {
            out.append(data + start, stop - start);
            at = stop;
            continue;
        }
        const auto pop = [&] {
            if (open.back().kept) {
                --kept_depth;
                if (open.back().name == "table")
                    --kept_tables;
            }
            open.pop_back();
        };
        if (closing) {
            // Ends the innermost open one of its name, and whatever was left open inside it.
            qsizetype found = qsizetype(open.size()) - 1;
            while (found >= 0 && open[size_t(found)].name != name)
                --found;
            if (found < 0) {
                out.append(data + start, stop - start);
            } else {
                const bool kept = open[size_t(found)].kept;
                while (qsizetype(open.size()) > found)
                    pop();
                if (kept)
                    out.append(data + start, stop - start);
            }
            at = stop;
            continue;
        }
        while (!open.empty() && ends_open(name, open.back().name))
            pop();
        ++containers;
        const bool keep = kept_depth < kMaxHelpNesting && containers <= kMaxHelpContainers &&
                          (name != "table" || kept_tables < kMaxHelpTableNesting) && owner_kept(open, name);
        if (keep) {
            ++kept_depth;
            if (name == "table")
                ++kept_tables;
            out.append(data + start, stop - start);
        } else if (!marked) {
            out.append(kFlattenedMark);
            marked = true;
        }
        open.push_back(Open{name, keep});
        at = stop;
    }
    return out;
}

} // namespace platform
