#include "VindraResources.h"

#include <QtGlobal>

#include <mutex>

// Outside any namespace, as Qt's resource macro requires.
static void initVindraResources()
{
    Q_INIT_RESOURCE(vindra_resources);
}

namespace Quarvex::Resources {

void init()
{
    static std::once_flag once;
    std::call_once(once, initVindraResources);
}

}  // namespace Quarvex::Resources
