#pragma once

#include "project_format/ProjectMigration.h"

#include <Quarvex/Core/Properties.h>

#include <QString>

namespace Quarvex {

class MigrationJournal;
class Progress;

/// The single upgrade steps of the project file, each turning a root of version n into a new
/// root of version n + 1; the given root is never changed. They throw std::runtime_error with a
/// message for the user. File changes go through the context's journal.
namespace ProjectHelpers::Migration {

/// What a step may use besides the tree.
struct StepContext
{
    QString folder;
    Progress *progress = nullptr;
    MigrationHooks hooks;
    MigrationJournal *journal = nullptr;
};

Properties V0toV1(const Properties &root, StepContext &context);
Properties V1toV2(const Properties &root);
Properties V2toV3(const Properties &root);
Properties V3toV4(const Properties &root, StepContext &context);
Properties V4toV5(const Properties &root);
Properties V5toV6(const Properties &root);
Properties V6toV7(const Properties &root);

Properties V11toV12(const Properties &root);
Properties V13toV14(const Properties &root, StepContext &context);
Properties V14toV15(const Properties &root);

Properties V18toV19(const Properties &root, StepContext &context);
Properties V20toV21(const Properties &root, StepContext &context);
Properties V21toV22(const Properties &root, StepContext &context);

/// Runs the step that starts at `fromVersion` (0 to 22), the small ones included.
Properties runStep(uint32_t fromVersion, const Properties &root, StepContext &context);

/// Throws std::runtime_error with the message for the user.
[[noreturn]] void fail(const std::string &message);

/// The sub-record `name` of parent; throws "Cannot find '<name>' subproperty" when missing.
Properties &requireSubProperties(Properties &parent, const std::string &name);

/// The root's "project" record; throws when missing.
Properties &requireProject(Properties &root);

/// The project's "descriptors" record; throws "Couldn't read descriptors" when missing.
Properties &requireDescriptors(Properties &project);

/// A copy of the root with "version" set.
Properties copyWithVersion(const Properties &root, int32_t version);

/// The dataset records of a "descriptors" record, "0", "1", ... up to the first missing number.
std::vector<Properties *> numberedRecords(Properties &list);

/// A text or text-list parameter copied as it reads; false when the key is missing.
bool copyParamText(const Properties &from, Properties &to, const std::string &key);

/// Text of a parameter; nullopt when the key is missing or is a list.
std::optional<QString> textParam(const Properties &record, const std::string &key);

}  // namespace ProjectHelpers::Migration
}  // namespace Quarvex
