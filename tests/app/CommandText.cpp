/*
 * Renders a parsed command line as one line of text, so that tests can compare a whole record with
 * a literal and see each field in a failure. The Args overload describes the command through the
 * Describer visitor and appends the level and the version flag. Absent optional values print as
 * "-", while a present but empty string prints as nothing after the equals sign.
 */
#include "CommandText.h"

#include <fmt/format.h>

namespace Quarvex::Vindra::Testing {

namespace {

std::string text(const std::optional<std::string> &value)
{
    return value ? *value : "-";
}

std::string text(const std::optional<int> &value)
{
    return value ? std::to_string(*value) : "-";
}

// std::visit needs an overload for every alternative, so a new command type does not compile until
// it is described here.
struct Describer
{
    std::string operator()(const Args::OpenProjectCommand &c) const
    {
        // The flag is cast because fmt would print a bool as true or false, not 1 or 0.
        return fmt::format("open-project path={} dataset={} tab={} link={}", text(c.projectPath),
                           text(c.datasetId), text(c.defaultTab), int(c.fromLink));
    }
    std::string operator()(const Args::AnnotateCommand &c) const
    {
        return fmt::format("annotate image={} seg={} project={} export={} link={}",
                           text(c.imageFile), text(c.segmentationFile), text(c.projectConfig),
                           text(c.exportPath), int(c.fromLink));
    }
    std::string operator()(const Args::ExportCommand &c) const
    {
        return fmt::format("export project={} output={} config={}", c.projectPath, c.outputFolder,
                           text(c.configFile));
    }
    std::string operator()(const Args::NoCommand &) const { return "none"; }
};

}  // namespace

std::string describe(const Args::Command &command)
{
    return std::visit(Describer{}, command);
}

std::string describe(const std::optional<Args::Command> &command)
{
    // "nothing" means that no command object exists, unlike "none" for a NoCommand.
    return command ? describe(*command) : "nothing";
}

std::string describe(const Args &args)
{
    return fmt::format("{} | v={} version={}", describe(args.command), text(args.verbosity),
                       int(args.version));
}

}  // namespace Quarvex::Vindra::Testing
