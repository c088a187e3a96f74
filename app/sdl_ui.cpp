/*
 * Opens an SDL window as a play front end: poll() turns queued SDL events into button edges and
 * quit or pause requests, and draw() paints a frame. draw() first keeps a copy of the screen and
 * text lines, and present() renders from that copy, so capture() can paint the same frame again
 * and read its pixels back. The object owns the raw SDL handles, and the destructor frees them
 * before it shuts SDL down.
 */
#include "app/sdl_ui.h"

#include <SDL.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "app/errors.h"
#include "app/keys.h"

namespace ufo::app {
namespace {

constexpr int kStartCell = 6;

KeyAction action_for(SDL_Keycode key) {
  switch (key) {
    case SDLK_LEFT: return action_for_key(NamedKey::kLeft);
    case SDLK_RIGHT: return action_for_key(NamedKey::kRight);
    case SDLK_UP: return action_for_key(NamedKey::kUp);
    case SDLK_DOWN: return action_for_key(NamedKey::kDown);
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return action_for_key(NamedKey::kEnter);
    case SDLK_ESCAPE: return action_for_key(NamedKey::kEscape);
    case SDLK_SPACE: return action_for_key(NamedKey::kSpace);
    default:
      // SDL gives character keys their unshifted ASCII code, so Shift+Q arrives as 'q'. Keys
      // without a character have codes far above 127 and must not reach the cast.
      if (key > 0 && key < 128) return action_for_char(static_cast<char32_t>(key));
      return KeyAction::kNone;
  }
}

}  // namespace

bool SdlUi::display_available() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // A variable that is set but empty counts as no display.
  return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

SdlUi::SdlUi() {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    throw InputError(std::string("cannot open a window: ") + SDL_GetError());
  }
  // At 6 window pixels per panel pixel the 128-pixel panel starts out 128 * 6 + 24 = 792 wide.
  const int w = kScreenWidth * kStartCell + 24;
  const int h = kScreenHeight * kStartCell + 24 + text_area_height(3);
  window_ = SDL_CreateWindow("ufoni", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                             SDL_WINDOW_RESIZABLE);
  if (window_ != nullptr) renderer_ = SDL_CreateRenderer(window_, -1, 0);
  if (renderer_ == nullptr) {
    // The destructor does not run when a constructor throws, so the cleanup happens here. The
    // message is copied first because later SDL calls may overwrite it.
    const std::string error = SDL_GetError();
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    SDL_Quit();
    throw InputError("cannot open a window: " + error);
  }
  SDL_SetWindowMinimumSize(window_, kScreenWidth + 24, kScreenHeight + 24 + text_area_height(3));
}

SdlUi::~SdlUi() {
  if (texture_ != nullptr) SDL_DestroyTexture(texture_);
  SDL_DestroyRenderer(renderer_);
  SDL_DestroyWindow(window_);
  SDL_Quit();
}

Controls SdlUi::poll(std::chrono::steady_clock::time_point) {
  Controls c;
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if (e.type == SDL_QUIT) c.quit = true;
    if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
      // Keys released in another window are never reported here.
      for (int b = 1; b <= 4; ++b) c.buttons.push_back({b, KeyEventKind::kRelease});
    }
    // Auto-repeat is dropped, so a held key gives one press and one release.
    if ((e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) && !e.key.repeat) {
      const KeyAction a = action_for(e.key.keysym.sym);
      if (e.type == SDL_KEYDOWN && a == KeyAction::kQuit) c.quit = true;
      if (e.type == SDL_KEYDOWN && a == KeyAction::kPause) c.toggle_pause = true;
      if (const int b = button_of(a)) {
        c.buttons.push_back({b, e.type == SDL_KEYDOWN ? KeyEventKind::kPress : KeyEventKind::kRelease});
      }
    }
  }
  return c;
}

void SdlUi::draw(const Screen& screen, const std::vector<std::string>& lines) {
  last_screen_ = screen;
  last_lines_ = lines;
  present(false, nullptr, nullptr, nullptr);
}

void SdlUi::present(bool read_back, std::vector<std::uint8_t>* rgb, int* out_w, int* out_h) {
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(renderer_, &w, &h);
  // The picture is rendered at the output size, so the first draw and every resize need a new
  // texture.
  if (texture_ == nullptr || w != texture_w_ || h != texture_h_) {
    if (texture_ != nullptr) SDL_DestroyTexture(texture_);
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING, w, h);
    texture_w_ = w;
    texture_h_ = h;
  }
  const Canvas canvas = render_window(last_screen_, w, h, last_lines_);
  // The pitch is in bytes, three per pixel: a 792-pixel row takes 2376.
  SDL_UpdateTexture(texture_, nullptr, canvas.rgb.data(), canvas.width * 3);
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
  if (read_back) {
    // Read before presenting: the back buffer is undefined afterwards.
    rgb->assign(static_cast<std::size_t>(w) * h * 3, 0);
    if (SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGB24, rgb->data(), w * 3) != 0) {
      throw InputError(std::string("cannot read the window back: ") + SDL_GetError());
    }
    *out_w = w;
    *out_h = h;
  }
  SDL_RenderPresent(renderer_);
}

void SdlUi::capture(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  // std::tolower is undefined for negative values, hence the unsigned cast; ".PBM" matches too.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".pbm") {  // the panel itself, pixel for pixel
    write_image(path, last_screen_, ImageFormat::kPbmRaw);
    return;
  }
  std::vector<std::uint8_t> rgb;
  int w = 0, h = 0;
  present(true, &rgb, &w, &h);
  write_rgb_png(path, w, h, rgb);
}

}  // namespace ufo::app
