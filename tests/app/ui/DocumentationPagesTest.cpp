// The help pages of the tools: the "?" of the tool chooser opens the page (and the place on it)
// that the current tool's row names, in the documentation folder installed with the
// application. Every tool the application registers at start-up has its page there, under a
// heading with the tool's name.
#include "app/ui/QuarvexVindra.h"
#include "common/ui/UiHelpers.h"
#include "tools/framework/AnnotationActionHelpers.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <map>

namespace Quarvex::Testing {
namespace {

TEST(DocumentationPages, EveryToolsHelpPageAndPlaceOnItAreInstalled)
{
    AnnotationActionHelpers::clearRegisteredActions();
    QuarvexVindra::registerGlobals();
    // Help page of each tool of both window kinds, by the tool's name.
    std::map<QString, QString> pages;
    for (const bool singleImage : {false, true})
        for (const auto &tool : AnnotationActionHelpers::instantiateActions(singleImage))
            if (!tool->docPath().isEmpty())
                pages[tool->text()] = tool->docPath();
    AnnotationActionHelpers::clearRegisteredActions();
    ASSERT_GT(pages.size(), 1u);

    const QString folder = UI::getDocumentationDir();
    for (const auto &[tool, docPath] : pages) {
        SCOPED_TRACE((tool + ": " + docPath).toStdString());
        const QStringList parts = docPath.split(QLatin1Char('#'));
        ASSERT_LE(parts.size(), 2);
        QFile file(folder + QLatin1Char('/') + parts.front());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "the page is not installed";
        const QString html = QString::fromUtf8(file.readAll());
        if (parts.size() < 2)
            continue;
        // The place is a heading of its own that names the tool as the chooser does.
        const QRegularExpression heading(
            QStringLiteral("<h2 id=\"%1\">([^<]*)</h2>").arg(QRegularExpression::escape(parts[1])));
        const QRegularExpressionMatch found = heading.match(html);
        ASSERT_TRUE(found.hasMatch()) << "the page has no place of that name";
        EXPECT_EQ(found.captured(1), tool);
        EXPECT_EQ(html.count(QStringLiteral("id=\"%1\"").arg(parts[1])), 1);
    }
}

}  // namespace
}  // namespace Quarvex::Testing
