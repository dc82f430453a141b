// The launcher application: picks the process mode from the command line and runs it
// to its end (popup page, install report, the outer call that only starts the game
// shell, or the launcher itself).
#pragma once
#include <cstdint>
#include <string>

#include "launcher/LauncherGlobals.h"  // reRunFlag

// The outer-call test: true when the "url" value's query names a "user" that is all
// digits or blank, so that the game shell is started instead of the launcher.
bool isOuterCallWithoutUser(const std::string& url);

// Extracts every ".spk" package lying directly in "res" in place.
void unpackResPackages();

class CQozPatchApp {
public:
    CQozPatchApp() = default;
    virtual ~CQozPatchApp() = default;

    // Runs the mode; false as the framework's entry expects. exitCode() tells the result.
    bool InitInstance();
    void runProcessMode();
    void runWebBrowserProcess();
    void runPatcherProcess();

    // 0 after a normal end; 1 when an exception was caught and reported.
    int exitCode() const { return exitCode_; }
    // How long a re-run launcher waits for its predecessor's lock (ms).
    uint32_t predecessorWaitMs = 600000;

protected:
    // The modal runs and the message box; tests put their own in place.
    virtual void runWebBrowserDialog();
    virtual void runLauncherDialog();
    virtual void showError(const std::string& text, const std::string& caption);
    virtual void unpackPackages() { unpackResPackages(); }
    virtual bool sendReport();
    // The message that the game folder cannot be used (UTF-8), after standard error.
    virtual void showStartError(const std::string& utf8Text);

private:
    template <class F> void guarded(F&& body);
    // A game folder whose name code page 936 cannot hold ends the run before anything
    // is written: true (exit code 1) after the player was told.
    bool refuseUnheldGameFolder();
    // Opens the mode's log file in the game folder; says so on standard error when it
    // cannot.
    void openLog(const char* name);
    void writeLaunchParams();
    int exitCode_ = 0;
    bool paramsPending_ = false;  // parsed here; the launch-parameter file not written yet
};
