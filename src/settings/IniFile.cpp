#include "settings/IniFile.h"

#include "files/Files.h"
#include "text/Text.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace kestrano::settings {

namespace {

// The Windows profile functions hand back at most this many characters.
constexpr std::size_t kMaxValue = 2047;

std::string Upper(std::string_view s) {
    std::string u(s);
    for (char& c : u)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return u;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "0x..." as the Windows program reads it: 32 bits, wrapping to negative.
bool TryHex(std::string_view digits, int& out) {
    if (digits.empty())
        return false;
    std::uint64_t v = 0;
    for (char c : digits) {
        const int d = HexDigit(c);
        if (d < 0)
            return false;
        v = v * 16 + static_cast<unsigned>(d);
        if (v > 0xFFFFFFFFULL)
            return false;
    }
    out = static_cast<int>(static_cast<std::int32_t>(static_cast<std::uint32_t>(v)));
    return true;
}

// Trim without a copy: characters of code 32 or less off both ends.
std::string_view TrimView(std::string_view v) {
    while (!v.empty() && static_cast<unsigned char>(v.front()) <= ' ')
        v.remove_prefix(1);
    while (!v.empty() && static_cast<unsigned char>(v.back()) <= ' ')
        v.remove_suffix(1);
    return v;
}

// The temporary files of a save are "solvik.ini.tmp<pid>-<n>".
const std::string kTempTag = ".tmp";

// What an editor may put before the first line.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string ReadProblemText(const std::string& path, int err) {
    const std::string reason =
        err == files::kNotRegularFile ? "not a regular file" : std::strerror(err);
    return "Cannot read the settings file " + files::FullFileName(path) + " (" + reason +
           "): running on defaults, and nothing is saved into it until it can be read";
}

// The bytes onto the disk: the file a link stands for is replaced and the
// link kept; a folder that refuses the temporary file, as one the program
// may not create files in does, gets the file written in place.
void WriteSettingsFile(const std::string& path, std::string_view text) {
    const std::string full = files::FullFileName(path);
    const std::string target = files::FollowFileLinks(full);
    if (target.empty())
        throw WriteError("Unable to write to " + full);
    files::WriteOutcome out = files::WriteFileAtomically(target, text, kTempTag);
    if (!out && out.failed == files::WriteStep::create &&
        (out.error == EACCES || out.error == EPERM))
        out = files::WriteFileInPlace(target, text);
    if (!out)
        throw WriteError("Unable to write to " + full);
}

} // namespace

struct SettingsCache::Held {
    std::string path;
    std::string text;
    // Saved while deferring and not yet written; what the disk holds.
    bool pending = false;
    std::string disk;
    bool bom = false;
    std::vector<IniFile::Section> sections;
    std::unordered_map<std::string, std::size_t> index;
};

SettingsCache::SettingsCache() = default;
SettingsCache::~SettingsCache() = default;

void SettingsCache::Defer() {
    deferring_ = true;
}

void SettingsCache::Flush() {
    deferring_ = false;
    const std::vector<IniFile::Change> changes = std::move(changes_);
    changes_.clear();
    if (!held_ || !held_->pending)
        return;
    held_->pending = false;
    const std::string disk = std::move(held_->disk);
    held_->disk.clear();
    // Written by someone else since the saves were gathered: their file,
    // with the gathered changes made on it.
    std::string now;
    bool read = false;
    try {
        read = files::TryReadWholeFile(held_->path, now);
    } catch (const files::FileError&) {
    }
    if (read && now != disk) {
        const std::string path = held_->path;
        held_.reset();
        IniFile fresh(path);
        for (const IniFile::Change& change : changes)
            fresh.Apply(change);
        fresh.Save();
        return;
    }
    if (held_->text == disk)
        return;
    try {
        WriteSettingsFile(held_->path, held_->text);
    } catch (...) {
        held_.reset(); // not what the disk holds
        throw;
    }
}

IniFile::~IniFile() {
    // A group that changed something and did not save it hands nothing on,
    // unless it carries saves that are still to be written.
    if (cache_ == nullptr || !readProblem_.empty() || (modified_ && !pending_))
        return;
    try {
        // Changes after a deferred save go with it to the one write.
        if (modified_)
            text_ = Text();
        auto held = std::make_unique<SettingsCache::Held>();
        held->path = path_;
        held->text = std::move(text_);
        held->pending = pending_;
        held->disk = std::move(disk_);
        held->bom = bom_;
        held->sections = std::move(sections_);
        held->index = std::move(index_);
        cache_->held_ = std::move(held);
    } catch (...) {
        // Only a cache: a failure leaves the next group to parse the file.
    }
}

IniFile::IniFile(std::string path, SettingsCache* cache) : path_(std::move(path)), cache_(cache) {
    // Saves of another file still to be written keep the cache to
    // themselves: this group goes without it.
    if (cache_ != nullptr && cache_->held_ && cache_->held_->pending &&
        cache_->held_->path != path_)
        cache_ = nullptr;
    const auto take = [this] {
        SettingsCache::Held& held = *cache_->held_;
        sections_ = std::move(held.sections);
        index_ = std::move(held.index);
        bom_ = held.bom;
        pending_ = held.pending;
        disk_ = std::move(held.disk);
        cache_->held_.reset();
    };
    // While saves are deferred, the disk is behind: build on the last save.
    if (cache_ != nullptr && cache_->deferring_ && cache_->held_ && cache_->held_->pending &&
        cache_->held_->path == path_) {
        text_ = std::move(cache_->held_->text);
        take();
        return;
    }
    // Only a file that is not there is an empty one. One that is there but
    // cannot be read (no permission, an I/O error, no descriptor left) reads
    // as defaults and is never saved over: that would lose all it holds.
    try {
        if (!files::TryReadWholeFile(path_, text_)) {
            const int err = errno;
            text_.clear();
            if (err != ENOENT && err != ENOTDIR)
                readProblem_ = ReadProblemText(path_, err);
        }
    } catch (const files::FileError& e) {
        text_.clear();
        readProblem_ = ReadProblemText(path_, e.error() != 0 ? e.error() : EIO);
    }
    if (cache_ != nullptr && readProblem_.empty() && cache_->held_ &&
        cache_->held_->path == path_ && !cache_->held_->pending && cache_->held_->text == text_) {
        take();
        return;
    }
    if (cache_ != nullptr)
        cache_->held_.reset();
    sections_.emplace_back();
    const std::string& text = text_;

    std::size_t pos = 0;
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        bom_ = true;
        pos = kByteOrderMark.size();
    }
    while (pos < text.size()) {
        // CR LF, LF, or CR alone (an old Mac editor's): each ends a line.
        std::size_t lineEnd = text.find_first_of("\r\n", pos);
        std::size_t next = lineEnd == std::string::npos ? text.size() : lineEnd + 1;
        if (lineEnd == std::string::npos)
            lineEnd = text.size();
        else if (text[lineEnd] == '\r' && next < text.size() && text[next] == '\n')
            ++next;
        // Views into the text until a piece is kept: a settings file with
        // years of month archives runs to thousands of lines.
        const std::string_view line(text.data() + pos, lineEnd - pos);
        pos = next;

        const std::string_view t = TrimView(line);
        if (!t.empty() && t.front() == '[') {
            const std::size_t close = t.rfind(']');
            if (close != std::string_view::npos) {
                Section s;
                s.name = std::string(TrimView(t.substr(1, close - 1)));
                s.header = std::string(line);
                s.hasHeader = true;
                sections_.push_back(std::move(s));
                continue;
            }
        }
        Entry e;
        const std::size_t eq = t.empty() || t.front() == ';' ? std::string_view::npos : t.find('=');
        if (eq != std::string_view::npos) {
            e.key = std::string(TrimView(t.substr(0, eq)));
            e.value = std::string(TrimView(t.substr(eq + 1)));
            e.isKey = !e.key.empty();
        }
        e.raw = std::string(line);
        sections_.back().entries.push_back(std::move(e));
    }
    for (Section& s : sections_)
        IndexKeys(s);
    IndexSections();
}

void IniFile::IndexKeys(Section& s) {
    s.keys.clear();
    for (std::size_t i = 0; i < s.entries.size(); ++i)
        if (s.entries[i].isKey)
            s.keys.try_emplace(Upper(s.entries[i].key), i);
}

void IniFile::IndexSections() {
    index_.clear();
    for (std::size_t i = 0; i < sections_.size(); ++i)
        if (sections_[i].hasHeader)
            index_.try_emplace(Upper(sections_[i].name), i);
}

IniFile::Section* IniFile::Find(std::string_view section) {
    const auto it = index_.find(Upper(section));
    return it == index_.end() ? nullptr : &sections_[it->second];
}

const IniFile::Section* IniFile::Find(std::string_view section) const {
    const auto it = index_.find(Upper(section));
    return it == index_.end() ? nullptr : &sections_[it->second];
}

const IniFile::Entry* IniFile::FindKey(std::string_view section, std::string_view key) const {
    const Section* s = Find(section);
    if (s == nullptr)
        return nullptr;
    const auto it = s->keys.find(Upper(key));
    return it == s->keys.end() ? nullptr : &s->entries[it->second];
}

IniFile::Entry* IniFile::FindKey(std::string_view section, std::string_view key) {
    Section* s = Find(section);
    if (s == nullptr)
        return nullptr;
    const auto it = s->keys.find(Upper(key));
    return it == s->keys.end() ? nullptr : &s->entries[it->second];
}

IniFile::Section& IniFile::FindOrAdd(std::string_view section) {
    if (Section* s = Find(section))
        return *s;
    Section s;
    s.name = std::string(section);
    s.header = "[" + s.name + "]";
    s.hasHeader = true;
    sections_.push_back(std::move(s));
    index_.emplace(Upper(section), sections_.size() - 1);
    return sections_.back();
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view def) const {
    const Entry* e = FindKey(section, key);
    if (e == nullptr)
        return std::string(def);
    return e->value.substr(0, kMaxValue);
}

int IniFile::ReadInteger(std::string_view section, std::string_view key, int def) const {
    const Entry* e = FindKey(section, key);
    if (e == nullptr)
        return def;
    const std::string_view v = std::string_view(e->value).substr(0, kMaxValue);
    int out = 0;
    if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X'))
        return TryHex(v.substr(2), out) ? out : def;
    return text::TryStrToInt(v, out) ? out : def;
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

double IniFile::ReadFloat(std::string_view section, std::string_view key, double def) const {
    const Entry* e = FindKey(section, key);
    if (e == nullptr)
        return def;
    double out = 0;
    return text::TryStrToFloat(std::string_view(e->value).substr(0, kMaxValue), out) ? out : def;
}

void IniFile::Record(Change change) {
    if (cache_ != nullptr)
        changes_.push_back(std::move(change));
}

void IniFile::Apply(const Change& change) {
    switch (change.kind) {
    case Change::Kind::Write:
        WriteString(change.section, change.key, change.value);
        break;
    case Change::Kind::WriteNth:
        WriteNthValue(change.section, change.key, change.n, change.value);
        break;
    case Change::Kind::EraseSection:
        EraseSection(change.section);
        break;
    case Change::Kind::DeleteKey:
        DeleteKey(change.section, change.key);
        break;
    }
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    modified_ = true;
    Entry* found = FindKey(section, key);
    // A value written as it stands is no change to make again.
    if (found == nullptr || found->value != value)
        Record({Change::Kind::Write, std::string(section), std::string(key), std::string(value)});
    if (Entry* e = found) {
        // Replaced where it stands; the key keeps the spelling of the file.
        e->value = std::string(value);
        e->raw = e->key + "=" + e->value;
        return;
    }
    Section& s = FindOrAdd(section);
    Entry e;
    e.key = std::string(key);
    e.value = std::string(value);
    e.raw = e.key + "=" + e.value;
    e.isKey = true;
    // After the section's last key, so that comments and blank lines that
    // close the section stay where they are; in a section without keys,
    // before its closing blank lines.
    std::size_t at = s.entries.size();
    while (at > 0 && !s.entries[at - 1].isKey)
        --at;
    if (at == 0) {
        at = s.entries.size();
        while (at > 0 && text::Trim(s.entries[at - 1].raw).empty())
            --at;
    }
    const bool atEnd = at == s.entries.size();
    s.entries.insert(s.entries.begin() + static_cast<std::ptrdiff_t>(at), std::move(e));
    if (atEnd)
        s.keys.try_emplace(Upper(key), at);
    else
        IndexKeys(s);
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, long long value) {
    WriteString(section, key, text::IntText(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

void IniFile::WriteFloat(std::string_view section, std::string_view key, double value) {
    WriteString(section, key, text::FloatText(value));
}

bool IniFile::SectionExists(std::string_view section) const {
    return Find(section) != nullptr;
}

bool IniFile::ValueExists(std::string_view section, std::string_view key) const {
    return FindKey(section, key) != nullptr;
}

std::vector<std::string> IniFile::ReadSections() const {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < sections_.size(); ++i) {
        const Section& s = sections_[i];
        // A repeated header is not a section of its own: lookups never reach it.
        if (s.hasHeader && index_.at(Upper(s.name)) == i)
            names.push_back(s.name);
    }
    return names;
}

std::vector<std::string> IniFile::ReadSection(std::string_view section) const {
    std::vector<std::string> keys;
    if (const Section* s = Find(section))
        for (const Entry& e : s->entries)
            if (e.isKey)
                keys.push_back(e.key);
    return keys;
}

std::vector<std::string> IniFile::ReadSectionValues(std::string_view section) const {
    std::vector<std::string> lines;
    if (const Section* s = Find(section))
        for (const Entry& e : s->entries)
            if (e.isKey)
                lines.push_back(e.key + "=" + e.value);
    return lines;
}

std::vector<std::string> IniFile::ReadAllValues(std::string_view section,
                                                std::string_view key) const {
    std::vector<std::string> values;
    const std::string sectionName = Upper(section);
    const std::string keyName = Upper(key);
    for (const Section& s : sections_)
        if (s.hasHeader && Upper(s.name) == sectionName)
            for (const Entry& e : s.entries)
                if (e.isKey && Upper(e.key) == keyName)
                    values.push_back(e.value.substr(0, kMaxValue));
    return values;
}

void IniFile::WriteNthValue(std::string_view section, std::string_view key, std::size_t n,
                            std::string_view value) {
    const std::size_t nth = n;
    const std::string sectionName = Upper(section);
    const std::string keyName = Upper(key);
    for (Section& s : sections_)
        if (s.hasHeader && Upper(s.name) == sectionName)
            for (Entry& e : s.entries)
                if (e.isKey && Upper(e.key) == keyName && n-- == 0) {
                    modified_ = true;
                    Record({Change::Kind::WriteNth, std::string(section), std::string(key),
                            std::string(value), nth});
                    e.value = std::string(value);
                    e.raw = e.key + "=" + e.value;
                    return;
                }
}

void IniFile::EraseSection(std::string_view section) {
    modified_ = true;
    Record({Change::Kind::EraseSection, std::string(section), {}, {}});
    const auto it = index_.find(Upper(section));
    if (it == index_.end())
        return;
    sections_.erase(sections_.begin() + static_cast<std::ptrdiff_t>(it->second));
    IndexSections();
}

void IniFile::DeleteKey(std::string_view section, std::string_view key) {
    modified_ = true;
    Record({Change::Kind::DeleteKey, std::string(section), std::string(key), {}});
    Section* s = Find(section);
    if (s == nullptr)
        return;
    const auto it = s->keys.find(Upper(key));
    if (it == s->keys.end())
        return;
    s->entries.erase(s->entries.begin() + static_cast<std::ptrdiff_t>(it->second));
    IndexKeys(*s);
}

void IniFile::Save() {
    if (!readProblem_.empty())
        throw SettingsUnreadable("Unable to write to " + files::FullFileName(path_), readProblem_);
    std::string text = Text();
    if (cache_ != nullptr && cache_->deferring_) {
        if (!pending_)
            disk_ = std::move(text_);
        pending_ = true;
        std::move(changes_.begin(), changes_.end(), std::back_inserter(cache_->changes_));
        changes_.clear();
        text_ = std::move(text);
        modified_ = false;
        return;
    }
    // Bytes the disk holds already are not written again: no wear, no flush.
    if (text != (pending_ ? disk_ : text_))
        WriteSettingsFile(path_, text);
    changes_.clear();
    // What this object holds is now what the file holds.
    text_ = std::move(text);
    pending_ = false;
    disk_.clear();
    modified_ = false;
}

std::string IniFile::Text() const {
    // A byte-order mark is kept: the file stays as its editor made it.
    std::string text(bom_ ? kByteOrderMark : std::string_view());
    std::size_t size = text.size();
    for (const Section& s : sections_) {
        size += s.header.size() + 2;
        for (const Entry& e : s.entries)
            size += e.raw.size() + 2;
    }
    text.reserve(size);
    for (const Section& s : sections_) {
        if (s.hasHeader) {
            text += s.header;
            text += "\r\n";
        }
        for (const Entry& e : s.entries) {
            text += e.raw;
            text += "\r\n";
        }
    }

    return text;
}

} // namespace kestrano::settings
