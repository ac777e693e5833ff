/*
 * Connects the plug-in's algorithms with the host: one factory registers them by id and menu
 * entry, the other picks the panel for a given algorithm by its runtime type. The two lists are
 * kept separately, so a new algorithm with a panel needs an entry in both.
 */
#include "plugin/ui/AnnotationFactory.h"

#include "plugin/LoadLabelsAlgorithm.h"
#include "plugin/SaveLabelsAlgorithm.h"
#include "plugin/SegmentProjectDataAlgorithm.h"
#include "plugin/SegmentationPanelAlgorithm.h"
#include "plugin/ui/DatabaseBrowser.h"
#include "plugin/ui/ProjectDataAlgorithms.h"
#include "plugin/ui/SaveLabelsController.h"
#include "plugin/ui/SegmentationPanelController.h"
#include "plugin/ui/WorkspaceDatabase.h"

#include <Quarvex/HostShell/Controllers.h>

namespace Quarvex {

// Each id is looked up under the factory name, for example "KX.SaveLabels". In the display name,
// the part before the semicolon is the menu category and the part after it the entry.
AnnotationAlgorithmFactory::AnnotationAlgorithmFactory()
    : AlgorithmFactory("KX")
{
    registerAlgorithm<DatabaseBrowserAlgorithm>("DatabaseBrowser",
                                                "Quarvex Vindra;Database Browser", 0);
    registerAlgorithm<SegmentationPanelAlgorithm>("SegmentationPanel",
                                                  "Segmentation;Segmentation Toolbox", 4);
    registerAlgorithm<AddDataToProjectAlgorithm>("AddDataToProject",
                                                 "Quarvex Vindra;Add Data to Project", 0);
    registerAlgorithm<FindVindraDataAlgorithm>("FindVindraData", "Quarvex Vindra;Find Vindra Data",
                                               0);
    registerAlgorithm<LoadLabelsAlgorithm>("LoadLabels", "Quarvex Vindra;Load labels", 1);
    registerAlgorithm<SaveLabelsAlgorithm>("SaveLabels", "Quarvex Vindra;Save labels", 1);
    registerAlgorithm<SegmentProjectDataAlgorithm>("SegmentProjectData",
                                                   "Quarvex Vindra;Segment project data", 1);
    registerAlgorithm<WorkspaceDatabaseIOAlgorithm>("WorkspaceDatabaseIO", "IO;Workspace database",
                                                    0);
}

AnnotationControllerFactory::AnnotationControllerFactory()
    : AlgorithmControllerFactory("Tessplug")
{
}

// Tries the known types in turn and returns a new controller for the first match. Null comes back
// for a null algorithm and for types without a branch; LoadLabelsAlgorithm is such a case, being
// registered above but given no panel here.
AlgorithmController *AnnotationControllerFactory::create(Algorithm *algorithm) const
{
    if (!algorithm)
        return nullptr;
    if (auto *browser = dynamic_cast<DatabaseBrowserAlgorithm *>(algorithm))
        return new DatabaseBrowserController(browser);
    // The project variant derives from the panel algorithm and gets the same panel.
    if (auto *panel = dynamic_cast<SegmentationPanelAlgorithm *>(algorithm))
        return new SegmentationPanelController(panel);
    if (dynamic_cast<ImportDialogAlgorithm *>(algorithm))
        return new ImportDialogController(algorithm);
    // Both get the generic controller, so they need no panel class of their own.
    if (dynamic_cast<AddDataToProjectAlgorithm *>(algorithm)
        || dynamic_cast<FindVindraDataAlgorithm *>(algorithm))
        return new DefaultAlgorithmController(algorithm, QString(), false, false);
    if (auto *save = dynamic_cast<SaveLabelsAlgorithm *>(algorithm))
        return new SaveLabelsController(save);
    if (dynamic_cast<WorkspaceDatabaseIOAlgorithm *>(algorithm))
        return new IoController(algorithm, false, true);
    return nullptr;
}

// Called with a null out, it only answers whether the selection fits and creates nothing; an empty
// selection is the one that does.
bool ImportDialogAlgorithm::createCompatible(const DataList &data, Algorithm **out)
{
    if (!data.empty())
        return false;
    if (out)
        *out = new ImportDialogAlgorithm;
    return true;
}

}  // namespace Quarvex
