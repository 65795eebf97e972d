#pragma once

#include <functional>
#include <string_view>
#include <utility>

#include "platform/Steps.h"

namespace morvelin::test {

// Calls on_read right after each read or pread of a file has returned (Step::kFileRead),
// on the thread that read, for as long as the object lives. It is the process's one step
// listener, so only one may live at a time. on_read may block the reader, change the file or
// wait for other readers; it must not read through the reader it was called from.
class OnFileRead final : public StepListener {
 public:
  explicit OnFileRead(std::function<void(std::string_view path)> on_read)
      : on_read_(std::move(on_read)) {
    SetStepListener(this);
  }
  ~OnFileRead() override { SetStepListener(nullptr); }
  OnFileRead(const OnFileRead&) = delete;
  OnFileRead& operator=(const OnFileRead&) = delete;

  void Reached(Step step, std::string_view path) override {
    if (step == Step::kFileRead) on_read_(path);
  }

 private:
  std::function<void(std::string_view path)> on_read_;
};

}  // namespace morvelin::test
