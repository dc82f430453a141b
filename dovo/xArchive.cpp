/*
 * Presents a folder on disk or a package file as a tree of xFileDir nodes, each holding its
 * children by value and pointing back at its parent and at the archive that owns it. A node's
 * children appear on its first ensureLoaded, which calls the owner's load. Streams come from the
 * owner's openEntry. A folder archive lists the disk folder behind a node and names subfolders
 * with a trailing backslash, so fullPath can join names directly. A package archive reads its
 * header and compressed index on the root's first load into a lower-cased name table kept flat
 * under the root, and inflates one entry per openEntry call.
 */
#include "dovo/xArchive.h"

#include <cstring>
#include <set>

#include "dovo/xPack.h"
#include "dovo/xSafeName.h"
#include "dovo/xText.h"
#include "dovo/xString.h"
#include "platform/os.h"

// ---- xFileDir -------------------------------------------------------------------------------

xFileDir::xFileDir(const xFileDir& o)
    : name(o.name), parent(o.parent), owner(o.owner), children(o.children), loaded(o.loaded) {
    // The copied children still name o as their parent; relinking makes fullPath climb through
    // this node. Deeper levels were already relinked by the children's own copy constructors.
    relinkChildren();
}

xFileDir::xFileDir(xFileDir&& o) noexcept
    : name(std::move(o.name)), parent(o.parent), owner(o.owner),
      children(std::move(o.children)), loaded(o.loaded) {
    relinkChildren();
}

xFileDir& xFileDir::operator=(const xFileDir& o) {
    if (this != &o) {
        name = o.name;
        parent = o.parent;
        owner = o.owner;
        children = o.children;
        loaded = o.loaded;
        relinkChildren();
    }
    return *this;
}

xFileDir& xFileDir::operator=(xFileDir&& o) noexcept {
    if (this != &o) {
        name = std::move(o.name);
        parent = o.parent;
        owner = o.owner;
        children = std::move(o.children);
        loaded = o.loaded;
        relinkChildren();
    }
    return *this;
}

void xFileDir::relinkChildren() {
    // Only direct children are relinked: each deeper level is relinked by its own copy or move
    // when the vector is copied or grows.
    for (xFileDir& c : children) c.parent = this;
}

std::string xFileDir::fullPath() const {
    return parent ? parent->fullPath() + name : name;
}

void xFileDir::ensureLoaded() {
    if (loaded) return;
    if (owner) owner->load(*this);
    // Set whatever load did, so a package whose index failed to read is not read again and the
    // node stays empty.
    loaded = true;
}

xInStream* xFileDir::openStream() { return owner ? owner->openEntry(*this) : nullptr; }

// ---- xArchive -------------------------------------------------------------------------------

bool xArchive::open(const std::string& path) {
    // Once a load has produced entries, the root refuses a second open.
    if (!children.empty()) return false;
    name = normalisePath(path, true);
    owner = this;
    loaded = false;
    return true;
}

const std::string& xArchive::lastError() const { return emptyString(); }

std::vector<xFileDir>& xArchive::entries() { return entries(*this); }

std::vector<xFileDir>& xArchive::entries(xFileDir& node) {
    node.ensureLoaded();
    return node.children;
}

xFileDir& xArchive::addEntry(xFileDir& parentNode) {
    // emplace_back may reallocate, so a reference returned by an earlier addEntry on the same
    // parent is invalid after this call.
    xFileDir& child = parentNode.children.emplace_back();
    child.parent = &parentNode;
    child.owner = this;
    return child;
}

xFileDir* xArchive::find(const std::string& entryName) {
    std::string lower = entryName;
    toLower(lower);
    // Only the root's direct children are searched, with an exact match against the lower-cased
    // name. A folder entry keeps its disk case and trailing backslash, so "Data\" is never found
    // by find("data").
    for (xFileDir& c : entries())
        if (c.name == lower) return &c;
    return nullptr;
}

xInStream* xArchive::openFile(const std::string& entryName) {
    xFileDir* node = find(entryName);
    return node ? node->openStream() : nullptr;
}

// ---- xFolderArchive -------------------------------------------------------------------------

bool xFolderArchive::open(const std::string& path) {
    if (!xArchive::open(path)) return false;
    // "C:\games" becomes "C:\games\"; an empty name stays empty, and the children's paths are then
    // their bare names.
    if (!name.empty() && name.back() != '\\') name += '\\';
    return true;
}

void xFolderArchive::load(xFileDir& node) {
    node.children.clear();
    // The set drops duplicates and sorts, so "B.txt" comes before "a.txt".
    std::set<std::string> names;  // byte-wise order, folders and files mixed
    std::vector<plat::FolderEntry> items;
    plat::listFolder(node.fullPath(), items);  // an unreadable folder lists nothing
    for (const plat::FolderEntry& item : items) {
        // This skips "." and "..", and also every name that starts with a dot.
        if (item.name.empty() || item.name[0] == '.') continue;
        names.insert(item.isFolder ? item.name + "\\" : item.name);
    }
    for (const std::string& n : names) addEntry(node).name = n;
}

xInStream* xFolderArchive::openEntry(xFileDir& node) {
    return openFileStreamInStream(node.fullPath());
}

// ---- xZipArchive ----------------------------------------------------------------------------

xZipArchive::xZipArchive() { std::memset(&header_, 0, sizeof(header_)); }

bool xZipArchive::open(const std::string& path) {
    if (!xArchive::open(path)) return false;
    packagePath_ = path;
    // res\ui.spk becomes res\ui\: where the packed files belong by default. Only a '.'
    // in the last part starts an extension, so a dotted folder (res.d\ui) stays whole.
    const size_t dot = name.rfind('.');
    const size_t slash = name.rfind('\\');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) name.resize(dot);
    // A name emptied by the cut becomes a single backslash.
    if (name.empty() || name.back() != '\\') name += '\\';
    return true;
}

const PackEntryLocation* xZipArchive::findInfo(const std::string& entryName) const {
    std::string lower = entryName;
    toLower(lower);
    auto it = entryTable_.find(lower);
    return it == entryTable_.end() ? nullptr : &it->second;
}

void xZipArchive::_loadInfo(xFileDir& node) {
    // Only the root is loaded from the index; any other node stays without children, and is marked
    // loaded all the same.
    if (&node != this) {
        error_ = GBK_TEXT("_loadInfo 参数不是自己");
        return;
    }
    xInStreamPtr in(openFileHandleInStream(packagePath_));
    if (!in || !in->isOpen()) {
        error_ = GBK_TEXT("打开压缩包【") + packagePath_ + GBK_TEXT("】出错！");
        return;
    }
    uint8_t bytes[kPackHeaderSize];
    if (in->read(bytes, kPackHeaderSize) != kPackHeaderSize) {
        error_ = GBK_TEXT("解析压缩包【") + packagePath_ + GBK_TEXT("】出错:文件尺寸太小，没有包头信息");
        return;
    }
    const PackHeader h = PackHeader::from(bytes);
    // The recorded total must equal the file's real size, so a cut-short or extended file is
    // refused.
    if (!h.isValid() || h.totalSize != in->size) {
        error_ = GBK_TEXT("解析压缩包【") + packagePath_ + GBK_TEXT("】出错:包头无效");
        return;
    }
    header_ = h;
    if (h.relativeFlag == 1) {
        const size_t slash = packagePath_.rfind('\\');
        name = slash == std::string::npos ? std::string() : packagePath_.substr(0, slash + 1);
    }
    // An empty package loads without error and without children.
    if (h.entryCount == 0) return;

    // The header check bounds the compressed index by the file's real size.
    xDataBuffer packed;
    if (!packed.reserve(h.compressedIndexSize) ||
        in->read(packed.data_, h.compressedIndexSize) != h.compressedIndexSize) {
        error_ = GBK_TEXT("解析压缩包【") + packagePath_ + GBK_TEXT("】出错：仅包里的记录信息就超出文件大小");
        return;
    }
    // The failure text ends with what the inflation left, which is nothing for an
    // empty compressed index. An index size that no deflate stream of that length can
    // reach is refused before the table is sized, as if the inflation had failed.
    std::vector<PackEntry> table;
    std::string text;
    bool inflated = false;
    if (!inflatableSize(h.indexSize, h.compressedIndexSize)) {
        text = GBK_TEXT("压缩失败");
    } else {
        table.resize(h.entryCount);
        inflated = uncompressBlock(table.data(), h.indexSize, packed.data_, h.compressedIndexSize,
                                   text) != 0;
    }
    if (!inflated) {
        error_ = GBK_TEXT("解析压缩包【") + packagePath_ + GBK_TEXT("】出错：") + text;
        return;
    }
    for (PackEntry& e : table) {
        // Terminating the fixed-size field keeps nameLength from reading past it.
        e.name[kPackNameSize - 1] = 0;
        std::string entryName(e.name, e.nameLength());
        // A name that is not one plain file name never came from the writer; it is
        // left out rather than offered as a path.
        if (!isSafeFileName(entryName)) continue;
        toLower(entryName);
        PackEntryLocation loc;
        loc.type = e.type;
        loc.reserved = e.reserved;
        // Entry offsets count from the end of the compressed index. The sum saturates at
        // 0xFFFFFFFF, so openEntry's range check refuses the entry instead of seeing a wrapped
        // small offset.
        const uint64_t offset = uint64_t(e.offset) + h.compressedIndexSize + kPackHeaderSize;
        loc.offset = offset > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(offset);
        loc.storedSize = e.storedSize;
        loc.fileSize = e.fileSize;
        // Two names equal after lower-casing keep the last location in the table but still add two
        // children, and both open the same body.
        entryTable_[entryName] = loc;
        addEntry(*this).name = entryName;
    }
}

xInStream* xZipArchive::openEntry(xFileDir& node) {
    // The lookup uses the node's name, so only the flat root-level names have locations.
    const PackEntryLocation* loc = findInfo(node.name);
    if (!loc) return nullptr;
    xInStreamPtr in(openFileHandleInStream(packagePath_));
    if (!in || !in->isOpen()) return nullptr;
    // The sum is taken in 64 bits, so an offset near 2^32 cannot wrap past the check.
    if (loc->storedSize == 0 || uint64_t(loc->offset) + loc->storedSize > in->size)
        return nullptr;
    if (!inflatableSize(loc->fileSize, loc->storedSize)) return nullptr;
    in->seek(loc->offset);
    xDataBuffer packed;
    if (!packed.reserve(loc->storedSize) ||
        in->read(packed.data_, loc->storedSize) != loc->storedSize)
        return nullptr;
    // Owned here until returned; every failure below deletes it, and on success the caller owns
    // it.
    xDataBufferStream* out = new xDataBufferStream(loc->fileSize, node.name);
    xDataBuffer* buffer = out->dataBuffer();
    // A buffer smaller than fileSize means the stream could not allocate its storage, so nothing
    // is inflated into it.
    if (!buffer || buffer->size != loc->fileSize ||
        !uncompressBlock(buffer->data_, loc->fileSize, packed.data_, loc->storedSize, error_)) {
        delete out;
        return nullptr;
    }
    return out;
}
