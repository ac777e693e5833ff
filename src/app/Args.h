#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <variant>

namespace Quarvex::Vindra {

/// The parsed command line: one command, the requested log level and the version request.
struct Args
{
    /// `open-project [PROJECT_PATH] [-d ID] [-t TAB]`, or an "open-project" link.
    struct OpenProjectCommand
    {
        std::optional<std::string> projectPath;
        std::optional<std::string> datasetId;
        /// Page to show first: 0 database, 1 annotation, 2 experiments, 3 export.
        std::optional<int> defaultTab;
        /// Came from a link rather than from the user's own command line; a link names its
        /// targets without the user seeing them, so whoever writes there asks first.
        bool fromLink = false;
    };

    /// `annotate [IMAGE_FILE [SEGMENTATION_FILE]] [-p CONFIG] [-e EXPORT]`, or an "annotate" link.
    struct AnnotateCommand
    {
        std::optional<std::string> imageFile;
        std::optional<std::string> segmentationFile;
        std::optional<std::string> projectConfig;
        std::optional<std::string> exportPath;
        /// Came from a link: `exportPath` was chosen by the link, not by the user.
        bool fromLink = false;
    };

    /// `export PROJECT_PATH OUTPUT_FOLDER [-c CONFIG]`: headless export.
    struct ExportCommand
    {
        std::string projectPath;
        std::string outputFolder;
        std::optional<std::string> configFile;
    };

    struct NoCommand
    {
    };

    using Command = std::variant<OpenProjectCommand, AnnotateCommand, ExportCommand, NoCommand>;

    Command command = NoCommand{};
    /// Platform log level 0 (trace) to 6 (quiet); empty when not given.
    std::optional<int> verbosity;
    bool version = false;

    /// Parses the process arguments (argv[0] is the program path). Returns the exit code to end
    /// the process with (help, malformed command line, bad level or tab) or the parsed record.
    /// Help goes to `out`, errors to `err`; nothing is logged and nothing throws.
    static std::variant<int, Args> parse(int argc, const char *const *argv);
    static std::variant<int, Args> parse(int argc, const char *const *argv, std::ostream &out,
                                         std::ostream &err);
};

}  // namespace Quarvex::Vindra
