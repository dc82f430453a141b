// String, path and code-page helpers. All narrow text is code page 936 (GBK);
// paths use backslashes and folder paths end with a backslash.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace CEGUI { class String; }

// ---- strings --------------------------------------------------------------------------
void toLower(std::string& s);                       // 'A'..'Z' only; GBK trail bytes kept
void trim(std::string& s, bool left = true, bool right = true);
std::string boolToString(bool value, bool yesNo = false);
std::string toString(int value, uint16_t width = 0, char fill = ' ', unsigned flags = 0);
std::string formatNumber(uint32_t value, uint16_t width = 0, char fill = ' ', unsigned flags = 0);
int stringToInt(const std::string& s);
uint32_t stringToUInt(const std::string& s);
uint32_t stringToULong(const std::string& s);
uint64_t stringToUInt64(const std::string& s);
std::vector<std::string> split(const std::string& text, const std::string& delimiters,
                               int maxSplits = 0);

// ---- paths -------------------------------------------------------------------------------
// Paths are limited to 259 characters (258 for deleteFolder) and the command line of
// runProcess to 511: longer ones fail (false, empty text or 0) instead of being cut to
// another path. The path helpers read GBK: a trail byte is never a separator.
void sleepMs(uint32_t ms);
bool pathExists(const std::string& path);
bool deleteFile(const std::string& path);
bool deleteFolder(const std::string& path);
void removeTrailingSlash(std::string& path);
std::string fileNameOf(const std::string& path);
bool moduleFolder(std::string& out);
bool moduleRelativePath(std::string& out, const std::string& relative);
std::string extensionOf(const std::string& path);
bool hasExtension(const std::string& path, const std::string& extension);
void stripExtension(std::string& path);
std::string normalisePath(const std::string& path, bool folder);
void normalisePathInPlace(std::string& path, bool folder);
std::string folderOf(const std::string& path);
bool makeFolders(const std::string& path);   // true only when the folder exists afterwards; else errno tells why
bool copyFile(const std::string& source, const std::string& destination);
// Starts `program` with the argument text (wrapped in double quotes unless it begins
// with one); the new process id, 0 on failure. The caller does not wait.
uint32_t runProcess(const std::string& program, const std::string& arguments);

// ---- code pages ------------------------------------------------------------------------
// Code page 0 means 936. Both return the count of units written (or needed, when the
// capacity is 0), 0 on failure, like their Win32 namesakes.
int mbToWide(unsigned codePage, unsigned flags, const char* text, int length,
             char16_t* out, int capacity);
int wideToMb(unsigned codePage, unsigned flags, const char16_t* text, int length,
             char* out, int capacity, const char* defaultChar, bool* usedDefault);
std::string utf8ToAnsi(const char* utf8);
std::string ansiToUtf8(const std::string& gbk);
// GUI-library strings (UTF-32) to GBK; the C-string form stays valid until its next
// call. Built with the GUI library's headers only (xStringCegui.cpp).
std::string stringToAnsi(const CEGUI::String& s);
const char* stringToAnsiCStr(const CEGUI::String& s);
