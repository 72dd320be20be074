/*
 * Uploads RGBA pictures into an OpenGL texture and switches the SDL window between desktop full
 * screen and windowed mode. Creating and replacing share one upload helper, and both record the
 * picture's size, which decides whether the next replacement can reuse the storage. They also
 * raise the upload count that the window loop compares to know when to repaint. The texture calls
 * need the window's OpenGL context to be current on the calling thread.
 */
#include "controller/desktop/window/gl_window_port.hpp"

#include <GL/gl.h>

namespace qx_remote_controller::desktop {

namespace {

// Writes to whatever texture is bound to GL_TEXTURE_2D, so callers bind first. OpenGL reads width
// * height * 4 bytes from the span: 8,294,400 for 1920 x 1080.
void upload_pixels(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba,
                   bool same_size) {
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  const auto w = static_cast<GLsizei>(width);
  const auto h = static_cast<GLsizei>(height);
  if (same_size)
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  else
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
}

}  // namespace

TextureHandle GlWindowPort::create_texture(std::uint32_t width, std::uint32_t height,
                                           std::span<const std::uint8_t> rgba) {
  // "qx_remote_live_frame": one texture per session, sampled linearly when scaled.
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // The texture has a single level, and OpenGL's default minifying filter expects mipmaps: without
  // this setting it would count as incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  upload_pixels(width, height, rgba, false);
  ++uploads_;
  width_ = width;
  height_ = height;
  return texture;
}

void GlWindowPort::replace_texture(TextureHandle texture, std::uint32_t width, std::uint32_t height,
                                   std::span<const std::uint8_t> rgba) {
  glBindTexture(GL_TEXTURE_2D, texture);
  // Another monitor may have another size: then the same texture gets new storage.
  upload_pixels(width, height, rgba, width == width_ && height == height_);
  ++uploads_;
  width_ = width;
  height_ = height;
}

void GlWindowPort::release_texture(TextureHandle texture) {
  const GLuint name = texture;
  glDeleteTextures(1, &name);
  width_ = 0;
  height_ = 0;
}

void GlWindowPort::set_fullscreen(bool fullscreen) {
  SDL_SetWindowFullscreen(window_, fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
}

}  // namespace qx_remote_controller::desktop
