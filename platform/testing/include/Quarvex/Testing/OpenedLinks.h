#pragma once

#include <QEvent>
#include <QObject>
#include <QString>
#include <QUrl>

#include <vector>

namespace Quarvex::Testing {

/// Stands in for the desktop: while it lives, the addresses with its scheme that the application
/// asks the desktop to open (a browser, the documentation) are recorded here instead.
class OpenedLinks : public QObject
{
    Q_OBJECT

public:
    explicit OpenedLinks(const QString &scheme);
    ~OpenedLinks() override;

    std::vector<QUrl> urls;

public Q_SLOTS:
    void open(const QUrl &url);

private:
    QString m_scheme;
};

/// Counts the paint events of the widgets it is installed on (installEventFilter).
struct PaintCounter : QObject
{
    int paints = 0;

    bool eventFilter(QObject *, QEvent *event) override
    {
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

}  // namespace Quarvex::Testing
