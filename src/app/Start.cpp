/*
 * Turns the command line into a process exit code: parsing either ends the run with a code of its
 * own or yields the arguments, and a version request prints two lines and returns 0.
 */
#include "app/Args.h"
#include "app/BuiltinTools.h"
#include "dataset/DataComponentRegistration.h"

#include <cstdio>
#include <iostream>

namespace {

constexpr const char *kApplicationVersion = "1.2.0";
constexpr const char *kPlatformVersion = "4.5.0";

}  // namespace

/// The application's main function: parses the command line and returns the process exit code.
extern "C" __attribute__((visibility("default"))) int start(int argc, char **argv)
{
    auto parsed = Quarvex::Vindra::Args::parse(argc, argv);
    // The result holds either an exit code or the arguments; without this return, std::get below
    // would throw for the former.
    if (const int *exitCode = std::get_if<int>(&parsed))
        return *exitCode;

    Quarvex::Vindra::registerDataComponents();
    Quarvex::Vindra::registerBuiltinTools();

    const auto &args = std::get<Quarvex::Vindra::Args>(parsed);
    if (args.version) {
        std::cout << "Quarvex Vindra " << kApplicationVersion << std::endl;
        std::cout << "Quarvex SDK " << kPlatformVersion << std::endl;
        return 0;
    }

    std::fputs("Quarvex Vindra: the user interface is not built yet.\n", stderr);
    return 1;
}
