// The application's window as the back end sees it. A host supplies the native side:
// the GTK host a real window, the headless host a virtual one whose operations succeed.
#pragma once

#include <expected>
#include <memory>
#include <string>

namespace vexorant::shell {

class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  virtual std::expected<void, std::string> show() = 0;
  virtual std::expected<void, std::string> unminimize() = 0;
  virtual std::expected<void, std::string> set_focus() = 0;
  virtual std::expected<void, std::string> set_decorations(bool decorated) = 0;
};

// A window without a display: it remembers what it was told and never fails.
class VirtualWindow final : public WindowBackend {
 public:
  std::expected<void, std::string> show() override;
  std::expected<void, std::string> unminimize() override;
  std::expected<void, std::string> set_focus() override;
  std::expected<void, std::string> set_decorations(bool decorated) override;

  bool visible = false;
  bool minimized = false;
  bool focused = false;
  bool decorated = true;
};

class Window {
 public:
  Window(std::string label, std::shared_ptr<WindowBackend> backend)
      : label_(std::move(label)), backend_(std::move(backend)) {}

  const std::string& label() const { return label_; }
  std::expected<void, std::string> show() const { return backend_->show(); }
  std::expected<void, std::string> unminimize() const { return backend_->unminimize(); }
  std::expected<void, std::string> set_focus() const { return backend_->set_focus(); }
  std::expected<void, std::string> set_decorations(bool decorated) const {
    return backend_->set_decorations(decorated);
  }

 private:
  std::string label_;
  std::shared_ptr<WindowBackend> backend_;
};

}  // namespace vexorant::shell
