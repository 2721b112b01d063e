#include "acquisition/CodeTables.h"
#include "files/Files.h"
#include "history/History.h"
#include "history/RecordLines.h"
#include "monitors/Statistics.h"
#include "settings/LogNames.h"
#include "text/Text.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace kestrano::history {

namespace {

std::string ReadAll(const std::string& name) {
    std::string data;
    if (!files::TryReadWholeFile(name, data))
        throw files::FileError("Cannot open file " + name, name, errno);
    return data;
}

// A rescaled field: the number divided or multiplied by the factor, to the
// nearest integer (halves to even), as a plain integer.
std::string Scaled(std::string_view field, double factor, bool divide) {
    const double v = text::StrToFloat(field);
    return text::IntText(text::RoundToInt(divide ? v / factor : v * factor));
}

// The rewritten log line: field 2 the new address, field 4 (charger amps)
// divided and field 12 (battery volts) multiplied by the factor.
std::string CopyLine(std::string_view line, char toCode, double factor) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = line.find(',', start);
        if (comma == std::string_view::npos) {
            fields.push_back(line.substr(start));
            break;
        }
        fields.push_back(line.substr(start, comma - start));
        start = comma + 1;
    }
    const std::string address(1, toCode);
    const std::string amps =
        Scaled(fields.size() > 3 ? fields[3] : std::string_view(), factor, true);
    const std::string volts =
        Scaled(fields.size() > 11 ? fields[11] : std::string_view(), factor, false);
    fields[1] = address;
    fields[3] = amps;
    fields[11] = volts;
    std::string out;
    out.reserve(line.size() + 4);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out += ',';
        out += fields[i];
    }
    return out;
}

// Copies one statistics section within `ini` ("ccImax" rescaled); a move
// drops the source section.
void CopySection(settings::IniFile& ini, const std::string& source, const std::string& target,
                 const CopyRequest& r) {
    for (const std::string& key : ini.ReadSection(source)) {
        std::string value = ini.ReadString(source, key, "n/a");
        if (key == "ccImax")
            value = Scaled(value, r.factor, true);
        ini.WriteString(target, key, value);
    }
    if (r.deleteSource)
        ini.EraseSection(source);
}

// Copies logs/`name` to the to-code's file of the same date, rewriting the
// address, the charger amps and the battery volts of every line and
// dropping marker and blank lines; returns the target's name.
std::string CopyLogFile(const std::string& appDir, const std::string& name, const CopyRequest& r,
                        const HistoryReport& report) {
    const std::string dir = settings::LogsDir(appDir);
    const std::string source = dir + name;
    std::string targetName = name;
    targetName[0] = r.to;
    const std::string target = dir + targetName;

    const std::string data = ReadAll(source);
    std::string copy;
    copy.reserve(data.size());
    ForEachRecordLine(
        data,
        [&](std::string_view line) {
            copy += CopyLine(line, r.to, r.factor);
            copy += "\r\n";
        },
        [&](std::size_t number, std::string_view text) {
            report.Warning(TornLineText(source, number, text));
        });

    // Written beside the target under a fresh name and renamed into place:
    // an error leaves the old target as it was, and no link planted beside
    // the target or in its place is followed.
    const files::WriteOutcome done = files::WriteFileAtomically(target, copy, ".copying");
    switch (done.failed) {
    case files::WriteStep::none:
        break;
    case files::WriteStep::create:
        throw files::FileError("Cannot create file " + target + ".copying", target, done.error);
    case files::WriteStep::rename:
        throw files::FileError("Cannot create file " + target, target, done.error);
    case files::WriteStep::write:
    case files::WriteStep::syncFolder:
        throw files::FileError(std::string("I/O error: ") + std::strerror(done.error), target,
                               done.error);
    }

    if (r.deleteSource) {
        std::error_code ec;
        if (!std::filesystem::remove(source, ec) && ec)
            throw files::FileError("Cannot delete file " + source);
    }
    return targetName;
}

} // namespace

CopyResult CopyDeviceData(const std::string& appDir, const CopyRequest& request,
                          const HistoryReport& report) {
    CopyResult result;
    // A Radian's record has other fields and its statistics other sections.
    if (acquisition::IsRadianAddress(request.from) || acquisition::IsRadianAddress(request.to)) {
        report.Message("A Radian's data is not copied.");
        return result;
    }
    if (request.factor == 0.0) {
        report.Message(kZeroFactorMessage);
        return result;
    }
    if (!(request.factor > 0.0) || !std::isfinite(request.factor)) {
        report.Message(kFactorAboveZeroMessage);
        return result;
    }
    if (request.from == request.to) {
        report.Message(request.factor == 1.0 ? "Nothing changes, You cant do this at this time."
                                             : kSameCodeRescaleMessage);
        return result;
    }
    {
        settings::IniFile ini(settings::SettingsFileName(appDir));
        const std::string before = std::string("MX") + request.from;
        const std::string after = std::string("MX") + request.to;
        bool touched = false;
        for (const char* suffix : {"-Days", "-today", "-thisMonth", monitors::kGridDaysSuffix}) {
            touched = touched || ini.SectionExists(before + suffix);
            CopySection(ini, before + suffix, after + suffix, request);
        }
        // A code without sections leaves the file as it was.
        if (touched)
            ini.Save();
    }
    result.done = true;
    for (const std::string& name :
         settings::DeviceLogNames(settings::LogsDir(appDir), request.from)) {
        result.filesCopied.push_back(CopyLogFile(appDir, name, request, report));
        report.Status(result.filesCopied.back());
    }
    return result;
}

} // namespace kestrano::history
