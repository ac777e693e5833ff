/*
 * Stateless helpers that work out the main window's texts, its screen size check and two renewal
 * intervals, each from its arguments alone.
 */
#include "app/MainWindowText.h"

#include "common/Utils.h"

namespace Quarvex::Vindra {

QString imageNameTooltip(const QString &name, const std::vector<std::string> &groupingValues,
                         const std::vector<std::string> &groupingLevels)
{
    QString tooltip = name + QLatin1Char('\n');
    if (groupingLevels.empty() || groupingValues.size() != groupingLevels.size())
        return tooltip;
    for (std::size_t i = 0; i < groupingLevels.size(); ++i) {
        const QString value = QString::fromStdString(groupingValues[i]);
        // "7|||Liver" gives the key 7 and the label Liver; without a separator the whole value is
        // the key and the label stays empty.
        const int separator = value.indexOf(QStringLiteral("|||"));
        QString key = separator < 0 ? value : value.left(separator);
        QString label = separator < 0 ? QString() : value.mid(separator + 3);
        // Only two parts count: anything after a second separator is dropped.
        if (const int next = label.indexOf(QStringLiteral("|||")); next >= 0)
            label = label.left(next);
        tooltip += QLatin1Char('\n') + QString::fromStdString(groupingLevels[i])
                   + QStringLiteral(": ") + label;
        if (!key.isEmpty())
            tooltip += QStringLiteral("(ID: ") + key + QLatin1Char(')');
    }
    return tooltip;
}

QString topBarProjectName(const QString &name)
{
    return Utils::elideName(name, 30, " [...] ");
}

bool displayResolutionTooLow(int width, int height, int devicePixelRatio)
{
    // A ratio of zero or less must not reach the divisions below. At ratio 2 the limits are 768
    // and 432, and a size exactly on them passes.
    const int ratio = devicePixelRatio > 0 ? devicePixelRatio : 1;
    return width < 1536 / ratio || height < 864 / ratio;
}

int lockRefreshIntervalMs(std::chrono::milliseconds left)
{
    if (left.count() < 1)
        return 6000;
    return int(double(left.count()) * 0.8);
}

int tokenRefreshIntervalMs(std::chrono::milliseconds left)
{
    // The cast truncates: 1999 ms count as 1 s and give 800 ms, while 999 ms count as 0 and take
    // the fallback.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left).count();
    if (seconds < 1)
        return 1500000;
    return int(double(seconds) * 1000.0 * 0.8);
}

}  // namespace Quarvex::Vindra
