/*
 * Turns the process arguments into one Args record, or into an exit code when the process should
 * end. The arguments take one of two routes: a single share link goes to UrlHandler, everything
 * else to a CLI11 parser built anew for each call. The link checks come before that parser, so
 * that a link's text never reaches its error messages. CLI11 fills plain local strings, which are
 * then turned into the command struct of the subcommand that was used. Log level and tab are bound
 * as text and converted after parsing, so a bad value writes its own message to the error stream
 * and ends with code 1.
 */
#include "app/Args.h"

#include "app/UrlHandler.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/String.h>

#include <CLI/CLI.hpp>

#include <iostream>
#include <stdexcept>

namespace Quarvex::Vindra {

namespace {

constexpr const char *kDescription
    = "Quarvex Vindra is a software designed to ease the workflow of medical image annotation for "
      "further algorithm development.\n\n"
      "Subcommands can also be provided as a URL with the custom 'quarvexvindra:' scheme. The "
      "subcommand becomes the path and the options become queries, e.g. "
      "'quarvexvindra:annotate?image=test.qvf&export=result.qvf'";

// The names and the range 0 to 6 repeat what parseVerbosity accepts; change them together.
constexpr const char *kVerbosityHelp = "Set the log level\n"
                                       "<LEVEL> is one of trace, debug, info, warning, error, "
                                       "fatal, quiet\n"
                                       "Or a number between 0 and 6\n"
                                       "warning by default";

/// What is written instead of a link that was refused: its text may hold control characters
/// or a forged line of its own.
constexpr const char *kRefusedLink
    = "The quarvexvindra link is not valid and was ignored.\nRun with --help for more "
      "information.\n";

// Tests the prefix only, so it also matches links that UrlHandler refused. The argument must not
// be null.
bool looksLikeLink(const char *argument)
{
    return String::iStartsWith(argument, "quarvexvindra:");
}

// CLI11 leaves a bound string untouched when its option is absent, so an option not given and one
// given as "" both become nullopt.
std::optional<std::string> nonEmpty(const std::string &text)
{
    if (text.empty())
        return std::nullopt;
    return text;
}

/// Reads a `-v` value: a number as std::stoi reads it, else a level name. Empty on a bad value,
/// after the reason was written to `err`.
std::optional<int> parseVerbosity(const std::string &text, std::ostream &err)
{
    std::optional<int> number;
    try {
        // stoi stops at the first character that is no digit, so "3x" counts as 3. "debug" throws
        // and leaves the number empty, which leads on to the level names; so does a value too
        // large for int, which then ends as an unknown level.
        number = std::stoi(text);
    } catch (const std::invalid_argument &) {
    } catch (const std::out_of_range &) {
    }
    if (number) {
        if (*number < 0 || *number > 6) {
            err << "Verbosity number must be between 0 and 6\n";
            return std::nullopt;
        }
        return number;
    }

    // The index is the level returned: "Warning" is lowered and found at 3. Reordering the names
    // would change the levels.
    static constexpr const char *kLevelNames[]
        = {"trace", "debug", "info", "warning", "error", "fatal", "quiet"};
    const std::string lower = String::toLowerCopy(text);
    for (int level = 0; level < 7; ++level) {
        if (lower == kLevelNames[level])
            return level;
    }
    err << "Unknown verbosity level: " << Log::escapeControlCharacters(text) << '\n';
    return std::nullopt;
}

/// Reads a `-t` value: a page number or name, compared as text so "01" or " 1" do not match.
std::optional<int> parseTab(const std::string &text, std::ostream &err)
{
    // The row index is the page number stored in Args: "2" and "experiments" both give 2.
    static constexpr const char *kTabs[][2]
        = {{"0", "database"}, {"1", "annotation"}, {"2", "experiments"}, {"3", "export"}};
    const std::string lower = String::toLowerCopy(text);
    for (int tab = 0; tab < 4; ++tab) {
        if (lower == kTabs[tab][0] || lower == kTabs[tab][1])
            return tab;
    }
    err << "Unknown tab name: " << Log::escapeControlCharacters(text) << '\n';
    return std::nullopt;
}

}  // namespace

std::variant<int, Args> Args::parse(int argc, const char *const *argv)
{
    return parse(argc, argv, std::cout, std::cerr);
}

std::variant<int, Args> Args::parse(int argc, const char *const *argv, std::ostream &out,
                                    std::ostream &err)
{
    // An empty vector (a program started with no argv[0]) holds nothing to parse.
    if (argc < 1 || argv == nullptr)
        return Args{};

    // A sole argument that is no link, such as --help, falls through to the parser below. A link
    // that is accepted leaves verbosity and version at their defaults.
    if (argc == 2) {
        if (auto linked = UrlHandler::parseShareLink(argv[1])) {
            Args args;
            args.command = std::move(*linked);
            return args;
        }
    }
    // A link is only ever the one argument; refused or beside others, it is not echoed.
    for (int i = 1; i < argc; ++i) {
        if (argv[i] && looksLikeLink(argv[i])) {
            err << kRefusedLink;
            return int(CLI::ExitCodes::ExtrasError);
        }
    }

    CLI::App app{kDescription, ""};
    // No subcommand is valid too: the command then stays NoCommand.
    app.require_subcommand(0, 1);

    // CLI11 keeps references to these variables and writes to them during parse, so they must
    // outlive that call.
    std::string verbosityText;
    bool version = false;
    app.add_option("-v,--verbosity", verbosityText, kVerbosityHelp);
    app.add_flag("--version", version, "Print version number and exit");

    std::string openPath, openDataset, openTab;
    CLI::App *open = app.add_subcommand(
        "open-project",
        "Open the given project. If no path is specified, open the last opened project.");
    open->add_option("PROJECT_PATH", openPath, "Path to the project to open");
    open->add_option("-d,--dataset", openDataset, "Open a specific dataset by ID");
    open->add_option("-t,--default-tab", openTab,
                     "Open the UI at a given tab (database, annotation, experiments, export)");

    std::string image, segmentation, projectConfig, exportPath;
    CLI::App *annotate
        = app.add_subcommand("annotate", "Open a file directly in quick annotation mode");
    // Positionals are filled in the order they are added: the first file is the image, the second
    // the segmentation.
    annotate->add_option("IMAGE_FILE", image, "File to annotate");
    annotate->add_option("SEGMENTATION_FILE", segmentation, "Use as initial labelmap for FILE");
    annotate->add_option("-p,--project", projectConfig,
                         "Project configuration used by the quick annotation (XML or JSON file, "
                         "e.g. the project.xml of a local project)");
    annotate->add_option(
        "-e,--export", exportPath,
        "Export the annotations to the given path when the quick annotation mode is closed. The "
        "given file path must have an extension that is supported for export (e.g. .qvf or "
        ".mhd). An existing file will be overwritten.");

    std::string exportProject, exportFolder, exportConfig;
    CLI::App *exporting = app.add_subcommand(
        "export", "Export the data of the specified project. If not specified differently, the "
                  "export options last specified in the UI will be used.");
    exporting->add_option("PROJECT_PATH", exportProject, "Path to the project")->required();
    exporting->add_option("OUTPUT_FOLDER", exportFolder, "Output folder for the export")
        ->required();
    exporting->add_option("-c,--config", exportConfig,
                          "Use the passed configuration instead of the one stored in the project");

    // The parser's messages quote the arguments: control characters in them are escaped, so
    // no argument can start a line of its own or drive the terminal.
    app.failure_message([](const CLI::App *failed, const CLI::Error &e) {
        std::string text = Log::escapeControlCharacters(e.what()) + "\n";
        if (const CLI::Option *help = failed->get_help_ptr())
            text += "Run with " + help->get_name() + " for more information.\n";
        return text;
    });
    try {
        app.parse(argc, argv);
    } catch (const CLI::Error &e) {
        // CLI11 also reports a help request as an exception. For that, exit writes the help to out
        // and returns 0; for errors it writes the failure message to err and returns a nonzero
        // code.
        return app.exit(e, out, err);
    }

    Args args;
    args.version = version;
    if (!verbosityText.empty()) {
        args.verbosity = parseVerbosity(verbosityText, err);
        if (!args.verbosity)
            return 1;
    }

    if (open->parsed()) {
        // fromLink keeps its default of false, since this command was typed and did not come from
        // a link.
        OpenProjectCommand command;
        command.projectPath = nonEmpty(openPath);
        command.datasetId = nonEmpty(openDataset);
        if (!openTab.empty()) {
            command.defaultTab = parseTab(openTab, err);
            if (!command.defaultTab)
                return 1;
        }
        args.command = std::move(command);
    } else if (annotate->parsed()) {
        AnnotateCommand command;
        command.imageFile = nonEmpty(image);
        command.segmentationFile = nonEmpty(segmentation);
        command.projectConfig = nonEmpty(projectConfig);
        command.exportPath = nonEmpty(exportPath);
        args.command = std::move(command);
    } else if (exporting->parsed()) {
        // Both paths are required options, so they are copied without nonEmpty. The values follow
        // the field order of ExportCommand; swapping the two strings would still compile.
        args.command = ExportCommand{exportProject, exportFolder, nonEmpty(exportConfig)};
    }
    return args;
}

}  // namespace Quarvex::Vindra
