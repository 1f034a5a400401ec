#include "preview.h"

#include "import_entries.h"
#include "journal_store.h"
#include "worker.h"

namespace importing {

namespace {

store::ImportEntry entry_of(const Record& record)
{
    return store::ImportEntry{record.uuid, record.day, record.date_text, record.time, record.text};
}

constexpr qint64 kProgressEvery = 500;

} // namespace

Preview preview_import(const store::Database& db, const store::DateReader& dates, qint32 journal_id, const QString& path,
                       Format format, const QString& encoding, const store::StopToken* stop, const Progress& progress)
{
    Preview preview;
    preview.format = format;
    if (has_encoding(format))
        // A folder's files are each read in their own encoding unless one is chosen.
        preview.encoding = encoding.isEmpty() && !reads_folder(format) ? detect_encoding(path) : encoding;
    store::DuplicateCheck duplicates(db, journal_id, dates);
    Sink sink;
    sink.record = [&](Record&& record) {
        ++preview.entries;
        if (!record.journal.isEmpty() && !preview.journals.contains(record.journal))
            preview.journals << record.journal;
        if (preview.journal_uuid.isEmpty())
            preview.journal_uuid = record.journal_uuid;
        if (record.day.isValid()) {
            if (!preview.first_day.isValid() || record.day < preview.first_day)
                preview.first_day = record.day;
            if (!preview.last_day.isValid() || record.day > preview.last_day)
                preview.last_day = record.day;
        }
        if (!record.has_time)
            ++preview.without_time;
        preview.photos_left_out += record.photos_left_out;
        const store::ImportEntry entry = entry_of(record);
        if (duplicates.holds(entry))
            ++preview.already;
        else if (duplicates.was_deleted(entry.uuid))
            ++preview.come_back;
        if (progress && preview.entries % kProgressEvery == 0)
            progress(preview.entries);
    };
    sink.journal = [&](const QString& name, const QString& uuid) {
        if (!name.isEmpty() && !preview.journals.contains(name))
            preview.journals << name;
        if (preview.journal_uuid.isEmpty())
            preview.journal_uuid = uuid;
    };
    sink.unreadable = [&](Unreadable&& part) {
        ++preview.unreadable;
        if (preview.first_unreadable.size() < kUnreadableShown)
            preview.first_unreadable.push_back(std::move(part));
    };
    read_source(path, format, preview.encoding, sink, stop);
    return preview;
}

ImportResult run_import(store::JournalStore& store, qint32 journal_id, const QString& new_journal,
                        const QString& journal_uuid, const QString& path, Format format, const QString& encoding,
                        const store::StopToken* stop, const Progress& progress)
{
    ImportResult result;
    store::EntryImport writing(store, journal_id, new_journal, journal_uuid);
    qint64 read = 0;
    Sink sink;
    sink.record = [&](Record&& record) {
        writing.add(entry_of(record));
        ++read;
        if (progress && read % kProgressEvery == 0)
            progress(read);
    };
    sink.unreadable = [](Unreadable&&) {};
    read_source(path, format, encoding, sink, stop);
    if (stop && stop->stop_requested()) {
        result.cancelled = true;
        return result;
    }
    result.journal_id = writing.commit();
    result.made_journal = writing.made_journal() && writing.added() > 0;
    result.added = writing.added();
    result.skipped = writing.skipped();
    result.come_back = writing.revived();
    return result;
}

} // namespace importing
