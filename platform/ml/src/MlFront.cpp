/*
 * Gives callers one static table of function pointers for creating models and getting the engine
 * factory, through an unmangled exported function.
 */
#include <Quarvex/ML/Engine.h>
#include <Quarvex/ML/MlFront.h>

extern "C" __attribute__((visibility("default"))) const Quarvex::ML::Front::Api *quarvexMlFront()
{
    using namespace Quarvex::ML;
    static const Front::Api api{sizeof(Front::Api), &MachineLearningModel::create,
                                &MachineLearningModel::createWithStatus, &getCppEngineFactory};
    return &api;
}
