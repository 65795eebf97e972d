#pragma once

#include "ui/Dialogs.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace morvelin::test {

// Answers the window's modal pieces from a script and records what was asked.
class FakeDialogs : public ModalDialogs {
 public:
  struct Request {
    QString kind;  // "open", "save", "folder"
    QStringList filters;
    QString start;   // the file name or start folder the dialog opened with
    QString prompt;  // the folder picker's prompt
  };

  // The next answers of the file dialogs and the folder picker, in order; nullopt cancels.
  // Unscripted requests are cancelled.
  std::deque<std::optional<QString>> answers;
  std::vector<Request> requests;
  QStringList messages;
  QStringList errors;
  QStringList opened;
  // Called while a message box or an error box would be on the screen.
  std::function<void(const QString&)> on_message;
  std::function<void(const QString&)> on_error;

  void ShowMessage(QWidget*, const QString& text) override {
    messages.push_back(text);
    if (on_message) on_message(text);
  }
  void ShowError(QWidget*, const QString& text) override {
    errors.push_back(text);
    if (on_error) on_error(text);
  }
  // The next answers of the question box; unscripted questions are answered No.
  std::deque<bool> yes_no;
  QStringList questions;
  // Called while a question box would be on the screen.
  std::function<void(const QString&)> on_question;
  bool AskYesNo(QWidget*, const QString& text) override {
    questions.push_back(text);
    if (on_question) on_question(text);
    if (yes_no.empty()) return false;
    const bool yes = yes_no.front();
    yes_no.pop_front();
    return yes;
  }
  std::optional<QString> OpenFile(QWidget*, const QStringList& filters,
                                  const QString& file_name) override {
    return Answer({"open", filters, file_name, {}});
  }
  std::optional<QString> SaveFile(QWidget*, const QStringList& filters,
                                  const QString& file_name) override {
    return Answer({"save", filters, file_name, {}});
  }
  std::optional<QString> PickFolder(QWidget*, const QString& prompt,
                                    const QString& start_folder) override {
    return Answer({"folder", {}, start_folder, prompt});
  }
  void OpenDocument(const QString& path) override { opened.push_back(path); }

 private:
  std::optional<QString> Answer(Request request) {
    requests.push_back(std::move(request));
    if (answers.empty()) return std::nullopt;
    // Taken apart rather than copied whole: g++ 12 at -O3 warns falsely (maybe-uninitialized)
    // on copying an optional QString out of the queue.
    const bool cancelled = !answers.front().has_value();
    const QString text = answers.front().value_or(QString());
    answers.pop_front();
    if (cancelled) return std::nullopt;
    return text;
  }
};

}  // namespace morvelin::test
