/*
 * Collects the URLs of one scheme passed to QDesktopServices::openUrl, instead of letting the
 * desktop open them, while an object lives.
 */
#include <Quarvex/Testing/OpenedLinks.h>

#include <QDesktopServices>

namespace Quarvex::Testing {

OpenedLinks::OpenedLinks(const QString &scheme)
    : m_scheme(scheme)
{
    QDesktopServices::setUrlHandler(m_scheme, this, "open");
}

OpenedLinks::~OpenedLinks()
{
    QDesktopServices::unsetUrlHandler(m_scheme);
}

void OpenedLinks::open(const QUrl &url)
{
    urls.push_back(url);
}

}  // namespace Quarvex::Testing
