/*
 * Stores algorithm steps and annotations as property blocks, reads and writes them as XML, and
 * runs them on a controller. execute() passes a name table from step to step: runStep() binds
 * inputs from it, creates, configures and computes the algorithm, and enters the outputs under
 * their uids for later steps. The host's own history is a Workspace too, filled by addStep() and
 * refreshed by retrieveState(). m_stepAlgorithms runs parallel to the step blocks, so code that
 * adds or replaces blocks has to resize it.
 */
#include <Quarvex/Algorithm/Algorithm.h>
#include <Quarvex/Algorithm/AlgorithmUtils.h>
#include <Quarvex/Algorithm/FactoryRegistry.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/PropertiesIO.h>
#include <Quarvex/Core/String.h>
#include <Quarvex/Framework/AnnotationModel.h>
#include <Quarvex/Framework/ApplicationController.h>
#include <Quarvex/Framework/Workspace.h>
#include <Quarvex/Views/GlObjects.h>

#include <algorithm>

namespace Quarvex {

namespace {

constexpr const char *kCategory = "Workspace";

// Params of a step that belong to the workspace, not to the algorithm.
const char *const kStepKeys[] = {"id", "execute", "inputUids", "outputUids"};

std::vector<std::string> uidList(const Properties &step, const char *key)
{
    // Empty parts are dropped, so a missing param gives no names and a run of blanks counts as one
    // separator.
    return String::split(step.param<std::string>(key, std::string()), " \t",
                         String::SkipEmptyParts);
}

}  // namespace

Workspace::Workspace() = default;
Workspace::~Workspace() = default;
Workspace::Workspace(const Workspace &other) = default;
Workspace &Workspace::operator=(const Workspace &other) = default;

bool Workspace::loadFromFile(const std::string &path)
{
    auto tree = PropertiesIO::parseXMLFile(path);
    if (!tree) {
        QVX_LOG_ERROR(kCategory, "Could not read the workspace {}: {}", path, tree.error().message);
        return false;
    }
    if (!loadFromProperties(tree.value())) {
        QVX_LOG_ERROR(kCategory, "{} is not a workspace", path);
        return false;
    }
    return true;
}

bool Workspace::loadFromProperties(const Properties &tree)
{
    // Tested before any member is written, which keeps the workspace unchanged on false.
    const Properties *algorithms = tree.subProperties("Algorithms");
    if (!algorithms)
        return false;
    // A tree without a version counts as current.
    const int version = tree.param<int>("workspaceVersion", kVersion);
    if (version > kVersion)
        QVX_LOG_WARN(kCategory, "Workspace version {} is newer than {}; reading what is known",
                     version, kVersion);
    m_algorithms = *algorithms;
    m_algorithms.setName("Algorithms");
    const Properties *annotations = tree.subProperties("Annotations");
    m_annotations = annotations ? *annotations : Properties("Annotations");
    m_annotations.setName("Annotations");
    // Loaded steps belong to no open algorithm, but the list still needs one entry for each block.
    m_stepAlgorithms.assign(m_algorithms.subProperties().size(), nullptr);
    return true;
}

Properties Workspace::toProperties(int mode) const
{
    Properties tree("Workspace");
    tree.setParam("workspaceVersion", int32_t(kVersion));
    *tree.addSubProperties("Algorithms") = m_algorithms;
    // The steps go out as they stand in either mode; only State adds the annotations.
    if (mode == State)
        *tree.addSubProperties("Annotations") = m_annotations;
    return tree;
}

bool Workspace::saveToFile(const std::string &path, int mode) const
{
    if (!PropertiesIO::saveToXML(toProperties(mode), path)) {
        QVX_LOG_ERROR(kCategory, "Could not write the workspace {}", path);
        return false;
    }
    return true;
}

std::string Workspace::uidOf(const std::string &name)
{
    std::string uid = name;
    // Uid lists are separated by blanks, so a uid must hold none: "CT head 1" becomes "CT_head_1".
    // Names that differ only in this share a uid.
    for (char &c : uid)
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            c = '_';
    return uid;
}

void Workspace::registerData(Data &data, const std::string &name)
{
    // The key is stored as given but looked up by uid, so a name with blanks has to pass through
    // uidOf() first. A second call with the same name replaces the pointer.
    m_registered[name] = &data;
}

void Workspace::addStep(const Algorithm &algorithm, const std::vector<std::string> &inputs,
                        const std::vector<std::string> &outputs, bool execute)
{
    const Algorithm::FactoryInfo &info = algorithm.factoryInfo();
    const std::string shown = AlgorithmUtils::splitCategory(info.name).second;
    // "Base;Threshold" gives a block named "Threshold". Without a display name the id serves as
    // block name and is also stored as a param, which stepAlgorithmId() reads first.
    Properties *step = m_algorithms.addSubProperties(shown.empty() ? info.id : shown);
    algorithm.configuration(step);
    if (shown.empty() && !info.id.empty())
        step->setParam("id", info.id);
    step->setParam("execute", execute);
    std::vector<std::string> inputUids, outputUids;
    for (const std::string &name : inputs)
        inputUids.push_back(uidOf(name));
    for (const std::string &name : outputs)
        outputUids.push_back(uidOf(name));
    step->setParam("inputUids", String::join(inputUids, " "));
    step->setParam("outputUids", String::join(outputUids, " "));
    m_stepAlgorithms.resize(m_algorithms.subProperties().size(), nullptr);
    // Executed steps end with the run; only algorithms the host keeps open are followed.
    m_stepAlgorithms.back() = execute ? nullptr : &algorithm;
}

void Workspace::retrieveState(ApplicationController &controller)
{
    // Only pointers to algorithms the host still holds are followed.
    const std::vector<Algorithm *> open = controller.algorithms();
    // The list is a copy, but its entries point to the blocks in m_algorithms, so configuration()
    // writes into the workspace. The step of a closed algorithm keeps the configuration recorded
    // last.
    auto steps = m_algorithms.subProperties();
    for (std::size_t i = 0; i < steps.size() && i < m_stepAlgorithms.size(); ++i) {
        const Algorithm *algorithm = m_stepAlgorithms[i];
        if (algorithm && std::find(open.begin(), open.end(), algorithm) != open.end())
            algorithm->configuration(steps[i].second);
        else
            m_stepAlgorithms[i] = nullptr;
    }

    AnnotationModel *annotations = controller.annotationModel();
    if (!annotations)
        return;
    // Built anew, so repeated calls do not pile up points. Without an annotation model the old
    // block stays.
    m_annotations = Properties("Annotations");
    // The leading null collects annotations without a parent; those whose parent is not in the
    // data model are left out.
    std::vector<const Data *> parents{nullptr};
    for (Data *data : controller.dataModel().getAll())
        parents.push_back(data);
    for (const Data *parent : parents) {
        for (const AnnotationModel::Entry &entry : annotations->getAnnotations(parent, true)) {
            const auto *point = dynamic_cast<const GlPoint *>(entry.object);
            if (!point)
                continue;
            Properties *block = m_annotations.addSubProperties("GlPoint");
            block->setParam("name", entry.name);
            block->setParam("points", point->position());
            if (parent)
                block->setParam("parentDataUid", parent->name());
            block->setParam("frame", int32_t(annotations->getAttachedFrame(entry.object)));
        }
    }
}

void Workspace::clear()
{
    m_algorithms = Properties("Algorithms");
    m_annotations = Properties("Annotations");
    m_registered.clear();
    m_stepAlgorithms.clear();
}

std::vector<const Properties *> Workspace::steps() const
{
    std::vector<const Properties *> list;
    for (const auto &entry : m_algorithms.subProperties())
        list.push_back(entry.second);
    return list;
}

std::string Workspace::stepAlgorithmId(const Properties &step)
{
    // An explicit id wins and is returned without a lookup, so a wrong one shows only when
    // runStep() creates the algorithm.
    std::string id = step.param<std::string>("id", std::string());
    if (!id.empty())
        return id;
    FactoryRegistry &registry = FactoryRegistry::get();
    id = registry.algorithmIdByName(step.name(), true);
    return id.empty() ? registry.algorithmIdByName(step.name(), false) : id;
}

bool Workspace::execute(ApplicationController &controller)
{
    // A copy, so outputs named during the run are forgotten afterwards and m_registered stays as
    // the caller filled it.
    std::map<std::string, Data *> names = m_registered;
    // Running the host's own history appends to it: work on a copy of the steps.
    const Properties algorithms = m_algorithms;
    for (const auto &entry : algorithms.subProperties())
        if (!runStep(*entry.second, controller, names))
            return false;
    addAnnotations(controller, names);
    return true;
}

bool Workspace::runStep(const Properties &step, ApplicationController &controller,
                        std::map<std::string, Data *> &names)
{
    const std::string id = stepAlgorithmId(step);
    if (id.empty()) {
        QVX_LOG_ERROR(kCategory, "Unknown algorithm \"{}\"", step.name());
        return false;
    }
    DataList inputs;
    const std::vector<std::string> inputNames = uidList(step, "inputUids");
    for (const std::string &name : inputNames) {
        // The name table comes first, so a registered name or an earlier output hides host data
        // with the same uid. Among the host's data the first match wins.
        auto found = names.find(name);
        Data *data = found != names.end() ? found->second : nullptr;
        // A host's own data are known by their names as well (replays of its history).
        if (!data)
            for (Data *held : controller.dataModel().getAll())
                if (!data && uidOf(held->name()) == name)
                    data = held;
        if (!data) {
            QVX_LOG_ERROR(kCategory, "Step \"{}\": no data named \"{}\"", step.name(), name);
            return false;
        }
        inputs.add(data);
    }
    std::unique_ptr<Algorithm> algorithm = FactoryRegistry::get().instantiateAlgorithm(id, inputs);
    if (!algorithm) {
        QVX_LOG_ERROR(kCategory, "Step \"{}\": {} does not accept its inputs", step.name(), id);
        return false;
    }
    // The workspace's keys are removed from a copy, because `step` is still read for "execute" and
    // "outputUids" below.
    Properties configuration = step;
    for (const char *key : kStepKeys)
        configuration.removeParam(key);
    algorithm->configure(&configuration);

    // Running the history itself must not add its own steps to it a second time.
    const bool recordInHistory = &controller.algorithmHistory() != this;
    if (!step.param<bool>("execute", true)) {
        // Recorded while `algorithm` is still set, since the move below empties it. The address
        // kept by the history stays right, because the controller takes over the same object.
        // addAlgorithm() gets false for `record`, or the step would be recorded twice.
        if (recordInHistory)
            controller.algorithmHistory().addStep(*algorithm, inputNames, {}, false);
        controller.addAlgorithm(std::move(algorithm), false, inputs);
        return true;
    }

    algorithm->compute();
    if (algorithm->status() != Algorithm::Success) {
        QVX_LOG_ERROR(kCategory, "Step \"{}\" failed with status {}", step.name(),
                      algorithm->status());
        return false;
    }
    const std::vector<std::string> outputNames = uidList(step, "outputUids");
    OwningDataList output = algorithm->takeOutput();
    std::vector<std::string> given;
    // `i` counts outputs by position, refused ones included, so the names stay aligned. With
    // outputUids "mask edge" and three outputs, the third enters the data model without a uid; if
    // the first is refused, the second is still "edge".
    for (std::size_t i = 0; !output.empty(); ++i) {
        std::unique_ptr<Data> data = output.extractItem(0);
        Data *raw = data.get();
        if (!controller.dataModel().add(std::move(data)))
            continue;
        if (i < outputNames.size()) {
            // A uid used before is bound to the new data, and later steps see only those.
            names[outputNames[i]] = raw;
            given.push_back(outputNames[i]);
        }
    }
    if (recordInHistory)
        controller.algorithmHistory().addStep(*algorithm, inputNames, given, true);
    return true;
}

void Workspace::addAnnotations(ApplicationController &controller,
                               const std::map<std::string, Data *> &names) const
{
    AnnotationModel *model = controller.annotationModel();
    if (!model)
        return;
    // An annotation that cannot be placed is skipped with a warning and does not fail the run.
    for (const Properties *block : m_annotations.subPropertiesList("GlPoint")) {
        Eigen::Vector3d position = Eigen::Vector3d::Zero();
        if (!block->param("points", position)) {
            QVX_LOG_WARN(kCategory, "Annotation without a point skipped");
            continue;
        }
        Data *parent = nullptr;
        const std::string uid = block->param<std::string>("parentDataUid", std::string());
        // Without a uid the point is added with no parent.
        if (!uid.empty()) {
            auto found = names.find(uid);
            if (found == names.end()) {
                QVX_LOG_WARN(kCategory, "Annotation of unknown data \"{}\" skipped", uid);
                continue;
            }
            parent = found->second;
        }
        model->add(std::make_unique<GlPoint>(position),
                   block->param<std::string>("name", std::string()), parent,
                   block->param<int>("frame", -1));
    }
}

}  // namespace Quarvex
