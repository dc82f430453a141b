// The file-access service: every file of the game is named by a path relative to the
// game folder (the folder above the executable's folder). Reading looks on disk first,
// then inside the package named after the file, then inside the package named after
// its folder.
#pragma once
#include <string>

#include "dovo/xStream.h"

// Receives resources as they change. The service only owns one; nothing installs
// another yet.
class xResUpdater {
public:
    virtual ~xResUpdater() = default;
    virtual void reset() = 0;
    // Takes ownership of stream.
    virtual bool addResource(const std::string& name, const std::string& path,
                             xInStream* stream, void* context) = 0;
    // Takes ownership of stream.
    virtual void removeResource(const std::string& name, xInStream* stream) = 0;
    virtual void setContext(void* context) = 0;
};

class xNullResUpdater : public xResUpdater {
public:
    void reset() override {}
    bool addResource(const std::string&, const std::string&, xInStream* stream,
                     void*) override {
        delete stream;
        return true;
    }
    void removeResource(const std::string&, xInStream* stream) override { delete stream; }
    void setContext(void*) override {}
};

class xFileSystem {
public:
    // The one service, made on first use and never destroyed.
    static xFileSystem& instance();

    // A path relative to the game folder made full; a last part without a '.' is a
    // folder and keeps a trailing backslash. ".." parts are resolved.
    std::string fullPath(const std::string& relative) const;
    // A new stream owned by the caller, or null.
    xInStream* openRead(const std::string& path) const;
    xOutStream* openWrite(const std::string& path) const;

    // The game folder (a full folder path ending in a backslash). By default the
    // folder above the executable's folder; the environment variable QOZ_GAME_FOLDER
    // (a system path) or setGameFolder (a program path) put it elsewhere, which
    // tests and the demo tools use. An empty text returns to the default.
    std::string gameFolder() const;
    void setGameFolder(const std::string& folder);
    // The default game folder as the system names it (UTF-8, slashes) when code page
    // 936 cannot hold that name, so that no program path reaches it (gameFolder is then
    // empty); empty when the name can be held or a folder was set.
    std::string unheldGameFolder() const;

    xResUpdater* resUpdater() const { return updater_; }

private:
    xFileSystem();
    ~xFileSystem();
    xFileSystem(const xFileSystem&) = delete;
    xFileSystem& operator=(const xFileSystem&) = delete;

    xResUpdater* updater_;
    std::string gameFolder_;
};

// Lookup order of openRead: the file, the entry in "<path without extension>.spk",
// the entry in "<folder>.spk".
xInStream* openPackedInStream(const std::string& path);

std::string resPath(const std::string& relative);
xInStreamPtr openResInStream(const std::string& relative);
xOutStreamPtr openResOutStream(const std::string& relative);

// Joins a relative path to a full folder path and resolves its "." and ".." parts
// the way the shell's path combination does (never above the first part).
std::string combinePath(const std::string& folder, const std::string& relative);
