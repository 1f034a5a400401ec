#include "merge_rules.h"

#include <QUuid>

namespace syncing {

const QString kConflictCopyMark = QStringLiteral("【冲突副本：这一篇在两处同时被修改了，这是没有留作正文的那一版】");

bool saw(const store::Version& later, const store::Version& later_base, const store::Version& earlier)
{
    if (earlier.is_null() || earlier == later || earlier == later_base)
        return true;
    if (earlier.installation == later.installation && earlier < later)
        return true;
    return !later_base.is_null() && earlier.installation == later_base.installation && earlier < later_base;
}

Decision decide(const store::Version& here, const store::Version& here_base, const store::Version& there,
                const store::Version& there_base)
{
    if (there == here)
        return Decision::Same;
    // Only ever forward: a version taken in is always the higher, so every copy ends on the same.
    if (here < there && saw(there, there_base, here))
        return Decision::Newer;
    if (there < here && saw(here, here_base, there))
        return Decision::Older;
    return here < there ? Decision::ConcurrentNewer : Decision::ConcurrentOlder;
}

bool believable(const store::Version& version, qint64 now_ms)
{
    return !version.is_null() && version.time <= now_ms + store::kClockMarginMs && !version.installation.isEmpty();
}

QString conflict_copy_uuid(const QString& entry_uuid, const store::Version& losing)
{
    static const QUuid kNamespace(QStringLiteral("3b7f0e52-9c1d-4a8e-b6f2-5d0c1e9a7f34"));
    return QUuid::createUuidV5(kNamespace, entry_uuid + QLatin1Char('/') + losing.text()).toString(QUuid::WithoutBraces);
}

QString conflict_copy_text(const QString& text) { return kConflictCopyMark + QLatin1Char('\n') + text; }

QString free_name(const QString& name, const std::function<bool(const QString&)>& taken)
{
    if (!taken(name))
        return name;
    for (int n = 2;; ++n) {
        const QString candidate = QStringLiteral("%1（%2）").arg(name).arg(n);
        if (!taken(candidate))
            return candidate;
    }
}

} // namespace syncing
