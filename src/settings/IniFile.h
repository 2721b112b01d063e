#pragma once
// The sectioned settings file (solvik.ini) with the semantics of the Windows
// private-profile functions: sections and keys matched without regard to
// case, new sections and keys appended, existing keys replaced where they
// stand, everything listed in file order.
//
// One IniFile object is one group of reads or writes: it reads the file when
// it is made and writes it back, whole and atomically, on Save(). A group of
// writes therefore reaches the disk in one step or not at all.

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestrano::settings {

// "Unable to write to %s" with the file's full name.
class WriteError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A save into a settings file that exists but could not be read: writing
// it would put defaults over everything it holds. what() is the usual
// "Unable to write to %s"; Problem() says why, in the words of
// IniFile::ReadProblem(), so that it can be reported once.
class SettingsUnreadable : public WriteError {
  public:
    SettingsUnreadable(const std::string& what, std::string problem)
        : WriteError(what), problem_(std::move(problem)) {}
    const std::string& Problem() const { return problem_; }

  private:
    std::string problem_;
};

class SettingsCache;

class IniFile {
  public:
    // Reads `path` if it exists; a missing file is an empty one. A file that
    // exists but cannot be read reads as empty too, and ReadProblem() says
    // so. Lines may end in CR LF, LF or CR alone, mixed too; a UTF-8 byte-order mark at the
    // start is passed over (and written back). With a cache, a file whose
    // bytes are those the cache holds is not parsed again.
    explicit IniFile(std::string path, SettingsCache* cache = nullptr);
    // Hands what it holds to the cache unless it holds unsaved changes.
    ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    const std::string& Path() const { return path_; }
    // Empty, or why the file that exists could not be read ("Cannot read
    // the settings file NAME (REASON): ...").
    const std::string& ReadProblem() const { return readProblem_; }

    // Missing section or key, or a value that does not convert: the default.
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view def) const;
    // Decimal, or hexadecimal after "0x"/"0X" when longer than two characters.
    int ReadInteger(std::string_view section, std::string_view key, int def) const;
    // Read as an integer; anything but 0 is true.
    bool ReadBool(std::string_view section, std::string_view key, bool def) const;
    double ReadFloat(std::string_view section, std::string_view key, double def) const;

    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, long long value);
    void WriteBool(std::string_view section, std::string_view key, bool value);
    void WriteFloat(std::string_view section, std::string_view key, double value);

    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;
    std::vector<std::string> ReadSections() const;
    // Keys of a section in file order.
    std::vector<std::string> ReadSection(std::string_view section) const;
    // "name=value" lines of a section in file order.
    std::vector<std::string> ReadSectionValues(std::string_view section) const;
    // The value of every `key` in every section named `section`, in file
    // order: the first is the one the readers see, the others are repeats
    // that no reader reaches.
    std::vector<std::string> ReadAllValues(std::string_view section, std::string_view key) const;
    // Replaces the n-th value of ReadAllValues where it stands.
    void WriteNthValue(std::string_view section, std::string_view key, std::size_t n,
                       std::string_view value);
    void EraseSection(std::string_view section);
    void DeleteKey(std::string_view section, std::string_view key);

    // Writes the whole file atomically (temporary file in the same folder,
    // flushed, renamed over the old one) with CR LF line ends, unless its
    // bytes are those already on disk. A link in place of the file is kept
    // and its target replaced. A folder that refuses new files gets the
    // file written in place and flushed. On failure throws WriteError and
    // leaves the file on disk as it was; a file that could not be read is
    // never written (SettingsUnreadable). While the cache defers saves,
    // the bytes go to the cache, and its Flush() writes them.
    void Save();

  private:
    friend class SettingsCache;
    // One change of the file's contents, kept while saves are deferred so
    // that it can be made again on a file someone else wrote meanwhile.
    struct Change {
        enum class Kind { Write, WriteNth, EraseSection, DeleteKey };
        Kind kind;
        std::string section;
        std::string key;
        std::string value;
        std::size_t n = 0;
    };
    void Record(Change change);
    void Apply(const Change& change);
    std::vector<Change> changes_;
    struct Entry {
        std::string raw; // the line as written to the file (as read until changed)
        std::string key;
        std::string value;
        bool isKey = false;
    };
    struct Section {
        std::string name;   // empty for lines before the first section header
        std::string header; // the header line as read, written back as it was
        bool hasHeader = false;
        std::vector<Entry> entries;
        // Upper-cased key -> index in entries of its first occurrence.
        std::unordered_map<std::string, std::size_t> keys;
    };
    Section* Find(std::string_view section);
    const Section* Find(std::string_view section) const;
    const Entry* FindKey(std::string_view section, std::string_view key) const;
    Entry* FindKey(std::string_view section, std::string_view key);
    Section& FindOrAdd(std::string_view section);
    static void IndexKeys(Section& s);
    // The whole file as it is written: CR LF line ends.
    std::string Text() const;
    void IndexSections();

    std::string path_;
    // sections_[0] holds the lines before the first header.
    std::vector<Section> sections_;
    // Upper-cased section name -> index in sections_ of its first occurrence.
    std::unordered_map<std::string, std::size_t> index_;
    SettingsCache* cache_ = nullptr;
    // The file's bytes as read, or as this object last wrote them (or
    // saved into a deferring cache).
    std::string text_;
    // Saved into a deferring cache and not yet on disk; the disk's bytes.
    bool pending_ = false;
    std::string disk_;
    bool bom_ = false;
    std::string readProblem_;
    bool modified_ = false;
};

// The last parsed settings file, kept between groups of reads and writes so
// that a save into a file of years of archives does not parse it again. The
// file is still read every time; the copy is used only when the bytes on
// disk are exactly the ones it was made from, so a change by anyone else
// (another program, an editor, a dialog without the cache) means a fresh
// parse whatever the file system's time stamps can tell.
class SettingsCache {
  public:
    SettingsCache();
    ~SettingsCache();
    SettingsCache(const SettingsCache&) = delete;
    SettingsCache& operator=(const SettingsCache&) = delete;

    // From now on the saves of groups made with this cache stay in it, and
    // each group builds on what the last one saved, until Flush() writes
    // the result once: a shutdown saves every window and setting in one
    // atomic write.
    void Defer();
    // Ends Defer(): writes what was saved since, if it differs from the
    // disk. A file that someone else wrote meanwhile (an editor, `kestrano
    // config`) is read again and gets only the changes the deferred saves
    // made, so theirs stay. Throws WriteError as IniFile::Save() does.
    void Flush();
    bool Deferring() const { return deferring_; }

  private:
    friend class IniFile;
    struct Held;
    std::unique_ptr<Held> held_;
    bool deferring_ = false;
    // What the deferred saves changed, in order.
    std::vector<IniFile::Change> changes_;
};

} // namespace kestrano::settings
