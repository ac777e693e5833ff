/*
 * Shows two kinds of information window: a modal about dialog, and a message box listing
 * acknowledged models from JSON. The about dialog first has its widgets built by a form structure,
 * then gets the version, logo, link handlers and text files filled in before it blocks in exec().
 * The message box takes its rich text from acknowledgmentsText(), which reads each field through a
 * tolerant JSON lookup, escapes it and decides whether a website becomes a link. The box is
 * returned to the caller without being shown.
 */
#include "common/ui/InfoBoxes.h"

#include "VindraResources.h"
#include "common/AppVersion.h"
#include "common/ui/FormBuilder.h"
#include "common/ui/UiHelpers.h"

#include <Quarvex/Core/Log.h>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFile>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace Quarvex::UI {

namespace {

constexpr const char *kUserForumUrl = "https://www.quarvex.com/vindra/forum";

// Looks the text up in the "AboutDialog" translation context; without a matching translation the
// source text comes back unchanged.
QString tr(const char *text)
{
    return QCoreApplication::translate("AboutDialog", text);
}

/// The about dialog's form: the objects and names the dialog's code and style sheets refer to.
struct AboutForm
{
    // These pointers are null until setupUi() has run. The widgets and layouts belong to the
    // dialog through Qt's parent links, so the form never deletes them and must not be used after
    // the dialog is gone.
    QVBoxLayout *verticalLayout = nullptr;
    QHBoxLayout *horizontalLayout_3 = nullptr;
    QVBoxLayout *verticalLayout_3 = nullptr;
    QLabel *AppLogo = nullptr;
    QLabel *VersionLabel = nullptr;
    QVBoxLayout *verticalLayout_4 = nullptr;
    QPushButton *Documentation = nullptr;
    QPushButton *ChangeLog = nullptr;
    QPushButton *Forum = nullptr;
    QGroupBox *AcknowledgmentsContainer = nullptr;
    QHBoxLayout *horizontalLayout_2 = nullptr;
    QTextBrowser *Acknowledgments = nullptr;

    void setupUi(QWidget *dialog);
    /// The logo above the version, on the left of the head.
    void setupLogoColumn(QWidget *dialog);
    /// The documentation, change log and forum buttons, on the right of the head.
    void setupLinkColumn(QWidget *dialog);
};

void AboutForm::setupUi(QWidget *dialog)
{
    if (dialog->objectName().isEmpty())
        dialog->setObjectName(QStringLiteral("AboutDialog"));
    dialog->resize(812, 596);
    verticalLayout = Form::named(new QVBoxLayout(dialog), "verticalLayout");
    horizontalLayout_3 = Form::named(new QHBoxLayout(), "horizontalLayout_3");
    // Only the bottom margin is replaced, which separates the head from the acknowledgments; the
    // other three keep the style's values.
    const QMargins m = horizontalLayout_3->contentsMargins();
    horizontalLayout_3->setContentsMargins(m.left(), m.top(), m.right(), 20);
    // Both helpers append to horizontalLayout_3, so it has to exist by now, and their order puts
    // the logo to the left of the buttons.
    setupLogoColumn(dialog);
    setupLinkColumn(dialog);
    verticalLayout->addLayout(horizontalLayout_3);
    AcknowledgmentsContainer = Form::named(new QGroupBox(dialog), "AcknowledgmentsContainer");
    horizontalLayout_2
        = Form::named(new QHBoxLayout(AcknowledgmentsContainer), "horizontalLayout_2");
    Acknowledgments = Form::named(new QTextBrowser(AcknowledgmentsContainer), "Acknowledgments");
    horizontalLayout_2->addWidget(Acknowledgments);
    verticalLayout->addWidget(AcknowledgmentsContainer);

    // This title is temporary: showAboutDialog() sets the final one after setupUi().
    dialog->setWindowTitle(tr("Form"));
    Documentation->setText(tr("Show Documentation"));
    ChangeLog->setText(tr("Show Change Log"));
    Forum->setText(tr("Go to User Forum"));
    AcknowledgmentsContainer->setTitle(tr("Acknowledgments"));
    QMetaObject::connectSlotsByName(dialog);
}

void AboutForm::setupLogoColumn(QWidget *dialog)
{
    verticalLayout_3 = Form::named(new QVBoxLayout(), "verticalLayout_3");
    AppLogo = Form::named(new QLabel(dialog), "AppLogo");
    AppLogo->setAlignment(Qt::AlignCenter);
    verticalLayout_3->addWidget(AppLogo);
    VersionLabel = Form::named(new QLabel(dialog), "VersionLabel");
    QFont font;
    font.setPointSize(12);
    VersionLabel->setFont(font);
    VersionLabel->setAlignment(Qt::AlignCenter);
    verticalLayout_3->addWidget(VersionLabel);
    horizontalLayout_3->addLayout(verticalLayout_3);
}

void AboutForm::setupLinkColumn(QWidget *dialog)
{
    verticalLayout_4 = Form::named(new QVBoxLayout(), "verticalLayout_4");
    // Each call appends to the column, so the order of the calls below is the order from top to
    // bottom.
    const auto addButton = [&](const char *name) {
        auto *button = Form::named(new QPushButton(dialog), name);
        verticalLayout_4->addWidget(button);
        return button;
    };
    Documentation = addButton("Documentation");
    ChangeLog = addButton("ChangeLog");
    Forum = addButton("Forum");
    horizontalLayout_3->addLayout(verticalLayout_4);
}

// A file that cannot be opened gives an empty string, so callers can join several texts without
// checking each one. Text mode turns Windows line ends into single line feeds.
QString readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(file.readAll());
}

// Returns an empty string when the value is not an object, the key is absent or the entry is not a
// string. Testing the type first matters because get<std::string>() throws on any other type.
QString jsonString(const nlohmann::json &object, const char *key)
{
    if (!object.is_object())
        return {};
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return {};
    return QString::fromStdString(found->get<std::string>());
}

// An empty string or a bare host name has no scheme and is therefore not a web link.
bool isWebLink(const QString &url)
{
    const QString scheme = QUrl(url).scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

}  // namespace

// The dialog and everything the handlers capture live on this stack frame; exec() returns only
// after the dialog is closed, so the references stay valid for as long as buttons can be clicked.
void showAboutDialog(QWidget *parent)
{
    Resources::init();
    QDialog dialog(parent, Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    AboutForm form;
    form.setupUi(&dialog);
    form.VersionLabel->setText(QStringLiteral("Quarvex Vindra Version %1")
                                   .arg(QLatin1String(Vindra::kApplicationVersion)));
    dialog.setFixedSize(dialog.size());

    QPixmap logo(QStringLiteral(":/AppLogo.png"));
    if (!logo.isNull()) {
        // Scales through the pixel ratio so that the longer side takes 350 logical pixels without
        // resampling the image here: 1400 by 700 pixels gives a ratio of 4 and a shown size of 350
        // by 175.
        logo.setDevicePixelRatio(std::max(logo.height(), logo.width()) / 350.0);
        form.AppLogo->setPixmap(logo);
    }
    dialog.setWindowTitle(tr("About Quarvex Vindra"));

    const QString docDir = getDocumentationDir();
    Log::log(Log::Info, "Vindra.Utils", docDir.toStdString());
    QObject::connect(form.Documentation, &QPushButton::clicked, &dialog, [&docDir, &dialog] {
        openLink(QUrl::fromLocalFile(docDir + QStringLiteral("/index.html")), &dialog);
    });
    QObject::connect(form.ChangeLog, &QPushButton::clicked, &dialog, [&docDir, &dialog] {
        openLink(QUrl::fromLocalFile(docDir + QStringLiteral("/changelog.html")), &dialog);
    });
    QObject::connect(form.Forum, &QPushButton::clicked, &dialog,
                     [&dialog] { openLink(QUrl(QString::fromLatin1(kUserForumUrl)), &dialog); });

    // Either file may be absent; the other one's text is still shown.
    const QString text = readText(docDir + QStringLiteral("/Acknowledgments.txt"))
                         + readText(docDir + QStringLiteral("/AcknowledgmentsModels.txt"));
    // Plain text keeps angle brackets in the licence texts from being read as markup.
    form.Acknowledgments->setPlainText(text);
    dialog.exec();
}

// Anything but a JSON object gives an empty text. An entry that is not an object itself still gets
// a block, with its name and empty fields.
QString acknowledgmentsText(const nlohmann::json &acknowledgments)
{
    QString text;
    if (!acknowledgments.is_object())
        return text;
    for (const auto &[key, value] : acknowledgments.items()) {
        const QString name = QString::fromStdString(key).toHtmlEscaped();
        const QString authors = jsonString(value, "Authors").toHtmlEscaped();
        // The scheme is tested on the raw value, but the escaped copy goes into the markup, where
        // an unescaped quotation mark would end the href attribute early.
        const QString rawWebsite = jsonString(value, "Website");
        const QString website = rawWebsite.toHtmlEscaped();
        const QString license = jsonString(value, "License").toHtmlEscaped();
        // A website that is not http(s) is shown as text: data never decides a link target.
        const QString websiteHtml
            = rawWebsite.isEmpty() || isWebLink(rawWebsite)
                  ? QStringLiteral("<a href=\"%1\" style=\"color:#29abe2;\">%1</a>").arg(website)
                  : website;
        // The call with four arguments fills all markers in one pass, so a name that contains "%2"
        // is not expanded again, as it would be with chained arg() calls.
        text += QStringLiteral(
                    "<p><b>Name</b>: %1</p>\n\t<p><b>Authors</b>: %2</p>\n\t<p><b>Website</b>"
                    ": %3</p>\n\t<p><b>License</b>: %4</p>\n\n")
                    .arg(name, authors, websiteHtml, license);
    }
    return text;
}

// The parent, if there is one, owns the box. With deleteOnClose the box also deletes itself when
// closed, and the caller must not use the pointer after that.
QMessageBox *acknowledgmentsMessageBox(const nlohmann::json &acknowledgments, QWidget *parent,
                                       bool deleteOnClose)
{
    auto *box = new QMessageBox(parent);
    box->setWindowTitle(QStringLiteral("Model Info"));
    box->setTextFormat(Qt::RichText);
    box->setTextInteractionFlags(Qt::TextBrowserInteraction);
    QPushButton *copy
        = box->addButton(QStringLiteral("Copy to Clipboard"), QMessageBox::ActionRole);
    // The box closes on any button's click; this one only copies.
    copy->disconnect();
    copy->setToolTip(QStringLiteral("Copy model information to clipboard as json."));
    box->setStandardButtons(QMessageBox::Close);
    box->setText(acknowledgmentsText(acknowledgments));
    // Web addresses do not wrap: give the text room so they are not cut off.
    box->setStyleSheet(QStringLiteral("QLabel#qt_msgbox_label { min-width: 440px; }"));

    // This must come after the disconnect() above, which would otherwise drop this handler too.
    // The JSON is captured by value because the box can outlive the caller's object.
    QObject::connect(copy, &QPushButton::clicked, copy, [json = acknowledgments, copy] {
        QApplication::clipboard()->setText(QString::fromStdString(json.dump(4)));
        copy->setText(QStringLiteral("Copied!"));
        // With the button as context, the timer's callback is dropped if the box is deleted within
        // the 1.5 seconds.
        QTimer::singleShot(1500, copy,
                           [copy] { copy->setText(QStringLiteral("Copy to Clipboard")); });
    });
    if (deleteOnClose)
        box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

}  // namespace Quarvex::UI
