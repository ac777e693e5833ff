// Development program: packs a model for the model server.
//   vindra-pack-model [--key HEX] [--version V] [--catalogue FILE] NAME CONFIG MODEL OUTDIR
// Enciphers the configuration and the model into OUTDIR, prints the catalogue record and, with
// --catalogue, adds it to that server catalogue ("ai_models.json"). Without --key the
// deployment key of this installation is used.
#include "ml/ModelPacking.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    using namespace Quarvex;
    ModelsManager::PackRequest request;
    std::string keyHex, catalogue;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--key" && hasValue)
            keyHex = argv[++i];
        else if (arg == "--version" && hasValue)
            request.version = argv[++i];
        else if (arg == "--catalogue" && hasValue)
            catalogue = argv[++i];
        else
            positional.push_back(arg);
    }
    if (positional.size() != 4) {
        std::fprintf(stderr, "usage: vindra-pack-model [--key HEX] [--version V] [--catalogue "
                             "FILE] NAME CONFIG MODEL OUTDIR\n");
        return 2;
    }
    request.modelName = positional[0];
    request.configPath = positional[1];
    request.modelPath = positional[2];
    request.outputFolder = positional[3];
    const auto key = keyHex.empty() ? ModelsManager::deploymentKey()
                                    : Cryptography::MonoCypher::keyFromHex(keyHex);
    if (!key) {
        std::fprintf(stderr, "vindra-pack-model: the key must be 64 hexadecimal digits\n");
        return 2;
    }
    const auto record = ModelsManager::packModel(request, *key);
    if (!record) {
        std::fprintf(stderr, "vindra-pack-model: %s\n", record.error().message.c_str());
        return 1;
    }
    if (!catalogue.empty()) {
        const auto added = ModelsManager::addToServerCatalogue(catalogue, *record);
        if (!added) {
            std::fprintf(stderr, "vindra-pack-model: %s\n", added.error().message.c_str());
            return 1;
        }
    }
    std::printf("%s\n", record->toJson().c_str());
    return 0;
}
