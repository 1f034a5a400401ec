#include "openers.h"

#include <QDebug>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace platform {

namespace {

// Qt's desktop services do nothing on some platforms (offscreen among them), so the opener is
// started directly, with the link as its only argument.
bool start_opener(const QString& link)
{
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        qInfo("No xdg-open found to open a link with");
        return false;
    }
    if (!QProcess::startDetached(opener, {link})) {
        qInfo() << "Could not start" << opener;
        return false;
    }
    return true;
}

} // namespace

bool open_mail(const QString& address)
{
    return start_opener(QStringLiteral("mailto:") + address);
}

bool open_home_page(const QString& address)
{
    const QUrl url(address.trimmed());
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty()) {
        qWarning() << "Not opening the home page address" << address
                   << "- only http and https addresses are opened";
        return false;
    }
    return start_opener(url.toString(QUrl::FullyEncoded));
}

} // namespace platform
