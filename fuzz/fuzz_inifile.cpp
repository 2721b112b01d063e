// The settings-file parser. Whatever bytes the file holds: it parses, every
// section and key reads back, a save and a reread give the same listing, and
// a second save writes the same bytes as the first.

#include "FuzzSupport.h"
#include "settings/IniFile.h"
#include "text/Text.h"

#include <cstddef>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>
#include <vector>

using namespace kestrano;
using kestrano::fuzz::Check;

namespace {

struct Listing {
    std::vector<std::string> sections;
    std::vector<std::vector<std::string>> values;
    friend bool operator==(const Listing&, const Listing&) = default;
};

Listing Read(const settings::IniFile& ini) {
    Listing l;
    l.sections = ini.ReadSections();
    for (const std::string& s : l.sections) {
        Check(ini.SectionExists(s), "listed section exists");
        l.values.push_back(ini.ReadSectionValues(s));
        for (const std::string& k : ini.ReadSection(s)) {
            Check(ini.ValueExists(s, k), "listed key exists");
            (void)ini.ReadString(s, k, "");
            (void)ini.ReadInteger(s, k, 0);
            (void)ini.ReadFloat(s, k, 0.0);
        }
    }
    return l;
}

// Values the program writes: no line breaks and no surrounding blanks.
std::string Plain(std::string s) {
    for (char& c : s)
        if (static_cast<unsigned char>(c) <= ' ' || c == '=')
            c = 'x';
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string value = Plain(in.ConsumeRandomLengthString(40));
    const bool erase = in.ConsumeBool();
    const std::string bytes = in.ConsumeRemainingBytesAsString();

    const std::string path = fuzz::ScratchDir() + "solvik.ini";
    fuzz::WriteBytes(path, bytes);

    settings::IniFile first(path);
    const Listing before = Read(first);
    first.Save();
    const std::string saved = fuzz::ReadBytes(path);

    settings::IniFile second(path);
    Check(Read(second) == before, "a save keeps every section and value");
    second.Save();
    Check(fuzz::ReadBytes(path) == saved, "a second save writes the same bytes");

    // A group of writes into whatever the file held, as the monitors do.
    settings::IniFile third(path);
    third.WriteString("MXA-today", "pvKwh", value);
    third.WriteString(before.sections.empty() ? "General" : before.sections.front(), "Probe",
                      value);
    if (erase && !before.sections.empty())
        third.EraseSection(before.sections.back());
    third.Save();
    const settings::IniFile fourth(path);
    Check(fourth.ReadString("MXA-today", "pvKwh", "?") == value.substr(0, 2047) ||
              (erase && !before.sections.empty() &&
               text::SameText(before.sections.back(), "MXA-today")),
          "written value reads back");
    Check(Read(fourth) == Read(third), "written file reads as it was held");
    return 0;
}
