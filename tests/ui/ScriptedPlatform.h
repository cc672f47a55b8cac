#pragma once
#include "ui/platform/CPlatform.h"

#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// The platform for tests: each call must have been expected, in order, with its answer queued;
// every call is recorded, and an unexpected one fails the test. Expectations left unanswered at
// the end fail it too.
class ScriptedPlatform final : public CPlatform {
public:
    struct Step {
        std::string call;   // "MessageBox", "SaveFileName", "OpenFileName", "BrowseFolder",
                            // "OpenWithAssociated", "TempFolder"
        std::string expect; // the text, title or path the call must be given ("*": any)
        int buttons = MB_OK;
        bool showFiles = false;
        int answer = IDOK;  // message box answer; for choosers 0 means cancelled
        std::string result; // the path chosen, or the temporary folder
        // Run when the call comes, before it is answered: what happens meanwhile.
        std::function<void()> meanwhile;
    };

    ~ScriptedPlatform() override {
        for (const Step& s : m_steps)
            ADD_FAILURE() << "expected call never made: " << s.call << " " << s.expect;
    }

    void ExpectMessageBox(std::string text, int buttons, int answer,
                          std::function<void()> meanwhile = {}) {
        m_steps.push_back(
            {"MessageBox", std::move(text), buttons, false, answer, {}, std::move(meanwhile)});
    }
    void ExpectSaveFileName(std::string chosen, bool cancel = false) {
        m_steps.push_back(
            {"SaveFileName", "*", MB_OK, false, cancel ? 0 : 1, std::move(chosen), {}});
    }
    void ExpectOpenFileName(std::string chosen, bool cancel = false) {
        m_steps.push_back(
            {"OpenFileName", "*", MB_OK, false, cancel ? 0 : 1, std::move(chosen), {}});
    }
    void ExpectBrowseFolder(std::string title, bool showFiles, std::string chosen,
                            bool cancel = false) {
        m_steps.push_back({"BrowseFolder",
                           std::move(title),
                           MB_OK,
                           showFiles,
                           cancel ? 0 : 1,
                           std::move(chosen),
                           {}});
    }
    void ExpectOpenWithAssociated(std::string path, bool ok = true) {
        m_steps.push_back(
            {"OpenWithAssociated", std::move(path), MB_OK, false, ok ? 1 : 0, {}, {}});
    }
    // The temporary folder that TempFolder gives from now on, however often it is asked (the
    // window asks whenever it needs its copies folder); "" until set.
    void ExpectTempFolder(std::string folder) { m_strTemp = std::move(folder); }

    // Every call made, as "Call: argument".
    const std::vector<std::string>& Calls() const { return m_calls; }
    // The file chooser settings last given, and the folder the last folder chooser started in.
    const FileChooserSpec& LastChooser() const { return m_lastChooser; }
    const std::string& LastStart() const { return m_lastStart; }

    int MessageBox(QWidget*, const std::string& text, int buttons) override {
        const Step s = Take("MessageBox", text);
        EXPECT_EQ(s.buttons, buttons) << "message box buttons for " << text;
        return s.answer;
    }
    bool SaveFileName(QWidget*, const FileChooserSpec& spec, std::string& path) override {
        m_lastChooser = spec;
        return Chosen(Take("SaveFileName", spec.filter), path);
    }
    bool OpenFileName(QWidget*, const FileChooserSpec& spec, std::string& path) override {
        m_lastChooser = spec;
        return Chosen(Take("OpenFileName", spec.filter), path);
    }
    bool BrowseFolder(QWidget*, const std::string& title, bool showFiles, const std::string& start,
                      std::string& path) override {
        m_lastStart = start;
        const Step s = Take("BrowseFolder", title);
        EXPECT_EQ(s.showFiles, showFiles) << "folder chooser shows files";
        return Chosen(s, path);
    }
    bool OpenWithAssociated(const std::string& path) override {
        return Take("OpenWithAssociated", path).answer != 0;
    }
    std::string TempFolder() override {
        m_calls.push_back("TempFolder: ");
        return m_strTemp;
    }

private:
    Step Take(const std::string& call, const std::string& argument) {
        m_calls.push_back(call + ": " + argument);
        if (m_steps.empty()) {
            ADD_FAILURE() << "unexpected call " << call << ": " << argument;
            return Step{call, "*", MB_OK, false, 0, {}, {}};
        }
        Step s = m_steps.front();
        m_steps.pop_front();
        EXPECT_EQ(s.call, call) << "call out of order (argument " << argument << ")";
        if (s.expect != "*") {
            EXPECT_EQ(s.expect, argument) << "argument of " << call;
        }
        if (s.meanwhile)
            s.meanwhile();
        return s;
    }
    static bool Chosen(const Step& s, std::string& path) {
        if (s.answer == 0)
            return false;
        path = s.result;
        return true;
    }

    std::deque<Step> m_steps;
    std::string m_strTemp;
    std::vector<std::string> m_calls;
    FileChooserSpec m_lastChooser;
    std::string m_lastStart;
};
