// A temporary folder for one test, removed with everything in it at the end.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/os.h"

class TempFolder {
public:
    TempFolder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qoz-test-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        os_ = tmpl;
        program_ = plat::fromOsPath(os_) + "\\";
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(os_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The folder as the system sees it ("/tmp/qoz-test-ab12cd").
    const std::string& os() const { return os_; }
    // The folder as the program sees it, with a final backslash ("Z:\\tmp\\qoz-test-ab12cd\\").
    const std::string& path() const { return program_; }
    std::string os(const std::string& utf8Relative) const { return os_ + "/" + utf8Relative; }
    std::string path(const std::string& gbkRelative) const { return program_ + gbkRelative; }

private:
    std::string os_;
    std::string program_;
};

// The whole content of a file named as the system sees it; empty when it cannot be read.
inline std::string readOsFile(const std::string& osPath) {
    std::ifstream in(osPath, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Creates or replaces a file named as the system sees it with exactly these bytes.
inline void writeOsFile(const std::string& osPath, const std::string& bytes) {
    std::ofstream out(osPath, std::ios::binary);
    out << bytes;
}
