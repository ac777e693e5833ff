/*
 * Asks the user for a file or folder, with one routine behind the three public functions. run()
 * works out the start folder, gets the answer from an installed hook or from a non-native
 * QFileDialog, and stores the folder of the choice under the caller's id for next time. A
 * cancelled request returns an empty string before anything is stored. The hook is shared by the
 * whole process and guarded by a mutex.
 */
#include <Quarvex/Core/GlobalSettings.h>
#include <Quarvex/Qt/QtHelpers.h>

#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>

#include <mutex>

namespace Quarvex::QtHelpers {

namespace {

std::mutex g_hookMutex;
FileDialogHook g_hook;

// Returns a copy so that the hook runs without the lock held; a hook may therefore call
// setFileDialogHook() itself without a deadlock.
FileDialogHook currentHook()
{
    std::lock_guard<std::mutex> lock(g_hookMutex);
    return g_hook;
}

std::string lastDirKey(const QString &id)
{
    return "QtHelpers.lastDir." + id.toStdString();
}

// A folder given by the caller wins over the remembered one. Without an id there is no key to look
// up, so the empty start folder is passed on.
QString startFolder(const QString &id, const QString &startDir)
{
    if (!startDir.isEmpty() || id.isEmpty())
        return startDir;
    return QString::fromStdString(GlobalSettings::loadValue(lastDirKey(id)));
}

void rememberFolder(const QString &id, const QString &path, bool isFolder)
{
    if (id.isEmpty() || path.isEmpty())
        return;
    // For a file the containing folder is kept: "/data/scans/a.png" stores "/data/scans". A chosen
    // directory is stored as it is.
    const QString folder = isFolder ? path : QFileInfo(path).absolutePath();
    GlobalSettings::storeValue(lastDirKey(id), folder.toStdString());
}

// Shows the non-native dialog (or asks the hook) and returns the first chosen path.
QString run(QWidget *parent, FileDialogKind kind, const QString &id, const QString &caption,
            const QString &filter, QString *selectedFilter, const QString &startDir, QWidget *extra,
            const QString &text, int options)
{
    const QString folder = startFolder(id, startDir);
    QString chosen;
    // The hook gets the resolved start folder, but not the parent, the extra widget, the
    // pre-filled name or the options, as the request has no fields for them.
    if (FileDialogHook hook = currentHook()) {
        const std::optional<FileDialogAnswer> answer
            = hook(FileDialogRequest{kind, id, caption, filter, folder});
        if (!answer || answer->paths.isEmpty())
            return {};
        chosen = answer->paths.front();
        if (selectedFilter)
            *selectedFilter = answer->selectedFilter;
    } else {
        QFileDialog dialog(parent, caption, folder, filter);
        // Replaces the whole option set, so it has to come before the ShowDirsOnly option added
        // below. The non-native dialog is also what gives the layout that the extra widget is put
        // into.
        dialog.setOptions(QFileDialog::Options(options) | QFileDialog::DontUseNativeDialog);
        switch (kind) {
        case FileDialogKind::OpenFile:
            dialog.setFileMode(QFileDialog::ExistingFile);
            dialog.setAcceptMode(QFileDialog::AcceptOpen);
            break;
        case FileDialogKind::SaveFile:
            dialog.setFileMode(QFileDialog::AnyFile);
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            if (!text.isEmpty())
                dialog.selectFile(text);
            break;
        case FileDialogKind::ExistingDirectory:
            dialog.setFileMode(QFileDialog::Directory);
            dialog.setOption(QFileDialog::ShowDirsOnly);
            break;
        }
        if (selectedFilter && !selectedFilter->isEmpty())
            dialog.selectNameFilter(*selectedFilter);
        if (extra) {
            // Adds the widget as a new last row across all columns.
            if (auto *grid = qobject_cast<QGridLayout *>(dialog.layout()))
                grid->addWidget(extra, grid->rowCount(), 0, 1, grid->columnCount());
        }
        const bool accepted = dialog.exec() == QDialog::Accepted;
        // Runs before the cancel check, so the widget is detached on both outcomes; still a child,
        // it would be destroyed together with the dialog.
        if (extra)
            extra->setParent(nullptr);  // the caller owns it and may outlive the dialog
        if (!accepted || dialog.selectedFiles().isEmpty())
            return {};
        chosen = dialog.selectedFiles().front();
        if (selectedFilter)
            *selectedFilter = dialog.selectedNameFilter();
    }
    rememberFolder(id, chosen, kind == FileDialogKind::ExistingDirectory);
    return chosen;
}

}  // namespace

FileDialogHook setFileDialogHook(FileDialogHook hook)
{
    std::lock_guard<std::mutex> lock(g_hookMutex);
    // After the swap the parameter holds the previous hook, which the caller can put back later.
    std::swap(g_hook, hook);
    return hook;
}

QString getOpenFilename(QWidget *parent, const QString &id, const QString &caption,
                        const QString &filter, QString *selectedFilter, QString startDir,
                        QWidget *extra, int options)
{
    return run(parent, FileDialogKind::OpenFile, id, caption, filter, selectedFilter, startDir,
               extra, {}, options);
}

QString getSaveFilename(QWidget *parent, const QString &id, const QString &caption,
                        const QString &filter, QString *selectedFilter, QString startDir,
                        QWidget *extra, QString text, int options)
{
    return run(parent, FileDialogKind::SaveFile, id, caption, filter, selectedFilter, startDir,
               extra, text, options);
}

QString getExistingDirectory(QWidget *parent, const QString &id, const QString &caption,
                             QString startDir)
{
    return run(parent, FileDialogKind::ExistingDirectory, id, caption, {}, nullptr, startDir,
               nullptr, {}, 0);
}

}  // namespace Quarvex::QtHelpers
