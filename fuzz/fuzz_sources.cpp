// The data-file and log readers, fed whatever a file may hold: the reading
// loop ends, a bad time or field fails that one line only, and the records
// handed out are framed as a serial packet.

#include "FuzzSupport.h"
#include "acquisition/Sources.h"
#include "text/Text.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace kestrano;
using kestrano::fuzz::Check;

namespace {

// Reads until the end of the data; every call but the last consumes at
// least one line, so the number of calls is bounded by the lines.
template <class Source, class Each> void Drain(Source& src, std::size_t lines, Each each) {
    std::size_t calls = 0;
    while (!src.endOfData) {
        Check(++calls <= lines + 2, "reader ends at the end of the data");
        std::string rec;
        try {
            rec = src.GetRecord();
        } catch (const text::ConvertError&) {
            continue;
        }
        if (rec.empty())
            continue;
        Check(rec.front() == '\n' && rec.back() == '\r', "record framed LF..CR");
        each(rec);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::size_t lines = 1;
    for (char c : bytes)
        lines += c == '\n';
    const std::string path = fuzz::ScratchDir() + "data.txt";
    fuzz::WriteBytes(path, bytes);

    acquisition::DataFileSource file;
    file.fileName = path;
    file.Open();
    Drain(file, lines, [&](const std::string& rec) {
        const std::string line = file.CleanLine(rec);
        Check(line.size() < rec.size(), "framing trimmed");
    });
    file.Close();

    acquisition::DayLogReader log;
    log.fileName = path;
    log.Open();
    Drain(log, lines, [&](const std::string& rec) {
        Check(log.lineText == rec, "line kept for the split");
        try {
            log.SplitFields();
        } catch (const text::ConvertError&) {
        }
    });
    log.Close();
    return 0;
}
