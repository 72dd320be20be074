#pragma once

#include <SDL2/SDL_video.h>

#include "controller/desktop/state/desktop_app.hpp"

namespace qx_remote_controller::desktop {

// The live picture as an OpenGL texture of the window's context, and full-screen mode of its
// SDL window. The texture is made once per session and its content replaced in place.
class GlWindowPort final : public WindowPort {
 public:
  explicit GlWindowPort(SDL_Window* window) : window_(window) {}

  TextureHandle create_texture(std::uint32_t width, std::uint32_t height,
                               std::span<const std::uint8_t> rgba) override;
  void replace_texture(TextureHandle texture, std::uint32_t width, std::uint32_t height,
                       std::span<const std::uint8_t> rgba) override;
  void release_texture(TextureHandle texture) override;
  void set_fullscreen(bool fullscreen) override;

  // Counts the pictures put into the texture: a new picture must be painted even when the
  // window's geometry is the same as in the previous frame.
  std::uint64_t uploads() const { return uploads_; }

 private:
  SDL_Window* window_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint64_t uploads_ = 0;
};

}  // namespace qx_remote_controller::desktop
