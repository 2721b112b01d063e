/*
 * Keeps version strings in a map under their full paths and composes the text printed for the
 * command line. BuildVersionInfo fills one table from the build's macros, and VersionText reads
 * whichever source it is given through the same interface. Both put kVersionTablePath before the
 * key, so a change to that prefix reaches the writing and the reading side together.
 */
#include "dialogs/VersionInfo.h"

#include "VersionStrings.h"

namespace kestrano::dialogs {

std::optional<std::string> VersionTable::Query(const std::string& path) const {
    const auto it = entries_.find(path);
    if (it == entries_.end())
        return std::nullopt;
    return it->second;
}

const VersionInfoSource& BuildVersionInfo() {
    // Built on the first call, once even if several threads arrive together, and kept until the
    // program exits, so AboutModel can hold on to its address.
    static const VersionTable table = [] {
        const std::string base = kVersionTablePath;
        return VersionTable({
            {base + "CompanyName", KESTRANO_VI_COMPANY_NAME},
            {base + "FileDescription", KESTRANO_VI_FILE_DESCRIPTION},
            {base + "FileVersion", KESTRANO_VI_FILE_VERSION},
            {base + "InternalName", KESTRANO_VI_INTERNAL_NAME},
            {base + "LegalCopyright", KESTRANO_VI_LEGAL_COPYRIGHT},
            {base + "LegalTradeMarks", KESTRANO_VI_LEGAL_TRADEMARKS},
            {base + "OriginalFileName", KESTRANO_VI_ORIGINAL_FILE_NAME},
            {base + "ProductName", KESTRANO_VI_PRODUCT_NAME},
            {base + "ProductVersion", KESTRANO_VI_PRODUCT_VERSION},
            {base + "Comments", KESTRANO_VI_COMMENTS},
        });
    }();
    return table;
}

std::string VersionText(const VersionInfoSource& info) {
    if (!info.HasInfo())
        return "Kestrano\n";
    const std::string base = kVersionTablePath;
    const auto name = info.Query(base + "ProductName");
    const auto version = info.Query(base + "FileVersion");
    std::string out = name ? *name : "Kestrano";
    if (version)
        out += " ver. " + *version;
    out += '\n';
    for (const char* key : {"LegalCopyright", "Comments"}) {
        if (const auto value = info.Query(base + key))
            out += *value + '\n';
    }
    return out;
}

} // namespace kestrano::dialogs
