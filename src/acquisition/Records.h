#pragma once
// Field-by-field decoding of MATE record bodies: the one decoder of the
// program, used by the live monitors and by code that reads records back from
// logs and captures.

#include <optional>
#include <string>
#include <string_view>

namespace kestrano::acquisition {

// The body of a record line: everything after the address and the character
// that follows it, at most 255 characters.
std::string RecordBody(std::string_view line);

// Nothing but characters of code 32 or less: no record. Trim(text).empty()
// without the copy.
bool IsBlankText(std::string_view text);

struct FxRecord {
    double invAmps = 0.0;    // 1
    double chrgrAmps = 0.0;  // 2
    double buyAmps = 0.0;    // 3
    double acInVolts = 0.0;  // 4
    double acOutVolts = 0.0; // 5
    // Fields 4 and 5 as received (the FX window shows them so, leading zeros
    // included); each is kept before it is converted, so after a failure in
    // field 4 or 5 it holds the text that failed.
    std::string acInVoltsText;
    std::string acOutVoltsText;
    double sellAmps = 0.0; // 6
    int opMode = 0;        // 7
    int errorMode = 0;     // 8, bit set
    int acMode = 0;        // 9
    // 10, sent in tenths of a volt. The FX window never converted it, so a
    // text that does not convert leaves it unknown and fails nothing.
    std::optional<double> battVolts;
    int misc = 0;         // 11, bit set
    std::string warnMode; // 12, as received
    // Fields 1..n taken so far, skipped ones included; 12 when complete.
    int fieldsDone = 0;
};

struct MxRecord {
    // 1: not used
    int chrgrAmps = 0;      // 2
    int pvAmps = 0;         // 3
    double pvVolts = 0.0;   // 4
    double dayKwh = 0.0;    // 5, sent in tenths of a kWh
                            // 6: not used
    int auxMode = 0;        // 7
    std::string errorMode;  // 8, not converted
    int chrgrMode = 0;      // 9
    double battVolts = 0.0; // 10, sent in tenths of a volt
    // Fields 1..n taken so far, skipped ones included; 10 when complete
    // (11 and 12 are never read).
    int fieldsDone = 0;
};

// Fill `rec` field by field. A field that does not convert throws the
// conversion error; `rec` then holds the fields before it and `fieldsDone`
// counts them (the fields after it keep what `rec` held, so a caller that
// decodes into the same record each time keeps the last value of each).
// Missing trailing fields read as empty text, so a short body fails at its
// first missing converted field: an empty FX body fails at field 1 (the FX
// monitor ignores an empty body before it decodes), an empty MX body at
// field 2.
void DecodeFx(std::string_view body, FxRecord& rec);
void DecodeMx(std::string_view body, MxRecord& rec);

FxRecord DecodeFx(std::string_view body);
MxRecord DecodeMx(std::string_view body);

} // namespace kestrano::acquisition
