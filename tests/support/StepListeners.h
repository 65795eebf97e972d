#pragma once

// Listeners for the named steps of the file operations (platform/Steps.h): one that kills the
// process at a chosen pass of a step, and one that acts there. Each installs itself for the
// process while it lives, so only one may live at a time.

#include <signal.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/Steps.h"

namespace morvelin::test {

// The step's name as the enum spells it, for test traces.
inline const char* StepName(Step step) {
  switch (step) {
    case Step::kMoveTargetReserved:
      return "kMoveTargetReserved";
    case Step::kMoveRenamed:
      return "kMoveRenamed";
    case Step::kMoveCopyCreated:
      return "kMoveCopyCreated";
    case Step::kMoveCopyFilled:
      return "kMoveCopyFilled";
    case Step::kMoveCopySynced:
      return "kMoveCopySynced";
    case Step::kMoveCopyNamed:
      return "kMoveCopyNamed";
    case Step::kMoveTargetFolderSynced:
      return "kMoveTargetFolderSynced";
    case Step::kMoveSourceRemoved:
      return "kMoveSourceRemoved";
    case Step::kMoveMarkRemoved:
      return "kMoveMarkRemoved";
    case Step::kMoveSourceFolderSynced:
      return "kMoveSourceFolderSynced";
    case Step::kOutputCreated:
      return "kOutputCreated";
    case Step::kOutputWritten:
      return "kOutputWritten";
    case Step::kOutputClosed:
      return "kOutputClosed";
    case Step::kOutputSynced:
      return "kOutputSynced";
    case Step::kOutputRenamed:
      return "kOutputRenamed";
    case Step::kOutputFolderSynced:
      return "kOutputFolderSynced";
    case Step::kReplaceCreated:
      return "kReplaceCreated";
    case Step::kReplaceWritten:
      return "kReplaceWritten";
    case Step::kReplaceRenamed:
      return "kReplaceRenamed";
    case Step::kExtractCreated:
      return "kExtractCreated";
    case Step::kExtractSynced:
      return "kExtractSynced";
    case Step::kFileRead:
      return "kFileRead";
    case Step::kJournalSynced:
      return "kJournalSynced";
  }
  return "?";
}

// Raises SIGKILL at the k-th pass (counted from 1) of step, counting only the passes on path
// when path is not empty. For a forked child: the operation never returns from that pass,
// and whatever it had done by then is what the parent finds.
class KillAtStep final : public StepListener {
 public:
  KillAtStep(Step step, int k, std::string path = {}) : step_(step), k_(k), path_(std::move(path)) {
    SetStepListener(this);
  }
  ~KillAtStep() override { SetStepListener(nullptr); }
  KillAtStep(const KillAtStep&) = delete;
  KillAtStep& operator=(const KillAtStep&) = delete;

  void Reached(Step step, std::string_view path) override {
    if (step != step_ || (!path_.empty() && path != path_)) return;
    if (seen_.fetch_add(1) + 1 == k_) ::raise(SIGKILL);
  }

 private:
  const Step step_;
  const int k_;
  const std::string path_;
  std::atomic<int> seen_{0};
};

// Calls action(path) at every pass of step, on the thread that passes it. action may change
// files; it must not call back into the operation it was called from.
class OnStep final : public StepListener {
 public:
  OnStep(Step step, std::function<void(std::string_view path)> action)
      : step_(step), action_(std::move(action)) {
    SetStepListener(this);
  }
  ~OnStep() override { SetStepListener(nullptr); }
  OnStep(const OnStep&) = delete;
  OnStep& operator=(const OnStep&) = delete;

  void Reached(Step step, std::string_view path) override {
    if (step == step_) action_(path);
  }

 private:
  const Step step_;
  std::function<void(std::string_view path)> action_;
};

}  // namespace morvelin::test
