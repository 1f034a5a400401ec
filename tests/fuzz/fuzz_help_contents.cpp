// Fuzz target for the help viewer's contents reader: any bytes, decoded as the viewer decodes a
// contents file, must parse without a fault into a tree whose every line has a name.

#include "help_contents.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

// Where the walk leaves what it read, so the reads are not optimised away.
volatile std::size_t checksum;

namespace {

[[noreturn]] void bad_tree(const char* what)
{
    std::fprintf(stderr, "fuzz_help_contents: %s\n", what);
    std::abort();
}

// Reads every name and topic of the tree and checks its depth. Walked with a stack of its own, so
// a deep tree costs heap, not the fuzzer's call stack.
void walk(const std::vector<platform::HelpContentsEntry>& root)
{
    std::size_t sum = 0;
    std::vector<std::pair<const std::vector<platform::HelpContentsEntry>*, int>> pending{{&root, 1}};
    while (!pending.empty()) {
        const auto [entries, depth] = pending.back();
        pending.pop_back();
        if (depth > platform::kHelpContentsMaxDepth)
            bad_tree("a tree deeper than the reader allows");
        for (const auto& entry : *entries) {
            if (entry.name.isEmpty())
                bad_tree("a line without a name");
            if (entry.name != entry.name.simplified())
                bad_tree("a name with stray white space");
            if (entry.local != entry.local.trimmed())
                bad_tree("a topic with stray white space");
            for (const QChar c : entry.name)
                sum += c.unicode();
            for (const QChar c : entry.local)
                sum += c.unicode();
            if (!entry.children.empty())
                pending.push_back({&entry.children, depth + 1});
        }
    }
    checksum = sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data),
                                                     static_cast<qsizetype>(size));
    walk(platform::parse_help_contents(platform::decode_help_contents(bytes)));
    return 0;
}
