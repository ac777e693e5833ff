/*
 * Keeps an index of saved host states in a folder, together with the paths of the files that
 * belong to each entry. The constructor either loads an existing index and tries to take the lock,
 * or sets up a new database and writes its first index. Tag types and entries are then edited in
 * memory through the accessors and reach the disk in saveDB(), which closeIndex() or the
 * destructor calls. m_readOnly decides whether this store may write and whether the lock file is
 * its own to remove.
 */
#include "plugin/WorkspaceDatabaseStore.h"

#include "dataset/IdentifierCheck.h"
#include "io/AtomicWrite.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Math.h>
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Core/PropertiesIO.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace Quarvex {

namespace {

// Takes the lock in one step: "already there" and "could not create" are told apart.
enum class Lock { Taken, HeldElsewhere, Failed };

// NewOnly makes the open fail when the file exists, so check and creation are one step and two
// openers cannot both succeed. The existence test afterwards only explains a failure: a file that
// is there means another holder, none means that creating it failed, for example in a
// write-protected folder.
Lock takeLock(const QString &path)
{
    QFile lock(path);
    if (lock.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return Lock::Taken;
    return QFileInfo::exists(path) ? Lock::HeldElsewhere : Lock::Failed;
}

}  // namespace

WorkspaceDatabaseStore::WorkspaceDatabaseStore(const QString &path)
{
    if (path.isEmpty())
        throw std::runtime_error("Empty project path");
    m_folder = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    const QString lock = m_folder + QStringLiteral("lock");
    // m_readOnly starts as true, so the two cases without the lock merely log and leave the store
    // readable. Only a taken lock turns writing on.
    if (loadDB()) {
        switch (takeLock(lock)) {
        case Lock::Taken:
            m_readOnly = false;
            break;
        case Lock::HeldElsewhere:
            QVX_LOG_INFO("", "Project is locked, opening read-only");
            break;
        case Lock::Failed:
            QVX_LOG_ERROR("", "Could not create lock file, opening read-only");
            break;
        }
        return;
    }
    QDir folder(m_folder);
    // An index that exists but cannot be read also leads here, because loadDB() returned false.
    // Its folder is not empty, so the exception keeps a damaged database from being replaced by a
    // new one.
    if (folder.exists() && !folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty())
        throw std::runtime_error("This directory is not empty");
    if (!QDir().mkpath(m_folder) || !folder.mkpath(QStringLiteral("thumbnails"))
        || !folder.mkpath(QStringLiteral("workspaces")))
        throw std::runtime_error("Error creating directories");
    if (takeLock(lock) != Lock::Taken)
        throw std::runtime_error("Could not create lock file");
    // Must come before saveDB() below, which writes nothing and still returns true while the store
    // is read-only.
    m_readOnly = false;
    const std::vector<Eigen::Vector4d> colors = Math::generateUniqueColors(256, true);
    for (int i = 0; i < 3; ++i) {
        TagType tag;
        tag.name = QStringLiteral("Tag %1").arg(i + 1);
        tag.kind = TagType::Bool;
        // Scales colour components to whole numbers, cutting off the fraction: 0.5 becomes 127.
        tag.color
            = QColor(int(colors[i][0] * 255), int(colors[i][1] * 255), int(colors[i][2] * 255));
        m_tagTypes.push_back(tag);
    }
    if (!saveDB())
        throw std::runtime_error("Saving db.xml");
}

WorkspaceDatabaseStore::~WorkspaceDatabaseStore()
{
    if (!closeIndex())
        QVX_LOG_ERROR("", "Could not save the workspace database index.");
}

// Runs its work once: m_closed is set before saving, so the destructor's call after an explicit
// close returns true at once. A read-only store leaves here too and thus never removes a lock that
// belongs to someone else. The lock goes even when saving failed; the result tells the caller.
bool WorkspaceDatabaseStore::closeIndex()
{
    if (m_closed || m_readOnly)
        return true;
    m_closed = true;
    const bool saved = saveDB();
    QFile::remove(m_folder + QStringLiteral("lock"));
    return saved;
}

QString WorkspaceDatabaseStore::thumbPath(const QString &id) const
{
    return m_folder + QStringLiteral("thumbnails/") + id + QStringLiteral(".png");
}

QString WorkspaceDatabaseStore::workspacePath(const QString &id) const
{
    return m_folder + QStringLiteral("workspaces/") + id + QStringLiteral(".qws");
}

// Parses everything into local lists and replaces the members only at the end, so each return of
// false leaves the store as it was.
bool WorkspaceDatabaseStore::loadDB()
{
    const QString index = m_folder + QStringLiteral("db.xml");
    if (!QFileInfo(m_folder).isDir() || !QFileInfo::exists(index))
        return false;
    const std::optional<Properties> tree = PropertiesIO::loadFromXML(index.toStdString());
    if (!tree)
        return false;
    const Properties *tags = tree->subProperties("tags");
    const Properties *items = tree->subProperties("items");
    if (!tags || !items)
        return false;
    std::vector<TagType> tagTypes;
    // Blocks are named "0", "1", "2" and so on, and the first missing number ends the list. Blocks
    // 0, 1 and 3 would therefore give two tag types.
    for (int n = 0;; ++n) {
        const Properties *block = tags->subProperties(std::to_string(n));
        if (!block)
            break;
        TagType tag;
        std::string name, color;
        if (!block->param("name", name) || !block->param("color", color))
            return false;
        tag.name = QString::fromStdString(name);
        tag.color.setNamedColor(QString::fromStdString(color));
        tagTypes.push_back(tag);
    }
    std::vector<std::unique_ptr<WorkspaceItem>> entries;
    for (int n = 0;; ++n) {
        const Properties *block = items->subProperties(std::to_string(n));
        if (!block)
            break;
        auto item = std::make_unique<WorkspaceItem>();
        std::string name, id, comment;
        if (!block->param("name", name) || !block->param("id", id)
            || !block->param("comment", comment))
            return false;
        item->name = QString::fromStdString(name);
        item->id = QString::fromStdString(id);
        item->comment = QString::fromStdString(comment);
        // The id names the entry's files: one that would reach outside the folder is dropped.
        if (!Utils::isSafeIdentifier(item->id)) {
            QVX_LOG_ERROR("", "Skipping the workspace {} with the invalid id {}", name, id);
            // The entry leaves no gap, since saveDB() numbers by position: if the middle one of
            // three is skipped, the next index holds blocks 0 and 1.
            continue;
        }
        const Properties *values = block->subProperties("tags");
        if (!values)
            return false;
        // Values are stored under the index of their tag type, which is why the tag types have to
        // be read first. A single missing value makes the whole load fail.
        for (std::size_t i = 0; i < tagTypes.size(); ++i) {
            const std::string key = std::to_string(i);
            TagValue value = tagTypes[i].defaultTagValue();
            bool read = false;
            switch (tagTypes[i].kind) {
            case TagType::Bool: {
                bool flag = false;
                read = values->param(key, flag);
                value = TagValue::fromBool(flag);
                break;
            }
            case TagType::Enum: {
                uint64_t index = 0;
                read = values->param(key, index);
                value = TagValue::fromEnum(index);
                break;
            }
            case TagType::Float: {
                float number = 0.0f;
                read = values->param(key, number);
                value = TagValue::fromFloat(number);
                break;
            }
            }
            if (!read)
                return false;
            item->tags.push_back(value);
        }
        if (!block->param("dateAdded", item->dateAdded))
            return false;
        entries.push_back(std::move(item));
    }
    // From here on nothing can fail, so tag types and entries change together and their indices
    // keep matching.
    m_tagTypes = std::move(tagTypes);
    m_entries = std::move(entries);
    return true;
}

// Writes the layout that loadDB() reads: numbered blocks under "tags" and "items", with an entry's
// values keyed by tag index. A new field has to be added in both methods.
bool WorkspaceDatabaseStore::saveDB()
{
    if (m_readOnly)
        return true;
    Properties tree("db");
    Properties *tags = tree.addSubProperties("tags");
    for (std::size_t i = 0; i < m_tagTypes.size(); ++i) {
        Properties *block = tags->addSubProperties(std::to_string(i));
        block->setParam("name", m_tagTypes[i].name.toStdString());
        block->setParam("color", m_tagTypes[i].color.name().toStdString());
    }
    Properties *items = tree.addSubProperties("items");
    for (std::size_t n = 0; n < m_entries.size(); ++n) {
        const WorkspaceItem &item = *m_entries[n];
        Properties *block = items->addSubProperties(std::to_string(n));
        block->setParam("name", item.name.toStdString());
        block->setParam("id", item.id.toStdString());
        block->setParam("comment", item.comment.toStdString());
        Properties *values = block->addSubProperties("tags");
        // Stops at the shorter list, so an entry with too few values is not read past its end. As
        // loadDB() wants a value for each tag type, code that adds a tag type must also extend the
        // tags of the entries.
        for (std::size_t i = 0; i < m_tagTypes.size() && i < item.tags.size(); ++i) {
            const std::string key = std::to_string(i);
            switch (m_tagTypes[i].kind) {
            case TagType::Bool:
                values->setParam(key, item.tags[i].asBool());
                break;
            case TagType::Enum:
                values->setParam(key, item.tags[i].asEnum());
                break;
            case TagType::Float:
                values->setParam(key, item.tags[i].asFloat());
                break;
            }
        }
        block->setParam("dateAdded", item.dateAdded);
    }
    // Atomic: a failed write keeps the index that was there.
    return IO::atomicWrite(m_folder + QStringLiteral("db.xml"), tree);
}

}  // namespace Quarvex
