// The accelerated view: with the switch on, an image view's viewport is a QOpenGLWidget and the
// picture reaches the GPU as one texture, uploaded once per image change (images beyond the
// texture limit: only the part around what is shown, again only when that part moves). The
// layers, grids, selection and overlays are painted over it by the same painter code as without.
// Where no OpenGL context can be had the painter path serves and the switch reads unavailable.
#pragma once

#include <QImage>
#include <QRect>
#include <QWidget>
#include <cstdint>

class QPainter;
class QOpenGLShaderProgram;

namespace kviews {

class CVantorView;

// View > Accelerated Drawing (OpenGL): toggles the switch, stored as Settings\OpenGLView.
inline constexpr std::uint32_t kAcceleratedViewCommand = 31700;

enum class AcceleratedState { Off, On, Unavailable };
// Whether the platform gives an OpenGL context at all (probed once).
bool opengl_available();
// Requested by the setting and possible here.
bool accelerated_view_on();
AcceleratedState accelerated_view_state();
// Sets the switch, stores it and moves every open image view to the new path. Turning it on where
// OpenGL is missing leaves the painter path and says so. Returns the state now in force.
AcceleratedState SetAcceleratedView(bool on, QWidget* owner = nullptr);
// Reads the setting (start-up); the views made after follow it.
void init_accelerated_view();
// The View menu's command (start-up).
void install_accelerated_view();

// What the GL picture did: for tests and benchmarks.
enum GlUploadState : int { kGlNothing = 0, kGlWhole = 1, kGlPart = 2 };

// The texture of one view and the part of the picture it holds. Lives with the viewport's GL
// context; everything is made again after the context goes.
class GlPicture {
 public:
  ~GlPicture();
  // Draws the picture rectangle I (client coordinates) where it meets `target`, with the painter's
  // native GL calls. False when nothing could be drawn (the caller paints the painter way).
  bool Draw(QPainter& p, CVantorView& v, const QRect& I, const QRect& target);
  // Forgets the texture (with its context current, deletes it).
  void Release();

  int upload_state() const { return state_; }
  QRect uploaded_part() const { return part_; }  // image pixels, state 2
  std::uint64_t uploads() const { return uploads_; }
  int texture_limit() const { return limit_; }
  // Tests: a smaller limit than the device's, to reach the partial path on small images.
  static void set_limit_override(int limit);

 private:
  bool EnsureProgram();
  unsigned texture_ = 0;
  int tex_w_ = 0, tex_h_ = 0;
  int limit_ = 0;
  int state_ = kGlNothing;
  QRect part_;
  std::uint64_t serial_ = ~std::uint64_t{0};  // the image serial the texture holds
  QSize whole_size_;                          // the size uploaded in state 1
  bool mipmaps_ = false;                      // made for the texture as it is now
  std::uint64_t uploads_ = 0;
  QImage converted_;      // pictures of other depths, once per image
  qint64 cache_key_ = 0;  // the scaled picture uploaded in state 1 beyond the limit
  QOpenGLShaderProgram* program_ = nullptr;
  const void* context_ = nullptr;
};

// The GL viewport of a view: a QOpenGLWidget whose paint the view does through QPainter.
QWidget* make_gl_viewport();
bool is_gl_viewport(const QWidget* w);

}  // namespace kviews
