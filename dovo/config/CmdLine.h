// The process command line: marker words, the option text passed as one double-quoted
// argument at the end of the line, and the options parsed from it.
#pragma once
#include <cstdint>
#include <map>
#include <string>

// Marker words that select the install or uninstall report.
extern const char* const installMarkerWord;    // "CflgogMknibhg75966705"
extern const char* const uninstallMarkerWord;  // "RegldiElaupzc95712373"
// The words a restarted launcher finds in front of its options.
extern const char* const reRunWords;           // "reRun prcId="

// Resource path of the launch-parameter file (made full with resPath when written).
extern const std::string launchParamsPath;     // "bin\QozParams.par"

// Trimmed, lower-cased and with one '-' in front: " URL " and "-Url" both give "-url";
// a name of blanks gives "".
std::string normaliseOptionName(const std::string& name);

class CmdLine {
public:
    // The one command line of the process, created on first use.
    static CmdLine& instance();
    // Parses the process command line and writes the launch-parameter file, once.
    CmdLine& ensureParsed();

    // Marker words anywhere in the line, then the option text (what lies between the
    // last two double quotes; whatever follows the last one is dropped) through parseArgs.
    // A null or empty line keeps the markers and parses an empty text.
    void parseProcessCmdLine(const char* line);
    // Replaces every option by those of the text.
    void parseArgs(const std::string& text);
    // Empties the options and the text and forgets the parent process; the markers stay.
    void clear();

    const std::string& getOption(const std::string& name) const;
    bool hasOption(const std::string& name) const;
    // Creates or overwrites an option and rebuilds the option text.
    void setOption(const std::string& name, const std::string& value);
    // The option text from the options: every option but "-url" as "name value ",
    // then "-url value" last.
    void rebuildArgs();
    // Writes the option text and a NUL byte to the file; false when it cannot be opened.
    bool saveParams(const std::string& fullPath) const;

    // Back to the state before the first parse (tests parse many command lines).
    void reset();

    std::string args;
    std::map<std::string, std::string> options;
    bool reRun = false;
    bool installMarker = false;
    bool uninstallMarker = false;
    int32_t parentProcessId = 0;
    bool parsed = false;
};
