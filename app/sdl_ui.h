// The window front end (SDL2): the panel scaled with an LCD look, resizable,
// with the key legend and the firmware's state below it.
#pragma once

#include "app/panel_render.h"
#include "app/play.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

namespace ufo::app {

class SdlUi : public Frontend {
 public:
  // True when a window can be opened here (an X11 or Wayland display).
  static bool display_available();
  // Throws InputError when no window can be opened.
  SdlUi();
  ~SdlUi() override;
  SdlUi(const SdlUi&) = delete;
  SdlUi& operator=(const SdlUi&) = delete;

  Controls poll(std::chrono::steady_clock::time_point now) override;
  KeyMode key_mode() const override { return KeyMode::kPressRelease; }
  void draw(const Screen& screen, const std::vector<std::string>& lines) override;
  // Reads the window's pixels back from the renderer into a PNG; a .pbm
  // path gets the panel's 128 x 64 pixels instead.
  void capture(const std::filesystem::path& path) override;

 private:
  void present(bool read_back, std::vector<std::uint8_t>* rgb, int* w, int* h);

  Screen last_screen_{};
  std::vector<std::string> last_lines_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  int texture_w_ = 0, texture_h_ = 0;
};

}  // namespace ufo::app
