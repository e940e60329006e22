// Dialogs that tests answer: every message box, folder dialog, help and open request is recorded,
// message boxes take their answers from a queue (OK, or Yes for a question, when it is empty) and
// an optional hook runs while a box is "open". Installed for the life of the object.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "noxguidialogs.h"

namespace nox::test {

class TRecordingDialogs : public TGuiDialogs {
public:
  std::vector<TMessageRequest> Messages;
  std::deque<TModalResult> Answers;
  std::function<void(const TMessageRequest&)> WhileOpen;
  std::vector<std::pair<String, int32_t>> HelpRequests;
  std::vector<String> Opened;
  // One folder dialog as asked for, and the answers: a folder chosen, or an empty text for Cancel
  // (Cancel when the queue is empty).
  struct TFolderRequest {
    String Caption, InitialFolder;
    bool AllowNewFolder;
  };
  std::vector<TFolderRequest> FolderRequests;
  std::deque<String> FolderAnswers;

  // The texts of the message boxes shown, in UTF-8.
  std::vector<std::string> MessageTexts() const {
    std::vector<std::string> Texts;
    for (const TMessageRequest& Request : Messages) Texts.push_back(ToUtf8(Request.Text));
    return Texts;
  }

  TModalResult MessageBox(QWidget*, const TMessageRequest& Request) override {
    Messages.push_back(Request);
    if (WhileOpen) WhileOpen(Request);
    if (Answers.empty()) return Request.Buttons == TMsgDlgButtons::mbYesNo ? mrYes : mrOk;
    const TModalResult Answer = Answers.front();
    Answers.pop_front();
    return Answer;
  }
  bool SelectFolder(QWidget*, const String& Caption, const String& InitialFolder, bool AllowNewFolder,
                    String& Folder) override {
    FolderRequests.push_back({Caption, InitialFolder, AllowNewFolder});
    if (FolderAnswers.empty()) return false;
    Folder = FolderAnswers.front();
    FolderAnswers.pop_front();
    return !Folder.empty();
  }
  void ShowHelp(const String& HelpFile, int32_t Context) override { HelpRequests.emplace_back(HelpFile, Context); }
  void OpenDocument(const String& Target) override { Opened.push_back(Target); }
};

// Installs a TRecordingDialogs while it lives.
class TDialogsScope {
public:
  TDialogsScope() {
    auto Made = std::make_unique<TRecordingDialogs>();
    Dialogs = Made.get();
    SetGuiDialogs(std::move(Made));
  }
  ~TDialogsScope() { SetGuiDialogs(nullptr); }
  TRecordingDialogs* Dialogs;
};

}  // namespace nox::test
