#pragma once
// A journal laid out for reading on paper: the page size of the locale (A4, or Letter where the
// locale measures in inches), margins, the journal's name and the page number in a running head,
// each day a heading in the Kai face and each entry's time and text in the Song face. Painted a
// page at a time, never the whole journal at once, onto a PDF file or a printer.

#include "export.h"

#include <QLocale>
#include <QString>

class QPagedPaintDevice;

namespace exporting {

// The faces the pages are set in, loaded from the font files themselves so that every PDF
// carries the same faces whatever the system would pick. Empty when a file is missing (the
// system's fonts stand in). Safe from any thread; loads once.
struct PageFaces {
    QString text;     // Song (Ming)
    QString headings; // Kai
};
const PageFaces& page_faces();

// The page size and margins of the locale, set on `device`.
void set_up_pages(QPagedPaintDevice& device, const QLocale& locale = QLocale());

// Paints the days `source` gives onto `device`, page after page; looks at `stop` between days
// (Interrupted) and tells `progress` of the entries done. Returns the number of pages.
// Throws StoreError.
int paint_pages(QPagedPaintDevice& device, const QString& journal_name, DaySource& source,
                const store::StopToken* stop = nullptr, const ExportProgress& progress = {},
                const QLocale& locale = QLocale());

// Writes the days of the journal in `range` to `path` as a PDF, owner-only, whole or not at all
// (cancelled, nothing is left at the path). Throws StoreError.
int export_pdf(store::JournalStore& store, qint32 journal_id, const QString& journal_name, const QString& path,
               const DayRange& range = DayRange::whole_journal(), const store::StopToken* stop = nullptr,
               const ExportProgress& progress = {});

} // namespace exporting
