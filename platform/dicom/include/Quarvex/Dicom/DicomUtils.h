#pragma once

#include <optional>
#include <string>

/// Small DICOM helpers that need no parsed dataset from the caller.
namespace Quarvex::Dicom::Utils {

/// A calendar date as DICOM writes it (DA).
struct Date
{
    int year = 0;
    int month = 0;
    int day = 0;
};

/// True for a file with "DICM" at offset 128, or, failing that, one whose header parses and
/// names a SOP Class UID (files without preamble). Reads the header only.
bool hasDicomHeader(const std::string &path);

/// "YYYYMMDD" or the old "YYYY.MM.DD"; nothing for any other text or an impossible date.
std::optional<Date> parseDICOMDate(const std::string &text);

/// A person name (PN) as people read it: "Doe^Jane^^Dr" becomes "Doe, Jane Dr". Only the first
/// representation (before any "=") is used; empty components are left out.
std::string displayPersonName(const std::string &name);

}  // namespace Quarvex::Dicom::Utils
