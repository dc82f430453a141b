// Archives: a folder on disk or a package file seen as a tree of named entries that
// can be listed, looked up by name and opened as input streams. Nodes load their
// children lazily, at most once.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dovo/xPackFormat.h"
#include "dovo/xStream.h"

class xArchive;

class xFileDir {
public:
    xFileDir() = default;
    virtual ~xFileDir() = default;
    // Copies are deep; the children of a copy (or of a moved node) point back at it.
    xFileDir(const xFileDir& other);
    xFileDir(xFileDir&& other) noexcept;
    xFileDir& operator=(const xFileDir& other);
    xFileDir& operator=(xFileDir&& other) noexcept;

    // The parent's full path followed by this node's name.
    std::string fullPath() const;
    bool isFolder() const { return !name.empty() && name.back() == '\\'; }
    // Asks the owner to load the children once, whatever the outcome.
    void ensureLoaded();
    // A new input stream on this entry, owned by the caller, or null.
    xInStream* openStream();

    std::string name;
    xFileDir* parent = nullptr;
    xArchive* owner = nullptr;
    std::vector<xFileDir> children;
    bool loaded = false;

private:
    void relinkChildren();
};

class xArchive : public xFileDir {
public:
    xArchive() = default;
    ~xArchive() override = default;
    xArchive(const xArchive&) = delete;
    xArchive& operator=(const xArchive&) = delete;

    virtual bool open(const std::string& path);
    virtual const std::string& archiveName() const { return name; }
    virtual const std::string& lastError() const;
    virtual void load(xFileDir& node) = 0;
    virtual xInStream* openEntry(xFileDir& node) = 0;

    // The children of a node (of the root without an argument), loaded on first use.
    std::vector<xFileDir>& entries();
    std::vector<xFileDir>& entries(xFileDir& node);
    // A new child of parent, owned by this archive; the caller names it.
    xFileDir& addEntry(xFileDir& parent);
    // The first child of the root named like the lower-cased name, or null.
    xFileDir* find(const std::string& name);
    // find, then open; null when absent or not openable.
    xInStream* openFile(const std::string& name);
};

class xFolderArchive : public xArchive {
public:
    // As xArchive::open; the root always ends in a backslash, also for a folder whose
    // last part holds a '.', so that the children's full paths stay inside it.
    bool open(const std::string& path) override;
    void load(xFileDir& node) override;
    xInStream* openEntry(xFileDir& node) override;
};

struct PackEntryLocation {
    uint16_t type = 0;
    uint16_t reserved = 0;
    uint32_t offset = 0;       // of the body from the start of the package file
    uint32_t storedSize = 0;
    uint32_t fileSize = 0;
};

class xZipArchive : public xArchive {
public:
    xZipArchive();
    bool open(const std::string& path) override;
    const std::string& lastError() const override { return error_; }
    void load(xFileDir& node) override { _loadInfo(node); }
    xInStream* openEntry(xFileDir& node) override;

    const PackEntryLocation* findInfo(const std::string& name) const;
    const std::string& packagePath() const { return packagePath_; }
    const PackHeader& header() const { return header_; }

private:
    void _loadInfo(xFileDir& node);

    std::string packagePath_;
    std::map<std::string, PackEntryLocation> entryTable_;
    PackHeader header_;
    std::string error_;
};
