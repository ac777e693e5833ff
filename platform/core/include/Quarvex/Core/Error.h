#pragma once

#include <Quarvex/Core/Expected.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace Quarvex {

/// The failure of a fallible call: a code that callers branch on and the text for the user.
/// Fallible calls return Utils::Expected<T, Error>; a value is never a null or a sentinel.
struct Error
{
    enum class Code : int {
        /// Anything without a code of its own; the message says what.
        Failed = 0,
        /// The user cancelled; nothing is shown.
        Cancelled,
        /// A file, record or entry that does not exist.
        NotFound,
        /// Outside input that is malformed or out of range.
        InvalidInput,
        /// A file that is not of its format (see FileFormatError).
        FileFormat,
        /// Reading or writing failed.
        Io,
        /// The operation needs the server client, which cannot do it yet.
        NotAvailableForServerProjects,
        /// Refused by a rule: a read-only project, missing rights, a lock not granted.
        Refused,
    };

    Code code = Code::Failed;
    /// For the user; complete sentences where they are shown as they are.
    std::string message;

    bool operator==(const Error &other) const
    {
        return code == other.code && message == other.message;
    }
};

/// The error side of an Utils::Expected<T, Error>.
inline Utils::Unexpected<Error> makeError(Error::Code code, std::string message)
{
    return Utils::makeUnexpected(Error{code, std::move(message)});
}

/// The one exception for files that are not of their format (project files, layer blocks,
/// native files), thrown where a reader cannot go on. Callers catch std::runtime_error or this.
class FileFormatError : public std::runtime_error
{
public:
    explicit FileFormatError(const std::string &message)
        : std::runtime_error(message)
    {
    }
    explicit FileFormatError(const char *message)
        : std::runtime_error(message)
    {
    }

    /// The same failure as an Error value.
    Error error() const { return Error{Error::Code::FileFormat, what()}; }
};

}  // namespace Quarvex
