#pragma once

#include "dataset/TagType.h"
#include "project/Project.h"

#include <Quarvex/Core/Error.h>

#include <QString>

#include <vector>

namespace Quarvex {

struct SettingsDialogResult;

namespace Network {
class AuthorizationProvider;
}

/// Changing the configuration of a server project that others may change at the same time: the
/// user's edits (what differs between what the settings dialog started from and what it gave
/// back) are put onto the configuration the server holds when the change is sent, so that a
/// change made on the server meanwhile is kept, and edits that touch an entry changed there too
/// are refused instead of overwriting it.
namespace ServerSettingsChange {

/// A layer as the server keeps it; a label-map layer's Background is left out.
template <class Type> struct Layer
{
    QString id;
    QString name;
    std::vector<Type> types;
};

/// The part of a server project's configuration the settings dialog edits.
struct Configuration
{
    QString name;
    std::vector<TagType> tags;
    std::vector<Layer<Project::PixelwiseLabelType>> pixelwise;
    std::vector<Layer<Project::GeometricAnnotationType>> geometric;

    static Configuration of(const Project &project);
    static Configuration of(const SettingsDialogResult &result);

    /// The layers as project definitions (each label-map layer with its Background). Throws
    /// std::runtime_error "Duplicate label value" when two labels of a layer share a value.
    std::vector<std::unique_ptr<Project::PixelwiseLayer>> pixelwiseLayers() const;
    std::vector<std::unique_ptr<Project::AnnotationLayer>> geometricLayers() const;
};

/// Whether two configurations are the same as far as the server keeps them (colours without
/// alpha, choices of a tag by name).
bool sameOnServer(const Configuration &a, const Configuration &b);

struct Merge
{
    Configuration merged;
    /// One sentence for the user per entry that both sides changed (or one removed and the other
    /// changed); `merged` is not to be sent unless this is empty.
    std::vector<QString> conflicts;
};

/// Puts the user's edits (`before` to `mine`) onto `current`, entry by entry: names, tags,
/// layers and, inside a layer both changed, its labels or annotation types. An entry only one
/// side changed takes that side's state, so an entry removed on the server stays removed unless
/// the user changed it; new entries of both sides are kept in place. Labels the user added get
/// another free value when one of the server's new labels took theirs.
Merge merge(const Configuration &before, const Configuration &mine, const Configuration &current);

/// What sending did.
struct Sent
{
    /// The server's configuration had changed since `before`; those changes were kept.
    bool keptChangesOfOthers = false;
};

/// Reads the server project's description now, merges the user's edits onto it and sends the
/// merged description; the fields the dialog does not edit (revision, storages, metadata) go
/// back as the server holds them. Error Refused: the edits touch entries changed on the server
/// meanwhile, nothing was sent, and the message lists them. Error Failed: a request failed
/// ("Updating remote project failed (...)" with the server's details) or the server's
/// description could not be read. Blocks for two requests (a thread with a transfer handle).
Utils::Expected<Sent, Error> send(const Configuration &before, const SettingsDialogResult &result,
                                  const QString &projectAddress,
                                  Network::AuthorizationProvider &provider);

}  // namespace ServerSettingsChange
}  // namespace Quarvex
